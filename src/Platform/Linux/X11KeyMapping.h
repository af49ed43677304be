#pragma once

#include <optional>

#include <QString>
#include <QStringView>
#include <Qt>
#include <QtGlobal>

// Stored shortcuts name a key by its position on a US keyboard (A is 0, Return 36)
// and modifiers by the settings' own mask; X grabs need keysyms and X modifier masks.
namespace qm::X11KeyMapping {

// The keysym of the key at that position on a US keyboard; nothing for a code
// with no counterpart on a PC keyboard.
std::optional<quint32> keysym(quint32 keyCode);

// The stored key code of the key that types `keysym` on a US keyboard, with or
// without Shift ("K" and "!" name the keys of "k" and "1"); nothing for a key
// with no stored code, such as a modifier.
std::optional<quint32> keyCode(quint32 keysym);

// The keysym of a Qt key, for key events that carry none (offscreen, synthesised);
// `keypad` picks the keypad's keys for digits and operators. Nothing for a key
// with no keysym here.
std::optional<quint32> keysym(Qt::Key key, bool keypad);

// The keysym's name ("space", "a", "F5"); empty for none.
QString keysymName(quint32 keysym);

// Shift, control, Alt (Mod1) and Super (Mod4); other bits are dropped.
quint32 modifierMask(quint32 modifiers);

// The keysym that types `codePoint`: Latin-1 keysyms are the code points themselves,
// the rest of Unicode is offset into the Unicode keysyms.
quint32 keysymTyping(char32_t codePoint);

// Whether `text` can be typed as keys: false for text that would act as keys (Escape,
// Backspace, a carriage return) rather than be typed, or whose surrogates are unpaired.
bool typableAsKeys(QStringView text);

}  // namespace qm::X11KeyMapping
