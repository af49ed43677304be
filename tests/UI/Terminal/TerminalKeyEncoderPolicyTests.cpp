#include <gtest/gtest.h>

#include "UI/Terminal/TerminalKeyEncoderPolicy.h"

namespace qm {
namespace {

TEST(TerminalKeyEncoderPolicy, EncodesKeysAsXtermSendsThem) {
    constexpr auto none = Qt::NoModifier;
    constexpr auto ctrl = Qt::ControlModifier;
    constexpr auto alt = Qt::AltModifier;
    constexpr auto shift = Qt::ShiftModifier;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool applicationCursor;
        QByteArray expected;
    } cases[] = {
        {Qt::Key_A, none, "a", false, "a"},
        {Qt::Key_A, shift, "A", false, "A"},
        {Qt::Key_Eacute, none, QString::fromUtf8("é"), false, "\xc3\xa9"},
        {Qt::Key_Return, none, "\r", false, "\r"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", false, "\r"},
        {Qt::Key_Tab, none, "\t", false, "\t"},
        {Qt::Key_Backtab, shift, "", false, "\x1b[Z"},
        {Qt::Key_Backspace, none, "\x08", false, "\x7f"},
        {Qt::Key_Backspace, ctrl, "", false, "\x08"},
        {Qt::Key_Escape, none, "\x1b", false, "\x1b"},
        // Cursor keys: CSI normally, SS3 in application cursor mode, CSI 1;m with modifiers.
        {Qt::Key_Up, none, "", false, "\x1b[A"},
        {Qt::Key_Down, none, "", true, "\x1bOB"},
        {Qt::Key_Right, ctrl, "", true, "\x1b[1;5C"},
        {Qt::Key_Left, shift, "", false, "\x1b[1;2D"},
        {Qt::Key_Home, none, "", false, "\x1b[H"},
        {Qt::Key_End, none, "", true, "\x1bOF"},
        {Qt::Key_Up, alt, "", false, "\x1b[1;3A"},
        // Editing and function keys.
        {Qt::Key_Insert, none, "", false, "\x1b[2~"},
        {Qt::Key_Delete, none, "", false, "\x1b[3~"},
        {Qt::Key_PageUp, none, "", false, "\x1b[5~"},
        {Qt::Key_PageDown, ctrl, "", false, "\x1b[6;5~"},
        {Qt::Key_F1, none, "", false, "\x1bOP"},
        {Qt::Key_F4, shift, "", false, "\x1b[1;2S"},
        {Qt::Key_F5, none, "", false, "\x1b[15~"},
        {Qt::Key_F12, none, "", false, "\x1b[24~"},
        // Ctrl+letters and the punctuation xterm maps.
        {Qt::Key_C, ctrl, "\x03", false, "\x03"},
        {Qt::Key_A, ctrl, "\x01", false, "\x01"},
        {Qt::Key_Z, ctrl, "\x1a", false, "\x1a"},
        {Qt::Key_Space, ctrl, " ", false, QByteArray(1, '\0')},
        {Qt::Key_BracketLeft, ctrl, "", false, "\x1b"},
        {Qt::Key_Backslash, ctrl, "", false, "\x1c"},
        {Qt::Key_Underscore, ctrl, "", false, "\x1f"},
        // Alt as an ESC prefix.
        {Qt::Key_B, alt, "b", false,
         "\x1b"
         "b"},
        {Qt::Key_Backspace, alt, "", false, "\x1b\x7f"},
        {Qt::Key_C, ctrl | alt, "", false, "\x1b\x03"},
        {Qt::Key_Return, alt, "\r", false, "\x1b\r"},
        // Keys the terminal leaves to shortcuts.
        {Qt::Key_C, ctrl | shift, "", false, ""},
        {Qt::Key_V, ctrl | shift, "", false, ""},
        {Qt::Key_A, Qt::MetaModifier, "a", false, ""},
        {Qt::Key_Shift, shift, "", false, ""},
        {Qt::Key_Control, ctrl, "", false, ""},
        {Qt::Key_unknown, none, "", false, ""},
    };
    for (const auto& c : cases) {
        const QByteArray bytes =
            TerminalKeyEncoderPolicy::encode({c.key, c.modifiers, c.text}, {c.applicationCursor, false});
        EXPECT_EQ(bytes, c.expected) << "key " << std::hex << c.key << " modifiers " << int(c.modifiers)
                                     << " application " << c.applicationCursor;
    }
}

TEST(TerminalKeyEncoderPolicy, KeypadEnterFollowsApplicationKeypadMode) {
    const TerminalKeyPress enter{Qt::Key_Enter, Qt::KeypadModifier, "\r"};
    EXPECT_EQ(TerminalKeyEncoderPolicy::encode(enter, {false, true}), "\x1bOM");
    EXPECT_EQ(TerminalKeyEncoderPolicy::encode({Qt::Key_Return, Qt::NoModifier, "\r"}, {false, true}), "\r");
}

}  // namespace
}  // namespace qm
