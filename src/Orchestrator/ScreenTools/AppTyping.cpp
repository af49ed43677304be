#include "Orchestrator/ScreenTools/AppTypingTools.h"
#include "Orchestrator/ScreenTools/ScreenGroundedRescue.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QTextBoundaryFinder>

#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/ScreenTools/VerifiedTypingOutcomePolicy.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {
namespace {

QM_LOGGING_CATEGORY(lcTypingDelivery, "external-delivery")

using IntentAuthority::integerArgument;
using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;

constexpr qint64 kHighestProcessId = std::numeric_limits<qint32>::max();

bool typingFlagSet(const QJsonObject& outcome, const QString& key) { return outcome.value(key) == QJsonValue(true); }

QString typingStatusOr(const QJsonObject& outcome, const QString& fallback) {
    const QJsonValue status = outcome.value(QStringLiteral("status"));
    return status.isString() ? status.toString() : fallback;
}

}  // namespace

AppTypingTools::AppTypingTools(ScreenTools& tools) : m_tools(tools), m_services(tools.services()) {}

QCoro::Task<QJsonObject> AppTypingTools::performVerifiedAppTyping(ScreenTools::VerifiedTyping typing,
                                                                  EffectCancellationTokenPtr token) {
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
    if (!accessibility) co_return ToolResults::notAvailable();
    AXControl::TypingRequest request;
    request.text = typing.text;
    request.pressReturn = typing.submit;
    request.bindingToken = typing.bindingToken;
    request.expectedPid = typing.expectedPid;
    request.expectedAppName = typing.appName;
    request.expectedWindowTitle = typing.expectedWindowTitle;
    request.expectedRole = typing.expectedRole;
    request.expectedContext = typing.boundContext;
    // A submission starts from an empty box; the typing step sets aside what stood there.
    request.requireInitiallyEmpty = typing.submit;
    request.planSubmissionWhenReadable = false;
    request.allowExactRepeat = typing.allowExactRepeat;

    const std::weak_ptr<const bool> alive = m_deliveryLifetime;
    auto typed =
        WorkerThread::run<QJsonObject>([accessibility, request, token] { return accessibility->type(request, token); });
    const QJsonObject outcome = co_await typed;

    qCInfo(lcTypingDelivery,
           "named-app typing finished — bundle=%s, status=%s, error=%d, text_complete=%d, verified=%d",
           qUtf8Printable(ScreenTools::loggedIdentifier(typing.application)),
           qUtf8Printable(typingStatusOr(outcome, QStringLiteral("none"))), outcome.contains(QStringLiteral("error")),
           typingFlagSet(outcome, QStringLiteral("text_complete")), typingFlagSet(outcome, QStringLiteral("verified")));

    const VerifiedTypingOutcomePolicy::Shaping shaping{typing.appName, typing.submit, typing.requestedContext,
                                                       typing.contextVerifiedByAX};
    // The flash shows where text went; nothing went where the typing did not complete.
    const bool completed = VerifiedTypingOutcomePolicy::classify(outcome, typing.submit) !=
                           VerifiedTypingOutcomePolicy::OutcomeClass::notCompleted;
    if (completed && !(token && token->isCancelled()) && !alive.expired())
        m_tools.flashOverlay(typing.application.pid, typing.text);
    co_return VerifiedTypingOutcomePolicy::result(outcome, shaping);
}

