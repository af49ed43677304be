#include "Canvas/Store/CanvasPresentationSwitcher.h"

#include <QDir>
#include <QPointer>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Store/PresentationDeferralPolicy.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

using namespace std::chrono_literals;
using Mode = TerminalPresentationMode;

constexpr Nanoseconds kPresentationWatchInterval = 400ms;
// A forced search for the running agent's conversation, at most this often.
constexpr Nanoseconds kForcedDiscoveryInterval = 2s;
constexpr Nanoseconds kDiscoveryWaitStep = 100ms;
constexpr int kDiscoveryWaitChecks = 30;
constexpr int kComposerPreviewLimit = 100000;

QString modeName(Mode mode) { return mode == Mode::tui ? QStringLiteral("TUI") : QStringLiteral("Terminal"); }

// What a card showing its native chat waits for before it may leave it.
std::optional<QString> chatDeferral(const AgentChatSession& chat, const QString& agent) {
    using Status = AgentChatStatus::Kind;
    const Status status = chat.transcript().status.kind;
    if (status == Status::needsApproval || !chat.transcript().pendingQuestions.isEmpty())
        return QStringLiteral("you answer %1's request").arg(agent);
    if (chat.isConnecting()) return QStringLiteral("%1 has connected").arg(agent);
    if (chat.isSending() || status == Status::working) return QStringLiteral("%1 finishes its current turn").arg(agent);
    const AgentChatQueue& queue = chat.queue();
    const bool dispatching = queue.pendingDispatch && !queue.pendingDispatch->paused;
    const bool waiting = std::any_of(queue.waiting.cbegin(), queue.waiting.cend(),
                                     [](const AgentChatQueuedFollowUp& followUp) { return !followUp.paused; });
    if (dispatching || waiting) return QStringLiteral("%1 has sent your queued follow-ups").arg(agent);
    return std::nullopt;
}

// Waits (up to about 3 s) for the running agent's conversation to be found, then asks
// for the presentation again, so the chat opens on that conversation.
QCoro::Task<> retryAfterConversationDiscovery(QPointer<CanvasPresentationSwitcher> switcher,
                                              QPointer<TerminalSession> session, Clock* clock, QUuid nodeID,
                                              Mode requested) {
    for (int check = 0; check < kDiscoveryWaitChecks; ++check) {
        if (!switcher || !session || !session->conversationDiscoveryInFlight()) break;
        co_await clock->sleep(kDiscoveryWaitStep);
    }
    if (switcher) switcher->setPresentation(nodeID, requested);
}

}  // namespace

CanvasPresentationSwitcher::CanvasPresentationSwitcher(CanvasStore& store, Clock& clock)
    : m_store(store), m_clock(clock) {}

CanvasPresentationSwitcher::~CanvasPresentationSwitcher() {
    for (const TimerId id : std::as_const(m_watchers)) m_clock.cancel(id);
}

