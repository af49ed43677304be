#include "PlatformFakes/SimulatedPowerManagement.h"

#include <QList>

namespace qm {

struct SimulatedPowerManagement::State {
    QList<std::pair<int, QString>> held;
    int taken = 0;
    bool refusing = false;
};

namespace {

class SimulatedIdleInhibitor final : public PowerManagement::IdleInhibitor {
public:
    SimulatedIdleInhibitor(std::shared_ptr<SimulatedPowerManagement::State> state, int serial)
        : m_state(std::move(state)), m_serial(serial) {}
    ~SimulatedIdleInhibitor() override {
        m_state->held.removeIf([&](const auto& entry) { return entry.first == m_serial; });
    }

private:
    std::shared_ptr<SimulatedPowerManagement::State> m_state;
    int m_serial;
};

}  // namespace

SimulatedPowerManagement::SimulatedPowerManagement() : m_state(std::make_shared<State>()) {}

SimulatedPowerManagement::~SimulatedPowerManagement() = default;

std::unique_ptr<PowerManagement::IdleInhibitor> SimulatedPowerManagement::inhibitIdle(const QString& why) {
    if (m_state->refusing) return nullptr;
    const int serial = ++m_state->taken;
    m_state->held.append({serial, why});
    return std::make_unique<SimulatedIdleInhibitor>(m_state, serial);
}

void SimulatedPowerManagement::watchSleep(std::function<void()> aboutToSleep) {
    m_aboutToSleep = std::move(aboutToSleep);
}

QStringList SimulatedPowerManagement::heldInhibitors() const {
    QStringList reasons;
    for (const auto& entry : std::as_const(m_state->held)) reasons.append(entry.second);
    return reasons;
}

int SimulatedPowerManagement::inhibitorsTaken() const { return m_state->taken; }

void SimulatedPowerManagement::setRefusing(bool refusing) { m_state->refusing = refusing; }

bool SimulatedPowerManagement::isWatchingSleep() const { return bool(m_aboutToSleep); }

bool SimulatedPowerManagement::simulateSleep() {
    if (!m_aboutToSleep) return false;
    // A copy: the watcher may stop the watch while it runs.
    const std::function<void()> watcher = m_aboutToSleep;
    watcher();
    return true;
}

void SimulatedPowerManagement::watchWake(std::function<void()> woke) { m_woke = std::move(woke); }

bool SimulatedPowerManagement::simulateWake() {
    if (!m_woke) return false;
    m_woke();
    return true;
}

}  // namespace qm
