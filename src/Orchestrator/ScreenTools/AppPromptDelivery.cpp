#include "Orchestrator/ScreenTools/AppTypingTools.h"
#include "Orchestrator/ScreenTools/ScreenGroundedRescue.h"

#include <limits>

#include <QPointer>

#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {
namespace {

QM_LOGGING_CATEGORY(lcPromptDelivery, "external-delivery")

using IntentAuthority::integerArgument;
using IntentAuthority::stringArgument;

constexpr qint64 kHighestDeliveryPid = std::numeric_limits<qint32>::max();
constexpr int kFrontmostChecks = 20;
constexpr std::chrono::milliseconds kFrontmostPause{75};
constexpr std::chrono::milliseconds kDeliveryBindingReadiness{2500};

// The stages of the binding that get an answer of their own.
const QString kSecureStage = QStringLiteral("secure_input_not_eligible");
const QString kExcludedEditorStage = QStringLiteral("focused_element_not_an_eligible_editor");
const QString kSeveralEditorsStage = QStringLiteral("multiple_editable_controls");

QJsonObject withDestinationEvidence(QJsonObject result, bool verified, const std::optional<QString>& destination) {
    if (!destination) return result;
    result.insert("context", *destination);
    result.insert("context_verified", verified);
    return result;
}

QJsonObject cancelledAfterOpening(const std::optional<QString>& destination, const QString& app) {
    return withDestinationEvidence(
        {{"status", "uncertain"},
         {"verified", false},
         {"partial_changes_possible", true},
         {"app", app},
         {"app_opened", true},
         {"user_message",
          QStringLiteral("I opened %1, but the request was interrupted before any prompt delivery was confirmed.")
              .arg(app)}},
        false, destination);
}

QJsonObject openFailure(const QJsonObject& opened, const std::optional<QString>& destination) {
    const QJsonValue error = opened.value(QStringLiteral("error"));
    const QJsonValue verified = opened.value(QStringLiteral("verified"));
    return withDestinationEvidence(
        {{"error", error.isString()
                       ? error
                       : QJsonValue(QStringLiteral("The requested app did not stay open long enough to receive the "
                                                   "prompt."))},
         {"status", "failed"},
         {"verified", verified.isBool() ? verified : QJsonValue(false)}},
        false, destination);
}

// Trimmed; a blank destination is none.
std::optional<QString> requestedDestination(const QJsonObject& args) {
    const std::optional<QString> context = stringArgument(args, QStringLiteral("context"));
    if (!context || context->trimmed().isEmpty()) return std::nullopt;
    return context->trimmed();
}

// A binding of some other destination than the one asked for, or of one when none was
// asked for, is no binding of this delivery.
bool deliveryBindingIsUsable(const QJsonObject& binding, const std::optional<QString>& destination) {
    if (!stringArgument(binding, GateKeys::kTypingToken) || !stringArgument(binding, GateKeys::kTypingWindow) ||
        !stringArgument(binding, GateKeys::kTypingRole) || !integerArgument(binding, GateKeys::kTypingPid))
        return false;
    return stringArgument(binding, GateKeys::kTypingContext) == destination;
}

QString unexposedFieldError(const std::optional<QString>& destination, const QString& app) {
    if (destination)
        return QStringLiteral(
                   "I opened %1, but the requested destination was not unambiguously visible in the same "
                   "prompt window.")
            .arg(app);
    return QStringLiteral("I opened %1, but it did not expose one unambiguous editable prompt field.").arg(app);
}

}  // namespace

