#include "Canvas/Store/CanvasAgentSessions.h"

#include <algorithm>
#include <chrono>

#include <QPointer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasLog.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kRefusalToastDuration{6};

void logOutcome(const QUuid& nodeID, const char* outcome) {
    qCInfo(lcCanvas, "event=agent_preferences node=%s outcome=%s",
           qUtf8Printable(nodeID.toString(QUuid::WithoutBraces)), outcome);
}

// The card's agent was told nothing since its start: in its chat, or in its terminal.
bool nothingSaid(const AgentChatSession* chat, const TerminalSession& session) {
    if (!chat) return CanvasAgentSessions::startsUnboundConversation(session);
    return std::ranges::none_of(chat->transcript().messages,
                                [](const AgentChatMessage& message) { return message.role == AgentChatRole::user; });
}

}  // namespace

CanvasAgentSessions::CanvasAgentSessions(CanvasStore& store) : m_store(store) {}

QCoro::Task<std::optional<CanvasAgentSessions::AgentPreferenceApplication>> CanvasAgentSessions::updateAgentPreferences(
    QUuid nodeID, ErrorCenter* errors, std::function<void(TerminalAgentLaunchConfiguration&)> change) {
    const PreferenceChange earlier = m_preferenceChanges.value(nodeID);
    // The first of a card's changes starts at once: an earlier one already done is awaited
    // without a suspension.
    const PreferenceChange mine([store = QPointer<CanvasStore>(&m_store), earlier, nodeID,
                                 errors = QPointer<ErrorCenter>(errors), change = std::move(change)](std::stop_token) {
        return afterEarlierChanges(store, earlier, nodeID, errors, change);
    });
    if (!mine.isDone()) m_preferenceChanges.insert(nodeID, mine);
    const QPointer<CanvasStore> self(&m_store);
    auto answering = mine.wait();
    const std::optional<std::optional<AgentPreferenceApplication>> answer = co_await std::move(answering);
    if (self) {
        CanvasAgentSessions& sessions = self->agents();
        const auto last = sessions.m_preferenceChanges.constFind(nodeID);
        if (last != sessions.m_preferenceChanges.cend() && last->isDone()) sessions.m_preferenceChanges.erase(last);
    }
    co_return answer.value_or(std::nullopt);
}

QCoro::Task<std::optional<CanvasAgentSessions::AgentPreferenceApplication>> CanvasAgentSessions::afterEarlierChanges(
    QPointer<CanvasStore> store, PreferenceChange earlier, QUuid nodeID, QPointer<ErrorCenter> errors,
    std::function<void(TerminalAgentLaunchConfiguration&)> change) {
    auto waiting = earlier.wait();
    (void)co_await std::move(waiting);  // its answer is its own caller's; only its end matters here
    if (!store) co_return std::nullopt;
    auto applying = store->agents().applyAgentPreferences(nodeID, errors.data(), std::move(change));
    co_return co_await std::move(applying);
}

QCoro::Task<std::optional<CanvasAgentSessions::AgentPreferenceApplication>> CanvasAgentSessions::applyAgentPreferences(
    QUuid nodeID, ErrorCenter* errors, std::function<void(TerminalAgentLaunchConfiguration&)> change) {
    if (!change) change = [](TerminalAgentLaunchConfiguration&) {};
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session) co_return std::nullopt;
    const AgentKind agent = session->agent;

    // A card showing the chat whose chat session is missing is changed as a terminal.
    AgentChatSession* chat = isChatPresentation(nodeID) ? m_store.chats().session(nodeID) : nullptr;
    const TerminalAgentLaunchConfiguration current =
        chat ? chat->launchConfiguration() : session->launchConfiguration();
    const std::optional<QString> conversationID =
        chat && chat->transcript().conversationID ? chat->transcript().conversationID : session->conversationID();
    // A restart continues the same conversation. Unknown, it is the folder's latest only while
    // no other card of the agent works there: the latest may be that card's. Known but not
    // saved (a card nothing was said to), resuming it could only fail: it starts anew, as a
    // start does.
    // A new card with no identifier of its own, nothing said to it, is the same: its agent's
    // latest conversation is not the card's.
    const bool freshConversation = !conversationID && sameProviderFolderCount(agent, session->directory, nodeID) > 0;
    const bool unsaved = conversationID ? !holdsSavedConversation(*conversationID, agent, session->directory)
                                        : current.sessionMode == TerminalAgentLaunchConfiguration::SessionMode::new_ &&
                                              nothingSaid(chat, *session);
    TerminalAgentLaunchConfiguration next = current.resuming(conversationID, agent);
    AgentPreferenceApplication restart = AgentPreferenceApplication::restarted;
    if (freshConversation) {
        next = current.startingNewConversation(agent);
        restart = AgentPreferenceApplication::restartedInNewConversation;
    } else if (unsaved) {
        next = conversationID ? newConversationUnder(current, agent, *conversationID)
                              : current.startingNewConversation(agent);
        restart = AgentPreferenceApplication::restartedWithoutSavedConversation;
    }
    change(next);

    // The command line is the judge of what the agent accepts; it is not run.
    const QString executable =
        QStringLiteral("/usr/local/bin/") + executableName(agent).value_or(QStringLiteral("agent"));
    if (const auto command = next.launchCommand(agent, executable, session->title()); !command) {
        if (errors) {
            errors->post(
                Toast::make(ToastStyle::warning, displayName(agent) + QStringLiteral(" can't use that setting"),
                            describe(command.error())),
                kRefusalToastDuration);
        }
        logOutcome(nodeID, "refused");
        co_return std::nullopt;
    }

    if (!chat) {
        session->relaunch(next);
        m_store.bringToFront(nodeID);
        m_store.persist();
        logOutcome(nodeID, "restarted");
        co_return restart;
    }

    const QPointer<CanvasStore> self(&m_store);
    const QPointer<AgentChatSession> weakChat(chat);
    const std::uint64_t startGeneration = chat->startGeneration();
    const bool appliedLive = co_await chat->applyLive(change);

    // The chat may have been closed, replaced, restarted or stopped, or the card
    // removed, while the attempt was under way.
    if (!self || !weakChat || self->chats().session(nodeID) != weakChat || !self->node(nodeID) ||
        weakChat->startGeneration() != startGeneration) {
        co_return std::nullopt;
    }
    session = self->terminalSession(nodeID);
    if (!session) co_return std::nullopt;

    if (appliedLive) {
        session->adoptLaunchConfiguration(weakChat->launchConfiguration());
        m_store.bringToFront(nodeID);
        m_store.persist();
        logOutcome(nodeID, "applied_live");
        co_return AgentPreferenceApplication::appliedLive;
    }

    // A restart that fails is the chat's to report; the answer stays a restart.
    co_await weakChat->restart(next);
    if (!self) co_return restart;
    // Only what is still alive is touched.
    if (TerminalSession* terminal = self->terminalSession(nodeID); terminal && weakChat) {
        terminal->adoptLaunchConfiguration(weakChat->launchConfiguration());
    }
    m_store.bringToFront(nodeID);
    m_store.persist();
    logOutcome(nodeID, "restarted");
    co_return restart;
}

}  // namespace qm
