#include <optional>

#include <gtest/gtest.h>

#include <QStringList>

#include "DispatchAuthority/Authority/SpokenPayloadBoundaryPolicy.h"

using namespace qm;
using namespace qm::SpokenPayloadBoundaryPolicy;

namespace {

QString u(const char16_t* text) { return QString::fromUtf16(text); }

std::optional<QString> text(const char16_t* value) {
    if (!value) return std::nullopt;
    return u(value);
}

}  // namespace

TEST(SpokenPayloadBoundaryPolicyTest, LayoutSeparatorsAreTheFixedTable) {
    const struct {
        const char* layout;
        const char16_t* separator;
    } cases[] = {
        {"unchanged", u""},   {"space", u" "},         {"newline", u"\n"}, {"blank_line", u"\n\n"}, {"tab", u"\t"},
        {"Newline", nullptr}, {"blank line", nullptr}, {"", nullptr},      {" space", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(separator(QString::fromLatin1(c.layout)), text(c.separator)) << c.layout;
}

TEST(SpokenPayloadBoundaryPolicyTest, ApplyingSemanticLayout) {
    const struct {
        const char16_t* payload;
        const char* leading;
        const char* trailing;
        const char16_t* expected;
    } cases[] = {
        {u"hello", "blank_line", "unchanged", u"\n\nhello"},
        {u"\nhello", "blank_line", "unchanged", u"\n\nhello"},  // one more line feed, not two
        {u"\n\nhello", "blank_line", "unchanged", u"\n\nhello"},
        {u"hello\t", "unchanged", "tab", u"hello\t"},  // already ends with it
        {u"hello\n", "unchanged", "blank_line", u"hello\n\n"},
        {u"hello", "space", "newline", u" hello\n"},
        {u" hello", "space", "space", u" hello "},
        {u"hello", "unchanged", "unchanged", u"hello"},
        {u" ", "unchanged", "unchanged", u" "},  // not trimmed first
        {u"", "unchanged", "unchanged", nullptr},
        {u"hello", "Newline", "unchanged", nullptr},
        {u"hello", "unchanged", "newlines", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applyingSemanticLayout(u(c.payload), QString::fromLatin1(c.leading), QString::fromLatin1(c.trailing)),
                  text(c.expected))
            << u(c.payload).toStdString() << " " << c.leading << " " << c.trailing;
}

TEST(SpokenPayloadBoundaryPolicyTest, DerivePayload) {
    const struct {
        const char16_t* utterance;
        const char16_t* prefix;
        const char16_t* suffix;
        const char16_t* expected;
    } cases[] = {
        {u"type hello world", u"Type", u"", u"hello world"},
        {u"please type hello", u"type", u"", nullptr},  // words before the prefix
        {u"type hello", u"  ", u"\n", nullptr},         // both blank
        {u"type hello", u"type hello", u"", nullptr},   // nothing left
        {u"typewriter", u"type", u"", u"writer"},       // no word boundary needed
        {u"type hello into Notes", u"type", u"into notes", u"hello"},
        {u"  type  hello into Notes please ", u" type", u"into Notes please", u"hello"},
        {u"hello into Notes", u"", u"into Notes", u"hello"},
        {u"type notes into Notes", u"type", u"into notes", u"notes"},
        {u"type into Notes and into Notes", u"type", u"into Notes", nullptr},  // first suffix is not at the end
        {u"type hello into Notes now", u"type", u"into Notes", nullptr},
        {u"type hello", u"write", u"", nullptr},
        {u"type hello", u"type", u"into Notes", nullptr},
        {u"Tápe résumé into Notes", u"TAPE", u"into notes", u"résumé"},  // accents and case are folded
        {u"type ﬁne", u"type", u"", u"ﬁne"},
        {u"a\u20DD hello", u"a", u"", nullptr},  // an enclosed a is another character
    };
    for (const auto& c : cases)
        EXPECT_EQ(derivePayload(u(c.utterance), u(c.prefix), u(c.suffix)), text(c.expected))
            << u(c.utterance).toStdString() << " / " << u(c.prefix).toStdString() << " / " << u(c.suffix).toStdString();
}

TEST(SpokenPayloadBoundaryPolicyTest, DeriveExactCurrentAppProviderCore) {
    const struct {
        const char16_t* utterance;
        const char16_t* core;
        const char16_t* expected;
    } cases[] = {
        {u"type world please", u"world", u"world"},
        {u"type world please", u" world ", u"world"},
        {u"type world please", u"orld", nullptr},               // same class on its left
        {u"type world please", u"worl", nullptr},               // and on its right
        {u"type world please", u"type world please", nullptr},  // the whole utterance
        {u" type world please ", u"type world please", nullptr},
        {u"type world please", u"World", nullptr},  // case-sensitive
        {u"type world please", u"", nullptr},
        {u"type worlds then world", u"world", nullptr},    // only the first occurrence counts
        {u"send Notes2 now", u"Notes", u"Notes"},          // a digit after Latin is a boundary
        {u"send Notes_2 now", u"Notes", nullptr},          // an underscore is not
        {u"打开Codex终端", u"Codex", u"Codex"},            // Latin between Han
        {u"打开终端吧", u"终端", nullptr},                 // Han inside Han
        {u"type café now", u"cafe\u0301", u"cafe\u0301"},  // canonically equal spellings match
        {u"type cafe\u0301 now", u"cafe", nullptr},        // the accent belongs to the e
    };
    for (const auto& c : cases)
        EXPECT_EQ(deriveExactCurrentAppProviderCore(u(c.utterance), u(c.core)), text(c.expected))
            << u(c.utterance).toStdString() << " / " << u(c.core).toStdString();
}

TEST(SpokenPayloadBoundaryPolicyTest, IndependentAgreementNeedsTheSameText) {
    const QString utterance = u(u"type hello world into Notes");
    const struct {
        const char16_t* proposed;
        const char16_t* expected;
    } cases[] = {
        {u"hello world", u"hello world"},
        {u"  hello world\n", u"hello world"},
        {u"Hello world", nullptr},
        {u"hello world.", nullptr},
        {u"   ", nullptr},
        {u"hello", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            deriveCurrentAppPayloadWithIndependentAgreement(utterance, u(u"type"), u(u"into Notes"), u(c.proposed)),
            text(c.expected))
            << u(c.proposed).toStdString();
    EXPECT_EQ(deriveCurrentAppPayloadWithIndependentAgreement(utterance, u(u"write"), u(u""), u(u"hello world")),
              std::nullopt);
}

TEST(SpokenPayloadBoundaryPolicyTest, ConservativePayloadWithTheNotesTarget) {
    const QStringList notes{u(u"Notes")};
    const struct {
        const char16_t* utterance;
        const char16_t* prefix;
        const char16_t* suffix;
        const char16_t* expected;
    } cases[] = {
        {u"type hello into Notes", u"type", u"into Notes", u"hello"},
        {u"type hello into Notes", u"type", u"", nullptr},  // Notes could be payload
        {u"write notes for the meeting", u"write", u"", nullptr},
        {u"type hello", u"type", u"", u"hello"},  // no target named
        {u"type hello", u"type", u"into Slack", nullptr},
        {u"type hello into Notes", u"", u"into Notes", nullptr},  // a blank prefix always refuses
        {u"hello into Notes", u" ", u"into Notes", nullptr},
        {u"open Notes and type hello", u"open Notes and type", u"", u"hello"},  // PT, PE
        {u"open Notes and type hello", u"open Notes and typ", u"", nullptr},    // prefix ends inside a word
        {u"open Notes and type hello please", u"open Notes and type", u"please", u"hello"},
        {u"type hello into Notes2", u"type", u"into Notes2", u"hello"},    // Notes then 2: a mention
        {u"type hello into Notes_2", u"type", u"into Notes_2", u"hello"},  // the words split at the underscore
        {u"type hello into notes", u"typ", u"into notes", u"type hello"},  // a prefix inside a word is dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(deriveConservativePayload(u(c.utterance), u(c.prefix), u(c.suffix), notes), text(c.expected))
            << u(c.utterance).toStdString() << " / " << u(c.prefix).toStdString() << " / " << u(c.suffix).toStdString();
}

// The decision table: PT/ST = the prefix/suffix names the target, PE/SE = it is a
// whole segment at its edge of the utterance.
TEST(SpokenPayloadBoundaryPolicyTest, ConservativeDecisionTable) {
    const QStringList targets{u(u"Notes")};
    const struct {
        const char* row;
        const char16_t* utterance;
        const char16_t* prefix;
        const char16_t* suffix;
        const char16_t* expected;
    } cases[] = {
        {"PT ST PE SE", u"in Notes type hi into Notes", u"in Notes type", u"into Notes", u"hi"},
        {"PT ST PE -", u"in Notes type hi into Notes", u"in Notes type", u"to Notes", u"hi into Notes"},
        {"PT ST - SE", u"in Notes type hi into Notes", u"Notes type", u"into Notes", u"in Notes type hi"},
        {"PT ST - -", u"in Notes type hi into Notes", u"Notes type", u"to Notes", nullptr},
        {"PT - PE SE", u"in Notes type hi please", u"in Notes type", u"please", u"hi"},
        {"PT - PE -", u"in Notes type hi please", u"in Notes type", u"pleases", u"hi please"},
        {"PT - - SE", u"in Notes type hi please", u"Notes type", u"please", nullptr},
        {"PT - - -", u"in Notes type hi please", u"Notes type", u"pleases", nullptr},
        {"- ST PE SE", u"type hi into Notes", u"type", u"into Notes", u"hi"},
        {"- ST - SE", u"type hi into Notes", u"typ", u"into Notes", u"type hi"},
        {"- ST PE -", u"type hi into Notes", u"type", u"to Notes", nullptr},  // "to Notes" inside "into Notes"
        {"- ST - -", u"type hi into Notes", u"typ", u"to Notes", nullptr},
        {"- - PE SE", u"type hi Notes please", u"type", u"please", nullptr},
        {"- - - -", u"type hi Notes please", u"typ", u"pleas", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deriveConservativePayload(u(c.utterance), u(c.prefix), u(c.suffix), targets), text(c.expected))
            << c.row;
}

TEST(SpokenPayloadBoundaryPolicyTest, ConservativeTargetTermsAcrossScripts) {
    // A Han title glued to other Han characters is no mention, so nothing blocks the payload.
    EXPECT_EQ(deriveConservativePayload(u(u"输入 你好终端"), u(u"输入"), u(u""), {u(u"终端")}), u(u"你好终端"));
    EXPECT_EQ(deriveConservativePayload(u(u"输入 你好"), u(u"输入"), u(u""), {u(u"终端")}), u(u"你好"));
    // Latin glued to Han is a mention; the suffix holds it.
    EXPECT_EQ(deriveConservativePayload(u(u"输入 你好 到Notes"), u(u"输入"), u(u"到Notes"), {u(u"Notes")}), u(u"你好"));
    // Han wrappers glued to Han content are no whole edge segments.
    EXPECT_EQ(deriveConservativePayload(u(u"输入你好到Notes"), u(u"输入"), u(u"到Notes"), {u(u"Notes")}), std::nullopt);
    // A term that is only punctuation has no words and never names anything by them.
    EXPECT_EQ(deriveConservativePayload(u(u"type hello"), u(u"type"), u(u""), {u(u"---"), u(u"")}), u(u"hello"));
}

TEST(SpokenPayloadBoundaryPolicyTest, WordsAndScriptTerms) {
    EXPECT_EQ(normalizedWords(u"Hello, World-2!"), (QStringList{"hello", "world", "2"}));
    EXPECT_EQ(normalizedWords(u"Ça VA?"), (QStringList{"ca", "va"}));
    EXPECT_EQ(foldedText(u"ÉCLAT Straße"), u(u"eclat strasse"));

    const struct {
        const char16_t* character;
        int scriptClass;
        bool wordCharacter;
    } cases[] = {
        {u"a", 1, true},  {u"é", 1, true},  {u"_", 1, false},      {u"Ж", 2, true},        {u"λ", 2, true},
        {u"漢", 2, true}, {u"カ", 2, true}, {u"7", 3, true},       {u"٣", 3, true},        {u" ", 0, false},
        {u"!", 0, false}, {u"👍", 0, false}, {u"e\u0301", 1, true}, {u"a\u200D", 1, false}, {u"", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scriptClass(u(c.character)), c.scriptClass) << u(c.character).toStdString();
        EXPECT_EQ(isWordCharacter(u(c.character)), c.wordCharacter) << u(c.character).toStdString();
    }
}
