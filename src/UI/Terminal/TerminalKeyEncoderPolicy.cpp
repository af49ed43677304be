#include "UI/Terminal/TerminalKeyEncoderPolicy.h"

#include <optional>

namespace qm::TerminalKeyEncoderPolicy {
namespace {

constexpr char kKeyEscape = '\x1b';

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Control 4; 1 means none.
int modifierParameter(Qt::KeyboardModifiers modifiers) {
    int parameter = 1;
    if (modifiers & Qt::ShiftModifier) parameter += 1;
    if (modifiers & Qt::AltModifier) parameter += 2;
    if (modifiers & Qt::ControlModifier) parameter += 4;
    return parameter;
}

// Cursor keys and the keys that share their form: ESC [ final, ESC O final in
// application mode, ESC [ 1 ; m final with modifiers.
QByteArray cursorStyleKey(char final, int parameter, bool application) {
    if (parameter > 1) return QByteArray("\x1b[1;") + QByteArray::number(parameter) + final;
    return QByteArray(application ? "\x1bO" : "\x1b[") + final;
}

// Editing and function keys of the form ESC [ n ~ (ESC [ n ; m ~ with modifiers).
QByteArray tildeKey(int number, int parameter) {
    QByteArray bytes = "\x1b[" + QByteArray::number(number);
    if (parameter > 1) bytes += ';' + QByteArray::number(parameter);
    return bytes + '~';
}

std::optional<char> cursorFinal(int key) {
    switch (key) {
    case Qt::Key_Up: return 'A';
    case Qt::Key_Down: return 'B';
    case Qt::Key_Right: return 'C';
    case Qt::Key_Left: return 'D';
    case Qt::Key_Home: return 'H';
    case Qt::Key_End: return 'F';
    default: return std::nullopt;
    }
}

std::optional<int> tildeNumber(int key) {
    switch (key) {
    case Qt::Key_Insert: return 2;
    case Qt::Key_Delete: return 3;
    case Qt::Key_PageUp: return 5;
    case Qt::Key_PageDown: return 6;
    case Qt::Key_F5: return 15;
    case Qt::Key_F6: return 17;
    case Qt::Key_F7: return 18;
    case Qt::Key_F8: return 19;
    case Qt::Key_F9: return 20;
    case Qt::Key_F10: return 21;
    case Qt::Key_F11: return 23;
    case Qt::Key_F12: return 24;
    default: return std::nullopt;
    }
}

// The control character Ctrl gives with a key, as xterm maps it.
std::optional<char> controlCharacter(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return char(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_At:
    case Qt::Key_2: return '\0';
    case Qt::Key_BracketLeft:
    case Qt::Key_3: return kKeyEscape;
    case Qt::Key_Backslash:
    case Qt::Key_4: return '\x1c';
    case Qt::Key_BracketRight:
    case Qt::Key_5: return '\x1d';
    case Qt::Key_AsciiCircum:
    case Qt::Key_6: return '\x1e';
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_Slash:
    case Qt::Key_7: return '\x1f';
    case Qt::Key_Question:
    case Qt::Key_8: return '\x7f';
    default: return std::nullopt;
    }
}

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return true;
    default: return false;
    }
}

// The key's bytes before an Alt prefix is added.
QByteArray baseBytes(const TerminalKeyPress& press, const TerminalKeyModes& modes) {
    const Qt::KeyboardModifiers modifiers = press.modifiers;
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool keypad = modifiers & Qt::KeypadModifier;
    const int parameter = modifierParameter(modifiers);

    if (const auto final = cursorFinal(press.key)) {
        return cursorStyleKey(*final, parameter, modes.applicationCursorKeys);
    }
    if (const auto number = tildeNumber(press.key)) return tildeKey(*number, parameter);
    if (press.key >= Qt::Key_F1 && press.key <= Qt::Key_F4) {
        const char final = char('P' + (press.key - Qt::Key_F1));
        if (parameter > 1) return QByteArray("\x1b[1;") + QByteArray::number(parameter) + final;
        return QByteArray("\x1bO") + final;
    }
    switch (press.key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (keypad && modes.applicationKeypad) return QByteArrayLiteral("\x1bOM");
        return QByteArrayLiteral("\r");
    case Qt::Key_Tab: return shift ? QByteArrayLiteral("\x1b[Z") : QByteArrayLiteral("\t");
    case Qt::Key_Backtab: return QByteArrayLiteral("\x1b[Z");
    case Qt::Key_Backspace: return control ? QByteArrayLiteral("\x08") : QByteArrayLiteral("\x7f");
    case Qt::Key_Escape: return QByteArray(1, kKeyEscape);
    default: break;
    }
    if (control) {
        // Ctrl+Shift+letter stays free for the terminal's own copy and paste.
        if (shift && press.key >= Qt::Key_A && press.key <= Qt::Key_Z) return {};
        if (const auto character = controlCharacter(press.key)) return QByteArray(1, *character);
        return {};
    }
    if (press.text.isEmpty()) return {};
    for (const QChar c : press.text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
    }
    return press.text.toUtf8();
}

}  // namespace

QByteArray encode(const TerminalKeyPress& press, const TerminalKeyModes& modes) {
    if (isModifierKey(press.key) || press.key == 0) return {};
    // The Super key belongs to the desktop and the application's shortcuts.
    if (press.modifiers & Qt::MetaModifier) return {};
    const bool alt = press.modifiers & Qt::AltModifier;
    QByteArray bytes = baseBytes(press, modes);
    if (bytes.isEmpty()) return bytes;
    // Keys with a modifier parameter carry Alt in it already.
    if (alt && !bytes.startsWith(kKeyEscape))
        bytes.prepend(kKeyEscape);
    else if (alt && bytes.size() == 1)
        bytes.prepend(kKeyEscape);
    return bytes;
}

}  // namespace qm::TerminalKeyEncoderPolicy
