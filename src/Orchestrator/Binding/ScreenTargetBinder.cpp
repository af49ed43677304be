#include "Orchestrator/Binding/ScreenTargetBinder.h"

#include <QJsonArray>
#include <QPointer>

#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"

namespace qm {
namespace {

constexpr qsizetype kSequenceLimit = 8;
constexpr int kHighestSequenceNumber = 700;
constexpr std::chrono::milliseconds kTypingReadiness{2500};

std::optional<QString> nonEmptyText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

std::optional<int> number(const QJsonObject& args, const QString& key) {
    const std::optional<qint64> value = IntentAuthority::integerArgument(args, key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// 1 to 8 whole numbers from 1 to 700; anything else is no list.
std::optional<QList<int>> sequenceNumbers(const QJsonObject& args, qsizetype limit) {
    const QJsonValue value = args.value(QStringLiteral("numbers"));
    if (!value.isArray()) return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.isEmpty() || array.size() > limit) return std::nullopt;
    QList<int> numbers;
    for (const QJsonValue& item : array) {
        const std::optional<int> n = number(QJsonObject{{QStringLiteral("n"), item}}, QStringLiteral("n"));
        if (!n || *n < 1 || *n > kHighestSequenceNumber) return std::nullopt;
        numbers.append(*n);
    }
    return numbers;
}

// The whole call as the driver judges it: a task's snapshot needs the call's final authority too.
ComputerUseCallIdentity identityOf(const std::optional<ToolExecutionContext>& context) {
    if (!context) return {};
    return ScreenTools::callIdentity(*context);
}

BoundScreenControl controlOf(const QJsonObject& keys) { return GateBindingsJson::read(keys).screenControl; }

}  // namespace

ScreenTargetBinder::ScreenTargetBinder(Services services) : m_services(std::move(services)) {}

bool ScreenTargetBinder::enabled(const Services& services) {
    return services.computerControlEnabled && services.computerControlEnabled();
}

bool ScreenTargetBinder::computerControlEnabled() const { return enabled(m_services); }

QCoro::Task<std::optional<BoundScreenControl>> ScreenTargetBinder::bindScreenElementTarget(
    QJsonObject args, std::optional<ToolExecutionContext> context) {
    auto binding = bindScreenElementTargetInTask(std::move(args), std::move(context));
    const std::optional<ControlBinding> bound = co_await std::move(binding);
    if (!bound) co_return std::nullopt;
    co_return bound->control;
}

QCoro::Task<std::optional<ScreenTargetBinder::ControlBinding>> ScreenTargetBinder::bindScreenElementTargetInTask(
    QJsonObject args, std::optional<ToolExecutionContext> context) {
    const std::optional<int> index = number(args, QStringLiteral("number"));
    const std::optional<QString> token = nonEmptyText(args, QStringLiteral("snapshot_token"));
    if (!index || !token) co_return std::nullopt;
    // Nothing of the binder is touched after a wait: it may be gone when the wait ends.
    const Services services = m_services;
    const QPointer<ComputerUseDriver> driver = services.driver;

    if (const std::shared_ptr<AXControl> accessibility = services.accessibility) {
        auto binding = WorkerThread::run<std::optional<QJsonObject>>(
            [accessibility, index = *index, token = *token] { return accessibility->clickBinding(index, token); });
        const std::optional<QJsonObject> keys = co_await binding;
        if (keys) co_return ControlBinding{controlOf(*keys), {}};
    }
    if (!enabled(services) || !driver) co_return std::nullopt;
    auto validating = driver->validSnapshot(*token, identityOf(context));
    const std::optional<ComputerUseDriver::ControlSnapshot> snapshot = co_await validating;
    if (!snapshot || !driver) co_return std::nullopt;
    const auto control = std::ranges::find_if(
        snapshot->controls, [&](const ComputerUseDriver::Control& c) { return c.number == *index && c.enabled; });
    if (control == snapshot->controls.end()) co_return std::nullopt;
    driver->setControlSnapshot(*snapshot);
    const GateBindings keys = GateBindingsJson::read(driver->controlBindingResult(*snapshot, *control));
    BoundScreenControl bound = keys.screenControl;
    const std::optional<QString> destination = nonEmptyText(args, QStringLiteral("context"));
    if (context && context->hasFinalComputerUseEnvelope() && !context->containsUntrustedContent && destination &&
        UnicodeText::find(context->userIntent, *destination).has_value()) {
        bound.expectedDestination = *destination;
    }
    co_return ControlBinding{std::move(bound), keys.task};
}

QCoro::Task<ScreenTargetBinder::SequenceBinding> ScreenTargetBinder::bindScreenElementSequenceTarget(
    QJsonObject args, std::optional<ToolExecutionContext> context) {
    const std::optional<QString> token = nonEmptyText(args, QStringLiteral("snapshot_token"));
    // A listing of our own reading binds as a single press does, without the driver.
    const std::optional<QList<int>> ownNumbers = sequenceNumbers(args, AXControl::maximumSequence);
    if (const std::shared_ptr<AXControl> accessibility = m_services.accessibility;
        accessibility && ownNumbers && token) {
        auto binding =
            WorkerThread::run<std::optional<QJsonObject>>([accessibility, numbers = *ownNumbers, token = *token] {
                return accessibility->sequenceBinding(numbers, token);
            });
        const std::optional<QJsonObject> keys = co_await binding;
        if (keys) co_return SequenceBinding{controlOf(*keys), QString()};
    }
    const std::optional<QList<int>> numbers = sequenceNumbers(args, kSequenceLimit);
    if (!computerControlEnabled())
        co_return SequenceBinding{std::nullopt, QStringLiteral("computer_control_sequence_disabled")};
    if (!numbers) co_return SequenceBinding{std::nullopt, QStringLiteral("computer_control_sequence_numbers_invalid")};
    if (!token) co_return SequenceBinding{std::nullopt, QStringLiteral("computer_control_sequence_snapshot_missing")};
    if (!m_services.driver) co_return SequenceBinding{std::nullopt, QStringLiteral("driver_unavailable")};
    auto attempting = m_services.driver->controlSequenceBindingAttempt(*numbers, *token, identityOf(context));
    const ComputerUseDriver::SequenceAttempt attempt = co_await attempting;
    if (!attempt.keys) {
        co_return SequenceBinding{
            std::nullopt, attempt.failureCode.isEmpty() ? QStringLiteral("driver_unavailable") : attempt.failureCode};
    }
    co_return SequenceBinding{controlOf(*attempt.keys), QString()};
}

QCoro::Task<std::optional<ScreenTargetBinder::WindowBinding>> ScreenTargetBinder::bindComputerControlWindow(
    QJsonObject args, std::optional<ToolExecutionContext> context) {
    const std::optional<QString> token = nonEmptyText(args, QStringLiteral("snapshot_token"));
    if (!computerControlEnabled() || !token || !m_services.driver) co_return std::nullopt;
    auto binding = m_services.driver->windowBinding(*token, identityOf(context));
    const std::optional<QJsonObject> keys = co_await binding;
    if (!keys) co_return std::nullopt;
    const GateBindings bound = GateBindingsJson::read(*keys);
    co_return WindowBinding{bound.screenControl, bound.task};
}

QCoro::Task<std::optional<ScreenTargetBinder::TypingBinding>> ScreenTargetBinder::bindTypingTarget(
    QJsonObject args, std::optional<ToolExecutionContext> context) {
    const bool trusted = m_services.accessibilityTrusted && m_services.accessibilityTrusted();
    if (!trusted || !nonEmptyText(args, QStringLiteral("text"))) co_return std::nullopt;
    // Nothing of the binder is touched after a wait: it may be gone when the wait ends.
    const std::shared_ptr<AXControl> accessibility = m_services.accessibility;

    const std::optional<int> index = number(args, QStringLiteral("number"));
    const std::optional<QString> token = nonEmptyText(args, QStringLiteral("snapshot_token"));
    if (computerControlEnabled() && index && token && m_services.driver) {
        auto binding = m_services.driver->controlBinding(*index, *token, true, identityOf(context));
        const std::optional<QJsonObject> keys = co_await binding;
        if (keys) {
            const GateBindings bound = GateBindingsJson::read(*keys);
            co_return TypingBinding{bound.screenControl, bound.typingTarget};
        }
    }
    if (!accessibility) co_return std::nullopt;
    auto focusedBinding =
        WorkerThread::run<std::optional<QJsonObject>>([accessibility] { return accessibility->typingBinding(); });
    if (const std::optional<QJsonObject> keys = co_await focusedBinding)
        co_return TypingBinding{{}, GateBindingsJson::read(*keys).typingTarget};

    auto targetedBinding =
        WorkerThread::run<std::optional<QJsonObject>>([accessibility]() -> std::optional<QJsonObject> {
            const std::optional<AXControl::Frontmost> front = accessibility->frontmostApplication();
            if (!front || front->name.isEmpty()) return std::nullopt;
            return accessibility->targetedTypingBinding(front->pid, front->name, std::nullopt, nullptr,
                                                        kTypingReadiness);
        });
    if (const std::optional<QJsonObject> keys = co_await targetedBinding)
        co_return TypingBinding{{}, GateBindingsJson::read(*keys).typingTarget};
    co_return std::nullopt;
}

bool ScreenTargetBinder::consumeScreenCommandAuthorityIfBound(const QJsonObject& args,
                                                              const ToolExecutionContext& context) {
    if (!context.hasFinalGeminiSemanticEnvelope()) return false;
    if (args.value(QStringLiteral("source")).toString().toLower() != u"screen_grounded") return false;
    const std::optional<QString> frame = nonEmptyText(args, QStringLiteral("screen_frame_token"));
    if (!frame || !m_observation) return false;
    if (!context.conversationID || context.conversationID->isEmpty() || !context.sessionGeneration ||
        !context.userIntentEpoch) {
        return false;
    }
    const CommandObservation& held = *m_observation;
    if (held.token != *frame || held.conversationID != *context.conversationID ||
        held.sessionGeneration != *context.sessionGeneration || held.userIntentEpoch != *context.userIntentEpoch) {
        return false;
    }
    // One frame authorises one command.
    m_observation.reset();
    return true;
}

void ScreenTargetBinder::setScreenCommandObservation(std::optional<CommandObservation> observation) {
    m_observation = std::move(observation);
}

}  // namespace qm
