#include "Orchestrator/Gate/Orchestrator.h"

#include "Orchestrator/Toolkit/DesktopToolkit.h"

#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/BrowserSearchSafety.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Binding/BrowserTargetBinder.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/BrowserTools/BrowserTools.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/LedgerReceipts.h"
#include "Orchestrator/Gate/PayloadBoundaryReconciler.h"
#include "Orchestrator/Gate/RequestDeliveries.h"
#include "Orchestrator/Gate/TerminalGateStages.h"
#include "Orchestrator/ScreenTools/MediaPlaybackTools.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

using namespace GateKeys;

bool isFailureStatus(const QString& status) {
    return status == QLatin1String("failed") || status == QLatin1String("denied") ||
           status == QLatin1String("uncertain") || status == QLatin1String("cancelled");
}

bool isDenialFailureCode(const std::optional<QString>& code) {
    return code && (*code == QLatin1String("authorization_denied") ||
                    *code == QLatin1String("terminal_payload_not_user_grounded") ||
                    *code == QLatin1String("payload_boundary_unresolved"));
}

std::optional<QString> stringValue(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

}  // namespace

Orchestrator::Orchestrator(Services services, QObject* parent) : Orchestrator(std::move(services), {}, parent) {}

Orchestrator::Orchestrator(Services services, GateServices gate, QObject* parent)
    : QObject(parent),
      m_gate(std::move(gate)),
      m_clock(services.clock ? services.clock : &Clock::system()),
      m_errors(services.errors),
      m_driverLoopGuard(std::make_unique<DesktopComputerDriverLoopGuard>()),
      m_requestDeliveries(std::make_unique<RequestDeliveries>()) {
    m_binder = std::make_unique<TerminalTargetBinder>(services.terminals, services.canvas,
                                                      services.canvas ? &services.canvas->chats() : nullptr);
    TerminalTargetBinder* binder = m_binder.get();
    m_replan = std::make_unique<TerminalReplanCapabilities>(
        [binder](const QString& reference, bool requiresRunning) -> std::optional<TerminalIdentity> {
            const auto resolved = binder->resolvedTerminalSession(reference, requiresRunning);
            if (!resolved || !resolved->session) return std::nullopt;
            return terminalIdentity(*resolved->session);
        },
        [binder](const QUuid& id) -> std::optional<QString> {
            TerminalSession* session = binder->session(id);
            return session ? session->verifiedDraftIdentity() : std::nullopt;
        });
    m_payloadBoundary = std::make_unique<PayloadBoundaryReconciler>(
        PayloadBoundaryReconciler::Queries{.cognition = m_gate.cognition,
                                           .cachedAPIKey = m_gate.cachedAPIKey,
                                           .payloadExtractionEnabled = m_gate.payloadExtractionEnabled,
                                           .terminalTitle = [binder](const QUuid& id) -> std::optional<QString> {
                                               TerminalSession* session = binder->session(id);
                                               return session ? std::optional(session->title()) : std::nullopt;
                                           }});
    m_screenBinder = std::make_unique<ScreenTargetBinder>(
        ScreenTargetBinder::Services{m_gate.accessibilityControl, m_gate.computerUseDriver,
                                     services.computerControlEnabled, services.accessibilityTrusted});
    m_browserBinder = std::make_unique<BrowserTargetBinder>(services.canvas);
    CanvasStore* canvas = services.canvas;
    ScreenTools::Services tools;
    tools.clock = m_clock;
    tools.canvas = services.canvas;
    tools.terminals = services.terminals;
    tools.errors = services.errors;
    tools.accessibilityTrusted = services.accessibilityTrusted;
    tools.computerControlEnabled = services.computerControlEnabled;
    tools.running = services.toolkit.running;
    tools.accessibility = m_gate.accessibilityControl;
    tools.driver = m_gate.computerUseDriver;
    tools.cognition = m_gate.cognition;
    tools.cachedAPIKey = m_gate.cachedAPIKey;
    tools.screen = services.screen;
    tools.binder = m_screenBinder.get();
    MediaPlaybackTools::Services media{.clock = m_clock, .canvas = services.canvas, .memory = services.memory};
    if (!services.toolkit.computerUseDriver) services.toolkit.computerUseDriver = m_gate.computerUseDriver;
    m_router = std::make_unique<ToolRouter>(std::move(services));
    m_router->toolkit().setNotify([this](const QString& title, const QString& message) { notify(title, message); });
    tools.applications = &m_router->toolkit().applications();
    m_screenTools = std::make_unique<ScreenTools>(std::move(tools));
    m_screenTools->install(*m_router);
    m_browserTools = std::make_unique<BrowserTools>(BrowserTools::Services{.clock = m_clock,
                                                                           .canvas = canvas,
                                                                           .binder = m_browserBinder.get(),
                                                                           .cognition = m_gate.cognition,
                                                                           .cachedAPIKey = m_gate.cachedAPIKey});
    m_browserTools->install(*m_router);
    m_mediaTools = std::make_unique<MediaPlaybackTools>(media);
    m_mediaTools->install(*m_router);
    VoiceConfirmationQueue::Services queue;
    queue.clock = m_clock;
    queue.actionLedger = [this] { return actionLedger(); };
    queue.telemetry = m_gate.telemetry;
    ToolRouter* router = m_router.get();
    // An approved call runs as the gate would have handed it over, bindings and all.
    queue.route = [router](ToolName name, QJsonObject args, GateBindings bindings, ToolExecutionContext context,
                           EffectCancellationTokenPtr token) {
        return router->route(name, std::move(args), bindings, std::move(context), std::move(token));
    };
    m_confirmations = std::make_unique<VoiceConfirmationQueue>(std::move(queue));
    Hooks defaults = defaultHooks(m_clock);
    m_hooks = std::move(m_gate.hooks);
    if (!m_hooks.authorizationDenial) m_hooks.authorizationDenial = std::move(defaults.authorizationDenial);
    if (!m_hooks.alternateTranscriptAuthority)
        m_hooks.alternateTranscriptAuthority = std::move(defaults.alternateTranscriptAuthority);
    if (!m_hooks.harmlessBoundBrowserSearch)
        m_hooks.harmlessBoundBrowserSearch = std::move(defaults.harmlessBoundBrowserSearch);
    if (!m_hooks.consumeScreenCommandAuthority) {
        ScreenTargetBinder* screen = m_screenBinder.get();
        m_hooks.consumeScreenCommandAuthority = [screen](const QJsonObject& args, const GateBindings&,
                                                         const ToolExecutionContext& context) {
            return screen->consumeScreenCommandAuthorityIfBound(args, context);
        };
    }
}

