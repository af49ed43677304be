#include <gtest/gtest.h>

#include "Voice/Speech/SpokenCommandCorpus.h"
#include "Voice/Speech/SpokenFormPolicy.h"

namespace qm::spokenformtests {
namespace {

TEST(SpokenForm, WrittenWordsReadAsTheyWereSaid) {
    const struct {
        const char* written;
        const char* spoken;
    } cases[] = {
        {"Go to Orion.", "Go to Orion."},
        {"Tell Nova to add 3 retries to the upload.", "Tell Nova to add three retries to the upload."},
        {"Ask Atlas to bump the version to 4.2.", "Ask Atlas to bump the version to four point two."},
        {"Set the timeout to 30 seconds", "Set the timeout to thirty seconds"},
        {"Don't tell Codex to run the tests!", "Don't tell Codex to run the tests!"},
        {"21", "twenty one"},
        {"100", "one hundred"},
        {"115", "one hundred fifteen"},
        {"2,500 rows", "two thousand five hundred rows"},
        {"1,000,007", "one million seven"},
        {"3,14", "three, fourteen"},
        {"0.05", "zero point zero five"},
        {"version 4.2.1", "version four point two point one"},
        {"The 1st, 2nd, 3rd and 11th.", "The first, second, third and eleventh."},
        {"the 21st and 22nd", "the twenty first and twenty second"},
        {"the 40th", "the fortieth"},
        // A suffix that is no ordinal of the number is a word of its own.
        {"3th", "three th"},
        {"Set it to 50%.", "Set it to fifty percent."},
        {"$5", "five dollars"},
        {"-5 degrees", "minus five degrees"},
        {"pages 3-4", "pages three four"},
        {"Switch to GPT-5", "Switch to GPT five"},
        {"mp3", "mp three"},
        {"at 10:30", "at ten thirty"},
        {"at 3:05", "at three oh five"},
        {"at 9:00", "at nine o'clock"},
        {"R&D + QA", "R and D plus QA"},
        // A leading zero and a number too long to say are read digit by digit: no digit lost.
        {"agent 007", "agent zero zero seven"},
        {"1234567890123", "one two three four five six seven eight nine zero one two three"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenFormPolicy::spokenForm(QString::fromUtf8(c.written)).toStdString(), c.spoken) << c.written;
}

// The gate reads the spoken form: the number said authorises, any other never does.
TEST(SpokenForm, ANumberWrittenInDigitsAuthorisesOnlyItself) {
    const auto prompt = [](const char* title, const char* text) {
        test::CorpusCall call;
        for (const test::CorpusCommand& command : test::freeTaskCommands())
            if (command.asked.args.value("_resolved_terminal_title").toString() == QLatin1String(title)) {
                call = command.asked;
                call.args.insert("text", QString::fromLatin1(text));
            }
        return call;
    };
    const struct {
        const char* written;
        const char* title;
        const char* text;
        bool authorises;
    } cases[] = {
        {"Tell Nova to add 3 retries to the upload.", "Nova", "add three retries to the upload", true},
        {"Tell Nova to add 3 retries to the upload.", "Nova", "add thirty retries to the upload", false},
        {"Tell Nova to add 3 retries to the upload.", "Nova", "add two retries to the upload", false},
        {"Tell Juno to set the timeout to 30 seconds.", "Juno", "set the timeout to thirty seconds", true},
        {"Tell Juno to set the timeout to 30 seconds.", "Juno", "set the timeout to three seconds", false},
        {"Ask Atlas to bump the version to 4.2.", "Atlas", "bump the version to four point two", true},
        {"Ask Atlas to bump the version to 4.2.", "Atlas", "bump the version to four", false},
    };
    for (const auto& c : cases) {
        const test::CorpusCall call = prompt(c.title, c.text);
        ASSERT_FALSE(call.tool.isEmpty()) << c.title;
        EXPECT_EQ(test::applicationAuthorises(call, SpokenFormPolicy::spokenForm(QString::fromUtf8(c.written))),
                  c.authorises)
            << c.written << " / " << c.text;
    }
}

}  // namespace
}  // namespace qm::spokenformtests
