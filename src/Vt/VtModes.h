#pragma once

#include <cstdint>

namespace qm {

// Which mouse events the program in the terminal asked to receive.
enum class VtMouseTracking : std::uint8_t {
    off,
    x10,          // presses only (mode 9)
    normal,       // presses and releases (1000)
    buttonEvent,  // also motion while a button is held (1002)
    anyEvent,     // also motion with no button held (1003)
};

// How mouse reports are written.
enum class VtMouseEncoding : std::uint8_t {
    x10,    // ESC [ M and three bytes
    utf8,   // ESC [ M with coordinates as UTF-8 characters (1005)
    sgr,    // ESC [ < b ; x ; y M or m (1006)
    urxvt,  // ESC [ b ; x ; y M (1015)
};

// Terminal modes that programs switch and that the screen or its readers act on.
struct VtModes {
    bool applicationCursorKeys = false;  // DECCKM: cursor keys send ESC O rather than ESC [
    bool applicationKeypad = false;      // DECKPAM
    bool autoWrap = true;                // DECAWM
    bool origin = false;                 // DECOM: rows count from the scroll region's top
    bool insert = false;                 // IRM
    bool newLine = false;                // LNM: line feed also returns the carriage
    bool cursorVisible = true;           // DECTCEM
    bool reverseVideo = false;           // DECSCNM
    bool bracketedPaste = false;         // 2004
    VtMouseTracking mouseTracking = VtMouseTracking::off;
    VtMouseEncoding mouseEncoding = VtMouseEncoding::x10;

    friend bool operator==(const VtModes&, const VtModes&) = default;
};

}  // namespace qm
