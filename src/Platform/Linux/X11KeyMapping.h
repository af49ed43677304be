#pragma once

#include <optional>

#include <QtGlobal>

// Stored shortcuts use Mac virtual key codes and Mac modifier masks; X grabs
// need keysyms and X modifier masks.
namespace qm::X11KeyMapping {

// The keysym of the key at that position on a US keyboard; nothing for a code
// with no counterpart on a PC keyboard.
std::optional<quint32> keysym(quint32 macKeyCode);

// Shift, control, option (Alt, Mod1) and command (Super, Mod4); other bits are
// dropped.
quint32 modifierMask(quint32 macModifiers);

}  // namespace qm::X11KeyMapping
