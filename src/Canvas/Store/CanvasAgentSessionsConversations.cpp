#include "Canvas/Store/CanvasAgentSessions.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasRestorer.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Terminal/Sessions/TerminalManager.h"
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

bool CanvasAgentSessions::startNewConversation(const QUuid& nodeID) {
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session) return false;
    applyLaunchConfiguration(nodeID, *session,
                             currentLaunchConfiguration(nodeID, *session).startingNewConversation(session->agent));
    return true;
}

bool CanvasAgentSessions::resumeConversation(const QUuid& nodeID, const QString& conversationID) {
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session) return false;
    // The identifier reaches the agent's command line and its own files.
    if (!TerminalPresentationPolicy::isResumableConversationID(conversationID)) return false;
    if (!TerminalPresentationPolicy::capabilities(session->agent).sessionModes.contains(u"exact")) return false;

    // Already open and live in the card: only raise it.
    const AgentChatSession* chat = m_store.chats().session(nodeID);
    if (session->conversationID() == conversationID && (session->isRunning() || (chat && chat->isRunning()))) {
        m_store.bringToFront(nodeID);
        return true;
    }
    const QString home = m_homeDirectory.isEmpty() ? QDir::homePath() : m_homeDirectory;
    if (const std::optional<QString> reason =
            TerminalConversationRecoveryPolicy::resumeBlockReason(session->agent, conversationID, home)) {
        m_store.showHint(CanvasHint{QUuid::createUuid(), *reason, false});
        return false;
    }
    applyLaunchConfiguration(nodeID, *session,
                             currentLaunchConfiguration(nodeID, *session).resuming(conversationID, session->agent));
    return true;
}

bool CanvasAgentSessions::resumeLatestConversation(const QUuid& nodeID) {
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session) return false;
    if (!TerminalPresentationPolicy::capabilities(session->agent).sessionModes.contains(u"latest")) return false;
    applyLaunchConfiguration(nodeID, *session,
                             currentLaunchConfiguration(nodeID, *session).resuming(std::nullopt, session->agent));
    return true;
}

TerminalAgentLaunchConfiguration CanvasAgentSessions::launchableRestoration(
    const TerminalAgentLaunchConfiguration& saved, AgentKind agent, const std::optional<QString>& directory,
    bool sharesFolderWithSameProvider) const {
    using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
    if (agent == AgentKind::shell) return saved;

    std::optional<QString> savedConversation;
    if (saved.sessionMode == SessionMode::new_) savedConversation = saved.newSessionID;
    if (saved.sessionMode == SessionMode::exact) savedConversation = saved.sessionSelector;
    // An empty identifier names no conversation: resuming it could only fail.
    if (!savedConversation || savedConversation->trimmed().isEmpty()) {
        // A new conversation stays new: the folder's latest is some other conversation. The
        // agent's latest in a shared folder may be another card's.
        if (saved.sessionMode == SessionMode::new_ || sharesFolderWithSameProvider)
            return saved.startingNewConversation(agent);
        return saved.resuming(std::nullopt, agent);
    }
    if (saved.sessionMode == SessionMode::new_) return saved;
    if (!directory || holdsSavedConversation(*savedConversation, agent, *directory)) return saved;
    return newConversationUnder(saved, agent, *savedConversation);
}

bool CanvasAgentSessions::holdsSavedConversation(const QString& conversationID, AgentKind agent,
                                                 const QString& directory) const {
    // A title or listed index cannot be looked up; the agent resolves it itself.
    if (!isUuidText(conversationID) || agent == AgentKind::opencode || !m_conversationExists) return true;
    return m_conversationExists(conversationID, agent, expandedHome(directory, m_homeDirectory));
}

TerminalAgentLaunchConfiguration CanvasAgentSessions::newConversationUnder(
    const TerminalAgentLaunchConfiguration& settings, AgentKind agent, const QString& conversationID) {
    TerminalAgentLaunchConfiguration fresh = settings.startingNewConversation(agent);
    // The new conversation takes over the old identifier where the agent lets it.
    if (TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID) fresh.newSessionID = conversationID;
    return fresh;
}

TerminalAgentLaunchConfiguration CanvasAgentSessions::currentLaunchConfiguration(const QUuid& nodeID,
                                                                                 const TerminalSession& session) const {
    if (const AgentChatSession* chat = m_store.chats().session(nodeID)) return chat->launchConfiguration();
    return session.launchConfiguration();
}

void CanvasAgentSessions::applyLaunchConfiguration(const QUuid& nodeID, TerminalSession& session,
                                                   const TerminalAgentLaunchConfiguration& configuration) {
    QPointer<AgentChatSession> chat;
    if (isChatPresentation(nodeID)) {
        chat = m_store.chats().session(nodeID);
        // The suspended terminal keeps the settings (and drops a conversation they no
        // longer name) for when the card returns to it.
        session.adoptLaunchConfigurationAndConversation(configuration);
    } else {
        session.relaunch(configuration);
    }
    m_store.bringToFront(nodeID);
    m_store.persist();
    // The chat restarts on its own time; its failures show in its transcript.
    if (chat) restartChat(chat, configuration);
}

int CanvasAgentSessions::sameProviderFolderCount(AgentKind agent, const QString& directory,
                                                 const std::optional<QUuid>& excludingNode) const {
    const QString key = folderKey(directory);
    std::optional<QUuid> excludedSession;
    if (excludingNode) {
        if (const std::optional<CanvasNode> card = m_store.node(*excludingNode)) {
            if (const auto* terminal = std::get_if<TerminalNodeContent>(&card->content))
                excludedSession = terminal->sessionID;
        }
    }

    int count = 0;
    for (const TerminalSession* session : m_store.terminals().sessions()) {
        if (session->id == excludedSession || session->id == excludingNode) continue;
        if (session->agent == agent && folderKey(session->directory) == key) ++count;
    }

    // A saved card runs in the active workspace's folder once relaunched.
    const std::optional<QuillmereWorkspace> workspace = m_store.workspaces().activeWorkspace();
    for (auto saved = m_store.restorer().unrestoredTerminalNodes().cbegin();
         saved != m_store.restorer().unrestoredTerminalNodes().cend(); ++saved) {
        if (saved.key() == excludingNode || saved->agent != agent) continue;
        const std::optional<QString> folder =
            workspace ? std::optional<QString>(workspace->folderPath) : saved->directory;
        if (folder && folderKey(*folder) == key) ++count;
    }
    return count;
}

bool CanvasAgentSessions::startsUnboundConversation(const TerminalSession& session) {
    return session.isRunning() && !session.conversationID() &&
           session.launchConfiguration().sessionMode == TerminalAgentLaunchConfiguration::SessionMode::new_ &&
           !session.hasObservedAgentTurn() &&
           (session.agent == AgentKind::codex ||
            session.editorMutationGeneration() == session.editorGenerationAtLaunch());
}

QString CanvasAgentSessions::folderKey(const QString& path) {
    QString expanded = path;
    if (expanded == u"~" || expanded.startsWith(u"~/")) expanded.replace(0, 1, QDir::homePath());
    const QString cleaned = QDir::cleanPath(QFileInfo(expanded).absoluteFilePath());
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return canonical.isEmpty() ? cleaned : canonical;
}

}  // namespace qm
