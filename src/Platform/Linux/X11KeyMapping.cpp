#include "Platform/Linux/X11KeyMapping.h"

#include <array>

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qm::X11KeyMapping {

namespace {

struct Entry {
    quint32 keyCode;
    quint32 keysym;
};

constexpr auto kKeysyms = std::to_array<Entry>({
    {0x00, XK_a},
    {0x01, XK_s},
    {0x02, XK_d},
    {0x03, XK_f},
    {0x04, XK_h},
    {0x05, XK_g},
    {0x06, XK_z},
    {0x07, XK_x},
    {0x08, XK_c},
    {0x09, XK_v},
    {0x0B, XK_b},
    {0x0C, XK_q},
    {0x0D, XK_w},
    {0x0E, XK_e},
    {0x0F, XK_r},
    {0x10, XK_y},
    {0x11, XK_t},
    {0x12, XK_1},
    {0x13, XK_2},
    {0x14, XK_3},
    {0x15, XK_4},
    {0x16, XK_6},
    {0x17, XK_5},
    {0x18, XK_equal},
    {0x19, XK_9},
    {0x1A, XK_7},
    {0x1B, XK_minus},
    {0x1C, XK_8},
    {0x1D, XK_0},
    {0x1E, XK_bracketright},
    {0x1F, XK_o},
    {0x20, XK_u},
    {0x21, XK_bracketleft},
    {0x22, XK_i},
    {0x23, XK_p},
    {0x24, XK_Return},
    {0x25, XK_l},
    {0x26, XK_j},
    {0x27, XK_apostrophe},
    {0x28, XK_k},
    {0x29, XK_semicolon},
    {0x2A, XK_backslash},
    {0x2B, XK_comma},
    {0x2C, XK_slash},
    {0x2D, XK_n},
    {0x2E, XK_m},
    {0x2F, XK_period},
    {0x30, XK_Tab},
    {0x31, XK_space},
    {0x32, XK_grave},
    {0x33, XK_BackSpace},
    {0x35, XK_Escape},
    // Keypad.
    {0x41, XK_KP_Decimal},
    {0x43, XK_KP_Multiply},
    {0x45, XK_KP_Add},
    {0x4B, XK_KP_Divide},
    {0x4C, XK_KP_Enter},
    {0x4E, XK_KP_Subtract},
    {0x51, XK_KP_Equal},
    {0x52, XK_KP_0},
    {0x53, XK_KP_1},
    {0x54, XK_KP_2},
    {0x55, XK_KP_3},
    {0x56, XK_KP_4},
    {0x57, XK_KP_5},
    {0x58, XK_KP_6},
    {0x59, XK_KP_7},
    {0x5B, XK_KP_8},
    {0x5C, XK_KP_9},
    // Function keys.
    {0x7A, XK_F1},
    {0x78, XK_F2},
    {0x63, XK_F3},
    {0x76, XK_F4},
    {0x60, XK_F5},
    {0x61, XK_F6},
    {0x62, XK_F7},
    {0x64, XK_F8},
    {0x65, XK_F9},
    {0x6D, XK_F10},
    {0x67, XK_F11},
    {0x6F, XK_F12},
    {0x69, XK_F13},
    {0x6B, XK_F14},
    {0x71, XK_F15},
    {0x6A, XK_F16},
    {0x40, XK_F17},
    {0x4F, XK_F18},
    {0x50, XK_F19},
    {0x5A, XK_F20},
    // Navigation; the code numbered Help on other keyboards is Insert on a PC one.
    {0x72, XK_Insert},
    {0x73, XK_Home},
    {0x74, XK_Page_Up},
    {0x75, XK_Delete},
    {0x77, XK_End},
    {0x79, XK_Page_Down},
    {0x7B, XK_Left},
    {0x7C, XK_Right},
    {0x7D, XK_Down},
    {0x7E, XK_Up},
});

// A US keyboard's Shift level: the keysym typed with Shift and the one the same
// key types alone. Letters fold by case and are not listed.
struct Shifted {
    quint32 shifted;
    quint32 base;
};

constexpr auto kShiftedKeysyms = std::to_array<Shifted>({
    {XK_exclam, XK_1},
    {XK_at, XK_2},
    {XK_numbersign, XK_3},
    {XK_dollar, XK_4},
    {XK_percent, XK_5},
    {XK_asciicircum, XK_6},
    {XK_ampersand, XK_7},
    {XK_asterisk, XK_8},
    {XK_parenleft, XK_9},
    {XK_parenright, XK_0},
    {XK_underscore, XK_minus},
    {XK_plus, XK_equal},
    {XK_braceleft, XK_bracketleft},
    {XK_braceright, XK_bracketright},
    {XK_bar, XK_backslash},
    {XK_colon, XK_semicolon},
    {XK_quotedbl, XK_apostrophe},
    {XK_less, XK_comma},
    {XK_greater, XK_period},
    {XK_question, XK_slash},
    {XK_asciitilde, XK_grave},
    {XK_ISO_Left_Tab, XK_Tab},
});

struct QtKeyEntry {
    Qt::Key key;
    quint32 keysym;
};

// Keys outside Latin-1, whose Qt codes are not their keysyms.
constexpr auto kQtKeys = std::to_array<QtKeyEntry>({
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backtab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Page_Up},
    {Qt::Key_PageDown, XK_Page_Down},
});

// Keypad keys as Qt names them: the digit or operator with the keypad modifier.
constexpr auto kKeypadKeys = std::to_array<QtKeyEntry>({
    {Qt::Key_Period, XK_KP_Decimal},
    {Qt::Key_Asterisk, XK_KP_Multiply},
    {Qt::Key_Plus, XK_KP_Add},
    {Qt::Key_Slash, XK_KP_Divide},
    {Qt::Key_Minus, XK_KP_Subtract},
    {Qt::Key_Equal, XK_KP_Equal},
    {Qt::Key_Enter, XK_KP_Enter},
});

constexpr quint32 kSuper = 0x100;
constexpr quint32 kShift = 0x200;
constexpr quint32 kAlt = 0x800;
constexpr quint32 kControl = 0x1000;

}  // namespace

