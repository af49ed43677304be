// The local receipt language: English for plain English requests, nothing otherwise,
// with the real language recogniser.
#include <gtest/gtest.h>

#include "Voice/Live/ReceiptLanguageFastPath.h"

namespace qm::receiptlanguagefastpathtests {
namespace {

TEST(ReceiptLanguageFastPathTest, OnlyPlainEnglishWithNoOtherRememberedLanguageIsDecidedLocally) {
    const std::optional<QString> none;
    const struct {
        QString utterance;
        std::optional<QString> remembered;
        bool english;
    } cases[] = {
        {QStringLiteral("tell codex to run the tests"), none, true},
        {QStringLiteral("open the terminal please"), none, true},
        {QStringLiteral("Open The Terminal, please!"), none, true},
        // Too short for the recogniser, which names no language.
        {QStringLiteral("open codex"), none, true},
        {QStringLiteral("ouvre le terminal"), none, false},
        // Half English by the word list, German to the recogniser.
        {QStringLiteral("ist das the terminal"), none, false},
        // Named as a language outside the twelve: left to the model too.
        {QStringLiteral("jij moet the terminal open"), none, false},
        {QStringLiteral("open the caf\u00e9"), none, false},
        {QStringLiteral("kya terminal khola"), none, false},
        // English to the recogniser too: the word lists alone stop these.
        {QStringLiteral("zara open the terminal"), none, false},
        {QStringLiteral("tell me in spanish"), none, false},
        // Names count neither for nor against English.
        {QStringLiteral("spotify claude"), none, false},
        {QStringLiteral("open spotify"), none, true},
        {QStringLiteral("open blender spotify claude"), none, true},
        // Half the other words must be English: one of two is, one of three is not.
        {QStringLiteral("open blender"), none, true},
        {QStringLiteral("open blender gimp"), none, false},
        {QStringLiteral("123 456"), none, false},
        {QStringLiteral("run 3 tests"), none, true},
        {QString(), none, false},
        {QStringLiteral("open the terminal please"), QStringLiteral("es"), false},
        {QStringLiteral("open the terminal please"), QStringLiteral("EN"), false},
        {QStringLiteral("open the terminal please"), QStringLiteral("en"), true},
    };
    const ReceiptLanguageDecision english{QStringLiteral("en"), QStringLiteral("unchanged")};
    for (const auto& c : cases) {
        const auto decided = ReceiptLanguageFastPath::decision(c.utterance, c.remembered);
        if (c.english)
            EXPECT_EQ(decided, std::optional(english)) << c.utterance.toStdString();
        else
            EXPECT_FALSE(decided.has_value())
                << c.utterance.toStdString() << " / " << c.remembered.value_or("").toStdString();
    }
}

}  // namespace
}  // namespace qm::receiptlanguagefastpathtests
