#include "AudioDSP/Audio/BargeInEvidence.h"

#include <gtest/gtest.h>

namespace qm::bargeinevidencetests {
namespace {

using namespace BargeInEvidence;

std::optional<QString> some(const char* text) { return QString::fromUtf8(text); }

TEST(BargeInEvidence, ExplicitInterruptions) {
    for (const char* text :
         {"Hold on!", "wait", "No.", "stops", "Quillmere", "quill mere", "kilmer", "quill a mere", "okay CANCEL that"})
        EXPECT_TRUE(isExplicitInterruption(QString::fromUtf8(text))) << text;
    for (const char* text : {"stopping", "hold", "", "nothing to see", "on hold"})
        EXPECT_FALSE(isExplicitInterruption(QString::fromUtf8(text))) << text;
}

// What noise is written down as carries nothing; a word that answers, approves or takes back
// does, and so do two hesitations together, which answer yes or no.
TEST(BargeInEvidence, WordsThatCarryNothing) {
    for (const char* text : {"The", " the. ", "A", "an", "Um...", "Uh,", "hmm?", "Oh!", "...", "\u266a", ""})
        EXPECT_TRUE(carriesNoWords(QString::fromUtf8(text))) << text;
    for (const char* text : {"No.", "stop", "Wait", "don't", "never mind", "Okay.", "yes", "Thanks", "Uh-uh.", "mm-hmm",
                             "the end", "um stop", "Two", "3", "Codex"})
        EXPECT_FALSE(carriesNoWords(QString::fromUtf8(text))) << text;
}

TEST(BargeInEvidence, TokensFoldDropApostrophesAndStem) {
    EXPECT_EQ(tokenize(QStringLiteral("Don\u2019t  STOP—café")), (QStringList{"dont", "stop", "cafe"}));
    EXPECT_EQ(canonicalized(tokenize(QStringLiteral("parties running class quill mere"))),
              (QStringList{"party", "runn", "class", "quillmere"}));
}

TEST(BargeInEvidence, TokenBasedTrust) {
    EXPECT_EQ(trustedUserText(QStringLiteral("um okay")), std::nullopt);
    EXPECT_EQ(trustedUserText(QStringLiteral("okay stop")), some("okay stop"));
    EXPECT_EQ(trustedUserText(QStringLiteral("a b")), std::nullopt);
    EXPECT_EQ(trustedUserText(QStringLiteral("  Turn   it\noff ")), some("Turn it off"));
    // The full form tries the human phrase first and only trims.
    EXPECT_EQ(trustedUserText(QStringLiteral("  Turn   it\noff "), QString(), false, true), some("Turn   it\noff"));
}

TEST(BargeInEvidence, EchoesOfTheAssistantAreRefusedWhenResidualEchoIsPossible) {
    const QString assistant = QStringLiteral("here is the weather today in Paris");
    EXPECT_EQ(trustedUserText(QStringLiteral("the weather today"), assistant, true, false), std::nullopt);
    EXPECT_EQ(trustedUserText(QStringLiteral("the whether today"), assistant, true, false), std::nullopt);
    EXPECT_EQ(trustedUserText(QStringLiteral("the whether today"), assistant, false, false), some("the whether today"));
    EXPECT_TRUE(isLikelyAssistantEcho(QStringLiteral("the whether today"), assistant));
    EXPECT_FALSE(isLikelyAssistantEcho(QStringLiteral("London"), assistant));
    EXPECT_FALSE(isLikelyAssistantEcho(QStringLiteral("open my calendar please"), assistant));
}

TEST(BargeInEvidence, ConfirmedTextKeepsOnlyWhatTheAssistantDidNotSay) {
    EXPECT_EQ(confirmedPhrase(QStringLiteral("stop please"), QStringLiteral("please wait")), some("stop"));
    EXPECT_EQ(confirmedUserText(QStringLiteral("open the calendar now"), QStringLiteral("I found three flights")),
              some("open the calendar now"));
    EXPECT_EQ(confirmedUserText(QStringLiteral("here is the weather"), QStringLiteral("here is the weather today")),
              std::nullopt);
    // Mostly the assistant's words with three new ones: only the new stretch.
    EXPECT_EQ(confirmedUserText(QStringLiteral("the weather today open calendar tomorrow in Paris"),
                                QStringLiteral("here is the weather today in Paris")),
              some("open calendar tomorrow"));
}

TEST(BargeInEvidence, EditDistanceStopsEarly) {
    const QStringList a{"a", "b", "c"};
    EXPECT_EQ(editDistance(a, {"a", "x", "c"}, 1), 1);
    EXPECT_EQ(editDistance(a, {"x", "y", "z"}, 1), 2);
    EXPECT_EQ(editDistance(a, {"a"}, 1), 2);
    EXPECT_EQ(editDistance(a, a, 0), 0);
}

}  // namespace
}  // namespace qm::bargeinevidencetests
