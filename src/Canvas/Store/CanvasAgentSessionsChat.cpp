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

constexpr std::chrono::seconds kRelayToastDuration{6};

// The chat's continuity as the card keeps it: its conversation is always the one
// the chat agent reports.
AgentChatContinuity reportedContinuity(const AgentChatSession& chat) {
    AgentChatContinuity continuity = chat.continuity();
    continuity.conversationID = chat.transcript().conversationID;
    return continuity;
}

bool sameConversation(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Sends a relayed prompt; a refused one is reported and kept in the composer so it is
// never lost.
QCoro::Task<> sendRelayedPrompt(QPointer<CanvasStore> store, QPointer<AgentChatSession> chat, QString text) {
    const AgentChatSubmissionOutcome outcome = co_await chat->send(text);
    if (!chat || isAccepted(outcome)) co_return;

    const QString agent = displayName(chat->agent());
    const QString reason = chat->transcript().status.kind == AgentChatStatus::Kind::exited
                               ? QStringLiteral("%1 could not be reopened.").arg(agent)
                               : QStringLiteral("%1 did not accept it.").arg(agent);
    if (store && store->errorCenter()) {
        store->errorCenter()->post(Toast::make(ToastStyle::warning, QStringLiteral("Message wasn't delivered"),
                                               reason + QStringLiteral(" Your message is saved in its composer.")),
                                   kRelayToastDuration);
    }
    // The card may have gone back to its terminal while the send was under way: the
    // text then goes into the continuity the terminal took back.
    const QUuid id = chat->id();
    const bool chatShown = store && store->chats().session(id) == chat;
    TerminalSession* terminal = store && !chatShown ? store->terminalSession(id) : nullptr;
    if (!chatShown && !(terminal && terminal->chatContinuity())) co_return;
    const QString draft = chatShown ? chat->draft() : terminal->chatContinuity()->draft;
    QString kept = draft;
    if (draft.isEmpty()) {
        kept = text;
    } else if (draft != text) {
        kept = draft + QStringLiteral("\n\n") + text;
    }
    if (chatShown) {
        chat->setDraft(kept);
    } else if (kept != draft) {
        AgentChatContinuity continuity = *terminal->chatContinuity();
        continuity.draft = kept;
        terminal->setChatContinuity(std::move(continuity));
        store->persistence().scheduleContinuityPersistence(id);
    }
}

}  // namespace

