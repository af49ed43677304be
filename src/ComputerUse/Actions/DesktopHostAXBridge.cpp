#include "ComputerUse/Actions/DesktopHostAXBridge.h"

namespace qm::ComputerControl {

namespace {

// Stand-in until the executor is built: every operation declines before any effect.
class UnavailableHostAXBridge final : public HostAXBridge {
public:
    QCoro::Task<HostAXSemanticExecutionResult> hostAXPressSequence(ControlSnapshot, std::vector<Control>,
                                                                   ComputerControlEffectContext) override {
        co_return HostAXSemanticExecutionResult::rejected(QStringLiteral("Host accessibility is unavailable."), 0);
    }
    QCoro::Task<HostAXSemanticExecutionResult> hostPointerClick(ControlSnapshot, Control,
                                                                ComputerControlEffectContext) override {
        co_return HostAXSemanticExecutionResult::rejected(QStringLiteral("Host accessibility is unavailable."), 0);
    }
    QCoro::Task<std::optional<SelectedTextRange>> selectedTextRange(ControlSnapshot, Control) override {
        co_return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<HostAXBridge> makeDesktopHostAXBridge(const DesktopServices&, Clock&) {
    return std::make_shared<UnavailableHostAXBridge>();
}

}  // namespace qm::ComputerControl
