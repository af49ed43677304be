#pragma once

#include <functional>
#include <memory>

#include <QString>

namespace qm {

// Keeps the computer from idle sleep while held, and says when it is about to sleep.
// Best effort: without a power manager nothing is held and nothing is said. Main thread.
class PowerManagement {
public:
    // Held until destroyed.
    class IdleInhibitor {
    public:
        virtual ~IdleInhibitor();
    };

    virtual ~PowerManagement();

    // None when the power manager refused or is missing; the caller tries again later.
    virtual std::unique_ptr<IdleInhibitor> inhibitIdle(const QString& why) = 0;
    // `aboutToSleep` runs on the main thread before the computer sleeps, which waits for
    // it for a short while; an empty function stops the watch.
    virtual void watchSleep(std::function<void()> aboutToSleep) = 0;
    // `woke` runs on the main thread each time the computer has woken from sleep; an empty
    // function stops the watch. Independent of the sleep watch.
    virtual void watchWake(std::function<void()> woke) = 0;
};

// Holds nothing and says nothing: where no power manager is reachable.
class NullPowerManagement final : public PowerManagement {
public:
    std::unique_ptr<IdleInhibitor> inhibitIdle(const QString& why) override;
    void watchSleep(std::function<void()> aboutToSleep) override;
    void watchWake(std::function<void()> woke) override;
};

// The computer's name as the user set it; else the host name; else "Computer".
QString computerName();

}  // namespace qm
