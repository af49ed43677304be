#pragma once

#include <functional>
#include <memory>

#include <QStringList>

#include "Platform/PowerManagement.h"

namespace qm {

// A power manager for tests: records the idle inhibitors taken and still held, may refuse
// them, and lets a test say the computer is about to sleep. Main thread.
class SimulatedPowerManagement final : public PowerManagement {
public:
    SimulatedPowerManagement();
    ~SimulatedPowerManagement() override;

    std::unique_ptr<IdleInhibitor> inhibitIdle(const QString& why) override;
    void watchSleep(std::function<void()> aboutToSleep) override;
    void watchWake(std::function<void()> woke) override;

    // The reasons of the inhibitors held now, oldest first.
    QStringList heldInhibitors() const;
    // How many were ever handed out.
    int inhibitorsTaken() const;
    // While refusing, inhibitIdle gives none, as a missing power manager would.
    void setRefusing(bool refusing);
    bool isWatchingSleep() const;
    // Runs the watcher as the power manager would before sleeping; false when none watches.
    bool simulateSleep();
    // Runs the wake watcher as the power manager would on waking; false when none watches.
    bool simulateWake();

    struct State;

private:
    // Shared with the inhibitors, which may outlive this object.
    std::shared_ptr<State> m_state;
    std::function<void()> m_aboutToSleep;
    std::function<void()> m_woke;
};

}  // namespace qm
