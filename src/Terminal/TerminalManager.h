#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

namespace qm {

class TerminalSession;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class TerminalManager : public QObject {
public:
    using QObject::QObject;
    using TitleSummarizer = std::function<QCoro::Task<std::optional<QString>>(QString, QString, QString)>;

    std::function<int()> externalRunningAgentCountProvider;
    std::function<bool(const QUuid&)> sessionVisibilityProvider;
    std::function<void(TerminalSession*)> onSessionCreated;
    std::function<void(TerminalSession*)> onSessionRelaunched;
    TitleSummarizer taskTitleSummarizer;
    TitleSummarizer taskTitleFromScreenSummarizer;

    // No sessions exist until terminal cards are built.
    TerminalSession* session(const QUuid& id) const { (void)id; return nullptr; }
    bool isSessionAlive(const QUuid& id) const { (void)id; return false; }
    void refreshTaskSummaryFromTerminal(TerminalSession* session) { (void)session; }
    void terminateAll() {}
};

}  // namespace qm
