#include <gtest/gtest.h>

#include "Platform/Linux/AtSpiElementPolicy.h"

namespace qm::atspielementpolicytests {
namespace {

using namespace AtSpiElementPolicy;

TEST(AtSpiElementPolicy, RolesReadAsTheSystemsRoleStrings) {
    struct Case {
        RoleContext context;
        const char* role;
    };
    const Case cases[] = {
        {{.role = Role::pushButton}, "AXButton"},
        {{.role = Role::text}, "AXTextField"},
        {{.role = Role::text, .multiLine = true}, "AXTextArea"},
        {{.role = Role::passwordText}, "AXTextField"},
        {{.role = Role::comboBox}, "AXPopUpButton"},
        {{.role = Role::comboBox, .hasEditableText = true}, "AXComboBox"},
        {{.role = Role::menuItem}, "AXMenuItem"},
        {{.role = Role::menuItem, .underMenuBar = true}, "AXMenuBarItem"},
        {{.role = Role::menu, .underMenuBar = true}, "AXMenuBarItem"},
        {{.role = Role::menuBar}, "AXMenuBar"},
        {{.role = Role::pageTabList}, "AXTabGroup"},
        {{.role = Role::spinButton}, "AXIncrementor"},
        {{.role = Role::frame}, "AXWindow"},
        {{.role = Role::dialog}, "AXWindow"},
        {{.role = Role::panel}, "AXGroup"},
        {{.role = Role::label}, "AXStaticText"},
        {{.role = 48 /* scroll bar */}, "AXUnknown"},
        {{.role = 1000}, "AXUnknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(macRole(c.context), QString::fromLatin1(c.role)) << c.context.role;
}

TEST(AtSpiElementPolicy, TitlesSkipGtkDoubledLabelsAndClassNames) {
    struct Case {
        const char* name;
        std::optional<QString> label;
        const char* title;
    };
    const Case cases[] = {
        {"1 1", QStringLiteral("1"), "1"},
        {"+ +", QStringLiteral("+"), "+"},
        {"GtkButton", QStringLiteral("π"), "π"},
        {"GtkImage", std::nullopt, ""},
        {"GtkButton", QStringLiteral("GtkLabel"), ""},
        {"Apply", std::nullopt, "Apply"},
        {"Gtk is fine", std::nullopt, "Gtk is fine"},
        {"Undo", std::nullopt, "Undo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(title(QString::fromUtf8(c.name), c.label), QString::fromUtf8(c.title)) << c.name;
}

TEST(AtSpiElementPolicy, StatesDecideEnabledAndHidden) {
    const auto states = [](std::initializer_list<int> bits) {
        QList<uint> words{0, 0};
        for (int bit : bits) words[bit / 32] |= 1U << (bit % 32);
        return States(words);
    };
    EXPECT_TRUE(isEnabled(states({State::sensitive})));
    EXPECT_TRUE(isEnabled(states({State::enabled})));
    EXPECT_FALSE(isEnabled(states({State::visible, State::showing})));

    EXPECT_FALSE(isHidden(states({State::visible, State::showing}), true));
    EXPECT_TRUE(isHidden(states({State::visible}), true));
    EXPECT_FALSE(isHidden(states({State::visible}), false));
    EXPECT_TRUE(isHidden(states({State::showing}), false));

    EXPECT_FALSE(reportsShowing(QStringLiteral("GTK"), QStringLiteral("4.8.3")));
    EXPECT_TRUE(reportsShowing(QStringLiteral("GTK"), QStringLiteral("3.24.38")));
    EXPECT_TRUE(reportsShowing(QStringLiteral("Qt"), QStringLiteral("6.4.2")));
    EXPECT_TRUE(isSecure(Role::passwordText));
    EXPECT_FALSE(isSecure(Role::text));
}

TEST(AtSpiElementPolicy, PressRunsTheFirstPressLikeAction) {
    EXPECT_EQ(pressActionIndex({QStringLiteral("SetFocus"), QStringLiteral("Press")}), 1);
    EXPECT_EQ(pressActionIndex({QStringLiteral("Click")}), 0);
    EXPECT_EQ(pressActionIndex({QStringLiteral("showMenu"), QStringLiteral("activate")}), 1);
    EXPECT_EQ(pressActionIndex({QStringLiteral("Toggle")}), 0);
    EXPECT_EQ(pressActionIndex({QStringLiteral("ShowMenu"), QStringLiteral("SetFocus")}), std::nullopt);
    EXPECT_EQ(pressActionIndex({}), std::nullopt);
}

TEST(AtSpiElementPolicy, CaretOffsetsCountCharactersExceptInQt) {
    const QString text = QStringLiteral("a😀b");
    EXPECT_EQ(utf16Offset(text, 0), 0);
    EXPECT_EQ(utf16Offset(text, 1), 1);
    EXPECT_EQ(utf16Offset(text, 2), 3);
    EXPECT_EQ(utf16Offset(text, 3), 4);
    EXPECT_EQ(utf16Offset(text, 9), 4);
    EXPECT_TRUE(countsUtf16Offsets(QStringLiteral("Qt")));
    EXPECT_FALSE(countsUtf16Offsets(QStringLiteral("GTK")));
}

TEST(AtSpiElementPolicy, OnlyGtkButtonsClickAfterTheirActivation) {
    EXPECT_TRUE(delaysButtonClicks(QStringLiteral("GTK")));
    EXPECT_TRUE(delaysButtonClicks(QStringLiteral("gtk")));
    EXPECT_FALSE(delaysButtonClicks(QStringLiteral("Qt")));
    EXPECT_TRUE(clicksAfterActivation(Role::pushButton));
    EXPECT_TRUE(clicksAfterActivation(Role::toggleButton));
    for (const uint role : {Role::checkBox, Role::menuItem, Role::link, Role::entry})
        EXPECT_FALSE(clicksAfterActivation(role)) << role;
}

}  // namespace
}  // namespace qm::atspielementpolicytests
