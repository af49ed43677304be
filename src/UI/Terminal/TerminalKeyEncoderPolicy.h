#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

namespace qm {

// One key press as the view gets it.
struct TerminalKeyPress {
    int key = 0;  // Qt::Key
    Qt::KeyboardModifiers modifiers;
    // The text the key types, as the platform composed it.
    QString text;
};

// The terminal modes the encoding depends on.
struct TerminalKeyModes {
    bool applicationCursorKeys = false;
    bool applicationKeypad = false;
};

// The bytes xterm sends for a key: arrows and Home/End (ESC O in application
// cursor mode), function and editing keys with xterm's modifier parameter,
// Ctrl+letter as control characters, Alt as an ESC prefix, Enter as CR,
// Backspace as DEL. Empty means the terminal does not take the key, so shortcuts
// (and the application's menu) may.
namespace TerminalKeyEncoderPolicy {
QByteArray encode(const TerminalKeyPress& press, const TerminalKeyModes& modes);
}  // namespace TerminalKeyEncoderPolicy

}  // namespace qm
