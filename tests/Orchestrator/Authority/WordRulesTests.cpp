#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLocale>

#include "Orchestrator/Authority/WordRules.h"

using namespace qm;
using namespace qm::IntentAuthority;

TEST(WordRules, NormalizedWordsFoldCaseAccentsAndNegation) {
    const struct {
        const char* text;
        QStringList words;
    } cases[] = {
        {"I don\u2019t want it", {"i", "not", "want", "it"}},
        {"Please do NOT send", {"please", "not", "send"}},
        {"Caf\u00e9, r\u00e9sum\u00e9!", {"cafe", "resume"}},
        {"node.js v2", {"node", "js", "v2"}},
        {"it's", {"it", "s"}},
        {"i'm its", {"i", "m", "its"}},
        {"do not, does not, cannot, can't, can\u2019t, won't, cant, dont, is  not",
         {"not", "not", "not", "not", "not", "not", "not", "not", "not"}},
        {"tab 2 at 2.5", {"tab", "2", "at", "2", "5"}},
        {"\u6253\u5f00\u7ec8\u7aef", {u"\u6253\u5f00\u7ec8\u7aef"_qs}},
        {"", {}},
        {" ?!, ", {}},
        // Word boundaries are those of every script: a letter of another script joins the word.
        {"\u65e5don't", {QString::fromUtf8("\u65e5don"), "t"}},
        {"\u65e5 don't", {QString::fromUtf8("\u65e5"), "not"}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedWords(QString::fromUtf8(c.text)), c.words) << c.text;
}

TEST(WordRules, LanguageAwareWordsSplitSpacelessScripts) {
    EXPECT_EQ(languageAwareWords(u"\u6253\u5f00\u7ec8\u7aef"_qs),
              (QStringList{u"\u6253\u5f00"_qs, u"\u7ec8\u7aef"_qs}));
    // No negation folding here; punctuation tokens are dropped.
    EXPECT_EQ(languageAwareWords(u"Don\u2019t, Caf\u00e9!"_qs), (QStringList{"don't", "cafe"}));
    EXPECT_EQ(payloadBoundaryWords(u"\u6253\u5f00\u7ec8\u7aef"_qs),
              (QStringList{u"\u6253\u5f00"_qs, u"\u7ec8\u7aef"_qs}));
    // A tie keeps the normalised words.
    EXPECT_EQ(payloadBoundaryWords("don't stop"), (QStringList{"not", "stop"}));
}

TEST(WordRules, WordRunTest) {
    const QStringList words{"turn", "off", "the", "lights"};
    EXPECT_TRUE(contains(words, QStringList{"turn", "off"}));
    EXPECT_TRUE(contains(words, words));
    EXPECT_FALSE(contains(words, QStringList{"off", "turn"}));
    EXPECT_FALSE(contains(words, QStringList{}));
    EXPECT_FALSE(contains(words, QStringList{"turn", "off", "the", "lights", "now"}));
    EXPECT_FALSE(contains(QStringList{}, QStringList{"x"}));
    // A listed phrase passes through the same rules as the spoken one.
    EXPECT_TRUE(contains(normalizedWords("please do not send"), QString("don't send")));
    EXPECT_FALSE(contains(words, QString("?!")));
}

TEST(WordRules, ScriptAwareBoundaries) {
    const struct {
        const char* target;
        const char* text;
        bool found;
    } cases[] = {
        {"safari", "\u7528safari\u6253\u5f00", true},
        {"safari", "open safari.", true},
        {"Safari ", "OPEN SAFARI", true},
        {"safari", "safarix", false},
        {"safari", "xsafari", false},
        {"safari", "xsafari safari", true},
        {"#general", "post to #general", false},
        {"general", "post to #general", true},
        {"\u7ec8\u7aef", "\u6253\u5f00\u7ec8\u7aef", false},
        {"", "anything", false},
        {"abc", "", false},
        {"r\u00e9sum\u00e9", "my RESUME, please", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exactTargetHasScriptAwareBoundaries(QString::fromUtf8(c.target), QString::fromUtf8(c.text)), c.found)
            << c.target << " in " << c.text;
    }
}

TEST(WordRules, ContiguousSliceTriesEachTier) {
    const struct {
        const char* target;
        const char* utterance;
        bool bound;
    } cases[] = {
        {"resume", "open my R\u00e9sum\u00e9 now", true},
        {"Google Chrome", "open google chrome please", true},
        {"Chrome Google", "open google chrome please", false},
        {"safari", "\u7528safari\u6253\u5f00", true},
        {"\u7ec8\u7aef", "\u6253\u5f00\u7ec8\u7aef", true},
        {"\u6253\u5f00\u7ec8", "\u6253\u5f00\u7ec8\u7aef", false},
        {"", "open", false},
        {"   ", "open", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isContiguousWordSlice(QString::fromUtf8(c.target), QString::fromUtf8(c.utterance)), c.bound)
            << c.target << " in " << c.utterance;
    }
}

TEST(WordRules, StrictTargetAndArgumentReading) {
    const QJsonObject args{{"app", "Safari"}, {"blank", "  "}, {"number", 3}, {"padded", " notes "}};
    EXPECT_TRUE(strictTargetIsBound("app", args, "open safari"));
    EXPECT_FALSE(strictTargetIsBound("app", args, "open chrome"));
    EXPECT_FALSE(strictTargetIsBound("blank", args, "open"));
    EXPECT_FALSE(strictTargetIsBound("number", args, "open 3"));
    EXPECT_FALSE(strictTargetIsBound("missing", args, "open"));
    EXPECT_FALSE(strictTargetIsBound("app", QJsonObject{}, "open safari"));
    EXPECT_EQ(textArgument(args, "padded"), QString(" notes "));
    EXPECT_EQ(textArgument(args, "blank"), std::nullopt);
    EXPECT_EQ(textArgument(args, "number"), std::nullopt);
}

TEST(WordRules, OneEditApart) {
    const struct {
        const char* a;
        const char* b;
        bool near;
    } cases[] = {
        {"codex", "codes", true},     {"claude", "clade", true}, {"clade", "claude", true},
        {"codex", "codexs", true},    {"atlas", "atlis", true},  {"form", "from", false},
        {"cat", "cap", false},        {"cat", "cats", true},     {"codex", "codex", false},
        {"codex", "cod", false},      {"nova", "xnovax", false}, {"caf\u00e9s", "cafes", true},
        {"e\u0301abc", "eabc", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oneEditApart(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.near) << c.a << " / " << c.b;
}

TEST(WordRules, CompoundsAreSpacedAsTheCallSpacesThemAndNothingElseChanges) {
    const struct {
        const char* said;
        const char* text;  // the call's
        const char* spaced;
    } cases[] = {
        {"Tell Juno to set the time out to thirty seconds.", "set the timeout to thirty seconds",
         "Tell Juno to set the timeout to thirty seconds."},
        {"fix the login bug", "fix the log in bug", "fix the log in bug"},
        {"Add a Data  Base index", "add a database index", "Add a database index"},
        // Nothing to respace: the words stay as said.
        {"set the timeout", "set the timeout", "set the timeout"},
        {"set the time to thirty", "set the timeout to thirty", "set the time to thirty"},
        {"time outside", "timeout", "time outside"},
        {"log in and the login page", "log in to the login page", "log in and the login page"},
    };
    for (const auto& c : cases) {
        const QJsonObject args{{"text", c.text}, {"terminal", "juno"}};
        EXPECT_EQ(compoundsSpacedAs(c.said, args).toStdString(), c.spaced) << c.said;
    }
    EXPECT_EQ(compoundsSpacedAs("time out", QJsonObject{{"count", 3}}), "time out");
}

TEST(WordRules, MeaningfulTokens) {
    EXPECT_EQ(meaningfulTokens("please open the report in www docs"), (QSet<QString>{"the", "report", "docs"}));
    EXPECT_EQ(meaningfulTokens("open http://www.example.com"), (QSet<QString>{"example"}));
    EXPECT_TRUE(meaningfulTokens("").isEmpty());
}

TEST(WordRules, WordsFollowTheLocaleEvenForATextReadJustBefore) {
    const QLocale before;
    const QStringList english = normalizedWords("INSTALL IT");
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QStringList turkish = normalizedWords("INSTALL IT");
    QLocale::setDefault(before);
    EXPECT_EQ(english, (QStringList{"install", "it"}));
    EXPECT_EQ(turkish, (QStringList{QString::fromUtf8("\u0131nstall"), QString::fromUtf8("\u0131t")}));
    EXPECT_EQ(normalizedWords("INSTALL IT"), english);
}
