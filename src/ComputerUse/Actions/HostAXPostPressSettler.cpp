#include "ComputerUse/Actions/HostAXPostPressSettler.h"

#include <algorithm>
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
    bool confirming = false;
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
        if (now - started >= kSettleTimeout) {
            // On a busy machine one tree walk can outlast the whole schedule and see the
            // press's single change only at the deadline: one more read after the settling
            // interval tells that from a window that keeps changing.
            if (!lastChange || confirming) return Outcome::timedOut;
            confirming = true;
            clock.sleep(std::max(Nanoseconds(0), kSettledAfter - (now - *lastChange)));
            continue;
        }
        clock.sleep(kSettlePoll);
    }
}

}  // namespace qm::ComputerControl::HostAXPostPressSettler
