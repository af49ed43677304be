#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Media/MediaIntentBinding.h"
#include "Orchestrator/Gate/FailedEffectRecord.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Platform/RunningApplications.h"

namespace qm {

class AXControl;
class ActionLedger;
class BrowserTargetBinder;
class BrowserTools;
class MediaPlaybackTools;
class PayloadBoundaryReconciler;
class CognitionService;
class ComputerUseDriver;
class ErrorCenter;
class RequestDeliveries;
class ScreenTargetBinder;
class ScreenTools;
class TelemetryStore;
class TerminalReplanCapabilities;
class TerminalTargetBinder;
class VoiceActionTraceStore;
class VoiceConfirmationQueue;
struct DesktopComputerDriverLoopGuard;
struct GateCall;

// The one orchestrator: the tool surface the voice model sees, the safety gate every
// tool call passes, the router that runs each internal tool's handler, and the state
// the gate keeps between calls. Created once by the container; main thread only.
class Orchestrator : public QObject {
    Q_OBJECT

public:
    using Services = ToolRouter::Services;
    using ResolvedToolCall = ToolSurface::ResolvedToolCall;
    using ToolRiskProfile = ToolSurface::ToolRiskProfile;
    // A sentence for the voice model when the user's words do not authorise the call.
    using AuthorityDecision = std::function<std::optional<QString>(
        ToolName name, const QJsonObject& args, const GateBindings& bound, const ToolExecutionContext&)>;

    // The authorities the gate asks of each call. Each is fixed when the orchestrator is
    // made; an empty one takes the default of `defaultHooks`.
    struct Hooks {
        // Whether the user's final words authorise the call: by default the word
        // authority, reading spoken dates against the gate's clock.
        AuthorityDecision authorizationDenial;
        // Consumes the observed screen frame that authorises one shell command; by default
        // the screen binder's held frame of the same turn, used once.
        std::function<bool(const QJsonObject& args, const GateBindings& bound, const ToolExecutionContext&)>
            consumeScreenCommandAuthority;
        // Another transcript of the same utterance that authorises the call; by default
        // the word authority's.
        AuthorityDecision alternateTranscriptAuthority;
        // Whether filling and submitting the bound page field is a harmless web search;
        // by default the search-safety rules.
        std::function<bool(const QJsonObject& args, const ToolExecutionContext&)> harmlessBoundBrowserSearch;
    };

    // What the gate records into. The ledger is asked each time: the user may replace a
    // damaged one while the application runs.
    struct GateServices {
        std::function<ActionLedger*()> actionLedger;
        std::function<std::optional<QString>()> actionLedgerInitializationError;
        TelemetryStore* telemetry = nullptr;
        VoiceActionTraceStore* voiceActionTraces = nullptr;
        // The desktop entry id of the running application with that process id; none
        // when there is no such application or it has no entry.
        std::function<std::optional<QString>(qint64)> runningApplicationIdentifier;
        // The running application with that process id, for the raw driver's target; none
        // when no application runs as that process.
        std::function<std::optional<RunningApplication>(qint64)> runningApplication;
        // The text model that settles a terminal's submit mode and composer, and whether
        // a reply carries a new instruction; none asks nothing.
        CognitionService* cognition = nullptr;
        // The provider key as last read; none or empty asks the text model nothing.
        std::function<std::optional<QString>()> cachedAPIKey;
        // Whether the text model may cut a payload out of the user's words; none reads as on.
        std::function<bool()> payloadExtractionEnabled;
        // What reads and presses other applications' controls, and the computer-control
        // driver; without them the screen binders bind nothing.
        std::shared_ptr<AXControl> accessibilityControl;
        ComputerUseDriver* computerUseDriver = nullptr;
        // What the gate asks of each call, besides what it records.
        Hooks hooks;
    };

    using FailedEffectRecord = qm::FailedEffectRecord;

    static constexpr std::chrono::seconds notifyAutoDismiss{6};
    static constexpr qsizetype retryBrakeKeyLimit = 200;

    // The word authority and the search-safety rules, reading spoken dates against `clock`;
    // the screen frame is the orchestrator's own.
    static Hooks defaultHooks(Clock* clock);

    // Without gate services nothing is recorded and no effect can be planned.
    explicit Orchestrator(Services services, QObject* parent = nullptr);
    Orchestrator(Services services, GateServices gate, QObject* parent = nullptr);
    ~Orchestrator() override;

