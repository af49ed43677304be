#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include "Core/TerminalPresentationMode.h"

namespace qm {

class AgentChatManager;
class TerminalManager;
class WorkspaceStore;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class CanvasStore : public QObject {
public:
    CanvasStore(TerminalManager& terminals, WorkspaceStore& workspaces, AgentChatManager& chats, QObject* parent = nullptr)
        : QObject(parent) { (void)terminals; (void)workspaces; (void)chats; }

    std::function<TerminalPresentationMode()> defaultAgentPresentationProvider;

    QSet<QUuid> activeTerminalSessionIDs() const { return {}; }
    // Returns the id of the added image card; none while cards cannot be made.
    std::optional<QUuid> addCapturedImage(const QString& filePath, const QString& title) { (void)filePath; (void)title; return std::nullopt; }
    QCoro::Task<QStringList> restore(std::stop_token stop) { (void)stop; co_return QStringList{}; }
    void persist() {}
};

}  // namespace qm
