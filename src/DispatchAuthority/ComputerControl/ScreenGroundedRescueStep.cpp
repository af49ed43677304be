#include "DispatchAuthority/ComputerControl/ScreenGroundedRescueStep.h"

#include <algorithm>

#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"

namespace qm::ScreenGroundedDeliveryPolicy {
namespace {

constexpr qint64 kPermille = 1000;

bool isPermille(const std::optional<qint64>& edge) { return edge && *edge >= 0 && *edge <= kPermille; }

// The proposed input on screen; none unless the four edges make a rectangle inside a
// non-empty image.
std::optional<QRectF> proposedInput(const RescueStepInputs& inputs) {
    if (!isPermille(inputs.leftPermille) || !isPermille(inputs.topPermille) || !isPermille(inputs.rightPermille) ||
        !isPermille(inputs.bottomPermille))
        return std::nullopt;
    if (*inputs.leftPermille >= *inputs.rightPermille || *inputs.topPermille >= *inputs.bottomPermille)
        return std::nullopt;
    const QRectF area(inputs.displayFrame);
    if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
    const auto x = [&](qint64 permille) { return area.left() + area.width() * double(permille) / kPermille; };
    const auto y = [&](qint64 permille) { return area.top() + area.height() * double(permille) / kPermille; };
    return QRectF(QPointF(x(*inputs.leftPermille), y(*inputs.topPermille)),
                  QPointF(x(*inputs.rightPermille), y(*inputs.bottomPermille)));
}

RescueStep ask(QString question, bool offersOpen) { return {RescueStep::Ask{std::move(question), offersOpen}}; }

}  // namespace

QString spokenNotVisibleQuestion(const QString& targetApp) {
    return QStringLiteral("I read your screen and can't see ") + sanitizedAppName(targetApp) +
           QStringLiteral(" anywhere. Should I open it and try again?");
}

RescueStep rescueStep(const RescueStepInputs& inputs) {
    const std::optional<TargetState> state = targetStateFromRaw(inputs.stateRawValue);
    if (!state) return {RescueStep::Unavailable{QStringLiteral("screen_analysis_unavailable")}};
    if (!inputs.targetIsFrontmost) return {RescueStep::Unavailable{QStringLiteral("target_no_longer_frontmost")}};
    const std::vector<QRect>& windows = inputs.targetWindows;
    if (windows.empty()) return ask(spokenNotVisibleQuestion(inputs.appName), true);
    if (std::ranges::none_of(windows, [&](const QRect& window) { return window.intersects(inputs.displayFrame); }))
        return ask(spokenOtherDisplayQuestion(inputs.appName), false);
    const QString name = sanitizedAppName(inputs.appName);
    switch (*state) {
    case TargetState::focusedInputReady: return {RescueStep::TypeNow{}};
    case TargetState::visibleNeedsClick:
        if (const std::optional<QRectF> proposal = proposedInput(inputs)) {
            const QPointF point = proposal->center();
            const bool pointInWindow =
                std::ranges::any_of(windows, [&](const QRect& window) { return QRectF(window).contains(point); });
            const bool proposalInWindow =
                std::ranges::any_of(windows, [&](const QRect& window) { return QRectF(window).intersects(*proposal); });
            if (pointInWindow && proposalInWindow) return {RescueStep::Click{point, *proposal}};
        }
        break;
    case TargetState::notVisible: return ask(spokenNotVisibleQuestion(inputs.appName), true);
    case TargetState::obstructed:
        return ask(QStringLiteral("I read your screen and something is covering ") + name +
                       QStringLiteral("'s input. Move or close it, then ask me again."),
                   false);
    case TargetState::appVisibleNoInput:
    case TargetState::unclear: break;
    }
    return ask(spokenFocusQuestion(inputs.appName), false);
}

}  // namespace qm::ScreenGroundedDeliveryPolicy