QCoro::Task<QJsonObject> AppTypingTools::deliverAppPrompt(QJsonObject args, ToolExecutionContext context,
                                                          EffectCancellationTokenPtr token) {
    if (!m_services.accessibilityTrusted || !m_services.accessibilityTrusted()) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::accessibility);
        co_return ToolResults::accessibilityPermissionMissing();
    }
    const std::optional<QString> name = stringArgument(args, QStringLiteral("name"));
    const std::optional<QString> text = stringArgument(args, GateKeys::kText);
    if (!name || name->trimmed().isEmpty() || !text || text->isEmpty())
        co_return QJsonObject{{"error", "I need the target app and the complete text to deliver."}};
    const QJsonValue submit = args.value(QStringLiteral("submit"));
    if (!submit.isBool())
        co_return ToolResults::failed(
            QStringLiteral("Named-app delivery requires an explicit submit mode. Nothing was opened or typed."));
    const std::optional<QString> destination = requestedDestination(args);
    const std::shared_ptr<RunningApplications> running = m_services.running;
    if (!m_services.applications || !running) co_return ToolResults::notAvailable();
    if (!token) token = std::make_shared<EffectCancellationToken>();

    const std::weak_ptr<const bool> alive = m_deliveryLifetime;
    auto opening = m_services.applications->openApp(QJsonObject{{"name", *name}}, token);
    const QJsonObject opened = co_await opening;
    if (alive.expired()) co_return ToolResults::handlerFailed();
    const std::optional<qint64> pid = integerArgument(opened, QStringLiteral("process_id"));
    const QJsonValue openedName = opened.value(QStringLiteral("opened"));
    std::optional<RunningApplication> application;
    if (!opened.contains(QStringLiteral("error")) && pid && *pid >= 0 && *pid <= kHighestDeliveryPid &&
        openedName.isString())
        application = m_tools.runningApplication(*pid);
    if (!application || !running->isAlive(application->pid)) co_return openFailure(opened, destination);
    const DeliveryTarget target{*application, openedName.toString(), destination};

    if (token->isCancelled()) co_return cancelledAfterOpening(destination, target.appName);
    // Whether it came to the front is what the checks below read, not what activation answered;
    // Wayland lets no one raise it, and there its editor is typed into where it stands.
    bool stands = false;
    const bool activated = token->performIfActive([&] {
        const auto raised = running->activate(target.application.pid);
        stands = !raised && raised.error() == DesktopError::waylandSession;
    });
    if (!activated) co_return cancelledAfterOpening(destination, target.appName);

    Clock* const clock = m_services.clock ? m_services.clock : &Clock::system();
    bool frontmost = stands;
    for (int check = 0; !frontmost && check < kFrontmostChecks; ++check) {
        const auto front = running->frontmostApplication();
        if (front && *front && (*front)->pid == target.application.pid) {
            frontmost = true;
            break;
        }
        if (token->isCancelled()) co_return cancelledAfterOpening(destination, target.appName);
        // A wait that ends early changes nothing: the next check reads the front again.
        (void)co_await clock->sleep(kFrontmostPause);
        if (alive.expired()) co_return ToolResults::handlerFailed();
    }
    if (!frontmost)
        co_return withDestinationEvidence(
            ToolResults::failed(
                QStringLiteral("%1 opened but did not become the verified frontmost app, so no text was sent.")
                    .arg(target.appName)),
            false, destination);

    auto delivering = deliverIntoFrontmost(
        target,
        DeliveryText{*text, submit.toBool(), IntentAuthority::isTrueArgument(args, QStringLiteral("allow_repeat"))},
        std::move(context), token);
    QJsonObject result = co_await delivering;
    co_return result;
}

