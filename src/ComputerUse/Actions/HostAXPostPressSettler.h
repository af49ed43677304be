#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "ComputerUse/Actions/HostAXSemanticPolicy.h"

namespace qm {
class EffectCancellationToken;
}

namespace qm::ComputerControl {

class HostAXBlockingClock;

// The wait after one in-process press, until the window's semantic state holds still.
// Blocks the calling thread with short sleeps of the clock; never the main thread.
namespace HostAXPostPressSettler {

// The window's semantic state as it is now; none when the window is gone.
using StateReader = std::function<std::optional<QString>()>;

// `before` is the state taken just before the press; call right after it. Settled once a
// change has held for 45 ms, unchanged after 180 ms without one, timed out at 350 ms;
// cancelled as soon as the token is.
Outcome wait(const QString& before, const StateReader& read, HostAXBlockingClock& clock,
             const EffectCancellationToken* token);

}  // namespace HostAXPostPressSettler

}  // namespace qm::ComputerControl
