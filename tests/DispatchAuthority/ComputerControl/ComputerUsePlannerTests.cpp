#include <gtest/gtest.h>

#include <QJsonArray>

#include "DispatchAuthority/ComputerControl/ComputerUseAppPlaybook.h"
#include "DispatchAuthority/ComputerControl/ComputerUsePlannerObservationPolicy.h"

using namespace qm;

TEST(ComputerUseAppPlaybook, GivesHintsByIdentifierInAnyCase) {
    EXPECT_EQ(ComputerUseAppPlaybook::guides().size(), 2);
    EXPECT_EQ(ComputerUseAppPlaybook::guide("org.mozilla.Firefox"),
              QStringLiteral("Browser: the address bar opens a URL or search; tabs are in the tab strip; the page's "
                             "own links and buttons are in the web content area."));
    EXPECT_TRUE(ComputerUseAppPlaybook::guide("com.spotify.Client")->startsWith(QStringLiteral("Spotify: ")));
    EXPECT_EQ(ComputerUseAppPlaybook::guide("org.gnome.TextEditor"), std::nullopt);
    // GNOME's calculator has no All Clear to press: Escape clears it.
    const std::optional<QString> gnome = ComputerUseAppPlaybook::guide("org.gnome.Calculator");
    ASSERT_TRUE(gnome);
    EXPECT_TRUE(gnome->contains(QStringLiteral("the Escape key clears the display")));
    EXPECT_FALSE(gnome->contains(QStringLiteral("All Clear resets")));
    // The desktop's other calculators share one hint; another id gets none.
    const std::optional<QString> other = ComputerUseAppPlaybook::guide("org.kde.kcalc");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->contains(QStringLiteral("All Clear resets")));
    for (const char* calculator : {"galculator", "mate-calc", "qalculate-gtk"})
        EXPECT_EQ(ComputerUseAppPlaybook::guide(calculator), other) << calculator;
    EXPECT_EQ(ComputerUseAppPlaybook::guide("org.gnome.Calculator.Extra"), std::nullopt);
    // The ids of the desktop entries Debian's browsers install, and Flatpak's.
    for (const char* browser :
         {"firefox-esr", "chromium", "firefox", "google-chrome", "brave-browser", "org.mozilla.firefox",
          "com.google.Chrome", "org.chromium.Chromium", "com.brave.Browser"})
        EXPECT_EQ(ComputerUseAppPlaybook::guide(browser), ComputerUseAppPlaybook::browserGuide()) << browser;
    for (const char* unrelated : {"firefox-esr-extra", "chromium-driver", "org.mozilla.thunderbird"})
        EXPECT_EQ(ComputerUseAppPlaybook::guide(unrelated), std::nullopt) << unrelated;
}

TEST(ComputerUsePlannerObservationPolicy, KeepsTheFixedKeysAndBoundedLines) {
    QJsonArray elements;
    for (int i = 0; i < 150; ++i) elements.append(QStringLiteral("%1 button").arg(i));
    elements[1] = QString(300, QLatin1Char('a'));
    elements[2] = QString(260, QLatin1Char('b'));
    elements[3] = QStringLiteral("  Send\n\tmessage \u00A0 now  ");
    const QJsonObject observation{{"status", "succeeded"},        {"task_token", "t"},
                                  {"visual_width", 1280},         {"error", QJsonValue::Null},
                                  {"elements", elements},         {"requires_user_action", false},
                                  {"assistant_guidance", "long"}, {"app_guide", "hint"}};
    const QJsonObject compacted = ComputerUsePlannerObservationPolicy::compact(observation);
    EXPECT_EQ(compacted.keys(), (QStringList{"elements", "error", "status", "task_token", "visual_width"}));
    const QJsonArray lines = compacted.value("elements").toArray();
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.at(1).toString(), QString(259, QLatin1Char('a')) + QChar(0x2026));
    EXPECT_EQ(lines.at(2).toString(), QString(260, QLatin1Char('b')));
    EXPECT_EQ(lines.at(3).toString(), "Send message now");
    EXPECT_EQ(lines.at(99).toString(), "99 button");
    EXPECT_FALSE(compacted.contains("visible_context"));
}

TEST(ComputerUsePlannerObservationPolicy, CutsContextLinesWithoutSplittingCharacters) {
    QJsonArray context;
    for (int i = 0; i < 45; ++i) context.append(QStringLiteral("line %1").arg(i));
    QString flags;
    for (int i = 0; i < 230; ++i) flags += QStringLiteral("\U0001F1EB\U0001F1F7");  // one flag, four units
    context[0] = flags;
    const QJsonObject compacted =
        ComputerUsePlannerObservationPolicy::compact({{"visible_context", context}, {"elements", 5}});
    const QJsonArray lines = compacted.value("visible_context").toArray();
    ASSERT_EQ(lines.size(), 40);
    EXPECT_EQ(lines.at(0).toString(), flags.left(4 * 219) + QChar(0x2026));
    EXPECT_FALSE(compacted.contains("elements"));
    // A list holding anything but texts is not carried.
    EXPECT_FALSE(ComputerUsePlannerObservationPolicy::compact({{"elements", QJsonArray{"a", 1}}}).contains("elements"));
}