QCoro::Task<QJsonObject> AppTypingTools::deliverIntoFrontmost(DeliveryTarget target, DeliveryText text,
                                                              ToolExecutionContext context,
                                                              EffectCancellationTokenPtr token) {
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    if (!accessibility) co_return ToolResults::notAvailable();
    const qint64 pid = target.application.pid;
    const auto bind = [accessibility, pid, app = target.appName, destination = target.context, token] {
        return accessibility->targetedTypingBinding(pid, app, destination, token, kDeliveryBindingReadiness);
    };
    const std::weak_ptr<const bool> alive = m_deliveryLifetime;
    auto binding = WorkerThread::run<std::optional<QJsonObject>>(bind);
    std::optional<QJsonObject> bound = co_await binding;
    if (!bound && !token->isCancelled()) {
        // A text editor that opens on its document chooser gets one new document, and
        // one more try; every other application declines at once.
        auto preparing = WorkerThread::run<bool>(
            [accessibility, pid, token] { return accessibility->prepareTextEditDocumentIfNeeded(pid, token); });
        if (co_await preparing) {
            auto again = WorkerThread::run<std::optional<QJsonObject>>(bind);
            bound = co_await again;
        }
    }
    if (alive.expired()) co_return ToolResults::handlerFailed();
    if (!bound && token->isCancelled()) co_return cancelledAfterOpening(target.context, target.appName);

    if (bound && deliveryBindingIsUsable(*bound, target.context)) {
        ScreenTools::VerifiedTyping typing;
        typing.application = target.application;
        typing.appName = target.appName;
        typing.bindingToken = bound->value(GateKeys::kTypingToken).toString();
        typing.expectedPid = bound->value(GateKeys::kTypingPid).toInteger();
        typing.expectedWindowTitle = bound->value(GateKeys::kTypingWindow).toString();
        typing.expectedRole = bound->value(GateKeys::kTypingRole).toString();
        typing.boundContext = target.context;
        typing.requestedContext = target.context;
        typing.contextVerifiedByAX = true;
        typing.text = text.text;
        typing.submit = text.submit;
        typing.allowExactRepeat = text.allowRepeat;
        auto typed = performVerifiedAppTyping(std::move(typing), token);
        QJsonObject result = co_await typed;
        co_return result;
    }
    auto failing = deliveryBindingFailed(std::move(target), std::move(text), std::move(context), token);
    QJsonObject result = co_await failing;
    co_return result;
}

QCoro::Task<QJsonObject> AppTypingTools::deliveryBindingFailed(DeliveryTarget target, DeliveryText text,
                                                               ToolExecutionContext context,
                                                               EffectCancellationTokenPtr token) {
    const QString stage = m_services.accessibility ? m_services.accessibility->targetedTypingFailureCode() : QString();
    qCCritical(lcPromptDelivery, "named-app binding failed — bundle=%s, stage=%s",
               qUtf8Printable(ScreenTools::loggedIdentifier(target.application)), qUtf8Printable(stage));
    const QString app = target.appName;
    const std::optional<QString> destination = target.context;
    if (stage == kSecureStage) {
        co_return withDestinationEvidence(
            {{"error",
              "Quillmere will not type into a password, passcode, API-key, or other secure field. Focus a non-secure "
              "text area and ask again."},
             {"status", "denied"},
             {"verified", true},
             {"app", app},
             {"failure_code", kSecureStage},
             {"effect_committed", false}},
            false, destination);
    }
    if (m_services.computerControlEnabled && m_services.computerControlEnabled() && !token->isCancelled() &&
        context.authorityIsFinal) {
        const std::weak_ptr<const bool> alive = m_deliveryLifetime;
        auto handing = computerControlHandOff(target, std::move(context), token);
        const std::optional<QJsonObject> handed = co_await handing;
        if (handed) co_return *handed;
        if (alive.expired()) co_return ToolResults::handlerFailed();
    }
    if (stage == kExcludedEditorStage) {
        co_return withDestinationEvidence(
            {{"status", "needs_user"},
             {"verified", true},
             {"app", app},
             {"question_for_user", QStringLiteral("The field that's focused in %1 looks like a search or filter box, "
                                                  "not the main text area. Click into the field you want me to type "
                                                  "in, then ask again.")
                                       .arg(app)},
             {"note",
              "Named-app dictation was refused because the focused text control was excluded. Nothing was typed."},
             {"failure_code", kExcludedEditorStage},
             {"effect_committed", false}},
            false, destination);
    }
    if (stage == kSeveralEditorsStage) {
        co_return withDestinationEvidence(
            {{"status", "needs_user"},
             {"verified", true},
             {"app", app},
             {"question_for_user", QStringLiteral("I can see more than one text field in %1, and none is focused. "
                                                  "Click into the field you want me to type in, then ask again.")
                                       .arg(app)},
             {"note",
              "Named-app dictation was refused because multiple visible text controls made the destination "
              "ambiguous. Nothing was typed."},
             {"failure_code", kSeveralEditorsStage},
             {"effect_committed", false}},
            false, destination);
    }
    auto rescuing = rescueDelivery(std::move(target), std::move(text), stage, token);
    QJsonObject result = co_await rescuing;
    co_return result;
}

