#pragma once

#include <cstdint>

namespace qm {

// The colours the view draws default cells in, as 0xRRGGBB. Programs ask for
// them to choose a light or dark theme. The defaults are the terminal card's:
// the application window's text on its background.
struct VtDefaultColors {
    std::uint32_t foreground = 0xE6EDF3;
    std::uint32_t background = 0x08121A;
};

}  // namespace qm
