#pragma once

#include <QPointer>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/DesktopHostAXBridge.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Observation/ControlListing.h"
#include "ComputerUse/Observation/GoalVerification.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/PlanningSnapshots.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"

// The driver's observation half: its store and the collaborators that read and write
// it, wired once over the driver's daemon sessions. Main thread.
namespace qm {

// The daemon sessions as the observation half sees them.
class ComputerUseDriver::ObservationSessions final : public ComputerControl::ObservationHost {
public:
    explicit ObservationSessions(ComputerUseDriver& driver) : m_driver(driver) {}

    QCoro::Task<std::expected<void, ComputerUseDriverError>> startSession(
        Target target, bool screenRecordingGranted, ComputerControlEffectContext effect) override {
        QPointer<ComputerUseDriver> driver(&m_driver);
        StartRequest request{true, screenRecordingGranted, false, target.appId, target.processIdentifier};
        auto starting = m_driver.start(std::move(request), std::move(effect));
        StartOutcome started = co_await starting;
        if (!driver) co_return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled));
        co_return started;
    }
    QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> callDaemon(
        QString tool, QJsonObject arguments, ComputerControlEffectContext effect) override {
        QPointer<ComputerUseDriver> driver(&m_driver);
        auto calling = m_driver.call(std::move(tool), std::move(arguments), false, std::move(effect));
        CallOutcome called = co_await calling;
        if (!driver) co_return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled));
        co_return called;
    }
    void resetSession(const Target& target) override { m_driver.resetSession(target); }
    std::optional<QString> sessionDirectory(const Target& target) const override {
        return m_driver.sessionDirectory(target);
    }
    std::optional<QString> sessionSocket(const Target& target) const override { return m_driver.sessionSocket(target); }
    bool activeSessionServes(const Target& target) const override {
        return m_driver.m_sessions->activeDaemonRunning() &&
               m_driver.m_sessions->activeTargetIs(target.appId, target.processIdentifier);
    }
    QCoro::Task<void> enableManualAccessibility(qint64 pid, bool again) override {
        // Written anew when asked: the set only remembers that it was written once.
        if (again) m_driver.m_manualAccessibilityPIDs.remove(qint32(pid));
        auto enabling = m_driver.enableManualAccessibilityIfNeeded(qint32(pid));
        co_await enabling;
    }

private:
    ComputerUseDriver& m_driver;
};

struct ComputerUseDriver::Observation {
    explicit Observation(ComputerUseDriver& driver)
        : environment{driver.m_services.clock,
                      driver.m_services.desktop,
                      driver.m_services.permissions,
                      driver.m_services.ownAppId,
                      driver.m_services.ownProcessIdentifier,
                      driver.m_services.preferredAppId},
          sessions(driver),
          resolver(environment, sessions, store),
          tasks(environment, store, resolver),
          reader(environment, sessions, store, resolver),
          listing(environment, sessions, store, resolver, tasks, reader),
          binder(environment, sessions, store, tasks, reader, listing),
          verification(environment, sessions, reader),
          goals(environment, sessions, store, tasks, binder, reader),
          planning(store, tasks, binder, reader, listing) {
        if (!environment.clock) environment.clock = &Clock::system();
        hostAX = driver.m_services.hostAX
                     ? driver.m_services.hostAX
                     : ComputerControl::makeDesktopHostAXBridge(driver.m_services.desktop, *environment.clock);
    }

    ComputerControl::ObservationEnvironment environment;
    ComputerControl::ObservationStore store;
    ObservationSessions sessions;
    ComputerControl::TargetResolver resolver;
    ComputerControl::TaskAuthority tasks;
    ComputerControl::WindowStateReader reader;
    ComputerControl::ControlListing listing;
    ComputerControl::SnapshotBinder binder;
    ComputerControl::EffectVerification verification;
    std::shared_ptr<ComputerControl::HostAXBridge> hostAX;
    ComputerControl::GoalVerification goals;
    ComputerControl::PlanningSnapshots planning;
};

}  // namespace qm