void CanvasPresentationSwitcher::setPresentation(const QUuid& nodeID, TerminalPresentationMode mode,
                                                 const std::optional<QString>& conversationID,
                                                 bool startsNewConversation) {
    const std::optional<CanvasNode> card = m_store.node(nodeID);
    if (!card) return;
    const auto* terminal = std::get_if<TerminalNodeContent>(&card->content);
    if (!terminal) return;
    const Mode target = TerminalPresentationPolicy::resolvedMode(terminal->agent, mode);

    // Asking for the presentation the card has is how a waiting switch is cancelled.
    if (card->presentation == target) {
        if (!m_pending.contains(nodeID)) return;
        dropPendingPresentationSwitch(nodeID);
        m_store.showHint(
            CanvasHint{QUuid::createUuid(), QStringLiteral("Staying in %1.").arg(modeName(target)), false});
        return;
    }

    // A named conversation reaches the agent's command line and its own files.
    if (conversationID && !TerminalPresentationPolicy::isResumableConversationID(*conversationID)) {
        m_store.showHint(
            CanvasHint{QUuid::createUuid(), TerminalPresentationPolicy::unresumableConversationIDMessage(), false});
        return;
    }
    TerminalSession* session = m_store.terminalSession(nodeID);
    if (conversationID && (!session || session->conversationID() != conversationID)) {
        const QString home =
            m_store.agents().homeDirectory().isEmpty() ? QDir::homePath() : m_store.agents().homeDirectory();
        if (const std::optional<QString> reason =
                TerminalConversationRecoveryPolicy::resumeBlockReason(terminal->agent, *conversationID, home)) {
            m_store.showHint(CanvasHint{QUuid::createUuid(), *reason, false});
            return;
        }
    }
    if (const std::optional<QString> reason = presentationBlockReason(nodeID, target, conversationID.has_value())) {
        m_store.showHint(CanvasHint{QUuid::createUuid(), *reason, false});
        return;
    }

    // The chat should open on the conversation the running agent holds: learn it first.
    if (target == Mode::tui && !conversationID && !startsNewConversation) {
        bool waits = session->conversationDiscoveryInFlight();
        if (!waits && m_clock.uptime() - session->lastConversationDiscoveryAt() >= kForcedDiscoveryInterval) {
            session->discoverLiveConversationIfNeeded(true);
            waits = session->conversationDiscoveryInFlight();
        }
        if (waits) {
            retryAfterConversationDiscovery(QPointer<CanvasPresentationSwitcher>(this),
                                            QPointer<TerminalSession>(session), &m_clock, nodeID, mode);
            return;
        }
    }

    if (const std::optional<QString> clause = presentationDeferral(nodeID, target)) {
        deferPresentation(nodeID, PendingSwitch{target, conversationID, startsNewConversation}, *clause);
        return;
    }
    performPresentationSwitch(nodeID, target, conversationID, startsNewConversation);
}

std::optional<QString> CanvasPresentationSwitcher::presentationDeferral(
    const QUuid& nodeID, std::optional<TerminalPresentationMode> mode) const {
    const TerminalSession* session = m_store.terminalSession(nodeID);
    if (!session) return std::nullopt;
    const QString agent = displayName(session->agent);

    const std::optional<CanvasNode> card = m_store.node(nodeID);
    if (card && card->presentation == Mode::tui) {
        if (const AgentChatSession* chat = m_store.chats().session(nodeID)) return chatDeferral(*chat, agent);
    }

    if (!session->isRunning()) return std::nullopt;
    const TerminalRuntimeState state = session->runtimeState();
    if (state == TerminalRuntimeState::launching) return QStringLiteral("%1 has started").arg(agent);
    if (state == TerminalRuntimeState::needsAttention) return QStringLiteral("you answer %1's prompt").arg(agent);
    if (session->activitySignal().kind() == TerminalActivitySignal::Kind::busy)
        return QStringLiteral("%1 finishes its current turn").arg(agent);
    if (session->queuedInjectionCount() > 0 || session->hasActiveInjection() || session->injectionDeliveryInFlight())
        return QStringLiteral("%1 has received your queued messages").arg(agent);
    if (mode == Mode::tui) {
        if (session->conversationDiscoveryInFlight()) return QStringLiteral("%1's chat is linked").arg(agent);
        // A fresh agent still drawing its first prompt has no conversation to hand over yet.
        if (!session->conversationID() && CanvasAgentSessions::startsUnboundConversation(*session) &&
            !session->hasReachedReadyPrompt())
            return QStringLiteral("%1 has started").arg(agent);
    }

    switch (session->deliveryComposerState()) {
    case TerminalComposerState::empty:
        if (state == TerminalRuntimeState::waitingForPrompt &&
            agentProfile(session->agent).showsEmptyComposerWhileWorking)
            return QStringLiteral("%1 finishes its current turn").arg(agent);
        return std::nullopt;
    case TerminalComposerState::draft:
        if (session->agent == AgentKind::cursor && session->busySinceIdlePrompt())
            return QStringLiteral("%1 finishes its turn and your draft is sent or cleared").arg(agent);
        // A typed draft moves into the chat composer; a paste or image placeholder cannot.
        if (PresentationDeferralPolicy::holdsAttachmentPlaceholder(
                session->composerPreview(kComposerPreviewLimit).value_or(QString())))
            return QStringLiteral("the pasted draft in %1 is sent or cleared").arg(agent);
        return std::nullopt;
    case TerminalComposerState::busyOrUnverified:
        if (state == TerminalRuntimeState::ready) return std::nullopt;
        return QStringLiteral("%1 is ready for input").arg(agent);
    }
    return std::nullopt;
}

