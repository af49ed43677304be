#include <gtest/gtest.h>

#include "UI/Terminal/TerminalKeyEventPolicy.h"

namespace qm {
namespace {

using Key = VtKeyEvent::Key;

TEST(TerminalKeyEventPolicy, NamesTheKeysWithBytesOfTheirOwn) {
    const struct {
        int qtKey;
        Key key;
    } cases[] = {
        // clang-format off
        {Qt::Key_Return, Key::enter},        {Qt::Key_Enter, Key::enter},         {Qt::Key_Tab, Key::tab},
        {Qt::Key_Backtab, Key::backtab},     {Qt::Key_Backspace, Key::backspace}, {Qt::Key_Escape, Key::escape},
        {Qt::Key_Up, Key::up},               {Qt::Key_Down, Key::down},           {Qt::Key_Right, Key::right},
        {Qt::Key_Left, Key::left},           {Qt::Key_Home, Key::home},           {Qt::Key_End, Key::end},
        {Qt::Key_Insert, Key::insert},       {Qt::Key_Delete, Key::delete_},      {Qt::Key_PageUp, Key::pageUp},
        {Qt::Key_PageDown, Key::pageDown},   {Qt::Key_F1, Key::f1},               {Qt::Key_F2, Key::f2},
        {Qt::Key_F3, Key::f3},               {Qt::Key_F4, Key::f4},               {Qt::Key_F5, Key::f5},
        {Qt::Key_F6, Key::f6},               {Qt::Key_F7, Key::f7},               {Qt::Key_F8, Key::f8},
        {Qt::Key_F9, Key::f9},               {Qt::Key_F10, Key::f10},             {Qt::Key_F11, Key::f11},
        {Qt::Key_F12, Key::f12},
        // Modifiers alone, and no key at all.
        {Qt::Key_Shift, Key::none},    {Qt::Key_Control, Key::none},  {Qt::Key_Alt, Key::none},
        {Qt::Key_AltGr, Key::none},    {Qt::Key_Meta, Key::none},     {Qt::Key_Super_L, Key::none},
        {Qt::Key_CapsLock, Key::none}, {0, Key::none},
        // clang-format on
    };
    for (const auto& c : cases) {
        const VtKeyEvent event = TerminalKeyEventPolicy::vtKeyEvent(c.qtKey, Qt::NoModifier, {});
        EXPECT_EQ(event.key, c.key) << std::hex << c.qtKey;
        EXPECT_EQ(event.character, 0u) << std::hex << c.qtKey;
    }
}

TEST(TerminalKeyEventPolicy, OtherKeysTypeTheirCharacterWithTheModifiersHeld) {
    const VtKeyEvent letter = TerminalKeyEventPolicy::vtKeyEvent(Qt::Key_A, Qt::ShiftModifier, "A");
    EXPECT_EQ(letter, (VtKeyEvent{Key::character, 'A', "A", true, false, false, false, false}));
    const VtKeyEvent accented =
        TerminalKeyEventPolicy::vtKeyEvent(Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"));
    EXPECT_EQ(accented, (VtKeyEvent{Key::character, U'É', QString::fromUtf8("é")}));
    const VtKeyEvent bracket = TerminalKeyEventPolicy::vtKeyEvent(Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b");
    EXPECT_EQ(bracket, (VtKeyEvent{Key::character, '[', "\x1b", false, false, true}));
    // A key Qt has no code for still types what the platform composed.
    const VtKeyEvent unknown = TerminalKeyEventPolicy::vtKeyEvent(Qt::Key_unknown, Qt::NoModifier, "x");
    EXPECT_EQ(unknown, (VtKeyEvent{Key::character, 0, "x"}));

    const VtKeyEvent held = TerminalKeyEventPolicy::vtKeyEvent(
        Qt::Key_Enter, Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::KeypadModifier, "\r");
    EXPECT_EQ(held, (VtKeyEvent{Key::enter, 0, "\r", false, true, true, true, true}));
}

}  // namespace
}  // namespace qm
