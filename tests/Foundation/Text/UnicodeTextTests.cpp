#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>

#include "Foundation/Text/UnicodeText.h"

using namespace qm;
using namespace qm::UnicodeText;

namespace {

QString u(const char16_t* text) { return QString::fromUtf16(text); }

// Restores the default locale a test changed.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved = QLocale();
};

}  // namespace

TEST(UnicodeTextTest, FoldsCaseDiacriticsAndWidthAsAsked) {
    const struct {
        const char16_t* text;
        FoldOptions options;
        const char16_t* expected;
    } cases[] = {
        {u"Café", {}, u"cafe"},
        {u"Cafe\u0301", {}, u"cafe"},                           // decomposed accent
        {u"ÉCLAT", {.diacriticInsensitive = false}, u"éclat"},  // accents kept, result composed
        {u"Straße", {}, u"strasse"},                            // full case folding
        {u"ＡＢＣ１２", {}, u"ａｂｃ１２"},                     // width kept by default
        {u"ＡＢＣ１２", {.widthInsensitive = true}, u"abc12"},  // full-width folded
        {u"ｶﾀｶﾅ", {.widthInsensitive = true}, u"カタカナ"},     // half-width katakana
        {u"किताब", {}, u"किताब"},                               // vowel signs stay
        {u"MiXeD", {.caseInsensitive = false, .lowerCase = false}, u"MiXeD"},
        {u"", {}, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(folded(u(c.text), c.options), u(c.expected)) << u(c.text).toStdString();
}

TEST(UnicodeTextTest, OnlyTheCurrentTurkicLocaleFoldsDottedAndDotlessI) {
    const DefaultLocale turkish(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(folded(u"IİI", {.locale = FoldLocale::current}), u(u"ıiı"));
    EXPECT_EQ(folded(u"ISTANBUL", {.locale = FoldLocale::current}), u(u"ıstanbul"));
    EXPECT_EQ(folded(u"ISTANBUL", {.locale = FoldLocale::posix}), u(u"istanbul"));
    EXPECT_EQ(folded(u"ISTANBUL", {}), u(u"istanbul"));
}

TEST(UnicodeTextTest, WordsSplitAtEveryCharacterThatIsNeitherLetterNorNumber) {
    // Expected words joined by "|".
    const struct {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"Hello, World-2!", u"hello|world|2"},
        {u"send this to API Server", u"send|this|to|api|server"},
        {u"Café  --- cafe", u"cafe|cafe"},
        {u"---", u""},
        {u"", u""},
        {u"Wi-Fi", u"wi|fi"},
        {u"打开 Codex终端", u"打开|codex终端"},  // Han letters are letters; no split between them
        {u"a👍🏽b", u"a|b"},                 // an emoji separates
        {u"٣ ٤", u"٣|٤"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words(u(c.text)).join(QLatin1Char('|')), u(c.expected)) << u(c.text).toStdString();
}

TEST(UnicodeTextTest, RunsTakeTheirCharacterTestAndDoNotFold) {
    EXPECT_EQ(runs(u"Abc12de f", isLetter), (QStringList{"Abc", "de", "f"}));
    EXPECT_EQ(runs(u"Abc12de f"), (QStringList{"Abc12de", "f"}));
    // A joiner inside a character does not split it.
    EXPECT_EQ(runs(u"क्‍ष"), QStringList{u(u"क्‍ष")});
}

TEST(UnicodeTextTest, WhitespaceSeparatedCountSkipsEmptyPieces) {
    const struct {
        const char* text;
        qsizetype count;
    } cases[] = {{"", 0}, {" \t\n ", 0}, {"stop", 1}, {"  stop the\tmusic\n", 3}, {"don't-stop now", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::whitespaceSeparatedCount(QString::fromUtf8(c.text)), c.count) << c.text;
}

TEST(UnicodeTextTest, WordTokensSplitScriptsWrittenWithoutSpaces) {
    const QStringList tokens = wordTokens(u(u"我想打开终端, then run tests."));
    EXPECT_GT(tokens.size(), 4);
    EXPECT_EQ(tokens.join(QString()), u(u"我想打开终端thenruntests"));
    EXPECT_TRUE(tokens.contains(u(u"终端")));
    EXPECT_EQ(wordTokens(u"Don't stop"), (QStringList{"Don't", "stop"}));
    EXPECT_TRUE(wordTokens(u"").isEmpty());
}

TEST(UnicodeTextTest, ContainsRunNeedsAdjacentWordsInOrder) {
    const QStringList haystack{"tell", "api", "server", "to", "run"};
    EXPECT_TRUE(containsRun(haystack, {"api", "server"}));
    EXPECT_FALSE(containsRun(haystack, {"server", "api"}));
    EXPECT_FALSE(containsRun(haystack, {"api", "to"}));
    EXPECT_FALSE(containsRun(haystack, {}));
    EXPECT_FALSE(containsRun({"api"}, {"api", "server"}));
}

TEST(UnicodeTextTest, LooseSearchGivesWholeCharactersOfTheOriginal) {
    const struct {
        const char16_t* haystack;
        const char16_t* needle;
        qsizetype from;
        std::optional<TextRange> expected;
    } cases[] = {
        {u"Café au lait", u"CAFE", 0, TextRange{0, 4}},
        {u"cafe\u0301!", u"café", 0, TextRange{0, 5}},  // the accent goes with its letter
        {u"Straße", u"SS", 0, TextRange{4, 1}},         // ß folds to ss
        {u"Straße", u"s", 1, std::nullopt},             // half of a folded ß is no match
        {u"ﬁne", u"f", 0, std::nullopt},                // nor is half of a ligature
        {u"a\u20DD a", u"a", 0, TextRange{3, 1}},       // an enclosing circle is no diacritic
        {u"👍🏽 👍", u"👍", 0, TextRange{5, 2}},   // the skin tone belongs to the first
        {u"a\r\nb", u"\n", 0, std::nullopt},            // CR LF is one character
        {u"note notes", u"NOTES", 0, TextRange{5, 5}},
        {u"note notes", u"note", 1, TextRange{5, 4}},
        {u"ＡＢＣ", u"abc", 0, std::nullopt},  // width is not folded by a loose search
        {u"anything", u"", 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(u(c.haystack), u(c.needle), c.from), c.expected)
            << u(c.haystack).toStdString() << " / " << u(c.needle).toStdString();

    EXPECT_EQ(find(u"ＡＢＣ", u"abc", 0, {.widthInsensitive = true}), (TextRange{0, 3}));
    EXPECT_EQ(findLast(u"type notes into Notes", u"notes"), (TextRange{16, 5}));
    EXPECT_EQ(findLast(u"type notes into Notes", u"type"), (TextRange{0, 4}));
    EXPECT_EQ(findLast(u"Straße", u"s"), (TextRange{0, 1}));
    EXPECT_EQ(findLast(u"abc", u"x"), std::nullopt);
}

TEST(UnicodeTextTest, FoldedTextMapsOffsetsBothWays) {
    const FoldedText text(u(u"Xß\u0301y"));  // X, ß with an accent, y
    EXPECT_EQ(text.folded(), u"xssy");
    EXPECT_EQ(text.foldedOffset(0), 0);
    EXPECT_EQ(text.foldedOffset(1), 1);
    EXPECT_EQ(text.foldedOffset(2), 3);  // inside the accented ß: rounds up
    EXPECT_EQ(text.foldedOffset(3), 3);
    EXPECT_EQ(text.foldedOffset(99), 4);
    EXPECT_TRUE(text.isCharacterBoundary(1));
    EXPECT_FALSE(text.isCharacterBoundary(2));
    EXPECT_EQ(text.originalRange({2, 1}), (TextRange{1, 2}));  // widened to the whole character
    EXPECT_EQ(text.originalRange({1, 3}), (TextRange{1, 3}));
    EXPECT_EQ(text.originalRange({4, 0}), (TextRange{4, 0}));

    // A lone accent at the start folds to nothing and stays out of a match.
    const FoldedText leading(u(u"\u0301abc"));
    EXPECT_EQ(leading.folded(), u"abc");
    EXPECT_EQ(leading.find(u"ab"), (TextRange{1, 2}));
}

TEST(UnicodeTextTest, FoldedTextLowersASCIIBetweenOtherCharacters) {
    // ASCII is lowered a stretch at a time; CR LF stays one character at either end of a
    // stretch, and the characters beyond ASCII keep their own boundaries.
    const struct {
        const char16_t* text;
        const char16_t* folded;
        std::vector<qsizetype> boundaries;
    } cases[] = {
        {u"Ab\r\nC\u00e9\r\nD", u"ab\r\nce\r\nd", {0, 1, 2, 4, 5, 6, 8, 9}},
        {u"\r\n\u00c9X\r\n", u"\r\nex\r\n", {0, 2, 3, 4, 6}},
        {u"AB\u0301C", u"abc", {0, 1, 3, 4}},
        {u"A\r\u00c9\r\n\r\n\u00e9", u"a\re\r\n\r\ne", {0, 1, 2, 3, 5, 7, 8}},
        {u"\u00e9abcdefghijklmnopqrstuvwxyz\u00e9",
         u"eabcdefghijklmnopqrstuvwxyze",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28}},
        {u"a\r\n\u0301b", u"a\r\nb", {0, 1, 3, 4, 5}},
        {u"Stra\u00dfe \u2014 OK\r", u"strasse \u2014 ok\r", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {u"\U0001F44D\U0001F3FD Go", u"\U0001F44D\U0001F3FD go", {0, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        const FoldedText text(u(c.text));
        EXPECT_EQ(text.folded(), u(c.folded)) << u(c.text).toStdString();
        EXPECT_EQ(text.characterBoundaries(), c.boundaries) << u(c.text).toStdString();
    }
}

TEST(UnicodeTextTest, CharactersAreExtendedGraphemeClusters) {
    const QString text = u(u"e\u0301👍🏽\r\n🇫🇷a");
    EXPECT_EQ(characters(text), (QStringList{u(u"e\u0301"), u(u"👍🏽"), u(u"\r\n"), u(u"🇫🇷"), u(u"a")}));
    EXPECT_EQ(characterCount(text), 5);
    EXPECT_EQ(characterBoundaries(text), (QList<qsizetype>{0, 2, 6, 8, 12, 13}));
    EXPECT_EQ(characterBoundaries(u"a\r\nb"), (QList<qsizetype>{0, 1, 3, 4}));
    EXPECT_EQ(characterBoundaries(u""), QList<qsizetype>{0});
}

TEST(UnicodeTextTest, CharactersJoinAcrossTheEdgesOfASCII) {
    // ASCII beside other text: a mark joins the letter before it, a prepended sign the one
    // after, a line feed never takes a mark, and emoji sequences and flags stay whole.
    const struct {
        const char16_t* text;
        QList<qsizetype> boundaries;
    } cases[] = {
        {u"ab\u0301c", {0, 1, 3, 4}},
        {u"a\r\n\u0301b", {0, 1, 3, 4, 5}},
        {u"x\u0600y z", {0, 1, 3, 4, 5}},
        {u"ok 👩\u200d💻 ok", {0, 1, 2, 3, 8, 9, 10, 11}},
        {u"a🇫🇷🇩🇪b", {0, 1, 5, 9, 10}},
        {u"that’s", {0, 1, 2, 3, 4, 5, 6}},
        {u"\u0301", {0, 1}},
        {u"\u00e9\r\n", {0, 1, 3}},
        {u"\r\u0301\n", {0, 1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characterBoundaries(c.text), c.boundaries) << QString::fromUtf16(c.text).toStdString();
}

TEST(UnicodeTextTest, ScriptClassesOfCharacters) {
    const struct {
        const char16_t* character;
        int scriptClass;
        std::optional<AlphanumericScript> alphanumeric;
    } cases[] = {
        {u"A", 1, AlphanumericScript::ascii},
        {u"z", 1, AlphanumericScript::ascii},
        {u"é", 1, AlphanumericScript::nonAscii},
        {u"e\u0301", 1, AlphanumericScript::nonAscii},  // the mark is alphanumeric
        {u"\u024F", 1, AlphanumericScript::nonAscii},   // last of the Latin range
        {u"\u0250", 2, AlphanumericScript::nonAscii},   // first past it
        {u"_", 1, std::nullopt},                        // punctuation inside the Latin range
        {u"~", 1, std::nullopt},
        {u"\u00D7", 1, std::nullopt},  // ×
        {u"Ж", 2, AlphanumericScript::nonAscii},
        {u"λ", 2, AlphanumericScript::nonAscii},
        {u"漢", 2, AlphanumericScript::nonAscii},
        {u"カ", 2, AlphanumericScript::nonAscii},
        {u"7", 3, AlphanumericScript::ascii},
        {u"٣", 3, AlphanumericScript::nonAscii},  // Arabic-Indic three
        {u"⅓", 0, AlphanumericScript::nonAscii},  // a number, but no decimal digit
        {u" ", 0, std::nullopt},
        {u"-", 0, std::nullopt},
        {u"👍🏽", 0, std::nullopt},
        {u"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scriptClass(u(c.character)), c.scriptClass) << u(c.character).toStdString();
        EXPECT_EQ(alphanumericScript(u(c.character)), c.alphanumeric) << u(c.character).toStdString();
    }
    EXPECT_TRUE(isScriptAwareBoundary(u"s", u"2"));
    EXPECT_FALSE(isScriptAwareBoundary(u"s", u"x"));
    EXPECT_TRUE(isScriptAwareBoundary(u"s", u"Ж"));
    EXPECT_FALSE(isScriptAwareBoundary(u"s", u"_"));
    EXPECT_TRUE(isScriptAwareBoundary(u" ", u" "));
    EXPECT_FALSE(isScriptAwareBoundary(u"漢", u"字"));
}
