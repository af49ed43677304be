#include "ComputerUse/Actions/HostAXPostPressSettler.h"

#include <chrono>

#include "ComputerUse/Actions/HostAXBlockingClock.h"
#include "Core/Execution/EffectCancellationToken.h"

namespace qm::ComputerControl::HostAXPostPressSettler {

namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kSettledAfter = 45ms;
constexpr Nanoseconds kUnchangedAfter = 180ms;
constexpr Nanoseconds kSettleTimeout = 350ms;
constexpr Nanoseconds kSettlePoll = 15ms;

bool settlerCancelled(const EffectCancellationToken* token) { return token != nullptr && token->isCancelled(); }

}  // namespace

Outcome wait(const QString& before, const StateReader& read, HostAXBlockingClock& clock,
             const EffectCancellationToken* token) {
    const Nanoseconds started = clock.uptime();
    QString previous = before;
    std::optional<Nanoseconds> lastChange;
    for (;;) {
        if (settlerCancelled(token)) return Outcome::cancelled;
        const std::optional<QString> current = read();
        if (!current) return Outcome::unavailable;
        if (settlerCancelled(token)) return Outcome::cancelled;
        const Nanoseconds now = clock.uptime();
        if (*current == previous) {
            if (lastChange && now - *lastChange >= kSettledAfter) return Outcome::settled;
            if (!lastChange && now - started >= kUnchangedAfter) return Outcome::unchanged;
        } else {
            previous = *current;
            lastChange = now;
        }
        if (now - started >= kSettleTimeout) return Outcome::timedOut;
        clock.sleep(kSettlePoll);
    }
}

}  // namespace qm::ComputerControl::HostAXPostPressSettler
