#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include "Platform/Linux/X11KeyMapping.h"

namespace qm::x11keymappingtests {
namespace {

TEST(X11KeyMapping, MacKeyCodesNameTheKeyAtTheSamePlace) {
    const struct {
        quint32 macKeyCode;
        std::optional<quint32> keysym;
    } cases[] = {
        {0x31, XK_space},     {0x00, XK_a},         {0x16, XK_6},           {0x17, XK_5},   {0x24, XK_Return},
        {0x33, XK_BackSpace}, {0x75, XK_Delete},    {0x7A, XK_F1},          {0x6F, XK_F12}, {0x52, XK_KP_0},
        {0x7E, XK_Up},        {0x34, std::nullopt}, {0xFFFF, std::nullopt},
    };
    for (const auto& item : cases) EXPECT_EQ(X11KeyMapping::keysym(item.macKeyCode), item.keysym) << item.macKeyCode;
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