Orchestrator::Hooks Orchestrator::defaultHooks(Clock* clock) {
    Hooks hooks;
    hooks.authorizationDenial = [clock](ToolName name, const QJsonObject& args, const GateBindings& bound,
                                        const ToolExecutionContext& context) {
        return IntentAuthority::authorizationDenial(name, args, bound, context, clock->now());
    };
    hooks.alternateTranscriptAuthority = [clock](ToolName name, const QJsonObject& args, const GateBindings& bound,
                                                 const ToolExecutionContext& context) {
        return IntentAuthority::alternateTranscriptAuthority(name, args, bound, context, clock->now());
    };
    hooks.harmlessBoundBrowserSearch = &IntentAuthority::harmlessBoundBrowserSearch;
    return hooks;
}

void Orchestrator::notify(const QString& title, const QString& message) const {
    if (m_errors) m_errors->post(Toast::make(ToastStyle::info, title, message), notifyAutoDismiss);
}

Orchestrator::~Orchestrator() = default;

ActionLedger* Orchestrator::actionLedger() const { return m_gate.actionLedger ? m_gate.actionLedger() : nullptr; }

std::optional<QUuid> Orchestrator::runningChildLaunch(const QUuid& terminalID) const {
    const TerminalSession* session = m_binder->session(terminalID);
    if (!session || !session->isRunning() || session->childLaunchID().isNull()) return std::nullopt;
    return session->childLaunchID();
}

