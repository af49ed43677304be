#pragma once

namespace qm {

// How the canvas arranges its cards. Declaration order is the order of every list of modes.
enum class CanvasLayoutMode { autoGrid, focusStack, twoColumns, sideBySide, stacked, manual };

}  // namespace qm