QCoro::Task<std::optional<QJsonObject>> AppTypingTools::computerControlHandOff(DeliveryTarget target,
                                                                               ToolExecutionContext context,
                                                                               EffectCancellationTokenPtr token) {
    const QPointer<ComputerUseDriver> driver = m_services.driver;
    if (!driver) co_return std::nullopt;
    ControlObservationRequest request;
    request.appName = target.appName;
    auto observing = driver->observeControls(request, ScreenTools::callIdentity(context), {});
    QJsonObject observation = co_await observing;
    if (token->isCancelled()) co_return cancelledAfterOpening(target.context, target.appName);
    if (observation.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded")) &&
        observation.value(QStringLiteral("task_token")).isString()) {
        // The controls, snapshot and task tokens stay for the next computer-control step.
        QJsonObject handed = ComputerControlRecoveryObservationPolicy::afterUnexecutedEffect(std::move(observation));
        handed.insert("computer_use_handoff", true);
        handed.insert("app_open", true);
        handed.insert("failure_code", "computer_control_editor_navigation_required");
        handed.insert("text_complete", false);
        handed.insert("return_posted", false);
        handed.insert("submission_accepted", false);
        if (target.context) handed.insert("expected_destination", *target.context);
        handed.insert("error",
                      "No text was typed. The requested app is open and freshly observed; continue the original goal "
                      "by navigating to its exact user-named destination before binding an editor.");
        co_return handed;
    }
    if (observation.contains(QStringLiteral("error"))) co_return observation;
    co_return std::nullopt;
}

QCoro::Task<QJsonObject> AppTypingTools::rescueDelivery(DeliveryTarget target, DeliveryText text, QString stage,
                                                        EffectCancellationTokenPtr token) {
    const std::weak_ptr<const bool> alive = m_deliveryLifetime;
    auto rescuing = m_tools.rescue().screenGroundedDeliveryRescueInner(
        ScreenTools::RescueRequest{target.application, target.appName, text.text, text.submit, target.context, true},
        token);
    const ScreenTools::ScreenGroundedRescueOutcome outcome = co_await rescuing;
    if (const auto* completed = std::get_if<ScreenTools::RescueCompleted>(&outcome)) {
        // A question for the user frees the budget, so the answer may be rescued again.
        if (completed->result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("needs_user")) &&
            !alive.expired())
            m_tools.rescue().forgetRescueAttempts(target.application.id, target.context, text.text);
        co_return completed->result;
    }
    const QString reason = std::get<ScreenTools::RescueUnavailable>(outcome).reason;
    const QString grounding = QStringLiteral("unavailable_") + reason;
    const QString failureCode = QStringLiteral("typing_target_") + stage;
    if (const std::optional<QString> question =
            ScreenGroundedDeliveryPolicy::clarificationForUnavailableReason(reason, target.appName)) {
        co_return withDestinationEvidence(
            {{"status", "needs_user"},
             {"verified", true},
             {"screen_reasoning", true},
             {"app", target.appName},
             {"question_for_user", *question},
             {"note", "Ask the user this exact question and stop; do not guess a field or claim the text was typed."},
             {"screen_grounding", grounding},
             {"failure_code", failureCode},
             {"effect_committed", false}},
            false, target.context);
    }
    QJsonObject failure = withDestinationEvidence({{"error", unexposedFieldError(target.context, target.appName)},
                                                   {"status", "failed"},
                                                   {"verified", true},
                                                   {"failure_code", failureCode}},
                                                  false, target.context);
    failure.insert("screen_grounding", grounding);
    co_return failure;
}

}  // namespace qm
