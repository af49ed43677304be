#include "ComputerUse/Actions/DesktopHostAXBridge.h"

#include "ComputerUse/Actions/HostAXBlockingClock.h"
#include "ComputerUse/Actions/HostAXSemanticExecutor.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::ComputerControl {

namespace {

using Result = HostAXSemanticExecutionResult;

HostAXSemanticControlIdentity boundIdentity(const Control& control) {
    return {control.axRole, control.title, control.value, control.enabled};
}

// Each operation runs whole on a worker thread of its own and resumes on the main
// thread; a call cancelled before it starts sends nothing.
class DesktopHostAXBridge final : public HostAXBridge {
public:
    explicit DesktopHostAXBridge(std::shared_ptr<const HostAXSemanticExecutor> executor)
        : m_executor(std::move(executor)) {}

    QCoro::Task<Result> hostAXPressSequence(ControlSnapshot snapshot, std::vector<Control> controls,
                                            ComputerControlEffectContext effect) override {
        if (effect.isCancelled()) co_return Result::rejected(QStringLiteral("Request cancelled."), 0);
        std::vector<HostAXSemanticControlIdentity> identities;
        identities.reserve(controls.size());
        for (const Control& control : controls) identities.push_back(boundIdentity(control));
        auto pressing = WorkerThread::run<Result>(
            [executor = m_executor, pid = snapshot.target.processIdentifier, title = snapshot.windowTitle,
             identities = std::move(identities),
             token = effect.cancellationToken] { return executor->pressSequence(pid, title, identities, token); });
        co_return co_await pressing;
    }

    QCoro::Task<Result> hostPointerClick(ControlSnapshot snapshot, Control control,
                                         ComputerControlEffectContext effect) override {
        if (effect.isCancelled()) co_return Result::rejected(QStringLiteral("Request cancelled."), 0);
        auto clicking = WorkerThread::run<Result>(
            [executor = m_executor, pid = snapshot.target.processIdentifier, title = snapshot.windowTitle,
             identity = boundIdentity(control),
             token = effect.cancellationToken] { return executor->pointerClick(pid, title, identity, token); });
        co_return co_await clicking;
    }

    QCoro::Task<std::optional<SelectedTextRange>> selectedTextRange(ControlSnapshot snapshot,
                                                                    Control control) override {
        auto reading = WorkerThread::run<std::optional<SelectedTextRange>>(
            [executor = m_executor, pid = snapshot.target.processIdentifier, title = snapshot.windowTitle,
             identity = boundIdentity(control)] { return executor->selectedTextRange(pid, title, identity); });
        co_return co_await reading;
    }

private:
    std::shared_ptr<const HostAXSemanticExecutor> m_executor;
};

}  // namespace

std::shared_ptr<HostAXBridge> makeDesktopHostAXBridge(const DesktopServices& desktop, Clock& clock) {
    // A manual clock means a test's virtual time: the executor's waits must not be real.
    std::shared_ptr<HostAXBlockingClock> blocking = HostAXBlockingClock::system();
    if (dynamic_cast<ManualClock*>(&clock) != nullptr) blocking = std::make_shared<VirtualHostAXBlockingClock>();
    return makeDesktopHostAXBridge(desktop, std::move(blocking));
}

std::shared_ptr<HostAXBridge> makeDesktopHostAXBridge(const DesktopServices& desktop,
                                                      std::shared_ptr<HostAXBlockingClock> clock) {
    return std::make_shared<DesktopHostAXBridge>(std::make_shared<const HostAXSemanticExecutor>(HostAXExecutorServices{
        desktop.accessibility, desktop.running, desktop.windows, desktop.events, std::move(clock)}));
}

}  // namespace qm::ComputerControl
