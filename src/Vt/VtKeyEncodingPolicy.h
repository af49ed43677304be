#pragma once

#include <QByteArray>

namespace qm {

struct VtKeyEvent;
struct VtModes;

namespace VtKeyEncodingPolicy {

// The bytes xterm sends for `event` under the keyboard modes: arrows and
// Home/End (ESC O in application cursor mode), function and editing keys with
// xterm's modifier parameter, Ctrl+key as control characters, Alt as an ESC
// prefix, Enter as CR (ESC O M from the keypad in application keypad mode),
// Backspace as DEL. Empty when the terminal does not take the key, so that
// shortcuts may.
QByteArray encode(const VtKeyEvent& event, const VtModes& modes);

}  // namespace VtKeyEncodingPolicy

}  // namespace qm