void CanvasAgentSessions::activateChat(const QUuid& nodeID) {
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session || session->agent == AgentKind::shell) return;

    AgentChatSession* chat = m_store.chats().session(nodeID);
    if (chat) {
        m_store.chats().notifyChanged();
    } else {
        chat = m_store.chats().makeSession({.id = nodeID,
                                            .agent = session->agent,
                                            .directory = session->directory,
                                            .title = session->title(),
                                            .launchConfiguration = session->launchConfiguration(),
                                            .conversationID = session->conversationID()});
    }
    const bool idle = !chat->isRunning() && !chat->isConnecting();

    if (idle) {
        if (std::optional<AgentChatContinuity> continuity = session->chatContinuity()) {
            const std::optional<QString>& terminalConversation = session->conversationID();
            if (!terminalConversation ||
                (continuity->conversationID && sameConversation(*continuity->conversationID, *terminalConversation))) {
                // Restored as saved.
            } else if (!continuity->conversationID) {
                continuity->conversationID = terminalConversation;
                session->setChatContinuity(continuity);
            } else {
                // The follow-ups were queued for another conversation.
                resetContinuity(*session, *continuity, terminalConversation);
                continuity = session->chatContinuity();
            }
            // Restored follow-ups wait for the user to resume them.
            chat->restoreContinuity(*continuity, true);
        }
    }

    // One saver per chat: an activation replaces the one before.
    QObject::disconnect(chat, &AgentChatSession::continuityChanged, &m_store, nullptr);
    QObject::disconnect(chat, &AgentChatSession::draftHandedOff, &m_store, nullptr);
    QObject::connect(chat, &AgentChatSession::continuityChanged, &m_store,
                     [store = QPointer<CanvasStore>(&m_store), terminal = QPointer<TerminalSession>(session),
                      weakChat = QPointer<AgentChatSession>(chat)] {
                         if (!store || !terminal || !weakChat) return;
                         const AgentChatSession& changed = *weakChat;
                         terminal->setChatContinuity(reportedContinuity(changed));
                         if (const std::optional<QString> conversationID = changed.transcript().conversationID) {
                             terminal->adoptLaunchConfiguration(
                                 changed.launchConfiguration().resuming(conversationID, terminal->agent));
                         }
                         store->persistence().scheduleContinuityPersistence(terminal->id);
                     });
    QObject::connect(chat, &AgentChatSession::draftHandedOff, &m_store,
                     [store = QPointer<CanvasStore>(&m_store), terminal = QPointer<TerminalSession>(session)] {
                         if (store && terminal) store->persistence().persistContinuityNow(terminal->id);
                     });

    session->suspendForChat();

    session->setChatPromptRelay([store = QPointer<CanvasStore>(&m_store), weakChat = QPointer<AgentChatSession>(chat),
                                 nodeID](const QString& prompt, bool submit) {
        // A chat closed but not yet deleted is gone too.
        if (!weakChat || (store && store->chats().session(nodeID) != weakChat)) return false;
        if (submit) {
            (void)sendRelayedPrompt(store, weakChat, prompt);
            return true;
        }
        const QString draft = weakChat->draft();
        if (draft.isEmpty()) {
            weakChat->setDraft(prompt);
        } else {
            const QString separator = draft.back().isSpace() ? QString() : QStringLiteral(" ");
            weakChat->setDraft(draft + separator + prompt);
        }
        return true;
    });

    qCInfo(lcCanvas, "event=chat_activated node=%s starts=%s", qUtf8Printable(nodeID.toString(QUuid::WithoutBraces)),
           idle ? "1" : "0");
    if (idle) (void)chat->start();
}

bool CanvasAgentSessions::isChatPresentation(const QUuid& nodeID) const {
    const std::optional<CanvasNode> card = m_store.node(nodeID);
    return card && card->presentation == TerminalPresentationMode::tui && m_store.chats().session(nodeID) != nullptr;
}

void CanvasAgentSessions::deactivateChat(const QUuid& nodeID) {
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session) return;
    session->setChatPromptRelay(nullptr);

    AgentChatSession* chat = m_store.chats().session(nodeID);
    const TerminalAgentLaunchConfiguration launch = chat ? chat->launchConfiguration() : session->launchConfiguration();
    const std::optional<QString> conversationID =
        chat && chat->transcript().conversationID ? chat->transcript().conversationID : session->conversationID();
    const bool userSpoke =
        chat && std::ranges::any_of(chat->transcript().messages, [](const AgentChatMessage& message) {
            return message.role == AgentChatRole::user;
        });
    if (chat) session->setChatContinuity(reportedContinuity(*chat));
    m_store.chats().close(nodeID);

    TerminalAgentLaunchConfiguration relaunch;
    if (launch.sessionMode == TerminalAgentLaunchConfiguration::SessionMode::exact || userSpoke) {
        relaunch = conversationID ? launch.resuming(conversationID, session->agent)
                                  : launch.startingNewConversation(session->agent);
    } else if (conversationID &&
               (!m_conversationExists || m_conversationExists(*conversationID, session->agent, session->directory))) {
        relaunch = launch.resuming(conversationID, session->agent);
    } else {
        relaunch = launch.startingNewConversation(session->agent);
    }
    qCInfo(lcCanvas, "event=chat_deactivated node=%s mode=%s", qUtf8Printable(nodeID.toString(QUuid::WithoutBraces)),
           qUtf8Printable(rawValue(relaunch.sessionMode)));
    session->relaunch(relaunch);
}

void CanvasAgentSessions::resetContinuity(TerminalSession& session, AgentChatContinuity continuity,
                                          const std::optional<QString>& conversationID) {
    continuity.queue.pauseAll();
    continuity.queue.contextID = QUuid::createUuid();
    // Answers belong to the conversation that asked.
    if (continuity.conversationID != conversationID) continuity.answers.clear();
    continuity.conversationID = conversationID;
    session.setChatContinuity(std::move(continuity));
}

}  // namespace qm