std::optional<QString> CanvasPresentationSwitcher::presentationBlockReason(const QUuid& nodeID,
                                                                           TerminalPresentationMode mode,
                                                                           bool hasExplicitConversation) const {
    (void)mode;
    (void)hasExplicitConversation;
    if (!m_store.terminalSession(nodeID)) return QStringLiteral("Restore this agent before changing presentation.");
    return std::nullopt;
}

std::optional<TerminalPresentationMode> CanvasPresentationSwitcher::pendingPresentation(const QUuid& nodeID) const {
    const auto found = m_pending.constFind(nodeID);
    if (found == m_pending.constEnd()) return std::nullopt;
    return found->mode;
}

void CanvasPresentationSwitcher::forget(const QUuid& nodeID) {
    if (m_choiceRequests.remove(nodeID)) Q_EMIT conversationChoiceRequestsChanged();
    dropPendingPresentationSwitch(nodeID);
}

void CanvasPresentationSwitcher::clearConversationChoiceRequest(const QUuid& nodeID) {
    if (m_choiceRequests.remove(nodeID)) Q_EMIT conversationChoiceRequestsChanged();
}

void CanvasPresentationSwitcher::deferPresentation(const QUuid& nodeID, const PendingSwitch& pending,
                                                   const QString& reason) {
    m_pending.insert(nodeID, pending);
    Q_EMIT pendingPresentationSwitchesChanged();
    m_store.showHint(CanvasHint{QUuid::createUuid(),
                                QStringLiteral("Switching to %1 when %2.").arg(modeName(pending.mode), reason), false});
    // A newer request for the card keeps the watcher it has.
    if (!m_watchers.contains(nodeID)) schedulePresentationWatch(nodeID);
}

void CanvasPresentationSwitcher::schedulePresentationWatch(const QUuid& nodeID) {
    m_watchers.insert(nodeID, m_clock.schedule(kPresentationWatchInterval,
                                               [self = QPointer<CanvasPresentationSwitcher>(this), nodeID] {
                                                   if (self) self->watchPendingPresentation(nodeID);
                                               }));
}

void CanvasPresentationSwitcher::watchPendingPresentation(const QUuid& nodeID) {
    const auto found = m_pending.constFind(nodeID);
    if (!m_store.node(nodeID) || found == m_pending.constEnd()) {
        dropPendingPresentationSwitch(nodeID);
        return;
    }
    const PendingSwitch pending = *found;
    if (presentationDeferral(nodeID, pending.mode)) {
        schedulePresentationWatch(nodeID);
        return;
    }
    dropPendingPresentationSwitch(nodeID);
    if (presentationBlockReason(nodeID, pending.mode, pending.conversationID.has_value())) {
        // The card lost its terminal session while it waited: the user picks afresh.
        m_choiceRequests.insert(nodeID, pending.mode);
        Q_EMIT conversationChoiceRequestsChanged();
        m_store.showHint(CanvasHint{
            QUuid::createUuid(),
            QStringLiteral("Choose which conversation to open in %1, or start a new chat.").arg(modeName(pending.mode)),
            false});
        return;
    }
    setPresentation(nodeID, pending.mode, pending.conversationID, pending.startsNewConversation);
}

