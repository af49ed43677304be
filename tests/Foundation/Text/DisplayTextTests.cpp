#include <gtest/gtest.h>

#include "Foundation/Text/DisplayText.h"

using namespace qm;

TEST(DisplayText, StripsControlAndBidirectionalCharactersOnly) {
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"plain text stays", QStringLiteral("Error: 429 \u00e9t\u00e9 \u2717"),
         QStringLiteral("Error: 429 \u00e9t\u00e9 \u2717")},
        {"escape and bell go", QStringLiteral("a\x1b[31mb\x07"), QStringLiteral("a[31mb")},
        {"C1 control goes", QStringLiteral("a\u009bb"), QStringLiteral("ab")},
        {"right-to-left override goes", QStringLiteral("file\u202Etxt.exe"), QStringLiteral("filetxt.exe")},
        {"isolates and marks go", QStringLiteral("\u2066a\u2069\u200E\u200F\u061Cb\u202A\u202D"), QStringLiteral("ab")},
        {"joiners stay", QStringLiteral("\U0001F468\u200D\U0001F469"), QStringLiteral("\U0001F468\u200D\U0001F469")},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText::withoutControlOrBidiCharacters(c.text), c.expected) << c.name;
}

TEST(DisplayText, CutsAtUserPerceivedCharacters) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString text = QStringLiteral("e\u0301") + family + QStringLiteral("x");
    EXPECT_EQ(DisplayText::graphemeCount(text), 3);
    EXPECT_EQ(DisplayText::leadingGraphemes(text, 2), QStringLiteral("e\u0301") + family);
    EXPECT_EQ(DisplayText::leadingGraphemes(text, 1), QStringLiteral("e\u0301"));
    EXPECT_EQ(DisplayText::leadingGraphemes(text, 9), text);
    EXPECT_EQ(DisplayText::leadingGraphemes(text, 0), QString());
    EXPECT_EQ(DisplayText::graphemeCount(QString()), 0);
}
