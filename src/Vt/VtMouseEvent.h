#pragma once

#include <cstdint>

namespace qm {

// A mouse event to report to the program in the terminal.
struct VtMouseEvent {
    enum class Kind : std::uint8_t { press, release, motion };
    enum class Button : std::uint8_t { left, middle, right, none, wheelUp, wheelDown, wheelLeft, wheelRight };

    Kind kind = Kind::press;
    Button button = Button::left;
    int column = 0;  // cell, from 0
    int row = 0;
    bool shift = false;
    bool meta = false;
    bool control = false;
};

}  // namespace qm
