#pragma once

#include <QString>

namespace qm {

// Turns the X displays off now through DPMS, as the power button of a monitor would;
// they wake on the next input. Empty `display` is $DISPLAY. False without a display or DPMS.
// Any thread.
bool sleepX11Display(const QString& display = {});

}  // namespace qm
