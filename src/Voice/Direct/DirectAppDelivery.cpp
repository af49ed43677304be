#include "Voice/Direct/DirectAppDelivery.h"

#include <utility>

#include <QRegularExpression>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/CognitionService.h"
#include "Cognition/Questions/NamedAppDeliveryProposalQuestion.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/AsyncDeadline.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "DispatchAuthority/Authority/ComputerUseWorkflowOwnershipPolicy.h"
#include "DispatchAuthority/Authority/ExactTerminalTitleReferencePolicy.h"
#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Voice/Direct/DirectAppDeliveryText.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectAppDelivery, "voice")

namespace qm {

namespace {

using DeliveryPhase = LocalProviderEffectArbiter::Phase;

// The fixed proposal of a local shortcut towards `target`.
AppDeliverySemanticProposal controlProposal(const SemanticAppDeliveryTarget& target) {
    return AppDeliverySemanticProposal{
        .operation = QStringLiteral("control"),
        .targetKey = target.key,
        .submitMode = QStringLiteral("none"),
        .confidence = QStringLiteral("high"),
        .routingPrefix = {},
        .routingSuffix = {},
        .leadingLayout = QStringLiteral("unchanged"),
        .trailingLayout = QStringLiteral("unchanged"),
        .destination = {},
        .repeatMode = QStringLiteral("deduplicate"),
    };
}

std::optional<SemanticAppDeliveryTarget> offeredWith(const QList<SemanticAppDeliveryTarget>& offered,
                                                     const QString& key) {
    for (const SemanticAppDeliveryTarget& target : offered)
        if (target.key == key) return target;
    return std::nullopt;
}

std::optional<SemanticAppDeliveryTarget> offeredWithIdentifier(const QList<SemanticAppDeliveryTarget>& offered,
                                                               const QString& appId) {
    for (const SemanticAppDeliveryTarget& target : offered)
        if (target.appId == appId) return target;
    return std::nullopt;
}

// "N requested steps already have local verification", or that none has.
QString verifiedProgress(const OwnedComputerUseWorkflow& workflow) {
    const qsizetype count = workflow.progress.size();
    if (count == 0) return QStringLiteral("No requested UI change has been verified yet");
    return QStringLiteral("%1 requested step%2 already have local verification")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

DirectAppDelivery::DirectAppDelivery(DirectActionHost& host, DirectAppDeliverySession& session,
                                     OwnedComputerUseSteps& workflow)
    : m_host(host), m_session(session), m_workflow(workflow) {
    VoiceSessionServices& services = host.directServices();
    m_targets = std::make_unique<AppDeliveryTargets>(services.applications, services.runningApplications,
                                                     AppDeliveryTargets::xdgApplicationFolders());
    m_control = std::make_unique<DirectNamedAppControl>(host, session, *m_targets);
}

QSet<QString> DirectAppDelivery::appWords(const SemanticAppDeliveryTarget& target) {
    static const QRegularExpression letters(QStringLiteral("\\p{L}+"));
    QSet<QString> words;
    QStringList names{target.appName};
    names.append(target.spokenNames);
    for (const QString& name : std::as_const(names)) {
        QRegularExpressionMatchIterator found = letters.globalMatch(name.toLower());
        while (found.hasNext()) words.insert(found.next().captured());
    }
    return words;
}

bool DirectAppDelivery::clearsTheEntry(const QString& utterance) {
    static const QRegularExpression notWords(QStringLiteral("[^a-z ]+"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString words = utterance.toLower();
    words.replace(notWords, QStringLiteral(" "));
    words = words.replace(spaces, QStringLiteral(" ")).trimmed();
    if (words.startsWith(QLatin1String("please "))) words = words.sliced(7);
    if (words.endsWith(QLatin1String(" please"))) words.chop(7);
    static const QSet<QString> clears{"clear",     "clear it",         "clear that",        "clear this",
                                      "clear all", "clear everything", "clear the display", "clear the calculator",
                                      "all clear", "press clear",      "press escape",      "escape",
                                      "reset it",  "start over"};
    return clears.contains(words);
}

bool DirectAppDelivery::isCalculator(const QString& appId) {
    return KeypadSequencePolicy::isCalculatorApplication(appId);
}

QStringList DirectAppDelivery::excludedIdentityPhrases() const {
    const VoiceSessionServices& services = m_host.directServices();
    QStringList phrases;
    if (services.canvas) {
        for (const QuillmereWorkspace& workspace : services.canvas->workspaces().workspaces())
            phrases.append(workspace.name);
        for (const CanvasNode& node : services.canvas->nodes()) phrases.append(node.title);
    }
    if (services.terminals)
        for (const TerminalSession* session : services.terminals->sessions())
            if (session) phrases.append(session->title());
    return phrases;
}

bool DirectAppDelivery::namesLiveTerminal(const QString& utterance) const {
    const VoiceSessionServices& services = m_host.directServices();
    if (!services.canvas || !services.terminals) return false;
    const QSet<QUuid> active = services.canvas->activeTerminalSessionIDs();
    const std::optional<QUuid> focused = services.canvas->camera().focusedNodeID();
    QList<SemanticTerminalDelegationTarget> terminals;
    for (const TerminalSession* session : services.terminals->sessions()) {
        if (!session || !active.contains(session->id)) continue;
        const AgentChatSession* chat = services.canvas->chats().session(session->id);
        if (!session->isRunning() && !(chat && chat->isRunning())) continue;
        terminals.append(SemanticTerminalDelegationTarget{QStringLiteral("AT%1").arg(terminals.size()), session->id,
                                                          session->title(), displayName(session->agent),
                                                          focused == session->id, QString()});
    }
    return ExactTerminalTitleReferencePolicy::uniquelyMentionedTarget(utterance, terminals).has_value();
}

QString DirectAppDelivery::runCallID(LocalToolCallIdentity::Kind kind, qint64 generation, quint64 epoch) {
    ++m_runSerial;
    const QString base = m_identity.callID(kind, generation, epoch);
    // The ledger answers a repeated call identifier from its first receipt: a second run of
    // the same turn must not reuse the first one's.
    if (m_lastRunEpoch != epoch) {
        m_lastRunEpoch = epoch;
        return base;
    }
    return base + QStringLiteral("-run") + QString::number(m_runSerial);
}

std::optional<SemanticAppDeliveryTarget> DirectAppDelivery::continuedSum(const QString& utterance) const {
    if (!m_lastSum) return std::nullopt;
    const std::optional<KeypadSequencePolicy::Expression> continued =
        KeypadSequencePolicy::afterSumExpression(utterance, appWords(*m_lastSum));
    if (!continued || !continued->strict) return std::nullopt;
    const std::optional<RunningApplication> running = m_targets->runningApplication(m_lastSum->processIdentifier);
    if (!running || running->id != m_lastSum->appId) return std::nullopt;
    return m_lastSum;
}

bool DirectAppDelivery::stillCurrent(const DirectCapture& captured, bool cancelled) const {
    return !cancelled && m_host.turn().epoch() == captured.epoch && m_host.sessionGeneration() == captured.generation;
}

void DirectAppDelivery::maybeStart(const QString& utterance) {
    const QString trimmed = utterance.trimmed();
    // A terminal named by its exact title belongs to the prompt path.
    if (namesLiveTerminal(utterance)) return;
    const std::optional<QString> key = DirectActionFrame::startableKey(m_host, trimmed);
    VoiceTurn& turn = m_host.turn();
    const quint64 epoch = turn.epoch();
    if (!key || turn.providerEffectEpoch(VoiceTurn::ProviderEffect::terminalSurface) == epoch) return;
    DirectLocalPaths& paths = m_host.directPaths();
    std::optional<OwnedComputerUseWorkflow> active;
    if (paths.ownsComputerUseTurn(epoch, m_host.sessionGeneration())) active = paths.ownedComputerUseWorkflow;
    const bool awaiting = active && active->awaitingUserTurnResolution;
    if (paths.appDelivery.serves(epoch) && !awaiting) return;

    const QStringList excluded = excludedIdentityPhrases();
    const std::optional<qint64> lastExternal = m_session.lastExternalApplicationPID();
    DirectAppDeliveryCapture capture;
    capture.mentioned = m_targets->mentionedIn(trimmed, ExternalFallback::none, excluded, lastExternal);
    capture.allowImplicitCurrentTarget = capture.mentioned.isEmpty() || awaiting;
    capture.offered = m_targets->mentionedIn(trimmed, ExternalFallback::lastActive, excluded, lastExternal);
    if (capture.mentioned.isEmpty() && !awaiting)
        if (const std::optional<SemanticAppDeliveryTarget> sum = continuedSum(trimmed)) {
            capture.offered = {*sum};
            capture.continuesSum = true;
        }
    // Clearing the calculator readies it for the next sum: "clear", then "23 plus 8", goes on there.
    if (!capture.continuesSum && !capture.offered.isEmpty() && !(m_lastSum && clearsTheEntry(trimmed)))
        m_lastSum.reset();
    if (awaiting && !offeredWithIdentifier(capture.offered, active->target.appId)) {
        const std::optional<RunningApplication> running =
            m_targets->runningApplication(active->target.processIdentifier);
        if (running && running->id == active->target.appId) capture.offered = {active->target};
    }
    if (capture.offered.isEmpty()) return;

    paths.appDelivery.start(epoch);
    capture.captured = DirectActionFrame::capture(m_host);
    capture.workflow = active;
    capture.utterance = trimmed;
    capture.apiKey = *key;
    paths.appDelivery.serve(epoch,
                            SharedTask<DirectPathOutcome>([self = QPointer(this), capture = std::move(capture)](
                                                              std::stop_token stop) -> QCoro::Task<DirectPathOutcome> {
                                if (!self) co_return DirectPathOutcome{};
                                auto running = self->run(capture, stop);
                                co_return co_await std::move(running);
                            }));
}

QCoro::Task<NamedAppControlOutcome> DirectAppDelivery::control(const DirectAppDeliveryCapture& capture,
                                                               const AppDeliverySemanticProposal& proposal,
                                                               const SemanticAppDeliveryTarget& target,
                                                               ControlPlanning planning, bool capturedFlags,
                                                               std::stop_token stop) {
    const DirectCapture& captured = capture.captured;
    NamedAppControlRequest request;
    request.proposal = proposal;
    request.utterance = capture.utterance;
    request.target = target;
    request.apiKey = capture.apiKey;
    request.generation = captured.generation;
    request.epoch = captured.epoch;
    // After the question the staleness gate has already refused a turn that was not clean.
    request.authorityWasFinal = capturedFlags ? captured.final : true;
    request.initiallyUntrusted = capturedFlags && captured.untrusted;
    request.initiallyEchoSuspect = capturedFlags && captured.echoSuspect;
    request.initiallyMediaQuarantined = capturedFlags && captured.mediaQuarantined;
    request.planning = planning;
    request.continuesSum = capture.continuesSum;
    request.callID = runCallID(LocalToolCallIdentity::Kind::screenControl, captured.generation, captured.epoch);
    auto performing = m_control->perform(std::move(request), stop);
    co_return co_await std::move(performing);
}

QCoro::Task<std::optional<AppDeliverySemanticProposal>> DirectAppDelivery::ask(const DirectAppDeliveryCapture& capture,
                                                                               double deadline, std::stop_token stop) {
    VoiceSessionServices& services = m_host.directServices();
    if (!services.clock || !services.cognition) co_return std::nullopt;
    std::optional<QString> goal;
    if (capture.awaitsUser()) goal = capture.workflow->utterance;
    QPointer<CognitionService> cognition(services.cognition);
    auto racing = AsyncDeadline::value(
        *services.clock, deadline,
        [cognition, apiKey = capture.apiKey, utterance = capture.utterance, targets = capture.offered,
         implicit = capture.allowImplicitCurrentTarget,
         goal](std::stop_token questionStop) -> QCoro::Task<std::optional<AppDeliverySemanticProposal>> {
            if (!cognition) co_return std::nullopt;
            auto asking = NamedAppDeliveryProposalQuestion::ask(*cognition, apiKey, utterance, targets, implicit, goal,
                                                                questionStop);
            co_return co_await std::move(asking);
        },
        stop);
    co_return co_await std::move(racing);
}

QCoro::Task<DirectPathOutcome> DirectAppDelivery::run(DirectAppDeliveryCapture capture, std::stop_token stop) {
    QPointer<DirectAppDelivery> self(this);
    const DirectCapture& captured = capture.captured;
    const quint64 epoch = captured.epoch;
    qCInfo(lcDirectAppDelivery, "direct named-app semantic planning began epoch=%llu",
           static_cast<unsigned long long>(epoch));
    const double deadline = capture.awaitsUser() ? followUpDeadlineSeconds : questionDeadlineSeconds;
    bool shortcutTried = false;
    if (!capture.awaitsUser() && (capture.mentioned.size() == 1 || capture.continuesSum)) {
        const SemanticAppDeliveryTarget only =
            capture.continuesSum ? capture.offered.first() : capture.mentioned.first();
        if (isCalculator(only.appId) && KeypadSequencePolicy::isPlainArithmetic(capture.utterance, appWords(only))) {
            qCInfo(lcDirectAppDelivery, "direct named-app keypad shortcut epoch=%llu continues=%d",
                   static_cast<unsigned long long>(epoch), capture.continuesSum);
            auto pressing = control(capture, controlProposal(only), only, ControlPlanning::localOrModel, true, stop);
            DirectPathOutcome pressed = (co_await std::move(pressing)).outcome;
            if (!self) co_return DirectPathOutcome{};
            const bool whole =
                pressed.handled &&
                pressed.result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded")) &&
                pressed.result.value(QStringLiteral("sequence_complete")) == QJsonValue(true);
            m_lastSum = whole ? std::optional(only) : std::nullopt;
            co_return pressed;
        }
        if (NamedControlSequencePolicy::looksLikeControlCommand(capture.utterance)) {
            auto pressing = control(capture, controlProposal(only), only, ControlPlanning::localOnly, true, stop);
            const NamedAppControlOutcome pressed = co_await std::move(pressing);
            if (!self) co_return DirectPathOutcome{};
            if (!pressed.notCompiled && m_host.directPaths().appDelivery.accepted(epoch)) co_return pressed.outcome;
            if (!stillCurrent(captured, stop.stop_requested())) co_return DirectPathOutcome{};
            shortcutTried = true;
        }
    }
    const double started = m_host.uptimeSeconds();
    auto asking = ask(capture, deadline, stop);
    const std::optional<AppDeliverySemanticProposal> proposal = co_await std::move(asking);
    if (!self) co_return DirectPathOutcome{};
    const auto elapsed = static_cast<qint64>((m_host.uptimeSeconds() - started) * 1000.0);
    if (!proposal && elapsed >= static_cast<qint64>(deadline * 1000.0) - 50)
        qCInfo(lcDirectAppDelivery, "direct named-app semantic planning timed out ms=%lld",
               static_cast<long long>(elapsed));
    // A late answer, a turn that moved on, or words that were not clean at capture do nothing.
    if (!DirectActionFrame::stillValid(m_host, captured, stop.stop_requested(),
                                       {.untrusted = false, .echoSuspect = false, .media = false}) ||
        !captured.final || captured.untrusted || captured.echoSuspect || captured.mediaQuarantined ||
        m_host.externalMediaQuarantined())
        co_return DirectPathOutcome{};
    if (!proposal) {
        qCInfo(lcDirectAppDelivery, "direct app-delivery semantic planning unavailable");
        if (capture.awaitsUser()) retireWorkflowAndClaim();
        co_return DirectPathOutcome{};
    }
    auto routing = route(capture, *proposal, shortcutTried, stop);
    co_return co_await std::move(routing);
}

void DirectAppDelivery::retireWorkflowAndClaim() {
    m_workflow.retire();
    DirectLocalPaths& paths = m_host.directPaths();
    paths.appDelivery.release();
    m_host.turn().clearReplySuppression(LocalReplySuppression::directAppDelivery);
}

bool DirectAppDelivery::followUp(const DirectAppDeliveryCapture& capture, const AppDeliverySemanticProposal& proposal,
                                 const std::optional<SemanticAppDeliveryTarget>& resolved) {
    const OwnedComputerUseWorkflow& captured = *capture.workflow;
    const std::optional<SemanticAppDeliveryTarget> x =
        resolved ? resolved : offeredWithIdentifier(capture.offered, captured.target.appId);
    DirectLocalPaths& paths = m_host.directPaths();
    const quint64 epoch = capture.captured.epoch;
    const bool sameApp = x && x->appId == captured.target.appId;
    if (x && sameApp && paths.ownedComputerUseWorkflow && ComputerUseWorkflowStatusPolicy::owns(proposal, *x)) {
        OwnedComputerUseWorkflow& live = *paths.ownedComputerUseWorkflow;
        live.target = *x;
        live.currentAppName = x->appName;
        live.awaitingUserTurnResolution = false;
        live.controllerTurnPending = true;
        paths.appDelivery.accept(epoch);
        m_host.turn().suppressReply(LocalReplySuppression::directAppDelivery);
        m_host.turn().markLocalReceiptAssistantSuppressionTail();
        m_session.publishLocalActionReceipt(
            QStringLiteral("Computer Use in progress"),
            verifiedProgress(captured) + QStringLiteral(". The final goal is not yet verified, and Quillmere is "
                                                        "continuing from the current app state."),
            std::nullopt, true);
        m_workflow.scheduleContinuation();
        return true;
    }
    if (x && sameApp && paths.ownedComputerUseWorkflow && !captured.recoveryExhausted &&
        ComputerUseWorkflowContinuationPolicy::owns(proposal, *x)) {
        OwnedComputerUseWorkflow& live = *paths.ownedComputerUseWorkflow;
        live.target = *x;
        live.currentAppName = x->appName;
        live.awaitingUserTurnResolution = false;
        live.consecutiveNoEffectTransitions = 0;
        live.controllerTurnPending = true;
        paths.appDelivery.accept(epoch);
        if (VoiceSessionServices& services = m_host.directServices(); services.state)
            services.state->setActivityHint(QStringLiteral("Computer Use · Resuming from completed steps…"));
        m_workflow.scheduleContinuation();
        return true;
    }
    retireWorkflowAndClaim();
    return false;
}

QCoro::Task<DirectPathOutcome> DirectAppDelivery::route(const DirectAppDeliveryCapture& capture,
                                                        const AppDeliverySemanticProposal& proposal, bool shortcutTried,
                                                        std::stop_token stop) {
    QPointer<DirectAppDelivery> self(this);
    const quint64 epoch = capture.captured.epoch;
    qCInfo(lcDirectAppDelivery, "direct named-app semantic planning completed operation=%s confidence=%s",
           qPrintable(DirectAppDeliveryText::loggable(proposal.operation)),
           qPrintable(DirectAppDeliveryText::loggable(proposal.confidence)));
    VoiceSessionServices& services = m_host.directServices();
    if (services.traces) {
        const VoiceTurn& turn = m_host.turn();
        std::optional<QUuid> trace;
        if (turn.activeVoiceActionTraceEpoch() == epoch) trace = turn.activeVoiceActionTraceID();
        services.traces->mark(trace, VoiceActionTraceStage::semanticPlanReady, QStringLiteral("app_semantic_plan"),
                              m_host.uptimeSeconds());
    }
    const std::optional<SemanticAppDeliveryTarget> resolved = offeredWith(capture.offered, proposal.targetKey);
    if (capture.awaitsUser() && followUp(capture, proposal, resolved)) co_return DirectPathOutcome{};
    if (proposal.operation == u"quillmere_surface" ||
        m_host.turn().providerEffectEpoch(VoiceTurn::ProviderEffect::terminalSurface) == epoch) {
        qCInfo(lcDirectAppDelivery, "direct named-app fallback yielded to Quillmere surface effect");
        co_return DirectPathOutcome{};
    }
    const bool keypad = resolved && KeypadSequencePolicy::isPlainArithmetic(capture.utterance, appWords(*resolved));
    const bool controls = proposal.operation == u"control" || (proposal.operation == u"workflow" && keypad);
    if (controls) {
        if (!resolved) co_return DirectPathOutcome{};
        auto pressing = control(capture, proposal, *resolved, ControlPlanning::localOrModel, false, stop);
        co_return (co_await std::move(pressing)).outcome;
    }
    if (proposal.operation == u"workflow") {
        if (!resolved || proposal.confidence != u"high" ||
            !ComputerUseWorkflowOwnershipPolicy::owns(proposal, capture.utterance, *resolved,
                                                      capture.allowImplicitCurrentTarget))
            co_return DirectPathOutcome{};
        if (!shortcutTried) {
            auto pressing = control(capture, proposal, *resolved, ControlPlanning::localOnly, false, stop);
            const NamedAppControlOutcome pressed = co_await std::move(pressing);
            if (!self) co_return DirectPathOutcome{};
            if (!pressed.notCompiled) co_return pressed.outcome;
            if (!stillCurrent(capture.captured, stop.stop_requested())) co_return DirectPathOutcome{};
        }
        co_return adopt(capture, proposal, *resolved);
    }
    auto delivering = deliver(capture, proposal, resolved, stop);
    co_return co_await std::move(delivering);
}

DirectPathOutcome DirectAppDelivery::adopt(const DirectAppDeliveryCapture& capture,
                                           const AppDeliverySemanticProposal& proposal,
                                           const SemanticAppDeliveryTarget& resolved) {
    qCInfo(lcDirectAppDelivery, "direct named-app classifier assigned Computer Use workflow ownership");
    const DirectCapture& captured = capture.captured;
    DirectLocalPaths& paths = m_host.directPaths();
    OwnedComputerUseWorkflow workflow;
    workflow.epoch = captured.epoch;
    workflow.generation = captured.generation;
    workflow.utterance = capture.utterance;
    workflow.target = resolved;
    workflow.expectedDestination =
        SemanticAppDeliveryPolicy::boundDestination(proposal.destination, capture.utterance, resolved.spokenNames);
    workflow.currentAppName = resolved.appName;
    paths.ownedComputerUseWorkflow = std::move(workflow);
    paths.appDelivery.accept(
        captured.epoch,
        LocalProviderEffectArbiter::Claim{
            runCallID(LocalToolCallIdentity::Kind::screenControl, captured.generation, captured.epoch),
            QStringLiteral("computer-use-workflow:") + resolved.appId + u':' + QString::number(captured.epoch),
            capture.utterance, captured.epoch, DeliveryPhase::running});
    VoiceSessionServices& services = m_host.directServices();
    if (services.state)
        services.state->setActivityHint(QStringLiteral("Computer Use · Inspecting ") + resolved.appName +
                                        QStringLiteral("…"));
    if (services.errors)
        services.errors->info(
            QStringLiteral("Using Computer Use"),
            QStringLiteral("Quillmere is controlling ") + resolved.appName + QStringLiteral(" for this request."));
    m_workflow.scheduleContinuation();
    return DirectPathOutcome{};
}

}  // namespace qm
