#include "Voice/Speech/SpokenVerbPolicy.h"

#include <gtest/gtest.h>

#include "Voice/Speech/ModelReckoning.h"

namespace qm::spokenverbtests {
namespace {

using SpokenVerbPolicy::withVerbPutBack;
using test::Reckoning;

TEST(SpokenVerb, AMisheardVerbIsPutBackWhereTheRequestBeginsAndTheModelBearsItOut) {
    const struct {
        const char* heard;
        QMap<QString, double> weights;
        const char* written;
    } cases[] = {
        {"Till Nova to check the logs.", {{"Tell Nova to check the logs.", -1}}, "Tell Nova to check the logs."},
        {"Lunch Grok.", {{"Launch Grok.", -2}}, "Launch Grok."},
        {"Star to Gemini.", {{"Start Gemini.", -1}}, "Start Gemini."},
        {"Enter up Nova.", {{"Interrupt Nova.", -1}}, "Interrupt Nova."},
        {"Pass.", {{"Pause.", -0.5}}, "Pause."},
        {"recent claude", {{"reset claude", -1}}, "reset claude"},
        // The model finds it much less likely: the words stay as heard.
        {"Lunch Grok.", {{"Launch Grok.", -9}}, "Lunch Grok."},
        {"Fix the block in the parser.", {{"Focus the block in the parser.", -6}}, "Fix the block in the parser."},
        // Two verbs both near the word ("Plus": pause, play), neither clearly likelier: neither.
        {"Plus.", {{"Pause.", -1}, {"Play.", -1.5}}, "Plus."},
        {"Plus.", {{"Pause.", -4}, {"Play.", -1}}, "Play."},
        // A verb heard is the verb said, whatever sounds like it.
        {"Stop Codex.", {{"Start Codex.", 5}}, "Stop Codex."},
        {"Play.", {{"Pause.", 5}}, "Play."},
        // A negation or a question begins no misheard verb, nor does a word mid-sentence.
        {"Don't tell Codex to run the tests.",
         {{"Tell Codex to run the tests.", 5}},
         "Don't tell Codex to run the tests."},
        {"Do not close Atlas.", {{"Go not close Atlas.", 5}}, "Do not close Atlas."},
        {"What is Codex doing?", {{"Stop is Codex doing?", 5}}, "What is Codex doing?"},
        {"Check the till.", {{"Check the tell.", 5}}, "Check the till."},
        // A second word is taken only where it may be the verb's end, never a negation.
        {"Star not Gemini.", {{"Start Gemini.", 5}, {"Start not Gemini.", -1}}, "Start not Gemini."},
        {"L-Codex and a login page.", {{"Tell-Codex and a login page.", 5}}, "L-Codex and a login page."},
    };
    for (const auto& c : cases) {
        const Reckoning reckoning{c.weights, {}};
        EXPECT_EQ(withVerbPutBack(c.heard, reckoning.weigh()).toStdString(), c.written) << c.heard;
    }
}

TEST(SpokenVerb, TheModelIsAskedOnlyWhereAWordSoundsLikeAVerb) {
    // Speech is weighed again at a cost: words that sound like no verb are not.
    const Reckoning reckoning{{}, {}};
    EXPECT_EQ(withVerbPutBack("Thank you.", reckoning.weigh()), "Thank you.");
    EXPECT_EQ(withVerbPutBack("Update the README.", reckoning.weigh()), "Update the README.");
    EXPECT_EQ(withVerbPutBack("", reckoning.weigh()), "");
    // Nor is a verb only misspelt.
    EXPECT_EQ(withVerbPutBack("Tel Codex to run the tests.", reckoning.weigh()), "Tell Codex to run the tests.");
    EXPECT_TRUE(reckoning.asked.isEmpty()) << reckoning.asked.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
}  // namespace qm::spokenverbtests