QCoro::Task<QJsonObject> Orchestrator::execute(ToolName name, QJsonObject args, ToolExecutionContext context,
                                               std::function<bool()> shouldCancel,
                                               std::function<void()> effectDidCommit) {
    // Bound targets travel in "_" keys between the gate's stages; a caller's own would
    // pose as one.
    return executeAdmitted(name, ToolSurface::withoutPrivateKeys(args), std::move(context), std::move(shouldCancel),
                           std::move(effectDidCommit));
}

QCoro::Task<QJsonObject> Orchestrator::execute(QString name, QJsonObject args, ToolExecutionContext context,
                                               std::function<bool()> shouldCancel,
                                               std::function<void()> effectDidCommit) {
    return executeAdmitted(std::move(name), ToolSurface::withoutPrivateKeys(args), std::move(context),
                           std::move(shouldCancel), std::move(effectDidCommit));
}

QCoro::Task<QJsonObject> Orchestrator::executeAdmitted(QString name, QJsonObject args, ToolExecutionContext context,
                                                       std::function<bool()> shouldCancel,
                                                       std::function<void()> effectDidCommit) {
    std::optional<ToolName> tool;
    if (std::optional<ResolvedToolCall> resolved = resolveLiveToolCall(name, args)) {
        tool = resolved->name;
        args = std::move(resolved->args);
    }
    if (!tool) co_return refuseUnresolvedCall(name, ToolSurface::unresolvedCallRefusal(name, args), context);
    QJsonObject result = co_await executeAdmitted(*tool, std::move(args), std::move(context), std::move(shouldCancel),
                                                  std::move(effectDidCommit));
    co_return result;
}

QCoro::Task<QJsonObject> Orchestrator::executeAdmitted(ToolName name, QJsonObject args, ToolExecutionContext context,
                                                       std::function<bool()> shouldCancel,
                                                       std::function<void()> effectDidCommit) {
    const QPointer<Orchestrator> self(this);
    QJsonObject result = co_await executeCore(name, args, context, std::move(shouldCancel), std::move(effectDidCommit));
    if (!self) co_return result;
    const bool effectful = riskProfile(name, args).effectful;
    if (m_gate.voiceActionTraces)
        m_gate.voiceActionTraces->recordResult(context.voiceActionTraceID, wireName(name), result, effectful);
    recordLastEffectOutcome(name, args, result, context);
    co_return result;
}

QJsonObject Orchestrator::refuseUnresolvedCall(const QString& name, QJsonObject refusal,
                                               const ToolExecutionContext& context) {
    // The first check of every call, before the name is looked at.
    if (IntentAuthority::wordsTooLongToCheck(context))
        refusal = GateResults::authorizationDenied(
            IntentAuthority::denialMessage(IntentAuthority::Denial::wordsTooLongToCheck));
    recordTelemetry(name, refusal, 0);
    if (m_gate.voiceActionTraces)
        m_gate.voiceActionTraces->recordResult(context.voiceActionTraceID, name, refusal, false);
    // A name that is no tool changes nothing, but the call's bound terminal is forgotten all the same.
    if (context.callID) m_boundTerminalByCallID.remove(*context.callID);
    return refusal;
}

namespace {

struct RecordedCall {
    QString tool;
    std::expected<std::optional<ActionLedgerDuplicate>, ActionLedgerError> found;
};

// What the ledger holds for this very call: looked up under its conversation and call ids
// with its delivery identity where it has one. None without a complete call identity or a
// ledger.
std::optional<RecordedCall> recordedCall(ActionLedger* ledger, ToolName name, const QJsonObject& args,
                                         const ToolExecutionContext& context) {
    if (!context.conversationID || context.conversationID->isEmpty() || !context.callID || context.callID->isEmpty())
        return std::nullopt;
    if (!ledger) return std::nullopt;
    // The ledger keys a call by its name as text.
    QString tool = wireName(name);
    QJsonObject request = args;
    if (auto identity = TerminalDeliveryReconciliation::terminalDeliveryLedgerRequestIdentity(name, args)) {
        tool = wireName(identity->executionTool);
        request = identity->requestArguments;
    }
    auto found = ledger->lookupByCallIdentity(*context.conversationID, *context.callID, tool, request);
    return RecordedCall{tool, std::move(found)};
}

}  // namespace

