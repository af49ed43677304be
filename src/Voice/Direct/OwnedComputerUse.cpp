#include "Voice/Direct/OwnedComputerUse.h"

#include <chrono>
#include <utility>

#include <QDateTime>
#include <QPointer>

#include "Cognition/CognitionService.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Ledger/LocalToolCallIdentity.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerUseWorkflowStallPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcOwnedComputerUse, "voice")

namespace qm {

namespace {

using namespace std::chrono_literals;

const QString kStatus = QStringLiteral("status");
const QString kSucceeded = QStringLiteral("succeeded");
const QString kVerified = QStringLiteral("verified");
const QString kComplete = QStringLiteral("computer_use_complete");
const QString kTaskToken = QStringLiteral("task_token");

// Each tool whose verified effect becomes a receipt: its action and how its outcome reads.
struct ProgressRow {
    ToolName tool;
    const char* action;
    QString (*outcome)(const QJsonObject& args, const QJsonObject& result);
};

QString argOr(const QJsonObject& args, const char* key, const char* fallback) {
    const QJsonValue value = args.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString::fromUtf8(fallback);
}

QString sequenceOutcome(const QJsonObject&, const QJsonObject& result) {
    QStringList clicked;
    for (const QJsonValue& value : result.value(QStringLiteral("clicked_controls")).toArray()) {
        if (clicked.size() == 8) break;
        clicked.append(value.toString());
    }
    const QString joined = clicked.join(QStringLiteral(" → "));
    if (!joined.isEmpty()) return joined;
    return QString::number(result.value(QStringLiteral("controls_pressed")).toInteger(0)) +
           QStringLiteral(" controls pressed");
}

const ProgressRow kProgressRows[] = {
    {ToolName::openApp, "opened_app",
     [](const QJsonObject& a, const QJsonObject&) { return argOr(a, "name", "app opened"); }},
    {ToolName::clickElementSequence, "pressed_control_sequence", sequenceOutcome},
    {ToolName::clickElement, "pressed_control",
     [](const QJsonObject&, const QJsonObject& r) { return argOr(r, "clicked", "bound control pressed"); }},
    {ToolName::clickScreenPoint, "clicked_visual_target",
     [](const QJsonObject& a, const QJsonObject&) { return argOr(a, "target", "bound point clicked"); }},
    {ToolName::scrollScreenElements, "scrolled",
     [](const QJsonObject& a, const QJsonObject&) { return argOr(a, "direction", "window scrolled"); }},
    {ToolName::pressKeys, "pressed_keys",
     [](const QJsonObject& a, const QJsonObject&) { return argOr(a, "keys", "bound keys pressed"); }},
};

std::optional<std::pair<QString, QString>> progressOf(ToolName tool, const QJsonObject& args,
                                                      const QJsonObject& result) {
    if (tool == ToolName::typeText) {
        if (result.value(QStringLiteral("input_purpose")).toString() == u"navigation_query")
            return std::pair{QStringLiteral("searched_for_destination"), argOr(args, "text", "destination searched")};
        return std::pair{QStringLiteral("typed_in_bound_editor"), argOr(args, "context", "text inserted")};
    }
    if (tool == ToolName::computerDriver) {
        const QString action = QStringLiteral("computer_use_") + argOr(args, "tool", "action");
        const QJsonValue summary = result.value(QStringLiteral("result")).toObject().value(QStringLiteral("summary"));
        return std::pair{action, summary.isString() ? summary.toString() : argOr(args, "tool", "done")};
    }
    for (const ProgressRow& row : kProgressRows)
        if (row.tool == tool) return std::pair{QString::fromUtf8(row.action), row.outcome(args, result)};
    return std::nullopt;
}

bool reportsCompletion(const QJsonObject& result) {
    return result.value(kComplete).toBool() && result.value(kVerified).toBool() &&
           result.value(kStatus).toString() == kSucceeded;
}

QString providerBlockCode(CognitionProviderBlock::Kind kind) {
    using Kind = CognitionProviderBlock::Kind;
    switch (kind) {
    case Kind::dailyRequests:
    case Kind::dailyTokens: return QStringLiteral("cognition_daily_quota_exhausted");
    case Kind::zeroQuota: return QStringLiteral("cognition_quota_not_allocated");
    case Kind::requestRate:
    case Kind::tokenRate:
    case Kind::unspecified: break;
    }
    return QStringLiteral("cognition_rate_limited");
}

}  // namespace

OwnedComputerUse::OwnedComputerUse(DirectActionHost& host, OwnedComputerUseSession& session)
    : m_host(host), m_session(session), m_steps(host, session, *this) {}

QCoro::Task<QString> OwnedComputerUse::plannerTurn(OwnedComputerUseWorkflow workflow, int recoveryPass) {
    return m_steps.plannerTurn(std::move(workflow), recoveryPass);
}

QCoro::Task<bool> OwnedComputerUse::performLocalStep(OwnedComputerUseWorkflow workflow) {
    return m_steps.performLocalStep(std::move(workflow));
}

QString OwnedComputerUse::plannerPrompt(const OwnedComputerUseWorkflow& workflow, const QString& utterance,
                                        const QJsonObject& observation, int recoveryPass) {
    return OwnedComputerUseStepper::plannerPrompt(workflow, utterance, observation, recoveryPass);
}

bool OwnedComputerUse::isCurrent() const {
    return m_host.directPaths().ownsComputerUseTurn(m_host.turn().epoch(), m_host.sessionGeneration());
}

void OwnedComputerUse::setActivityHint(const QString& hint) {
    if (AppState* state = m_host.directServices().state) state->setActivityHint(hint);
}

void OwnedComputerUse::silenceAssistant() {
    m_host.takeTurnOver(std::nullopt, true);
    setActivityHint(QString());
}

bool OwnedComputerUse::adoptObservedWorkflow(const QJsonObject& result, quint64 epoch, qint64 generation) {
    if (!m_host.isActive() || m_host.privacyPurgeInProgress()) return false;
    if (epoch != m_host.turn().epoch() || generation != m_host.sessionGeneration()) return false;
    DirectLocalPaths& paths = m_host.directPaths();
    if (m_completedGoal.matches(epoch, generation) || m_bookkeeping.stoppedGoal.matches(epoch, generation))
        return false;
    const QJsonValue token = result.value(kTaskToken);
    if (result.isEmpty() || !token.isString()) return false;
    ComputerUseDriver* driver = m_session.computerUseDriver();
    if (!driver) return false;
    const auto ownership = driver->activeTaskOwnership(m_host.toolConversationID(), generation, epoch);
    if (!ownership || ownership->token != token.toString()) return false;
    if (isCurrent()) {
        const OwnedComputerUseWorkflow& current = *paths.ownedComputerUseWorkflow;
        return current.utterance == ownership->originalGoal && !current.recoveryExhausted &&
               !current.awaitingUserTurnResolution;
    }
    retire();
    OwnedComputerUseWorkflow workflow;
    workflow.epoch = epoch;
    workflow.generation = generation;
    workflow.utterance = ownership->originalGoal;
    workflow.target.key = QStringLiteral("driver-task:") + ownership->token;
    workflow.target.appName = ownership->appName;
    workflow.target.appId = ownership->appId;
    workflow.target.processIdentifier = ownership->processIdentifier;
    workflow.target.spokenNames = {ownership->appName, ownership->appId};
    const QJsonValue destination = result.value(QStringLiteral("expected_destination"));
    if (destination.isString())
        workflow.expectedDestination = SemanticAppDeliveryPolicy::boundDestination(
            destination.toString(), ownership->originalGoal, workflow.target.spokenNames);
    workflow.taskToken = ownership->token;
    workflow.currentAppName = ownership->appName;
    paths.ownedComputerUseWorkflow = workflow;

    // The model's duplicate call of this turn is absorbed by the local claim.
    static const LocalToolCallIdentity identity;
    paths.appDelivery.accept(
        epoch, LocalProviderEffectArbiter::Claim{
                   identity.callID(LocalToolCallIdentity::Kind::screenControl, generation, epoch),
                   QStringLiteral("computer-use-workflow:") + ownership->appId + u':' + QString::number(epoch),
                   ownership->originalGoal, epoch, LocalProviderEffectArbiter::Phase::running});
    qCInfo(lcOwnedComputerUse, "Computer Use adopted locally observed task epoch=%llu",
           static_cast<unsigned long long>(epoch));
    return true;
}

void OwnedComputerUse::recordProgress(const QString& toolName, const QJsonObject& arguments, const QJsonObject& result,
                                      quint64 epoch, qint64 generation) {
    if (result.value(QStringLiteral("deduplicated")).toBool()) return;
    if (result.value(kStatus).toString() != kSucceeded) return;
    if (!ComputerUseWorkflowStallPolicy::effectVerified(toolName, result)) return;
    const std::optional<ToolName> tool = qm::toolName(toolName);
    DirectLocalPaths& paths = m_host.directPaths();
    if (!tool || !paths.ownsComputerUseTurn(epoch, generation)) return;
    const auto progress = progressOf(*tool, arguments, result);
    if (!progress) return;
    OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    QString app = workflow.currentAppName;
    if (result.value(QStringLiteral("app")).isString())
        app = result.value(QStringLiteral("app")).toString();
    else if (arguments.value(QStringLiteral("name")).isString())
        app = arguments.value(QStringLiteral("name")).toString();
    const int step = workflow.progress.isEmpty() ? 1 : workflow.progress.last().step + 1;
    workflow.progress.append({step, progress->first, app, progress->second});
    while (workflow.progress.size() > OwnedComputerUseWorkflow::maxProgress) workflow.progress.removeFirst();
    workflow.recoveryEscalations = 0;
    m_bookkeeping.continuationCount = 0;
}

void OwnedComputerUse::recordTransition(const QString& toolName, const QJsonObject& result, quint64 epoch,
                                        qint64 generation) {
    DirectLocalPaths& paths = m_host.directPaths();
    if (!paths.ownsComputerUseTurn(epoch, generation) || reportsCompletion(result)) return;
    OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    if (++workflow.totalTransitions >= OwnedComputerUseWorkflow::maxTransitions) {
        failAfterRecovery(std::nullopt);
        return;
    }
    const bool observation = qm::toolName(toolName) == ToolName::listScreenElements;
    const bool succeeded = result.value(kStatus).toString() == kSucceeded;
    workflow.consecutiveFailedObservations = ComputerUseWorkflowStallPolicy::nextFailedObservationCount(
        workflow.consecutiveFailedObservations, toolName, result);
    if (observation && !succeeded) {
        const QJsonValue code = result.value(QStringLiteral("failure_code"));
        // Screen text: escaped and capped before it reaches a log.
        const QString detail = DisplayText::singleLine(
            DisplayText::withControlsShown(result.value(QStringLiteral("error")).toString().left(160)));
        qCWarning(lcOwnedComputerUse, "Computer Use observation failed streak=%ld code=%s detail=%s",
                  static_cast<long>(workflow.consecutiveFailedObservations),
                  qUtf8Printable(code.isString()
                                     ? DisplayText::singleLine(DisplayText::withControlsShown(code.toString().left(64)))
                                     : QStringLiteral("none")),
                  qUtf8Printable(detail));
    }
    if (workflow.consecutiveFailedObservations > 3) {
        qCWarning(lcOwnedComputerUse, "Computer Use stopped: screen reads kept failing");
        failAfterRecovery(
            QStringLiteral("Quillmere couldn't read ") + workflow.currentAppName +
            QStringLiteral(" after several tries, so it stopped instead of looping. Ask again to retry."));
        return;
    }
    const bool verified = ComputerUseWorkflowStallPolicy::effectVerified(toolName, result);
    if (verified) {
        workflow.consecutiveNoEffectTransitions = 0;
        workflow.recoveryEscalations = 0;
        m_bookkeeping.continuationCount = 0;
    } else if (observation || !succeeded || result.value(QStringLiteral("effect_committed")).toBool()) {
        ++workflow.consecutiveNoEffectTransitions;
    }
    if (workflow.consecutiveNoEffectTransitions >= 3 && !workflow.recoveryExhausted) escalateRecovery(workflow);
}

void OwnedComputerUse::escalateRecovery(OwnedComputerUseWorkflow& workflow) {
    const int escalations = workflow.recoveryEscalations;
    if (escalations > 1) {
        failAfterRecovery(std::nullopt);
        return;
    }
    workflow.recoveryEscalations = escalations + 1;
    workflow.consecutiveNoEffectTransitions = 0;
    workflow.requiresVisualObservation = true;
    if (escalations == 0) {
        setActivityHint(QStringLiteral("Computer Use · Replanning from a fresh visual check…"));
        return;
    }
    if (ComputerUseDriver* driver = m_session.computerUseDriver())
        driver->retireActiveTask(m_host.toolConversationID(), workflow.generation, workflow.epoch);
    workflow.taskToken.reset();
    setActivityHint(QStringLiteral("Computer Use · Refreshing the exact app capability…"));
}

void OwnedComputerUse::failAfterRecovery(const std::optional<QString>& message) {
    if (!isCurrent()) return;
    DirectLocalPaths& paths = m_host.directPaths();
    OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    if (workflow.recoveryExhausted) return;
    workflow.recoveryExhausted = true;
    if (ComputerUseDriver* driver = m_session.computerUseDriver())
        driver->retireActiveTask(m_host.toolConversationID(), workflow.generation, workflow.epoch);
    workflow.taskToken.reset();
    const quint64 epoch = workflow.epoch;
    const qint64 generation = workflow.generation;
    silenceAssistant();
    m_session.publishLocalActionReceipt(
        QStringLiteral("Computer Use wasn't verified"),
        message.value_or(QStringLiteral("Quillmere exhausted fresh semantic, visual, and capability-bound recovery "
                                        "without proving the requested result. No completion is claimed.")),
        std::nullopt, true);
    m_session.finishRequestMetric(RequestMetricOutcome::unverified);
    if (m_host.isTextOnlySession()) {
        retire();
        m_session.terminateTypedTurn();
        m_host.endSession(__func__, __LINE__);
        m_session.forgetLiveResumption();
        return;
    }
    qCInfo(lcOwnedComputerUse, "Computer Use stopped after exhausted recovery epoch=%llu",
           static_cast<unsigned long long>(epoch));
    m_bookkeeping.stoppedGoal = ComputerUseCompletedGoalFence{epoch, generation};
    paths.appDelivery.release();
    m_host.turn().clearReplySuppression(LocalReplySuppression::directAppDelivery);
    m_session.disarmTurnStallWatchdog();
    retire();
}

void OwnedComputerUse::complete(const QJsonObject& result) {
    if (!reportsCompletion(result) || !isCurrent()) return;
    DirectLocalPaths& paths = m_host.directPaths();
    const OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    m_completedGoal = ComputerUseCompletedGoalFence{workflow.epoch, workflow.generation};
    paths.appDelivery.releaseClaim();
    silenceAssistant();
    const QJsonValue named = result.value(QStringLiteral("app"));
    const QString app =
        ScreenGroundedDeliveryPolicy::sanitizedAppName(named.isString() ? named.toString() : workflow.currentAppName);
    const QString message =
        result.value(QStringLiteral("goal_judgment")).toString() == u"planner"
            ? QStringLiteral("Every step in ") + app + QStringLiteral(" was confirmed on screen.")
            : QStringLiteral("Quillmere independently checked the requested result in ") + app + u'.';
    m_session.publishLocalActionReceipt(QStringLiteral("Computer Use complete"), message, std::nullopt, true);
    m_session.finishRequestMetric(RequestMetricOutcome::completed);
    retire();
}

std::optional<QJsonObject> OwnedComputerUse::completedReplay(quint64 epoch, qint64 generation) const {
    if (m_completedGoal.matches(epoch, generation)) {
        QJsonObject replay = ComputerUseCompletedGoalFence::replayResult();
        replay.insert(GateKeys::kSemanticFeedbackReported, true);
        return replay;
    }
    if (m_bookkeeping.stoppedGoal.matches(epoch, generation))
        return ComputerUseWorkflowStallPolicy::stoppedToolResult();
    return std::nullopt;
}

void OwnedComputerUse::fenceCompletedGoal(quint64 epoch, qint64 generation) {
    m_completedGoal = ComputerUseCompletedGoalFence{epoch, generation};
}

void OwnedComputerUse::awaitGoalVerification(const PendingComputerUseGoalVerification& pending) {
    m_pendingVerification = pending;
}

void OwnedComputerUse::retire() {
    DirectLocalPaths& paths = m_host.directPaths();
    if (paths.ownedComputerUseContinuationTask) paths.ownedComputerUseContinuationTask->cancel();
    paths.ownedComputerUseContinuationTask.reset();
    if (paths.ownedComputerUseWorkflow)
        if (ComputerUseDriver* driver = m_session.computerUseDriver())
            driver->retireActiveTask(m_host.toolConversationID(), paths.ownedComputerUseWorkflow->generation,
                                     paths.ownedComputerUseWorkflow->epoch);
    paths.ownedComputerUseWorkflow.reset();
    m_bookkeeping.lastObservation.reset();
    m_bookkeeping.localFinishRejectedEpoch.reset();
    m_pendingVerification.reset();
    m_bookkeeping.continuationCount = 0;
    m_emptyPlannerTurns = 0;
}

QCoro::Task<bool> OwnedComputerUse::stopIfProviderBlocked(QString apiKey, quint64 epoch, qint64 generation,
                                                          QList<QJsonObject> pendingResults) {
    CognitionService* cognition = m_host.directServices().cognition;
    if (!cognition) co_return false;
    const std::optional<CognitionProviderBlock> block = cognition->computerUseProviderBlock(apiKey);
    if (!block) co_return false;
    co_return finishForProviderBlock(*block, apiKey, epoch, generation, pendingResults);
}

bool OwnedComputerUse::finishForProviderBlock(const CognitionProviderBlock& block, const std::optional<QString>& apiKey,
                                              quint64 epoch, qint64 generation,
                                              const QList<QJsonObject>& pendingResults) {
    if (!m_host.isActive() || m_host.privacyPurgeInProgress()) return false;
    if (epoch != m_host.turn().epoch() || generation != m_host.sessionGeneration()) return false;
    // A block found for a key that has since been replaced says nothing about this one.
    const std::optional<QString> cached = m_host.directApiKey();
    if (apiKey.value_or(QString()).isEmpty() ? cached.has_value() : cached != apiKey) return false;
    VoiceSessionServices& services = m_host.directServices();
    const QDateTime now = services.clock ? services.clock->now() : QDateTime::currentDateTimeUtc();
    if (!(block.retryAt > now)) return false;
    if (!isCurrent()) return false;
    DirectLocalPaths& paths = m_host.directPaths();
    OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    if (workflow.awaitingUserTurnResolution || workflow.recoveryExhausted) return false;

    workflow.recoveryExhausted = true;
    m_session.disarmTurnStallWatchdog();
    const std::optional<QString>& metric = m_host.turn().metricRequestID();
    if (metric && services.requestMetrics) {
        for (const QJsonObject& pending : pendingResults)
            if (pending.value(QStringLiteral("effect_committed")).toBool())
                services.requestMetrics->markEffect(*metric, pending.value(kVerified).toBool(), m_host.uptimeSeconds());
        services.requestMetrics->markFeedback(*metric, m_host.uptimeSeconds());
    }
    m_host.turn().markLocalReceiptAssistantSuppressionTail();
    m_host.flushPlaybackForLocalAnswer();
    const QString message = block.userMessage() + QStringLiteral(
                                                      " The full request was not verified. Earlier app "
                                                      "changes were kept; automatic retries have stopped.");
    if (ErrorCenter* errors = services.errors) {
        for (const Toast& shown : QList<Toast>(errors->toasts()))
            if (shown.actionLabel == u"Open Settings" && shown.title.contains(u"Gemini")) errors->dismiss(shown.id);
        Toast toast = Toast::make(ToastStyle::error, QStringLiteral("Gemini limit reached"), message);
        toast.actionLabel = QStringLiteral("Open Settings");
        toast.action = [state = QPointer<AppState>(services.state)] {
            if (state) state->setShowSettings(true);
        };
        errors->post(std::move(toast), 20s);
    }
    if (m_host.isTextOnlySession()) {
        m_session.setPendingModelTranscript(m_session.failTypedTurn(message));
    } else {
        m_session.setPendingModelTranscript(QString());
        if (services.state) services.state->appendCaption(CaptionLine::Speaker::tandrel, message);
    }
    m_session.flushTurnTranscripts();
    if (services.state) services.state->endCaptionTurn();
    m_session.finishRequestMetric(RequestMetricOutcome::unverified);
    qCWarning(lcOwnedComputerUse, "Computer Use stopped for provider block code=%s",
              qUtf8Printable(providerBlockCode(block.kind)));
    retire();
    m_session.terminateTypedTurn();
    m_host.endSession(__func__, __LINE__);
    m_session.setVoicePhase(VoicePhase::error(QStringLiteral("Google quota reached")));
    m_session.forgetLiveResumption();
    return true;
}

void OwnedComputerUse::userIntentAdvancing(bool suspending, bool providerBookkeeping) {
    DirectLocalPaths& paths = m_host.directPaths();
    if (!providerBookkeeping) {
        m_completedGoal = {};
        m_bookkeeping.stoppedGoal = {};
    }
    m_advance.reset();
    if (paths.ownedComputerUseWorkflow) {
        OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
        m_advance = Advance{m_host.turn().epoch(), !suspending || !workflow.recoveryExhausted, suspending};
        if (suspending) {
            if (paths.ownedComputerUseContinuationTask) paths.ownedComputerUseContinuationTask->cancel();
            paths.ownedComputerUseContinuationTask.reset();
            workflow.awaitingUserTurnResolution = true;
        }
    }
    m_pendingVerification.reset();
}

void OwnedComputerUse::userIntentAdvanced() {
    const std::optional<Advance> advance = std::exchange(m_advance, std::nullopt);
    DirectLocalPaths& paths = m_host.directPaths();
    if (!advance || !paths.ownedComputerUseWorkflow) return;
    const quint64 epoch = m_host.turn().epoch();
    if (advance->suspending) paths.ownedComputerUseWorkflow->supersededByEpoch = epoch;
    const auto& claim = paths.appDelivery.arbiter().claim;
    const bool standing = claim && claim->phase != LocalProviderEffectArbiter::Phase::finishedUnhandled &&
                          (claim->ownerEpoch == advance->fromEpoch || claim->ownerEpoch == epoch);
    if (!advance->keepAppDelivery || !standing) {
        if (standing) paths.appDelivery.retire();
        return;
    }
    paths.appDelivery.carryInto(
        epoch, advance->suspending ? AppDeliverySlot::Acceptance::dropped : AppDeliverySlot::Acceptance::kept);
    OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    ComputerUseDriver* driver = m_session.computerUseDriver();
    const bool moved = driver && driver->transferActiveTask(m_host.toolConversationID(), workflow.generation,
                                                            workflow.epoch, epoch, workflow.utterance);
    workflow.epoch = epoch;
    if (!moved) workflow.taskToken.reset();
    VoiceTurn& turn = m_host.turn();
    if (advance->suspending) {
        turn.clearReplySuppression(LocalReplySuppression::directAppDelivery);
    } else {
        if (turn.suppressionEpoch(LocalReplySuppression::directAppDelivery) == advance->fromEpoch)
            turn.suppressReply(LocalReplySuppression::directAppDelivery);
    }
}

}  // namespace qm
