#pragma once

#include <cstdint>

#include <QString>

namespace qm {

// A key press to send to the program in the terminal, as the keyboard gave it.
struct VtKeyEvent {
    // The keys with bytes of their own; `character` is any key that types text.
    enum class Key : std::uint8_t {
        none,  // no key the terminal takes: a modifier alone, or one it does not know
        character,
        enter,
        tab,
        backtab,
        backspace,
        escape,
        up,
        down,
        right,
        left,
        home,
        end,
        insert,
        delete_,
        pageUp,
        pageDown,
        f1,
        f2,
        f3,
        f4,
        f5,
        f6,
        f7,
        f8,
        f9,
        f10,
        f11,
        f12,
    };

    Key key = Key::none;
    // For `character`: the character on the key cap, upper case for letters
    // ('A', '2', '['); Ctrl maps it to a control character.
    char32_t character = 0;
    // The text the key types, as the platform composed it.
    QString text;
    bool shift = false;
    bool meta = false;  // Alt, as in mouse reports
    bool control = false;
    // The desktop's own modifier (Super); such keys are left to the desktop.
    bool super = false;
    // The key is on the numeric keypad.
    bool keypad = false;

    friend bool operator==(const VtKeyEvent&, const VtKeyEvent&) = default;
};

}  // namespace qm