std::optional<QString> Orchestrator::authorizationDenial(ToolName name, const QJsonObject& args,
                                                         const ToolExecutionContext& context) const {
    return m_hooks.authorizationDenial ? m_hooks.authorizationDenial(name, args, GateBindings{}, context)
                                       : std::nullopt;
}

std::optional<QJsonObject> Orchestrator::duplicateReplayIfPresent(ToolName name, const QJsonObject& args,
                                                                  const ToolExecutionContext& context) {
    m_confirmations->pruneVoiceConfirmations();
    const std::optional<RecordedCall> recorded = recordedCall(actionLedger(), name, args, context);
    if (!recorded) return std::nullopt;
    if (!recorded->found)
        return GateResults::failedResult(QStringLiteral(
            "The provider call identity conflicts with an existing action receipt. Execution was blocked."));
    if (!*recorded->found) return std::nullopt;
    return LedgerReceipts::duplicateReplayResult(**recorded->found, recorded->tool, *m_confirmations,
                                                 [this](const QUuid& id) { return runningChildLaunch(id); });
}

std::optional<QJsonObject> Orchestrator::duplicateReplayIfPresent(ToolName name, const QJsonObject& args,
                                                                  const GateBindings& bindings,
                                                                  const ToolExecutionContext& context) {
    // The ledger holds the call's request with its bindings under their keys.
    QJsonObject recorded = args;
    GateBindingsJson::writeAll(recorded, bindings);
    return duplicateReplayIfPresent(name, recorded, context);
}

std::optional<QJsonObject> Orchestrator::completedTerminalDeliveryReplayIfPresent(const QString& name,
                                                                                  const QJsonObject& args,
                                                                                  const ToolExecutionContext& context) {
    // Nothing is recorded under a name that is no tool.
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) {
        m_confirmations->pruneVoiceConfirmations();
        return std::nullopt;
    }
    return completedTerminalDeliveryReplayIfPresent(*tool, args, context);
}

std::optional<QJsonObject> Orchestrator::completedTerminalDeliveryReplayIfPresent(ToolName name,
                                                                                  const QJsonObject& args,
                                                                                  const ToolExecutionContext& context) {
    m_confirmations->pruneVoiceConfirmations();
    const std::optional<RecordedCall> recorded = recordedCall(actionLedger(), name, args, context);
    if (!recorded || !recorded->found || !*recorded->found) return std::nullopt;
    switch ((*recorded->found)->entry.state) {
    case ActionLedgerState::succeeded:
    case ActionLedgerState::failed:
    case ActionLedgerState::denied:
    case ActionLedgerState::uncertain:
    case ActionLedgerState::cancelled: break;
    default: return std::nullopt;
    }
    return LedgerReceipts::duplicateReplayResult(**recorded->found, recorded->tool, *m_confirmations,
                                                 [this](const QUuid& id) { return runningChildLaunch(id); });
}

QCoro::Task<std::optional<QJsonObject>> Orchestrator::reconcilePayloadBoundary(QString toolName, QJsonObject& args,
                                                                               ToolExecutionContext context,
                                                                               std::function<bool()> shouldCancel) {
    const std::optional<ToolName> tool = qm::toolName(toolName);
    if (!tool) co_return std::nullopt;
    std::optional<QJsonObject> refusal =
        co_await reconcilePayloadBoundary(*tool, args, std::move(context), std::move(shouldCancel));
    co_return refusal;
}

QCoro::Task<std::optional<QJsonObject>> Orchestrator::reconcilePayloadBoundary(ToolName tool, QJsonObject& args,
                                                                               ToolExecutionContext context,
                                                                               std::function<bool()> shouldCancel) {
    GateBindings bindings = GateBindingsJson::read(args);
    QJsonObject plain = GateBindingsJson::withoutBoundKeys(args);
    std::optional<QJsonObject> refusal =
        co_await reconcilePayloadBoundary(tool, plain, bindings, std::move(context), std::move(shouldCancel));
    GateBindingsJson::writeAll(plain, bindings);
    args = plain;
    co_return refusal;
}

