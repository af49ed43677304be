#include "Vt/VtKeyEncodingPolicy.h"

#include <optional>

#include "Vt/VtKeyEvent.h"
#include "Vt/VtModes.h"

namespace qm::VtKeyEncodingPolicy {

namespace {

using Key = VtKeyEvent::Key;

constexpr char kEscape = '\x1b';

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Control 4; 1 means none.
int keyModifierParameter(const VtKeyEvent& event) {
    return 1 + (event.shift ? 1 : 0) + (event.meta ? 2 : 0) + (event.control ? 4 : 0);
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

std::optional<char> cursorFinal(Key key) {
    switch (key) {
    case Key::up: return 'A';
    case Key::down: return 'B';
    case Key::right: return 'C';
    case Key::left: return 'D';
    case Key::home: return 'H';
    case Key::end: return 'F';
    default: return std::nullopt;
    }
}

std::optional<int> tildeNumber(Key key) {
    switch (key) {
    case Key::insert: return 2;
    case Key::delete_: return 3;
    case Key::pageUp: return 5;
    case Key::pageDown: return 6;
    case Key::f5: return 15;
    case Key::f6: return 17;
    case Key::f7: return 18;
    case Key::f8: return 19;
    case Key::f9: return 20;
    case Key::f10: return 21;
    case Key::f11: return 23;
    case Key::f12: return 24;
    default: return std::nullopt;
    }
}

// F1 to F4 end in P to S.
std::optional<char> functionFinal(Key key) {
    switch (key) {
    case Key::f1: return 'P';
    case Key::f2: return 'Q';
    case Key::f3: return 'R';
    case Key::f4: return 'S';
    default: return std::nullopt;
    }
}

bool isLetter(char32_t character) { return character >= 'A' && character <= 'Z'; }

// The control character Ctrl gives with a key, as xterm maps it.
std::optional<char> controlCharacter(char32_t character) {
    if (isLetter(character)) return char(character - 'A' + 1);
    switch (character) {
    case ' ':
    case '@':
    case '2': return '\0';
    case '[':
    case '3': return kEscape;
    case '\\':
    case '4': return '\x1c';
    case ']':
    case '5': return '\x1d';
    case '^':
    case '6': return '\x1e';
    case '_':
    case '-':
    case '/':
    case '7': return '\x1f';
    case '?':
    case '8': return '\x7f';
    default: return std::nullopt;
    }
}

// The key's bytes before an Alt prefix is added.
QByteArray baseKeyBytes(const VtKeyEvent& event, const VtModes& modes) {
    const int parameter = keyModifierParameter(event);
    if (const auto final = cursorFinal(event.key))
        return cursorStyleKey(*final, parameter, modes.applicationCursorKeys);
    if (const auto number = tildeNumber(event.key)) return tildeKey(*number, parameter);
    if (const auto final = functionFinal(event.key)) {
        if (parameter > 1) return QByteArray("\x1b[1;") + QByteArray::number(parameter) + *final;
        return QByteArray("\x1bO") + *final;
    }
    switch (event.key) {
    case Key::enter:
        if (event.keypad && modes.applicationKeypad) return QByteArrayLiteral("\x1bOM");
        return QByteArrayLiteral("\r");
    case Key::tab: return event.shift ? QByteArrayLiteral("\x1b[Z") : QByteArrayLiteral("\t");
    case Key::backtab: return QByteArrayLiteral("\x1b[Z");
    case Key::backspace: return event.control ? QByteArrayLiteral("\x08") : QByteArrayLiteral("\x7f");
    case Key::escape: return QByteArray(1, kEscape);
    default: break;
    }
    if (event.control) {
        // Ctrl+Shift+letter stays free for the terminal's own copy and paste.
        if (event.shift && isLetter(event.character)) return {};
        if (const auto character = controlCharacter(event.character)) return QByteArray(1, *character);
        return {};
    }
    if (event.text.isEmpty()) return {};
    for (const QChar c : event.text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
    }
    return event.text.toUtf8();
}

}  // namespace

QByteArray encode(const VtKeyEvent& event, const VtModes& modes) {
    if (event.key == Key::none) return {};
    // The Super key belongs to the desktop and the application's shortcuts.
    if (event.super) return {};
    QByteArray bytes = baseKeyBytes(event, modes);
    // Keys with a modifier parameter carry Alt in it already; a lone ESC still gets its prefix.
    if (event.meta && !bytes.isEmpty() && (!bytes.startsWith(kEscape) || bytes.size() == 1)) bytes.prepend(kEscape);
    return bytes;
}

}  // namespace qm::VtKeyEncodingPolicy
