#pragma once

#include <QString>
#include <Qt>

#include "Vt/VtEmulator.h"

namespace qm {

// A key press as Qt reports it, read as the emulator's key: the keys with bytes of
// their own by name, any other key as the character it types. Modifier keys on
// their own are no key. On Linux Qt's Meta is the Super key.
namespace TerminalKeyEventPolicy {
VtKeyEvent vtKeyEvent(int key, Qt::KeyboardModifiers modifiers, const QString& text);

// The terminal's own keys: copy (Ctrl+Shift+C), paste (Ctrl+Shift+V, Shift+Insert)
// and a page of scrollback (Shift+Page Up/Down).
bool isCopyKey(int key, Qt::KeyboardModifiers modifiers);
bool isPasteKey(int key, Qt::KeyboardModifiers modifiers);
bool isScrollbackKey(int key, Qt::KeyboardModifiers modifiers);
// Keys the window's commands and open popups see first: Escape closes what is open
// above the terminal, Ctrl+Q quits. Whatever no shortcut takes still reaches the
// terminal as an ordinary key press.
bool isWindowFirstKey(int key, Qt::KeyboardModifiers modifiers);
}  // namespace TerminalKeyEventPolicy

}  // namespace qm
