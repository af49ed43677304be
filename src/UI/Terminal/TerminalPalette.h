#pragma once

#include <QRgb>

#include "Vt/VtCell.h"
#include "Vt/VtEmulator.h"

namespace qm::TerminalPalette {

// xterm's colour of a palette index: the 16 basic colours, the 6 × 6 × 6 cube and
// the grey ramp.
QRgb indexed(int index);

// The colour a cell's foreground or background resolves to; a default colour is
// the view's own.
QRgb resolve(VtColor color, bool foreground, const VtDefaultColors& defaults);

// Dim text: halfway from the foreground to the background.
QRgb dimmed(QRgb foreground, QRgb background);

}  // namespace qm::TerminalPalette
