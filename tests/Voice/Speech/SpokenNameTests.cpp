#include "Voice/Speech/SpokenNamePolicy.h"

#include <gtest/gtest.h>

#include "Voice/Speech/ModelReckoning.h"

namespace qm::spokennametests {
namespace {

using SpokenNamePolicy::soundDistance;
using SpokenNamePolicy::withNamesPutBack;
using test::Reckoning;

const QStringList kCanvas{"Quillmere", "Codex", "Claude", "Gemini", "Grok", "OpenCode", "Cursor",
                          "Nova",      "Atlas", "Orion",  "Lyra",   "Juno", "Beta",     "Lantern"};

TEST(SpokenName, AMisheardNameIsPutBackOnlyWhereARequestNamesACardAndTheModelBearsItOut) {
    const struct {
        const char* heard;
        QMap<QString, double> weights;
        const char* written;
    } cases[] = {
        // The model finds the name nearly as likely as its own word: the name.
        {"Tell Block to run the tests.", {{"Tell Grok to run the tests.", -1.5}}, "Tell Grok to run the tests."},
        {"Ask Catalyst to review the code.", {{"Ask Atlas to review the code.", -2}}, "Ask Atlas to review the code."},
        {"Tell you know to set the timeout.", {{"Tell Juno to set the timeout.", -1}}, "Tell Juno to set the timeout."},
        {"Open a new clock terminal.", {{"Open a new Claude terminal.", -1}}, "Open a new Claude terminal."},
        {"Open two Colnx terminals.", {{"Open two Codex terminals.", -1}}, "Open two Codex terminals."},
        // It does not: the words stay as heard.
        {"Tell Block to run the tests.", {{"Tell Grok to run the tests.", -7}}, "Tell Block to run the tests."},
        // Words that sound like a name where no request names a card stay words, however
        // likely the model finds the name.
        {"Fix the block in the parser.", {{"Fix the Grok in the parser.", 1}}, "Fix the block in the parser."},
        {"Check the cloud logs.", {{"Check the Claude logs.", 1}}, "Check the cloud logs."},
        {"Open the code folder.", {{"Open the Codex folder.", 1}}, "Open the code folder."},
        {"Move the cursor to the end.", {}, "Move the cursor to the end."},
        // A negation, a number or a pronoun is never traded for a name.
        {"Tell you not to set the timeout.",
         {{"Tell Juno to set the timeout.", 1}, {"Tell Juno not to set the timeout.", 1}},
         "Tell you not to set the timeout."},
        {"Tell me a joke.", {{"Tell Juno a joke.", 1}}, "Tell me a joke."},
        {"Tell three to run the tests.", {{"Tell Lyra to run the tests.", 1}}, "Tell three to run the tests."},
        {"Go to the lion.", {{"Go to Orion.", 1}}, "Go to the lion."},
        // A name said in two words is written as the name is, where the model agrees.
        {"Ask Open Code to update the README.",
         {{"Ask OpenCode to update the README.", -1}},
         "Ask OpenCode to update the README."},
        // A name already there is the one said.
        {"Tell Cursor to fix the build.", {{"Tell Codex to fix the build.", 1}}, "Tell Cursor to fix the build."},
        // The product's own name, heard there, is the one said and names no card; no word is
        // put back as it either.
        {"Tell Quillmere, to run the unit tests.",
         {{"Tell Claude, to run the unit tests.", 1}},
         "Tell Quillmere, to run the unit tests."},
        {"Tell Quilmir to run the tests.", {{"Tell Quillmere to run the tests.", 1}}, "Tell Quilmir to run the tests."},
    };
    for (const auto& c : cases) {
        const Reckoning reckoning{c.weights, {}};
        EXPECT_EQ(withNamesPutBack(c.heard, kCanvas, reckoning.weigh()).toStdString(), c.written) << c.heard;
    }
}

TEST(SpokenName, ANameIsTakenOnlyWhenTheModelClearlyPrefersItToEveryOtherAndNoneSoundsTheSame) {
    // Nova and Lyra both sound near "Nora": the one the model clearly prefers, or neither.
    const QStringList pair{"Nova", "Lyra"};
    const Reckoning close{{{"Tell Nova to run the tests.", -1}, {"Tell Lyra to run the tests.", -1.5}}, {}};
    EXPECT_EQ(withNamesPutBack("Tell Nora to run the tests.", pair, close.weigh()), "Tell Nora to run the tests.");
    EXPECT_TRUE(close.asked.contains("Tell Lyra to run the tests."));
    const Reckoning clear{{{"Tell Nova to run the tests.", -1}, {"Tell Lyra to run the tests.", -6}}, {}};
    EXPECT_EQ(withNamesPutBack("Tell Nora to run the tests.", pair, clear.weigh()), "Tell Nova to run the tests.");
    // Grok and Brock sound the same to the model too: a word misheard for either is left as
    // heard, however clearly the model prefers one; with Grok alone on the canvas, Grok.
    const QStringList twins{"Grok", "Brock"};
    for (const double brock : {-1.5, -6.0}) {
        const Reckoning reckoning{{{"Tell Grok to run the tests.", -1}, {"Tell Brock to run the tests.", brock}}, {}};
        EXPECT_EQ(withNamesPutBack("Tell Block to run the tests.", twins, reckoning.weigh()),
                  "Tell Block to run the tests.");
        EXPECT_EQ(withNamesPutBack("Tell Block to run the tests.", {"Grok"}, reckoning.weigh()),
                  "Tell Grok to run the tests.");
    }
}

TEST(SpokenName, EachSlotOfARequestIsWeighedAndTheModelIsAskedOnlyWhereOneMayStand) {
    const Reckoning reckoning{{{"Tell Nova and ask Atlas.", -2}, {"Tell Nova and ask Catalyst.", -1}}, {}};
    EXPECT_EQ(withNamesPutBack("Tell Norma and ask Catalyst.", kCanvas, reckoning.weigh()), "Tell Nova and ask Atlas.");
    const Reckoning none{{}, {}};
    EXPECT_EQ(withNamesPutBack("Run the tests and commit.", kCanvas, none.weigh()), "Run the tests and commit.");
    EXPECT_TRUE(none.asked.isEmpty());
}

TEST(SpokenName, AVerbAndANameWrittenAsOneWordAreSplitWhereARequestBegins) {
    const Reckoning reckoning{{{"Open Codex in Lantern.", -0.5}, {"Ask Open Codex, plain.", 0}}, {}};
    EXPECT_EQ(withNamesPutBack("OpenCodex in Lantern.", kCanvas, reckoning.weigh()), "Open Codex in Lantern.");
    // In a name's slot it may be another name and a word's start ("OpenCode, explain").
    EXPECT_EQ(withNamesPutBack("Ask OpenCodex, plain.", kCanvas, reckoning.weigh()), "Ask OpenCodex, plain.");
    // A verb heard run into a misheard name: the two, where the model bears them out.
    const Reckoning run{{{"Tell Grok to write the tests.", -2}, {"Open the Tell Codex app.", 1}}, {}};
    EXPECT_EQ(withNamesPutBack("Telgrock to write the tests.", kCanvas, run.weigh()), "Tell Grok to write the tests.");
    // A word alone is no request unless only its space was lost: "Closetless" was "do not
    // close atlas" said quickly.
    const Reckoning lone{{{"Close Atlas", -1}, {"Open Codex", -1}}, {}};
    EXPECT_EQ(withNamesPutBack("Closetless", kCanvas, lone.weigh()), "Closetless");
    EXPECT_EQ(withNamesPutBack("OpenCodex", kCanvas, lone.weigh()), "Open Codex");
    // Never the shell's name, the word for a card's kind.
    const Reckoning kind{{{"Close Terminal", 0}}, {}};
    EXPECT_EQ(withNamesPutBack("Closenovidermenil", {"Terminal", "Nova"}, kind.weigh()), "Closenovidermenil");
    // Mid-sentence it is a word: "the telephone" is never weighed as a name.
    EXPECT_EQ(withNamesPutBack("Open the telcodex app.", kCanvas, run.weigh()), "Open the telcodex app.");
    // "open code" is the name OpenCode, said as two words: no other name takes "code".
    const Reckoning code{{{"Open and open Codex Terminal.", 0}}, {}};
    EXPECT_EQ(withNamesPutBack("Open and open Code Terminal.", kCanvas, code.weigh()), "Open and open Code Terminal.");
}

TEST(SpokenName, SoundDistanceFindsTheNamesMisheardFarFromTheirSpelling) {
    const struct {
        const char* heard;
        const char* name;
        bool near;
    } cases[] = {
        {"block", "Grok", true},   {"catalyst", "Atlas", true}, {"you know", "Juno", true},
        {"clock", "Claude", true}, {"norma", "Nova", true},     {"colnx", "Codex", true},
        {"block", "Codex", false}, {"juno", "Lantern", false},  {"parser", "Lantern", false},
    };
    for (const auto& c : cases) EXPECT_EQ(soundDistance(c.heard, c.name) <= 0.5, c.near) << c.heard << " " << c.name;
}

}  // namespace
}  // namespace qm::spokennametests
