#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Foundation/Runtime/SharedTask.h"

namespace qm {

class CanvasStore;
class ErrorCenter;
class TerminalSession;

// The agent sessions behind the cards of one canvas store, which owns it: their native
// chats, the conversations they continue and their launch settings. Deferred work holds
// the store weakly. Main thread only.
class CanvasAgentSessions {
public:
    // How an agent-settings change reached the agent.
    enum class AgentPreferenceApplication {
        appliedLive,  // the running native chat took it in place
        restarted,    // the agent was restarted with it on the same conversation
        // The agent was restarted with it on a new conversation: the card's own was
        // unknown and another card of the agent works in the folder, so its latest
        // conversation may be that card's.
        restartedInNewConversation,
        // The agent was restarted with it on a new conversation: nothing was said in the
        // card's own yet, so the agent kept none to resume.
        restartedWithoutSavedConversation,
    };

    // Whether an agent's saved history still holds a conversation for a folder; true
    // when it cannot be checked.
    using ConversationExistsQuery =
        std::function<bool(const QString& conversationID, AgentKind agent, const QString& directory)>;

    explicit CanvasAgentSessions(CanvasStore& store);
    CanvasAgentSessions(const CanvasAgentSessions&) = delete;
    CanvasAgentSessions& operator=(const CanvasAgentSessions&) = delete;

    // Installed by the container (tests set their own). Where resume blocks are checked
    // (Codex's writer locks); the user's home.
    const QString& homeDirectory() const { return m_homeDirectory; }
    void setHomeDirectory(QString directory) { m_homeDirectory = std::move(directory); }
    // The agent conversation catalog's existence check; unset answers true.
    void setConversationExistsQuery(ConversationExistsQuery query) { m_conversationExists = std::move(query); }

    // --- Native chat
    // Starts or reuses an agent card's native chat: hands it the card's continuity,
    // suspends the terminal and relays prompts for the terminal into the chat.
    // Nothing for a shell card or a card without a terminal session.
    void activateChat(const QUuid& nodeID);
    // Closes the card's native chat and relaunches its terminal on the conversation the
    // chat held (when the user spoke in it or it still exists), else on a new one.
    void deactivateChat(const QUuid& nodeID);
    // The card exists, shows `tui` and its chat session exists.
    bool isChatPresentation(const QUuid& nodeID) const;
    // Pauses the follow-ups, gives the queue a fresh context and points the
    // continuity at `conversationID`; stored back on the session.
    static void resetContinuity(TerminalSession& session, AgentChatContinuity continuity,
                                const std::optional<QString>& conversationID);

    // --- Conversations
    // Each relaunches the card's agent (or restarts its chat) on another conversation,
    // raises the card and saves; false when the card has no terminal session or the
    // agent cannot do it.
    bool startNewConversation(const QUuid& nodeID);
    bool resumeConversation(const QUuid& nodeID, const QString& conversationID);
    bool resumeLatestConversation(const QUuid& nodeID);
    // The settings a saved agent card is relaunched with: the saved conversation while
    // it exists, else a new one; a new one for a card saved new without an identifier;
    // never the latest one in a folder another card of the agent shares.
    TerminalAgentLaunchConfiguration launchableRestoration(const TerminalAgentLaunchConfiguration& saved,
                                                           AgentKind agent, const std::optional<QString>& directory,
                                                           bool sharesFolderWithSameProvider) const;
    // The agent keeps a saved conversation `conversationID` for the folder; true where that
    // cannot be checked (no query, an identifier other than a UUID, OpenCode's own store).
    bool holdsSavedConversation(const QString& conversationID, AgentKind agent, const QString& directory) const;
    // How many other cards of the agent work in the folder: live sessions and saved
    // cards awaiting relaunch.
    int sameProviderFolderCount(AgentKind agent, const QString& directory,
                                const std::optional<QUuid>& excludingNode) const;
    // The terminal sits at a fresh conversation no saved conversation is bound to yet.
    static bool startsUnboundConversation(const TerminalSession& session);
    // The form of a folder used to compare folders: "~" expanded, "." and ".."
    // removed, links resolved.
    static QString folderKey(const QString& path);

    // --- Agent settings
    // Applies a settings change to the card's agent: in place in a running native chat
    // when it can, else by a restart on the same conversation (on a new one when the
    // card's is unknown and the folder's latest may be another card's, and when the agent
    // saved none under the card's yet: a card nothing was said to). None: no agent card, the
    // agent refused the settings (a toast says why), or the chat changed meanwhile. Changes of
    // one card run one after the other: each starts from the settings the one before left,
    // so two quick changes never undo each other.
    QCoro::Task<std::optional<AgentPreferenceApplication>> updateAgentPreferences(
        QUuid nodeID, ErrorCenter* errors, std::function<void(TerminalAgentLaunchConfiguration&)> change);

private:
    using PreferenceChange = SharedTask<std::optional<AgentPreferenceApplication>>;

    // One change, once the card's earlier ones are done.
    QCoro::Task<std::optional<AgentPreferenceApplication>> applyAgentPreferences(
        QUuid nodeID, ErrorCenter* errors, std::function<void(TerminalAgentLaunchConfiguration&)> change);
    static QCoro::Task<std::optional<AgentPreferenceApplication>> afterEarlierChanges(
        QPointer<CanvasStore> store, PreferenceChange earlier, QUuid nodeID, QPointer<ErrorCenter> errors,
        std::function<void(TerminalAgentLaunchConfiguration&)> change);

    // A new conversation with `settings`, under `conversationID` where the agent takes an
    // identifier of ours: the card keeps the one it shows.
    static TerminalAgentLaunchConfiguration newConversationUnder(const TerminalAgentLaunchConfiguration& settings,
                                                                 AgentKind agent, const QString& conversationID);
    // The card's current launch settings: its chat's when it has one, else its terminal's.
    TerminalAgentLaunchConfiguration currentLaunchConfiguration(const QUuid& nodeID,
                                                                const TerminalSession& session) const;
    void applyLaunchConfiguration(const QUuid& nodeID, TerminalSession& session,
                                  const TerminalAgentLaunchConfiguration& configuration);

    CanvasStore& m_store;
    QString m_homeDirectory;
    ConversationExistsQuery m_conversationExists;
    // The last settings change of each card, while it runs.
    QHash<QUuid, PreferenceChange> m_preferenceChanges;
};

}  // namespace qm