    // --- The tool surface (pure) -------------------------------------------------------
    static const QJsonArray& liveFunctionDeclarations() { return ToolSurface::liveFunctionDeclarations(); }
    static std::optional<ResolvedToolCall> resolveLiveToolCall(const QString& name, const QJsonObject& args) {
        return ToolSurface::resolveLiveToolCall(name, args);
    }
    static ToolRiskProfile riskProfile(const QString& name, const QJsonObject& args) {
        return ToolSurface::riskProfile(name, args);
    }
    static ToolRiskProfile riskProfile(ToolName name, const QJsonObject& args) {
        return ToolSurface::riskProfile(name, args);
    }
    static QString activityLabel(const QString& name, const QJsonObject& args) {
        return ToolSurface::activityLabel(name, args);
    }

    // --- Running a call ----------------------------------------------------------------
    // The one road of every tool call: the safety gate, then the handler. Keys that
    // begin with "_" are dropped first: only the gate's own stages may set them. Never
    // throws; every refusal is a result that says what did not happen.
    QCoro::Task<QJsonObject> execute(ToolName name, QJsonObject args, ToolExecutionContext context,
                                     std::function<bool()> shouldCancel = {},
                                     std::function<void()> effectDidCommit = {});
    // As above for a name as the model sent it: a facade is resolved first, and a name
    // that reaches no tool is refused.
    QCoro::Task<QJsonObject> execute(QString name, QJsonObject args, ToolExecutionContext context,
                                     std::function<bool()> shouldCancel = {},
                                     std::function<void()> effectDidCommit = {});
    // As execute, for a caller that strips the model's "_" keys itself before its own
    // stages may set some (the voice dispatch).
    QCoro::Task<QJsonObject> executeAdmitted(ToolName name, QJsonObject args, ToolExecutionContext context,
                                             std::function<bool()> shouldCancel = {},
                                             std::function<void()> effectDidCommit = {});
    QCoro::Task<QJsonObject> executeAdmitted(QString name, QJsonObject args, ToolExecutionContext context,
                                             std::function<bool()> shouldCancel = {},
                                             std::function<void()> effectDidCommit = {});
    // The answer to a call whose name reaches no tool, with the bookkeeping of a refused
    // call: `refusal` unless the user's words are past what the gate checks.
    QJsonObject refuseUnresolvedCall(const QString& name, QJsonObject refusal, const ToolExecutionContext& context);

    QCoro::Task<QJsonObject> route(ToolName name, QJsonObject args, ToolExecutionContext context,
                                   EffectCancellationTokenPtr cancellationToken) {
        return m_router->route(name, std::move(args), std::move(context), std::move(cancellationToken));
    }
    QCoro::Task<QJsonObject> route(QString name, QJsonObject args, ToolExecutionContext context,
                                   EffectCancellationTokenPtr cancellationToken) {
        return m_router->route(std::move(name), std::move(args), std::move(context), std::move(cancellationToken));
    }
    ToolRouter& router() const { return *m_router; }
    // Whether the user's words authorise the call, asked as the gate asks it but before the
    // call is bound to anything: a batch checks its members this way before any runs.
    std::optional<QString> authorizationDenial(ToolName name, const QJsonObject& args,
                                               const ToolExecutionContext& context) const;

    // The answer for a call the ledger already holds under this call identity; none for
    // a new call.
    std::optional<QJsonObject> duplicateReplayIfPresent(ToolName name, const QJsonObject& args,
                                                        const ToolExecutionContext& context);
    // The same for a call with its bindings, looked up as the ledger recorded it.
    std::optional<QJsonObject> duplicateReplayIfPresent(ToolName name, const QJsonObject& args,
                                                        const GateBindings& bindings,
                                                        const ToolExecutionContext& context);

    // The recorded result of this very terminal delivery once it has finished; none while
    // it is unknown or still under way.
    std::optional<QJsonObject> completedTerminalDeliveryReplayIfPresent(ToolName name, const QJsonObject& args,
                                                                        const ToolExecutionContext& context);
    // As above for a name as text; none for a name that is no tool.
    std::optional<QJsonObject> completedTerminalDeliveryReplayIfPresent(const QString& name, const QJsonObject& args,
                                                                        const ToolExecutionContext& context);

    // Settles exactly which of the user's words a text- or media-carrying call delivers,
    // before anything is written: none lets the call go on (the arguments may be rewritten
    // and marked with how the payload was settled); a failed result says why nothing was
    // delivered. Asks the text model at most twice. The caller holds `args` until it
    // returns. Main thread.
    QCoro::Task<std::optional<QJsonObject>> reconcilePayloadBoundary(ToolName tool, QJsonObject& args,
                                                                     GateBindings& bindings,
                                                                     ToolExecutionContext context,
                                                                     std::function<bool()> shouldCancel = {});
    // The keyed forms: the bindings are read from and written back into `args`.
    QCoro::Task<std::optional<QJsonObject>> reconcilePayloadBoundary(ToolName tool, QJsonObject& args,
                                                                     ToolExecutionContext context,
                                                                     std::function<bool()> shouldCancel = {});
    QCoro::Task<std::optional<QJsonObject>> reconcilePayloadBoundary(QString toolName, QJsonObject& args,
                                                                     ToolExecutionContext context,
                                                                     std::function<bool()> shouldCancel = {});

