#pragma once

#include <optional>

#include <QJsonObject>

#include "ComputerUse/Observation/ComputerControlRecords.h"

namespace qm::ComputerControl {

struct ActionServices;

// The snapshot and control the gate bound a call to, found again from the call's
// "_resolved_" keys: the snapshot must still be valid for the call, the control enabled
// (and editable when asked), and both bound to the same process and window.
struct BoundControl {
    ControlSnapshot snapshot;
    Control control;

    // None for any mismatch; the current snapshot is left as it is. Main thread.
    static std::optional<BoundControl> fromArguments(const QJsonObject& args, bool editable,
                                                     const ActionServices& services);
};

}  // namespace qm::ComputerControl
