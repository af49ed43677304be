#pragma once

#include <QJsonObject>

namespace qm::ComputerControl {

// The answer of an action that is not built yet: nothing was sent.
inline QJsonObject actionNotBuilt() {
    return {
        {"error", "Computer control is not part of this build, so nothing was pressed or typed."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "driver_unavailable"},
    };
}

}  // namespace qm::ComputerControl