QCoro::Task<QJsonObject> AppTypingTools::typeText(QJsonObject args, EffectCancellationTokenPtr token) {
    if (!m_services.accessibilityTrusted || !m_services.accessibilityTrusted()) {
        if (m_services.errors) m_services.errors->permissionNeeded(PermissionKind::accessibility);
        co_return ToolResults::accessibilityPermissionMissing();
    }
    const std::optional<QString> text = stringArgument(args, GateKeys::kText);
    if (!text || text->isEmpty()) co_return QJsonObject{{"error", "What should I type?"}};

    if (isTrueArgument(args, GateKeys::kComputerControl)) {
        if (!m_services.driver) co_return ToolResults::notAvailable();
        auto typing = m_services.driver->typeIntoBoundControl(args, ComputerControlEffectContext{token, {}});
        QJsonObject result = co_await typing;
        co_return result;
    }

    const std::optional<QString> bindingToken = stringArgument(args, GateKeys::kTypingToken);
    const std::optional<QString> app = stringArgument(args, GateKeys::kTypingApp);
    const std::optional<QString> window = stringArgument(args, GateKeys::kTypingWindow);
    const std::optional<QString> role = stringArgument(args, GateKeys::kTypingRole);
    const std::optional<qint64> pid = integerArgument(args, GateKeys::kTypingPid);
    if (bindingToken && app && window && role && pid && *pid >= 0 && *pid <= kHighestProcessId) {
        const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
        if (!accessibility) co_return ToolResults::notAvailable();
        const bool submit = isTrueArgument(args, QStringLiteral("submit"));
        m_tools.flashOverlay(*pid, *text);
        AXControl::TypingRequest request;
        request.text = *text;
        request.pressReturn = submit;
        request.bindingToken = *bindingToken;
        request.expectedPid = *pid;
        request.expectedAppName = *app;
        request.expectedWindowTitle = *window;
        request.expectedRole = *role;
        request.requireInitiallyEmpty = false;
        // Only a send the user's own words asked for may move a draft aside to go.
        request.planSubmissionWhenReadable = submit && isTrueArgument(args, GateKeys::kComposerSend);
        request.allowExactRepeat = isTrueArgument(args, QStringLiteral("allow_repeat"));
        auto typed = WorkerThread::run<QJsonObject>(
            [accessibility, request, token] { return accessibility->type(request, token); });
        QJsonObject outcome = co_await typed;
        co_return outcome;
    }

    if (isTrueArgument(args, GateKeys::kScreenGroundingCandidate)) {
        // Text placed from the screen is never sent.
        if (isTrueArgument(args, QStringLiteral("submit"))) co_return IntentAuthority::unboundTypingTargetFailure();
        auto rescuing = rescueUnboundTyping(*text, token);
        QJsonObject result = co_await rescuing;
        co_return result;
    }
    co_return IntentAuthority::unboundTypingTargetFailure();
}

QCoro::Task<QJsonObject> AppTypingTools::rescueUnboundTyping(QString text, EffectCancellationTokenPtr token) {
    std::optional<RunningApplication> front;
    if (m_services.running) {
        if (const auto frontmost = m_services.running->frontmostApplication(); frontmost && *frontmost)
            front = **frontmost;
    }
    if (!front || front->name.isEmpty()) co_return IntentAuthority::unboundTypingTargetFailure();
    const RunningApplication application = *front;

    const std::weak_ptr<const bool> alive = m_deliveryLifetime;
    auto rescuing = m_tools.rescue().screenGroundedDeliveryRescueInner(
        ScreenTools::RescueRequest{application, application.name, text, false, std::nullopt, false}, token);
    const ScreenTools::ScreenGroundedRescueOutcome outcome = co_await rescuing;

    if (const auto* completed = std::get_if<ScreenTools::RescueCompleted>(&outcome)) {
        // A question for the user frees the budget, so the answer may be rescued again.
        if (completed->result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("needs_user")) &&
            !alive.expired())
            m_tools.rescue().forgetRescueAttempts(application.id, std::nullopt, text);
        co_return completed->result;
    }
    const QString reason = std::get<ScreenTools::RescueUnavailable>(outcome).reason;
    const QString grounding = QStringLiteral("unavailable_") + reason;
    if (const std::optional<QString> question =
            ScreenGroundedDeliveryPolicy::clarificationForUnavailableReason(reason, application.name)) {
        co_return QJsonObject{
            {"status", "needs_user"},
            {"verified", true},
            {"screen_reasoning", true},
            {"app", application.name},
            {"question_for_user", *question},
            {"note", "Ask the user this exact question and stop; do not guess a field or claim the text was typed."},
            {"screen_grounding", grounding},
            {"effect_committed", false},
        };
    }
    co_return QJsonObject{
        {"error", "The text was not bound to one exact editable control. Focus the field and retry."},
        {"status", "failed"},
        {"screen_grounding", grounding},
    };
}

}  // namespace qm
