#include "Voice/Direct/DirectTerminalPrompt.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <QHash>
#include <QJsonObject>
#include <QPointer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/CanvasOverviewPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Ledger/LocalToolCallIdentity.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/ExactTerminalTitleReferencePolicy.h"
#include "DispatchAuthority/Authority/ExistingDraftVoiceContinuationPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Voice/Direct/DirectTerminalPromptTask.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectTerminalPrompt, "voice")

namespace qm {

namespace {

using namespace std::chrono_literals;
using Target = SemanticTerminalDelegationTarget;
using Mode = TerminalConversationalTurnPolicy::Mode;

constexpr double kContinuationLifetimeSeconds = 30.0;
constexpr int kRecentUserTurns = 12;

// The live terminal cards of the canvas, by title (then by id for identical titles).
QList<TerminalSession*> liveCandidates(const CanvasStore& canvas, const TerminalManager& terminals) {
    const QSet<QUuid> active = canvas.activeTerminalSessionIDs();
    QList<TerminalSession*> candidates;
    for (TerminalSession* session : terminals.sessions()) {
        if (!session || !active.contains(session->id)) continue;
        const AgentChatSession* chat = canvas.chats().session(session->id);
        if (session->isRunning() || (chat && chat->isRunning())) candidates.append(session);
    }
    std::sort(candidates.begin(), candidates.end(), [](const TerminalSession* a, const TerminalSession* b) {
        if (a->title() == b->title())
            return a->id.toString(QUuid::WithoutBraces).toUpper() < b->id.toString(QUuid::WithoutBraces).toUpper();
        const int order = QString::localeAwareCompare(a->title().toCaseFolded(), b->title().toCaseFolded());
        if (order != 0) return order < 0;
        return a->title() < b->title();
    });
    return candidates;
}

QList<Target> targetsOf(const QList<TerminalSession*>& candidates, const CanvasStore& canvas) {
    const QHash<QUuid, QString> positions = CanvasOverviewPolicy::terminalSpatialDescriptors(canvas);
    const std::optional<QUuid> focused = canvas.camera().focusedNodeID();
    QList<Target> targets;
    for (const TerminalSession* session : candidates)
        targets.append(Target{QStringLiteral("T%1").arg(targets.size()), session->id, session->title(),
                              displayName(session->agent), focused == session->id, positions.value(session->id)});
    return targets;
}

QHash<QUuid, QString> draftIdentitiesOf(const QList<TerminalSession*>& candidates) {
    QHash<QUuid, QString> identities;
    for (TerminalSession* session : candidates)
        if (const std::optional<QString> identity = DirectTerminalPromptTask::verifiedDraftIdentity(*session))
            identities.insert(session->id, *identity);
    return identities;
}

// The one target among `targets` holding a draft: the one focused when exactly one is,
// else the only target there is.
std::optional<Target> draftTargetAmong(const QList<Target>& targets, const QHash<QUuid, QString>& identities) {
    std::optional<Target> focused;
    int focusedCount = 0;
    for (const Target& target : targets) {
        if (!target.focused || !identities.contains(target.id)) continue;
        focused = target;
        ++focusedCount;
    }
    if (focusedCount == 1) return focused;
    if (targets.size() == 1 && identities.contains(targets.first().id)) return targets.first();
    return std::nullopt;
}

// The target the user's answer to "which agent?" names, when the stored question is still
// this session's and was asked in the turn just before.
std::optional<Target> continuationTarget(DirectActionHost& host, const PendingExistingDraftVoiceContinuation& pending,
                                         const QString& utterance, const QList<Target>& targets,
                                         const std::optional<Target>& exact) {
    const quint64 epoch = host.turn().epoch();
    if (pending.conversationID != host.toolConversationID() || pending.sessionGeneration != host.sessionGeneration() ||
        pending.originEpoch == std::numeric_limits<quint64>::max() || pending.originEpoch + 1 != epoch ||
        host.uptimeSeconds() - pending.createdAtUptime > kContinuationLifetimeSeconds)
        return std::nullopt;
    if (exact && pending.draftIdentities.contains(exact->id) &&
        ExistingDraftVoiceContinuationPolicy::isTargetOnlyContinuation(utterance, exact->title, exact->agentName))
        return exact;
    if (!ExistingDraftVoiceContinuationPolicy::isApprovalContinuation(utterance)) return std::nullopt;
    return draftTargetAmong(targets, pending.draftIdentities);
}

// Both refusals of the start decision answer at once, say so on screen, and write nothing.
DirectPathOutcome refuseAtOnce(QPointer<QObject> owner, DirectActionHost* host, ToastStyle style, const QString& title,
                               const QString& message, QJsonObject result) {
    if (!owner) return {};
    host->turn().suppressReply(LocalReplySuppression::directTerminalPrompt);
    host->flushPlaybackForLocalAnswer();
    host->postToast(style, title, message, 6s);
    host->appendAssistantCaption(title + QStringLiteral(". ") + message);
    result.insert(GateKeys::kBlocksTerminalCreation, true);
    return DirectPathOutcome{true, result};
}

SharedTask<DirectPathOutcome> composerNotReady(QObject* owner, DirectActionHost& host, const QString& title) {
    return SharedTask<DirectPathOutcome>(
        [owner = QPointer(owner), host = &host,
         title = DisplayText::withoutHiddenCharacters(title)](std::stop_token) -> QCoro::Task<DirectPathOutcome> {
            co_return refuseAtOnce(
                owner, host, ToastStyle::warning, QStringLiteral("Agent composer is not ready"),
                QStringLiteral("The existing draft in ") + title +
                    QStringLiteral(" changed or could not be verified. Nothing was written."),
                QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                            {QStringLiteral("verified"), true},
                            {QStringLiteral("effect_committed"), false},
                            {QStringLiteral("title"), title},
                            {QStringLiteral("failure_code"), QStringLiteral("terminal_inject_rejected")}});
        });
}

SharedTask<DirectPathOutcome> agentNameNeeded(QObject* owner, DirectActionHost& host) {
    return SharedTask<DirectPathOutcome>(
        [owner = QPointer(owner), host = &host](std::stop_token) -> QCoro::Task<DirectPathOutcome> {
            co_return refuseAtOnce(owner, host, ToastStyle::info, QStringLiteral("Agent name needed"),
                                   QStringLiteral("The existing draft was left unchanged. Say the displayed terminal "
                                                  "name, or say do it when only the focused draft is intended."),
                                   QJsonObject{{QStringLiteral("status"), QStringLiteral("needs_target")},
                                               {QStringLiteral("verified"), true},
                                               {QStringLiteral("effect_committed"), false}});
        });
}

// The user's words to plan from: the current utterance, and earlier turns unless a retry
// is on offer.
QList<SemanticTerminalDelegationSource> sourcesOf(const QString& utterance, const QStringList& earlier,
                                                  bool withEarlier) {
    QList<SemanticTerminalDelegationSource> sources{{QStringLiteral("current"), utterance}};
    if (!withEarlier) return sources;
    const std::optional<QString> current = TerminalPromptInputPolicy::normalizedForDelivery(utterance);
    for (const QString& turn : earlier) {
        if (TerminalPromptInputPolicy::normalizedForDelivery(turn) == current) continue;
        sources.append({QStringLiteral("P%1").arg(sources.size() - 1), turn});
    }
    return sources;
}

}  // namespace