QCoro::Task<std::optional<QJsonObject>> Orchestrator::reconcilePayloadBoundary(ToolName tool, QJsonObject& args,
                                                                               GateBindings& bindings,
                                                                               ToolExecutionContext context,
                                                                               std::function<bool()> shouldCancel) {
    return m_payloadBoundary->reconcile(tool, args, bindings, std::move(context), std::move(shouldCancel));
}

void Orchestrator::clearEphemeralAuthorizationState() {
    m_replan->clear();
    m_screenBinder->setScreenCommandObservation(std::nullopt);
    m_router->installOffers().clear();
    m_lastAuthorizedMediaIntent.reset();
    m_confirmations->cancelPendingVoiceActions(std::nullopt, std::nullopt, std::nullopt,
                                               QStringLiteral("The voice authorization state was cleared."));
}

void Orchestrator::recordTelemetry(const QString& tool, const QJsonObject& result, qint64 durationMs) const {
    if (m_gate.telemetry) m_gate.telemetry->record(tool, result, durationMs);
}

bool Orchestrator::countTowardRetryBrake(const GateCall& call, const QJsonObject& result) {
    if (!call.retryBrakeKey) return false;
    if (!ConfirmationGatePolicy::retryFailureCountsTowardBrake(call.name, call.args, result)) return false;
    ++m_epochRetryFailureCounts[*call.retryBrakeKey];
    return true;
}

void Orchestrator::recordLastEffectOutcome(ToolName name, const QJsonObject& args, const QJsonObject& result,
                                           const ToolExecutionContext& context) {
    std::optional<QUuid> boundTerminal;
    if (context.callID) {
        const auto found = m_boundTerminalByCallID.constFind(*context.callID);
        if (found != m_boundTerminalByCallID.constEnd()) {
            boundTerminal = *found;
            m_boundTerminalByCallID.erase(found);
        }
    }
    if (!context.conversationID || context.conversationID->isEmpty()) return;
    const QString& conversation = *context.conversationID;
    if (!riskProfile(name, args).effectful) return;
    const std::optional<QString> status = stringValue(result, kStatus);
    const QJsonValue committed = result.value(QStringLiteral("effect_committed"));
    if (status == QLatin1String("succeeded") || (committed.isBool() && committed.toBool())) {
        m_lastFailedEffectByConversation.remove(conversation);
        return;
    }
    if (!(status && isFailureStatus(*status)) && !result.contains(QStringLiteral("error"))) return;
    const std::optional<QString> failureCode = stringValue(result, QStringLiteral("failure_code"));
    const bool denial = status == QLatin1String("denied") || isDenialFailureCode(failureCode);
    std::optional<QString> payload;
    if (const auto text = stringValue(args, QStringLiteral("text")))
        payload = TerminalPromptInputPolicy::normalizedForDelivery(*text);
    // Naming a terminal by reference needs the terminal lookup of the binding stages;
    // until then only a terminal the gate bound counts.
    const std::optional<QUuid> terminal = boundTerminal;

    bool carryOver = false;
    std::optional<QString> decided;
    if (denial) {
        decided = std::nullopt;
    } else if (context.containsUntrustedContent) {
        // Under outside text only a payload the user's own words carry may be resent.
        carryOver = true;
        decided = std::nullopt;
        if (payload && IntentAuthority::payloadExtractionIsGrounded(*payload, context.userIntent)) {
            carryOver = TerminalPromptInputPolicy::isTransportRetryControl(*payload);
            decided = payload;
        }
    } else if (payload && !TerminalPromptInputPolicy::isTransportRetryControl(*payload)) {
        decided = payload;
    } else {
        carryOver = true;
        decided = payload;
    }
    if (carryOver) {
        const auto earlier = m_lastFailedEffectByConversation.constFind(conversation);
        if (earlier != m_lastFailedEffectByConversation.constEnd() && earlier->tool == name &&
            earlier->terminalID == terminal)
            decided = earlier->payload;
    }
    m_lastFailedEffectByConversation.insert(conversation, FailedEffectRecord{name, terminal, decided, failureCode});
}

}  // namespace qm
