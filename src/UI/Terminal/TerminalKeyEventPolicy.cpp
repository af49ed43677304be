#include "UI/Terminal/TerminalKeyEventPolicy.h"

namespace qm::TerminalKeyEventPolicy {
namespace {

using Key = VtKeyEvent::Key;

// Qt's codes for keys that type characters are the characters themselves (upper
// case for letters); its other keys start here.
constexpr int kFirstSpecialKey = Qt::Key_Escape;

Key namedKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return Key::enter;
    case Qt::Key_Tab: return Key::tab;
    case Qt::Key_Backtab: return Key::backtab;
    case Qt::Key_Backspace: return Key::backspace;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_Up: return Key::up;
    case Qt::Key_Down: return Key::down;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Home: return Key::home;
    case Qt::Key_End: return Key::end;
    case Qt::Key_Insert: return Key::insert;
    case Qt::Key_Delete: return Key::delete_;
    case Qt::Key_PageUp: return Key::pageUp;
    case Qt::Key_PageDown: return Key::pageDown;
    case Qt::Key_F1: return Key::f1;
    case Qt::Key_F2: return Key::f2;
    case Qt::Key_F3: return Key::f3;
    case Qt::Key_F4: return Key::f4;
    case Qt::Key_F5: return Key::f5;
    case Qt::Key_F6: return Key::f6;
    case Qt::Key_F7: return Key::f7;
    case Qt::Key_F8: return Key::f8;
    case Qt::Key_F9: return Key::f9;
    case Qt::Key_F10: return Key::f10;
    case Qt::Key_F11: return Key::f11;
    case Qt::Key_F12: return Key::f12;
    case 0:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return Key::none;
    default: return Key::character;
    }
}

}  // namespace

VtKeyEvent vtKeyEvent(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    VtKeyEvent event;
    event.key = namedKey(key);
    if (event.key == Key::character && key > 0 && key < kFirstSpecialKey) event.character = char32_t(key);
    if (event.key != Key::none) event.text = text;
    event.shift = modifiers & Qt::ShiftModifier;
    event.meta = modifiers & Qt::AltModifier;
    event.control = modifiers & Qt::ControlModifier;
    event.super = modifiers & Qt::MetaModifier;
    event.keypad = modifiers & Qt::KeypadModifier;
    return event;
}

bool isCopyKey(int key, Qt::KeyboardModifiers modifiers) {
    return key == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
}

bool isPasteKey(int key, Qt::KeyboardModifiers modifiers) {
    modifiers &= ~Qt::KeypadModifier;
    return (key == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) ||
           (key == Qt::Key_Insert && modifiers == Qt::ShiftModifier);
}

bool isScrollbackKey(int key, Qt::KeyboardModifiers modifiers) {
    return (key == Qt::Key_PageUp || key == Qt::Key_PageDown) && modifiers == Qt::ShiftModifier;
}

bool isWindowFirstKey(int key, Qt::KeyboardModifiers modifiers) {
    modifiers &= ~Qt::KeypadModifier;
    return (key == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
           (key == Qt::Key_Q && modifiers == Qt::ControlModifier);
}

}  // namespace qm::TerminalKeyEventPolicy
