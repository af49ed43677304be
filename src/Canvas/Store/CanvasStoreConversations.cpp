// Moving agent cards to another conversation, and the rule saved cards relaunch by.
#include "Canvas/Store/CanvasStore.h"

#include <QDir>
#include <QPointer>

#include "Terminal/ChatSession/AgentChatManager.h"
#include "Terminal/Sessions/Launch/TerminalPresentationPolicy.h"
#include "Terminal/Sessions/TerminalConversationRecoveryPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

// The 8-4-4-4-12 hexadecimal form, either case; braces and other lengths are not.
bool isUuidText(const QString& text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
            continue;
        }
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) return false;
    }
    return true;
}

QCoro::Task<> restartChat(QPointer<AgentChatSession> chat, TerminalAgentLaunchConfiguration configuration) {
    if (chat) co_await chat->restart(std::move(configuration));
}

// A leading "~" is the user's home folder.
QString expandedHome(const QString& path, const QString& home) {
    const QString base = home.isEmpty() ? QDir::homePath() : home;
    if (path == u"~") return base;
    if (path.startsWith(u"~/")) return base + path.mid(1);
    return path;
}

}  // namespace

bool CanvasStore::startNewConversation(const QUuid& nodeID) {
    TerminalSession* session = terminalSession(nodeID);
    if (!session) return false;
    applyLaunchConfiguration(nodeID, *session,
                             currentLaunchConfiguration(nodeID, *session).startingNewConversation(session->agent));
    return true;
}

bool CanvasStore::resumeConversation(const QUuid& nodeID, const QString& conversationID) {
    TerminalSession* session = terminalSession(nodeID);
    if (!session) return false;
    if (!TerminalPresentationPolicy::capabilities(session->agent).sessionModes.contains(u"exact")) return false;

    // Already open and live in the card: only raise it.
    const AgentChatSession* chat = m_chats.session(nodeID);
    if (session->conversationID() == conversationID && (session->isRunning() || (chat && chat->isRunning))) {
        bringToFront(nodeID);
        return true;
    }
    const QString home = homeDirectory.isEmpty() ? QDir::homePath() : homeDirectory;
    if (const std::optional<QString> reason =
            TerminalConversationRecoveryPolicy::resumeBlockReason(session->agent, conversationID, home)) {
        showHint(CanvasHint{QUuid::createUuid(), *reason, false});
        return false;
    }
    applyLaunchConfiguration(nodeID, *session,
                             currentLaunchConfiguration(nodeID, *session).resuming(conversationID, session->agent));
    return true;
}

bool CanvasStore::resumeLatestConversation(const QUuid& nodeID) {
    TerminalSession* session = terminalSession(nodeID);
    if (!session) return false;
    if (!TerminalPresentationPolicy::capabilities(session->agent).sessionModes.contains(u"latest")) return false;
    applyLaunchConfiguration(nodeID, *session,
                             currentLaunchConfiguration(nodeID, *session).resuming(std::nullopt, session->agent));
    return true;
}

TerminalAgentLaunchConfiguration CanvasStore::launchableRestoration(const TerminalAgentLaunchConfiguration& saved,
                                                                    AgentKind agent,
                                                                    const std::optional<QString>& directory,
                                                                    bool sharesFolderWithSameProvider) const {
    using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
    if (agent == AgentKind::shell) return saved;

    std::optional<QString> savedConversation;
    if (saved.sessionMode == SessionMode::new_) savedConversation = saved.newSessionID;
    if (saved.sessionMode == SessionMode::exact) savedConversation = saved.sessionSelector;
    // An empty identifier names no conversation: resuming it could only fail.
    if (!savedConversation || savedConversation->trimmed().isEmpty()) {
        // The agent's latest conversation in a shared folder may be another card's.
        return sharesFolderWithSameProvider ? saved.startingNewConversation(agent)
                                            : saved.resuming(std::nullopt, agent);
    }
    if (saved.sessionMode == SessionMode::new_) return saved;
    // A title or listed index cannot be looked up; the agent resolves it itself.
    if (!isUuidText(*savedConversation)) return saved;
    if (!directory || agent == AgentKind::opencode) return saved;
    if (!conversationExists || conversationExists(*savedConversation, agent, expandedHome(*directory, homeDirectory)))
        return saved;

    TerminalAgentLaunchConfiguration fresh = saved.startingNewConversation(agent);
    // The new conversation takes over the old identifier where the agent lets it.
    if (TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID) fresh.newSessionID = *savedConversation;
    return fresh;
}

TerminalAgentLaunchConfiguration CanvasStore::currentLaunchConfiguration(const QUuid& nodeID,
                                                                         const TerminalSession& session) const {
    if (const AgentChatSession* chat = m_chats.session(nodeID)) return chat->launchConfiguration;
    return session.launchConfiguration();
}

void CanvasStore::applyLaunchConfiguration(const QUuid& nodeID, TerminalSession& session,
                                           const TerminalAgentLaunchConfiguration& configuration) {
    QPointer<AgentChatSession> chat;
    if (isChatPresentation(nodeID)) {
        chat = m_chats.session(nodeID);
        // The suspended terminal keeps the settings (and drops a conversation they no
        // longer name) for when the card returns to it.
        session.adoptLaunchConfigurationAndConversation(configuration);
    } else {
        session.relaunch(configuration);
    }
    bringToFront(nodeID);
    persist();
    // The chat restarts on its own time; its failures show in its transcript.
    if (chat) restartChat(chat, configuration);
}

}  // namespace qm
