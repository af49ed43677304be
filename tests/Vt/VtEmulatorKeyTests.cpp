#include <gtest/gtest.h>

#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm {
namespace {

using test::feed;
using Key = VtKeyEvent::Key;

struct Modifiers {
    bool shift = false;
    bool meta = false;
    bool control = false;
    bool super = false;
    bool keypad = false;
};

VtKeyEvent press(Key key, Modifiers modifiers = {}, const QString& text = {}) {
    return {key, 0, text, modifiers.shift, modifiers.meta, modifiers.control, modifiers.super, modifiers.keypad};
}

// A key that types: `character` is what its cap reads, `text` what it types.
VtKeyEvent typed(char32_t character, const QString& text, Modifiers modifiers = {}) {
    VtKeyEvent event = press(Key::character, modifiers, text);
    event.character = character;
    return event;
}

TEST(VtEmulatorKeys, EncodesKeysAsXtermSends) {
    constexpr Modifiers none;
    constexpr Modifiers ctrl{.control = true};
    constexpr Modifiers alt{.meta = true};
    constexpr Modifiers shift{.shift = true};
    constexpr Modifiers ctrlAlt{.meta = true, .control = true};
    constexpr Modifiers ctrlShift{.shift = true, .control = true};
    const struct {
        VtKeyEvent event;
        bool applicationCursor;
        QByteArray expected;
    } cases[] = {
        {typed('A', "a"), false, "a"},
        {typed('A', "A", shift), false, "A"},
        {typed(U'É', QString::fromUtf8("é")), false, "\xc3\xa9"},
        {press(Key::enter, none, "\r"), false, "\r"},
        {press(Key::enter, {.keypad = true}, "\r"), false, "\r"},
        {press(Key::tab, none, "\t"), false, "\t"},
        {press(Key::backtab, shift), false, "\x1b[Z"},
        {press(Key::backspace, none, "\x08"), false, "\x7f"},
        {press(Key::backspace, ctrl), false, "\x08"},
        {press(Key::escape, none, "\x1b"), false, "\x1b"},
        // Cursor keys: CSI normally, SS3 in application cursor mode, CSI 1;m with modifiers.
        {press(Key::up), false, "\x1b[A"},
        {press(Key::down), true, "\x1bOB"},
        {press(Key::right, ctrl), true, "\x1b[1;5C"},
        {press(Key::left, shift), false, "\x1b[1;2D"},
        {press(Key::home), false, "\x1b[H"},
        {press(Key::end), true, "\x1bOF"},
        {press(Key::up, alt), false, "\x1b[1;3A"},
        // Editing and function keys.
        {press(Key::insert), false, "\x1b[2~"},
        {press(Key::delete_), false, "\x1b[3~"},
        {press(Key::pageUp), false, "\x1b[5~"},
        {press(Key::pageDown, ctrl), false, "\x1b[6;5~"},
        {press(Key::f1), false, "\x1bOP"},
        {press(Key::f4, shift), false, "\x1b[1;2S"},
        {press(Key::f5), false, "\x1b[15~"},
        {press(Key::f12), false, "\x1b[24~"},
        // Ctrl+letters and the punctuation xterm maps.
        {typed('C', "\x03", ctrl), false, "\x03"},
        {typed('A', "\x01", ctrl), false, "\x01"},
        {typed('Z', "\x1a", ctrl), false, "\x1a"},
        {typed(' ', " ", ctrl), false, QByteArray(1, '\0')},
        {typed('[', "", ctrl), false, "\x1b"},
        {typed('\\', "", ctrl), false, "\x1c"},
        {typed('_', "", ctrl), false, "\x1f"},
        // Alt as an ESC prefix.
        {typed('B', "b", alt), false,
         "\x1b"
         "b"},
        {press(Key::backspace, alt), false, "\x1b\x7f"},
        {typed('C', "", ctrlAlt), false, "\x1b\x03"},
        {press(Key::enter, alt, "\r"), false, "\x1b\r"},
        // Keys the terminal leaves to shortcuts.
        {typed('C', "", ctrlShift), false, ""},
        {typed('V', "", ctrlShift), false, ""},
        {typed('A', "a", {.super = true}), false, ""},
        {press(Key::none, shift), false, ""},
        {press(Key::none, ctrl), false, ""},
        {typed(0, ""), false, ""},
    };
    for (const auto& c : cases) {
        VtEmulator emulator;
        if (c.applicationCursor) feed(emulator, "\x1b[?1h");
        ASSERT_EQ(emulator.screen().modes().applicationCursorKeys, c.applicationCursor);
        EXPECT_EQ(emulator.encodeKey(c.event), c.expected)
            << "key " << int(c.event.key) << " character " << std::hex << std::uint32_t(c.event.character)
            << " application " << c.applicationCursor;
    }
}

TEST(VtEmulatorKeys, KeypadEnterFollowsApplicationKeypadMode) {
    VtEmulator emulator;
    feed(emulator, "\x1b=");
    const VtKeyEvent enter = press(Key::enter, {.keypad = true}, "\r");
    EXPECT_EQ(emulator.encodeKey(enter), "\x1bOM");
    EXPECT_EQ(emulator.encodeKey(press(Key::enter, {}, "\r")), "\r");
    // The program leaving the mode is heard at once.
    feed(emulator, "\x1b>");
    EXPECT_EQ(emulator.encodeKey(enter), "\r");
}

}  // namespace
}  // namespace qm
