#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDir>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "Agents/Catalog/AgentConversationService.h"
#include "Core/Execution/LoginShell.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"
#include "Terminal/Sessions/TerminalLiveConversationDiscovery.h"

namespace qm {

class ErrorCenter;

// What a terminal session uses of the rest of the application.
struct TerminalSessionServices {
    Clock* clock = &Clock::system();
    // Where failures to start are shown; none shows nothing.
    ErrorCenter* errors = nullptr;
    // The application's own environment, the base of every child's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString homeDirectory = QDir::homePath();
    // Where the shell's startup wrapper folder is made.
    QString temporaryDirectory = QDir::tempPath();
    // The shell cards run and agents start through.
    LoginShell loginShell = LoginShell::ofThisUser();
    // The PATH this card's agent runs under when its program was found on it and not on
    // the login shell's; the manager sets it for each session it makes.
    std::optional<QString> agentSearchPath;
    // The startup files every plain shell of the run shares.
    std::shared_ptr<ShellStartupWrapper> shellStartupWrapper = std::make_shared<ShellStartupWrapper>();
    // The message for a failed resume, read from the last lines of output.
    std::function<std::optional<QString>(const QString& output)> failedResumeMessage;
    // The canvas's handling of files dropped onto this card and of a drag over it.
    std::function<void(const QUuid& sessionID, const QList<QUrl>& urls)> handleFileDrop;
    std::function<void(const std::optional<QUuid>& hoveredSessionId)> updateDropHover;
    // The card's chat continuity as the canvas keeps it: none when the card
    // has no record, else the record's conversation id (which may be unset).
    std::function<std::optional<std::optional<QString>>(const QUuid& sessionID)> chatContinuityConversationId;
    // Binds the record to a conversation; with a context id, its queued
    // follow-ups are paused first and its queue takes that context.
    std::function<void(const QUuid& sessionID, const QString& conversationID,
                       const std::optional<QUuid>& newQueueContextId)>
        rebindChatContinuity;
    std::function<void(const QUuid& sessionID)> scheduleContinuityPersistence;
    // How the search for the running agent's conversation runs its programs.
    TerminalLiveConversationDiscovery::ProcessRun runDiscoveryProcess =
        TerminalLiveConversationDiscovery::boundedProcessRun();
    // What the agent's own records say about its conversations: the running
    // one, and before an exact resume, the saved one.
    AgentConversationService conversations = AgentConversationService::onDisk();
};

}  // namespace qm