std::optional<quint32> keysym(quint32 keyCode) {
    for (const Entry& entry : kKeysyms)
        if (entry.keyCode == keyCode) return entry.keysym;
    return std::nullopt;
}

std::optional<quint32> keyCode(quint32 keysym) {
    quint32 base = keysym;
    if (base >= XK_A && base <= XK_Z) base += XK_a - XK_A;
    for (const Shifted& entry : kShiftedKeysyms) {
        if (entry.shifted == base) {
            base = entry.base;
            break;
        }
    }
    for (const Entry& entry : kKeysyms)
        if (entry.keysym == base) return entry.keyCode;
    return std::nullopt;
}

std::optional<quint32> keysym(Qt::Key key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return XK_KP_0 + quint32(key - Qt::Key_0);
        for (const QtKeyEntry& entry : kKeypadKeys)
            if (entry.key == key) return entry.keysym;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return XK_F1 + quint32(key - Qt::Key_F1);
    for (const QtKeyEntry& entry : kQtKeys)
        if (entry.key == key) return entry.keysym;
    // Qt names printable ASCII keys by their upper-case character, as X does.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return quint32(key);
    return std::nullopt;
}

QString keysymName(quint32 keysym) {
    const char* name = XKeysymToString(KeySym(keysym));
    return name ? QString::fromLatin1(name) : QString();
}

quint32 modifierMask(quint32 modifiers) {
    quint32 mask = 0;
    if (modifiers & kShift) mask |= ShiftMask;
    if (modifiers & kControl) mask |= ControlMask;
    if (modifiers & kAlt) mask |= Mod1Mask;
    if (modifiers & kSuper) mask |= Mod4Mask;
    return mask;
}

quint32 keysymTyping(char32_t codePoint) {
    if (codePoint == U'\n') return 0xff0d;  // Return
    if (codePoint == U'\t') return 0xff09;  // Tab
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)) return codePoint;
    return 0x01000000 + codePoint;
}

bool typableAsKeys(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
            ++i;
            continue;
        }
        if (unit.isLowSurrogate()) return false;
        const char16_t value = unit.unicode();
        if ((value < 0x20 && value != u'\n' && value != u'\t') || value == 0x7F) return false;
    }
    return true;
}

}  // namespace qm::X11KeyMapping
