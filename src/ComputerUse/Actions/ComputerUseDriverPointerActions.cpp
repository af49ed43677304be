#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/ControlScrolling.h"
#include "ComputerUse/Actions/VisualPoints.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Platform/WindowServer.h"

namespace qm {

struct ComputerUseDriver::PointerActions {
    explicit PointerActions(ComputerControl::ActionServices services) : scrolling(services), points(services) {}
    ComputerControl::ControlScrolling scrolling;
    ComputerControl::VisualPoints points;
};

ComputerUseDriver::PointerActions& ComputerUseDriver::pointerActions() const {
    if (!m_pointerActions) m_pointerActions = std::make_shared<PointerActions>(actionServices());
    return *m_pointerActions;
}

QCoro::Task<QJsonObject> ComputerUseDriver::scrollBoundWindow(QJsonObject args, ComputerControlEffectContext effect) {
    auto scrolling = pointerActions().scrolling.scrollBoundWindow(std::move(args), std::move(effect));
    co_return co_await scrolling;
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundVisualPoint(QJsonObject args,
                                                                  ComputerControlEffectContext effect) {
    auto clicking = pointerActions().points.clickBoundVisualPoint(std::move(args), std::move(effect));
    co_return co_await clicking;
}

QCoro::Task<QJsonObject> ComputerUseDriver::scrollVisibleApp(std::optional<QString> appName, QString direction,
                                                             std::optional<qint64> amount,
                                                             ComputerControlEffectContext effect) {
    auto scrolling = pointerActions().scrolling.scrollVisibleApp(std::move(appName), std::move(direction), amount,
                                                                 std::move(effect));
    co_return co_await scrolling;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::visualPointBinding(VisualPointRequest request,
                                                                              ComputerUseCallIdentity call) {
    auto binding = pointerActions().points.visualPointBinding(std::move(request), std::move(call));
    co_return co_await binding;
}

bool ComputerUseDriver::pointInputRefused() const {
    // The window server answers for the whole session: Wayland lets no client place or
    // find windows, nor send clicks into them.
    if (!m_services.desktop.windows) return false;
    const auto area = m_services.desktop.windows->workArea();
    return !area && area.error() == DesktopError::waylandSession;
}

}  // namespace qm
