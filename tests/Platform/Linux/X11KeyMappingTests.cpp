#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include "Platform/Linux/X11KeyMapping.h"

namespace qm::x11keymappingtests {
namespace {

TEST(X11KeyMapping, StoredKeyCodesNameTheKeyAtTheSamePlace) {
    const struct {
        quint32 keyCode;
        std::optional<quint32> keysym;
    } cases[] = {
        {0x31, XK_space},     {0x00, XK_a},         {0x16, XK_6},           {0x17, XK_5},   {0x24, XK_Return},
        {0x33, XK_BackSpace}, {0x75, XK_Delete},    {0x7A, XK_F1},          {0x6F, XK_F12}, {0x52, XK_KP_0},
        {0x7E, XK_Up},        {0x34, std::nullopt}, {0xFFFF, std::nullopt},
    };
    for (const auto& item : cases) EXPECT_EQ(X11KeyMapping::keysym(item.keyCode), item.keysym) << item.keyCode;
}

TEST(X11KeyMapping, EveryStoredKeyIsFoundAgainByItsKeysym) {
    for (quint32 code = 0; code < 0x80; ++code) {
        const std::optional<quint32> sym = X11KeyMapping::keysym(code);
        if (!sym) continue;
        EXPECT_EQ(X11KeyMapping::keyCode(*sym), code) << code;
    }
}

TEST(X11KeyMapping, ShiftedSymbolsNameTheKeyThatTypesThem) {
    const struct {
        quint32 keysym;
        std::optional<quint32> keyCode;
    } cases[] = {
        {XK_K, 0x28},          {XK_exclam, 0x12},       {XK_parenright, 0x1D},      {XK_question, 0x2C},
        {XK_asciitilde, 0x32}, {XK_ISO_Left_Tab, 0x30}, {XK_Shift_L, std::nullopt}, {XK_Print, std::nullopt},
    };
    for (const auto& item : cases) EXPECT_EQ(X11KeyMapping::keyCode(item.keysym), item.keyCode) << item.keysym;
}

TEST(X11KeyMapping, QtKeysGiveTheirKeysyms) {
    const struct {
        Qt::Key key;
        bool keypad;
        std::optional<quint32> keysym;
    } cases[] = {
        {Qt::Key_K, false, XK_K},
        {Qt::Key_Space, false, XK_space},
        {Qt::Key_Comma, false, XK_comma},
        {Qt::Key_F12, false, XK_F12},
        {Qt::Key_Escape, false, XK_Escape},
        {Qt::Key_PageDown, false, XK_Page_Down},
        {Qt::Key_7, true, XK_KP_7},
        {Qt::Key_Plus, true, XK_KP_Add},
        {Qt::Key_Enter, false, XK_KP_Enter},
        {Qt::Key_Shift, false, std::nullopt},
        {Qt::Key_Print, false, std::nullopt},
    };
    for (const auto& item : cases) EXPECT_EQ(X11KeyMapping::keysym(item.key, item.keypad), item.keysym) << item.key;
}

TEST(X11KeyMapping, ModifiersMapToShiftControlAltAndSuper) {
    EXPECT_EQ(X11KeyMapping::modifierMask(0x800), quint32(Mod1Mask));
    EXPECT_EQ(X11KeyMapping::modifierMask(0x800 | 0x200), quint32(Mod1Mask | ShiftMask));
    EXPECT_EQ(X11KeyMapping::modifierMask(0x100 | 0x1000), quint32(Mod4Mask | ControlMask));
    // Caps Lock (0x400) and other bits do not select a different grab.
    EXPECT_EQ(X11KeyMapping::modifierMask(0x400 | 0x10000), 0u);
}

}  // namespace
}  // namespace qm::x11keymappingtests