    // The pending spoken confirmations.
    VoiceConfirmationQueue& confirmations() const { return *m_confirmations; }
    TerminalReplanCapabilities& terminalReplanCapabilities() const { return *m_replan; }
    TerminalTargetBinder& terminalBinder() const { return *m_binder; }
    // The effects each request has made, which answer a later twin of one of them.
    const RequestDeliveries& requestDeliveries() const { return *m_requestDeliveries; }
    ScreenTargetBinder& screenBinder() const { return *m_screenBinder; }
    BrowserTargetBinder& browserBinder() const { return *m_browserBinder; }
    // The screen, typing and delivery tools, installed on the router.
    ScreenTools& screenTools() const { return *m_screenTools; }
    // The canvas browser tools, installed on the router.
    BrowserTools& browserTools() const { return *m_browserTools; }

    // The toolkit's notice to the user: an info toast for 6 s while the error centre
    // exists.
    void notify(const QString& title, const QString& message) const;

    // Forgets the one-use authorisations held in memory, the install offers among them.
    // The Return embargo is kept: it ages out by itself.
    void clearEphemeralAuthorizationState();

    // --- Per-turn state the gate keeps (read by tests and later stages) ------------------
    const QHash<QString, int>& epochRetryFailureCounts() const { return m_epochRetryFailureCounts; }
    const QHash<QString, FailedEffectRecord>& lastFailedEffectByConversation() const {
        return m_lastFailedEffectByConversation;
    }
    const QHash<QString, QUuid>& boundTerminalByCallID() const { return m_boundTerminalByCallID; }
    // The media request that last passed the durable execution boundary.
    const std::optional<MediaIntentBinding>& lastAuthorizedMediaIntent() const { return m_lastAuthorizedMediaIntent; }

private:
    friend struct AgentProgramBinding;
    friend struct BrowserGateStages;
    friend struct GateStages;
    friend struct LocalTargetStages;
    friend struct MediaGateStages;
    friend struct ScreenGateStages;
    friend struct TerminalGateStages;

    QCoro::Task<QJsonObject> executeCore(ToolName name, QJsonObject args, ToolExecutionContext context,
                                         std::function<bool()> shouldCancel, std::function<void()> effectDidCommit);
    // Every exit after the stages: the telemetry of a refusal the gate built, then the
    // clean-up.
    QJsonObject endCall(GateCall& call, QJsonObject result, bool recordTelemetry);
    void cleanUp(GateCall& call);
    void recordTelemetry(const QString& tool, const QJsonObject& result, qint64 durationMs) const;
    void recordTelemetry(ToolName tool, const QJsonObject& result, qint64 durationMs) const {
        recordTelemetry(wireName(tool), result, durationMs);
    }
    // Adds one to the call's brake count when the failure counts; true when it did.
    bool countTowardRetryBrake(const GateCall& call, const QJsonObject& result);
    void recordLastEffectOutcome(ToolName name, const QJsonObject& args, const QJsonObject& result,
                                 const ToolExecutionContext& context);
    ActionLedger* actionLedger() const;
    // The launch of the child running on that terminal card; none when it runs nothing.
    std::optional<QUuid> runningChildLaunch(const QUuid& terminalID) const;

    std::unique_ptr<ToolRouter> m_router;
    GateServices m_gate;
    Hooks m_hooks;
    Clock* m_clock = nullptr;
    QPointer<ErrorCenter> m_errors;
    std::unique_ptr<VoiceConfirmationQueue> m_confirmations;
    std::unique_ptr<TerminalTargetBinder> m_binder;
    std::unique_ptr<ScreenTargetBinder> m_screenBinder;
    std::unique_ptr<BrowserTargetBinder> m_browserBinder;
    std::unique_ptr<ScreenTools> m_screenTools;
    std::unique_ptr<BrowserTools> m_browserTools;
    std::unique_ptr<MediaPlaybackTools> m_mediaTools;
    std::unique_ptr<TerminalReplanCapabilities> m_replan;
    std::unique_ptr<DesktopComputerDriverLoopGuard> m_driverLoopGuard;
    std::unique_ptr<RequestDeliveries> m_requestDeliveries;
    std::unique_ptr<PayloadBoundaryReconciler> m_payloadBoundary;
    QHash<QString, int> m_epochRetryFailureCounts;
    QHash<QString, FailedEffectRecord> m_lastFailedEffectByConversation;
    QHash<QString, QUuid> m_boundTerminalByCallID;
    std::optional<MediaIntentBinding> m_lastAuthorizedMediaIntent;
};

}  // namespace qm
