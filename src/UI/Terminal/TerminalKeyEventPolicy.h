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
}  // namespace TerminalKeyEventPolicy

}  // namespace qm