void CanvasPresentationSwitcher::performPresentationSwitch(const QUuid& nodeID, TerminalPresentationMode mode,
                                                           const std::optional<QString>& conversationID,
                                                           bool startsNewConversation) {
    dropPendingPresentationSwitch(nodeID);
    TerminalSession* session = m_store.terminalSession(nodeID);

    // Which conversation the card continues.
    bool startsNew = startsNewConversation;
    bool resumesLatest = false;
    if (mode == Mode::tui && !conversationID && !startsNewConversation) {
        startsNew = session && CanvasAgentSessions::startsUnboundConversation(*session);
        if (!startsNew && session && !session->conversationID()) {
            // The agent's latest conversation in a shared folder may be another card's.
            if (m_store.agents().sameProviderFolderCount(session->agent, session->directory, nodeID) >= 1) {
                startsNew = true;
                const QString agent = displayName(session->agent);
                m_store.showHint(
                    CanvasHint{QUuid::createUuid(),
                               QStringLiteral("Opened a new %1 chat because another %1 card shares this folder. "
                                              "Pick an earlier conversation from the chat header if needed.")
                                   .arg(agent),
                               false});
            } else {
                resumesLatest = true;
            }
        }
    }

    // An unsent draft the user typed goes along into the chat composer.
    QString carriedDraft;
    if (mode == Mode::tui && session && session->isRunning() &&
        session->deliveryComposerState() == TerminalComposerState::draft &&
        session->editorMutationGeneration() != session->editorGenerationAtLaunch())
        carriedDraft = session->composerPreview(kComposerPreviewLimit).value_or(QString()).trimmed();

    if (session && (conversationID || startsNew || resumesLatest)) {
        const TerminalAgentLaunchConfiguration next =
            startsNew ? session->launchConfiguration().startingNewConversation(session->agent)
                      : session->launchConfiguration().resuming(conversationID, session->agent);
        session->adoptLaunchConfigurationAndConversation(next);
        if (const std::optional<AgentChatContinuity> continuity = session->chatContinuity()) {
            const std::optional<QString> nextConversation = next.boundConversation();
            if (startsNew || continuity->conversationID != nextConversation)
                CanvasAgentSessions::resetContinuity(*session, *continuity, nextConversation);
        }
    }

    const auto card = std::find_if(m_store.m_nodes.begin(), m_store.m_nodes.end(),
                                   [&](const CanvasNode& n) { return n.id == nodeID; });
    bool minimumChanged = false;
    if (card != m_store.m_nodes.end() && card->presentation != mode) {
        const QSizeF minimum = CanvasArrangementPolicy::minimumCardSize(*card);
        card->presentation = mode;
        minimumChanged = CanvasArrangementPolicy::minimumCardSize(*card) != minimum;
        Q_EMIT m_store.nodesChanged();
    }
    // A chat is drawn taller than a terminal: the tiles follow, or the card would cover its neighbour.
    if (minimumChanged && m_store.tiler().layoutMode() != CanvasLayoutMode::manual && !m_store.camera().focusedNodeID())
        m_store.tiler().tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::skip);

    if (mode == Mode::tui) {
        m_store.agents().activateChat(nodeID);
        if (AgentChatSession* chat = m_store.chats().session(nodeID); chat && !carriedDraft.isEmpty()) {
            const QString existing = chat->draft().trimmed();
            chat->setDraft(existing.isEmpty() ? carriedDraft : existing + u'\n' + carriedDraft);
        }
    } else {
        m_store.agents().deactivateChat(nodeID);
    }
    m_store.persist();
}

void CanvasPresentationSwitcher::dropPendingPresentationSwitch(const QUuid& nodeID) {
    if (m_pending.remove(nodeID)) Q_EMIT pendingPresentationSwitchesChanged();
    if (const auto watcher = m_watchers.find(nodeID); watcher != m_watchers.end()) {
        m_clock.cancel(watcher.value());
        m_watchers.erase(watcher);
    }
}

}  // namespace qm
