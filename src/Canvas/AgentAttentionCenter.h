#pragma once

#include <functional>

#include <QList>
#include <QObject>

#include "Core/AgentAttentionEvent.h"

namespace qm {

class SettingsStore;
class TerminalManager;
class TerminalTaskRegistry;
class WorkspaceStore;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class AgentAttentionCenter : public QObject {
public:
    AgentAttentionCenter(TerminalManager& terminals, WorkspaceStore& workspaces, SettingsStore& settings, QObject* parent = nullptr)
        : QObject(parent) { (void)terminals; (void)workspaces; (void)settings; }

    std::function<void(const AgentAttentionEvent&)> onEvent;
    std::function<void(const QList<QString>& ids)> onWithdraw;
    std::function<void()> onFirstTrackedRun;
    std::function<void(const AgentAttentionEvent&)> onOpenEvent;
    void observe(TerminalTaskRegistry& registry) { (void)registry; }
};

}  // namespace qm
