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