void DirectTerminalPrompt::start(DirectActionHost& host, QObject* owner, const QString& utterance) {
    const std::optional<QString> key = DirectActionFrame::startableKey(host, utterance);
    if (!key) return;
    VoiceSessionServices& services = host.directServices();
    if (!services.canvas || !services.terminals) return;
    VoiceTurn& turn = host.turn();
    const quint64 epoch = turn.epoch();
    DirectLocalPaths& paths = host.directPaths();
    if (m_slot.serves(epoch) || turn.providerEffectEpoch(VoiceTurn::ProviderEffect::terminalPrompt) == epoch ||
        turn.providerEffectEpoch(VoiceTurn::ProviderEffect::nonTerminal) == epoch || paths.appDelivery.accepted(epoch))
        return;
    const CanvasStore& canvas = *services.canvas;
    const QList<TerminalSession*> candidates = liveCandidates(canvas, *services.terminals);
    if (candidates.isEmpty()) return;
    const QList<Target> targets = targetsOf(candidates, canvas);

    const std::optional<Target> exact = ExactTerminalTitleReferencePolicy::uniquelyMentionedTarget(utterance, targets);
    const std::optional<ExistingDraftVoiceContinuationPolicy::Request> draftRequest =
        ExistingDraftVoiceContinuationPolicy::request(utterance);
    const QHash<QUuid, QString> identities = draftIdentitiesOf(candidates);

    // The answer to the last turn's "which agent?" is read once, whatever it says.
    std::optional<Target> continuation;
    if (m_pendingQuestion) {
        const PendingExistingDraftVoiceContinuation pending = *m_pendingQuestion;
        m_pendingQuestion.reset();
        continuation = continuationTarget(host, pending, utterance, targets, exact);
        if (continuation) {
            const auto now = identities.constFind(continuation->id);
            if (now == identities.constEnd() || *now != pending.draftIdentities.value(continuation->id)) {
                m_quarantine.epoch = epoch;
                serve(epoch, composerNotReady(owner, host, continuation->title));
                return;
            }
        }
    }
    const bool continued = continuation.has_value();

    if (draftRequest && draftRequest->namesDestination && !exact && !continuation && !identities.isEmpty()) {
        m_pendingQuestion = PendingExistingDraftVoiceContinuation{host.toolConversationID(), host.sessionGeneration(),
                                                                  epoch, host.uptimeSeconds(), identities};
        m_quarantine.epoch = epoch;
        serve(epoch, agentNameNeeded(owner, host));
        return;
    }

    std::optional<Target> requestDraftTarget;
    if (draftRequest && !draftRequest->namesDestination && !exact)
        requestDraftTarget = draftTargetAmong(targets, identities);
    std::optional<Target> approvalDraftTarget;
    if (!draftRequest && !exact && ExistingDraftVoiceContinuationPolicy::isApprovalContinuation(utterance))
        approvalDraftTarget = draftTargetAmong(targets, identities);
    std::optional<Target> existingDraft = continuation;
    if (!existingDraft) existingDraft = requestDraftTarget;
    if (!existingDraft) existingDraft = approvalDraftTarget;
    if (!existingDraft && draftRequest) existingDraft = exact;
    std::optional<Target> named = continuation;
    if (!named) named = exact;

    qCInfo(lcDirectTerminalPrompt,
           "direct terminal semantic planning exact_named_target=%d deterministic_existing_draft=%d continued=%d "
           "target_count=%lld",
           named.has_value(), existingDraft.has_value(), continued, static_cast<long long>(targets.size()));

    QList<Target> scope = targets;
    if (existingDraft)
        scope = {*existingDraft};
    else if (named)
        scope = {*named};
    QList<SemanticTerminalDelegationRetry> retries;
    if (Orchestrator* gate = services.orchestrator ? services.orchestrator() : nullptr; gate && services.clock)
        retries = gate->terminalReplanCapabilities().semanticTerminalRetryCapabilities(
            host.toolConversationID(), static_cast<int>(host.sessionGeneration()), epoch, scope,
            services.clock->uptime());
    const std::optional<Mode> mode = TerminalConversationalTurnPolicy::mode(utterance);
    std::optional<Target> statusTarget = named;
    if (!statusTarget) {
        QList<Target> focused;
        for (const Target& target : targets)
            if (target.focused) focused.append(target);
        if (focused.size() == 1 && services.terminals->session(focused.first().id) &&
            services.terminals->session(focused.first().id)->agent != AgentKind::shell)
            statusTarget = focused.first();
    }

    if (mode == Mode::greeting) {
        m_conversationalEpoch = epoch;
        qCInfo(lcDirectTerminalPrompt, "terminal planning skipped for bounded conversational greeting");
        return;
    }
    if (mode == Mode::retryOnly && retries.isEmpty()) return;

    const QStringList earlier = services.memory ? services.memory->recentUserMessages(kRecentUserTurns) : QStringList();

    m_slot.markServing(epoch);
    if (named || existingDraft) m_quarantine.epoch = epoch;
    static const LocalToolCallIdentity identity;
    DirectTerminalPromptInputs inputs;
    inputs.captured = DirectActionFrame::capture(host);
    inputs.callID = identity.callID(LocalToolCallIdentity::Kind::terminalPrompt, inputs.captured.generation, epoch);
    inputs.utterance = utterance;
    inputs.apiKey = *key;
    for (const TerminalSession* session : candidates) inputs.candidates.append(session->id);
    inputs.mode = mode;
    inputs.statusTarget = statusTarget;
    inputs.namedTarget = named;
    inputs.existingDraftTarget = existingDraft;
    inputs.exactTarget = exact;
    inputs.continued = continued;
    inputs.sources = sourcesOf(utterance, earlier, retries.isEmpty());
    inputs.retryScope = scope;
    inputs.retries = retries;
    inputs.recentUserTurns = earlier;
    if (paths.appDelivery.serves(epoch) && paths.appDelivery.task()) inputs.companion = *paths.appDelivery.task();
    serve(epoch, SharedTask<DirectPathOutcome>(
                     [owner = QPointer(owner), host = &host, inputs = std::move(inputs)](std::stop_token stop) {
                         return DirectTerminalPromptTask::run(owner, host, inputs, stop);
                     }));
}

void DirectTerminalPrompt::retire() {
    m_slot.retire();
    m_quarantine.clear();
}

void DirectTerminalPrompt::clearRetired() {
    m_slot.clearRetired();
    m_pendingQuestion.reset();
    m_conversationalEpoch.reset();
}

}  // namespace qm
