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

TEST(DisplayText, HiddenCharactersAreControlBidirectionalAndZeroWidthOnes) {
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"plain text stays", QStringLiteral("Codex \u00e9t\u00e9 \u2717"),
         QStringLiteral("Codex \u00e9t\u00e9 \u2717")},
        {"controls and bidirectional controls go", QStringLiteral("a\x1b[31m\tb\n\u202Ec\u2066"),
         QStringLiteral("a[31mbc")},
        {"zero-width space, joiners, word joiner and byte order mark go",
         QStringLiteral("\u200BC\u200Co\u200Dd\u2060e\uFEFFx"), QStringLiteral("Codex")},
        // A joined emoji falls apart into its parts: a name must not hide a joiner.
        {"an emoji sequence loses its joiner", QStringLiteral("\U0001F468\u200D\U0001F469"),
         QStringLiteral("\U0001F468\U0001F469")},
        {"other format characters stay", QStringLiteral("soft\u00ADhyphen"), QStringLiteral("soft\u00ADhyphen")},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText::withoutHiddenCharacters(c.text), c.expected) << c.name;
}

TEST(DisplayText, ShowsControlAndBidirectionalCharactersAsCodePoints) {
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"plain text stays", QStringLiteral("ls -la \u00e9t\u00e9"), QStringLiteral("ls -la \u00e9t\u00e9")},
        {"line feeds and tabs stay", QStringLiteral("ls\n\tcurl"), QStringLiteral("ls\n\tcurl")},
        {"carriage return and escape show", QStringLiteral("a\rb\x1b[2K"), QStringLiteral("a<U+000D>b<U+001B>[2K")},
        {"right-to-left override shows", QStringLiteral("/tmp/\u202Egnp.sh"), QStringLiteral("/tmp/<U+202E>gnp.sh")},
        {"isolates and marks show", QStringLiteral("\u2066a\u2069\u200F"), QStringLiteral("<U+2066>a<U+2069><U+200F>")},
        {"line and paragraph separators show", QStringLiteral("a\u2028b\u2029"), QStringLiteral("a<U+2028>b<U+2029>")},
        {"C1 control and delete show", QStringLiteral("\u0085\x7f"), QStringLiteral("<U+0085><U+007F>")},
        {"joiners stay", QStringLiteral("\U0001F468\u200D\U0001F469"), QStringLiteral("\U0001F468\u200D\U0001F469")},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText::withControlsShown(c.text), c.expected) << c.name;
}

TEST(DisplayText, MakesOneLineWithEachControlASpace) {
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"plain text stays", QStringLiteral("Fix login \u00e9t\u00e9"), QStringLiteral("Fix login \u00e9t\u00e9")},
        {"line breaks and tabs become spaces", QStringLiteral("a\nb\r\tc\u2028d"), QStringLiteral("a b  c d")},
        {"bidirectional controls become spaces", QStringLiteral("main\u202Eniam"), QStringLiteral("main niam")},
        {"escape becomes a space", QStringLiteral("x\x1b[2Ky"), QStringLiteral("x [2Ky")},
        {"joiners stay", QStringLiteral("\U0001F468\u200D\U0001F469"), QStringLiteral("\U0001F468\u200D\U0001F469")},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText::singleLine(c.text), c.expected) << c.name;
}

TEST(DisplayText, NamesAFolderByTheLastComponentOfItsPath) {
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {QStringLiteral("/Users/me/work/app"), QStringLiteral("app")},
        {QStringLiteral("/Users/me/work/app/"), QStringLiteral("app")},
        {QStringLiteral("relative/dir//"), QStringLiteral("dir")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("/home/ada/two\nlines"), QStringLiteral("two lines")},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText::folderName(c.path), c.expected) << c.path.toStdString();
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
