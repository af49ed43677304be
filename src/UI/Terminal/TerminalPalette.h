#pragma once

#include <QRgb>

#include "Vt/VtCell.h"
#include "Vt/VtEmulator.h"

namespace qm::TerminalPalette {

// What text reads at least on its background: WCAG 2's level for body text.
inline constexpr double minimumContrast = 4.5;

// The colour of a palette index: 16 basic colours chosen for the terminal's dark
// background (each but black reads on it), then xterm's 6 × 6 × 6 cube and grey ramp.
QRgb indexed(int index);

// The colour a cell's foreground or background resolves to; a default colour is
// the view's own.
QRgb resolve(VtColor color, bool foreground, const VtDefaultColors& defaults);

// The colour a cell's text is drawn in (not inverted). A palette colour on the
// default background that would read below `minimumContrast` moves toward the
// default foreground just far enough; black, dark cube and ramp colours then still
// read. On a background of the program's choosing, and for exact colours, the
// program's colour stands.
QRgb text(VtColor foreground, VtColor background, const VtDefaultColors& defaults);

// WCAG 2's contrast ratio of two colours, from 1 (alike) to 21 (black on white).
double contrastRatio(QRgb first, QRgb second);

// Dim text: halfway from the foreground to the background.
QRgb dimmed(QRgb foreground, QRgb background);

}  // namespace qm::TerminalPalette
