#pragma once

#include "ComputerUse/Observation/ObservationHost.h"

namespace qm::ComputerControl {

class EffectVerification;
class HostAXBridge;
class ObservationStore;
class SnapshotBinder;
class WindowStateReader;

// What every action on a bound control or window works with: the observation state it
// re-checks and spends, the daemon it delivers through, the window reads, the gate's
// bindings, the post-effect checks and the in-process executor. All owned by the driver.
struct ActionServices {
    ObservationEnvironment& environment;
    ObservationHost& host;
    ObservationStore& store;
    WindowStateReader& reader;
    SnapshotBinder& binder;
    EffectVerification& verification;
    HostAXBridge& hostAX;
};

}  // namespace qm::ComputerControl
