#pragma once

#include "ComputerUse/Observation/ControlListing.h"
#include "ComputerUse/Observation/ObservationStore.h"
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

    QCoro::Task<std::expected<void, ComputerUseDriverError>> startSession(Target, bool,
                                                                         ComputerControlEffectContext) override {
        co_return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::resourceMissing));
    }
    QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> callDaemon(QString, QJsonObject,
                                                                              ComputerControlEffectContext) override {
        co_return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::resourceMissing));
    }
    void resetSession(const Target&) override {}
    std::optional<QString> sessionDirectory(const Target&) const override { return std::nullopt; }
    bool activeSessionServes(const Target&) const override { return false; }
    QCoro::Task<void> enableManualAccessibility(qint64, bool) override { co_return; }

private:
    [[maybe_unused]] ComputerUseDriver& m_driver;
};

struct ComputerUseDriver::Observation {
    explicit Observation(ComputerUseDriver& driver)
        : environment{driver.m_services.clock,
                      driver.m_services.desktop,
                      driver.m_services.permissions,
                      driver.m_services.ownBundleIdentifier,
                      driver.m_services.ownProcessIdentifier,
                      driver.m_services.preferredAppBundleIdentifier},
          sessions(driver),
          resolver(environment, sessions, store),
          tasks(environment, store, resolver),
          reader(environment, sessions, store, resolver),
          listing(environment, sessions, store, resolver, tasks, reader) {
        if (!environment.clock) environment.clock = &Clock::system();
    }

    ComputerControl::ObservationEnvironment environment;
    ComputerControl::ObservationStore store;
    ObservationSessions sessions;
    ComputerControl::TargetResolver resolver;
    ComputerControl::TaskAuthority tasks;
    ComputerControl::WindowStateReader reader;
    ComputerControl::ControlListing listing;
};

}  // namespace qm
