#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Orchestrator/Authority/SpeechActs.h"

using namespace qm::IntentAuthority;

namespace {

struct TextCase {
    const char* text;
    bool expected;
};

}  // namespace

TEST(SpeechActs, NonAuthorizingSpeech) {
    const TextCase cases[] = {
        // Nothing to read, or nothing left after the skipped words.
        {"", false},
        {"?!", false},
        {"yes", true},
        {"okay please", true},
        {"hey", true},
        {"hey quillmere", true},
        // Phrases that frame the action as not asked for.
        {"let's say you open the browser", true},
        {"let us say you open the browser", true},
        {"for example, open the browser", true},
        {"maybe close Safari", true},
        {"I'm not sure if I should delete it", true},
        {"what would happen if you deleted it", true},
        {"show me how to open the terminal", true},
        // Requests, with and without their prefaces and fillers.
        {"let's open the browser", false},
        {"lets open the browser", false},
        {"open the browser", false},
        {"Open the browser", false},
        // The calendar's, task list's and memo list's own verbs ask for their effect too.
        {"remind me to water the plants at 6 pm", false},
        {"schedule a design review tomorrow at 3 pm", false},
        {"note that the build needs a new key", false},
        {"add a dentist appointment to my calendar", false},
        {"maybe remind me to water the plants", true},
        {"please open the browser", false},
        {"yes please open it", false},
        {"okay now close it", false},
        {"I want you to open Safari", false},
        {"I'd like you to please open Safari", false},
        {"go ahead and at least open Safari", false},
        {"hey quillmere open Safari", false},
        {"hey kilmer open Safari", false},
        {"quillmere open Safari", false},
        {"Safari please open", false},
        {"spin up a new terminal", false},
        {"go back", false},
        {"go home", true},
        // Request modals: "you" then an action authorises.
        {"could you please just open Safari", false},
        {"could you explain the error", true},
        {"could you tell me the time", false},
        {"could open Safari", true},
        {"can you", true},
        {"would you at least close it", false},
        // Questions.
        {"what do you think about closing it", true},
        {"what should I open", true},
        // A modal as the fourth word after the wh-word still asks; as the fifth it does not. A
        // do-auxiliary there asks when a subject follows, even beyond those four words.
        {"what is the thing can open", true},
        {"what is the big thing can open", false},
        {"what is the thing do you", true},
        {"where did you save it", true},
        {"how do I close it", true},
        {"how to close it", true},
        {"why close it", true},
        {"should I close it", true},
        {"do you close it", true},
        {"are you going to close it", true},
        {"is it safe to delete the file", true},
        {"is it ok to delete the file", true},
        {"delete the file", false},
        {"I should close it", true},
        {"what if you close it", true},
        // A clause led by a wh-word that asks nothing frames a command.
        {"when it finishes, send the prompt", false},
        {"when it finishes the prompt goes", false},
        {"the browser is slow", true},
        // A dismissive negation preface ends the test: what follows is asked for.
        {"don't worry about it, just close the window", false},
        {"don\u2019t worry about it, just close the window", false},
        {"never mind that, close the window", false},
        {"don't worry, perhaps just close the window", true},
        {"don't mind if you close it", true},
        {"don't close it", true},
        // Only a browser-panel location moves the action index.
        {"in the canvas browser open the first link", false},
        {"in the browser panel click the first link", false},
        {"in Safari open the first link", true},
        {"in the terminal run the tests", true},
        // A request that follows another leads with its connective; a question so led stays one.
        {"then create a note grocery list saying eggs", false},
        {"and then close it", false},
        {"okay then also open Safari", false},
        {"then maybe close it", true},
        {"then what should I open", true},
        {"then", true},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(isNonAuthorizingSpeechAct(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

TEST(SpeechActs, PlainApprovalIsAYesWithNothingAdded) {
    for (const char* yes : {"yes", "Yes please", "sure, go ahead", "ok do it", "yeah thanks", "okay, please do it"})
        EXPECT_TRUE(isPlainApproval(QString::fromUtf8(yes))) << yes;
    for (const char* other : {"", "no", "go", "please", "yes but open codex", "do it later", "sure why not"})
        EXPECT_FALSE(isPlainApproval(QString::fromUtf8(other))) << other;
}

TEST(SpeechActs, ExplicitNonAuthorizingFraming) {
    const TextCase cases[] = {
        {"", true},
        {"...", true},
        {"for example open the browser", true},
        {"I wonder if it runs", true},
        {"should I run it", true},
        {"do you know what Codex did", true},
        {"are you able to run it", true},
        {"he said run the tests", true},
        {"whether to run the tests", true},
        {"I heard it crashed", true},
        {"run the tests", false},
        {"ask Codex to run the tests", false},
        {"is", true},
        {"is it running", true},
        {"did it pass", true},
        {"can", true},
        {"can you run the tests", false},
        {"could you run the tests", false},
        {"would it run", true},
        {"will the tests pass", true},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(explicitlyFramesActionAsNonAuthorizing(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

TEST(SpeechActs, TerminalOuterFrameReadsTheWordsBeforeTheName) {
    const QJsonObject codex{{"terminal", "Codex"}};
    const QJsonObject nearCodex{{"terminal", "Codex"},
                                {"_resolved_terminal_user_reference_kind", "unique_near_spoken_title"}};
    const QJsonObject titled{{"terminal", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
                             {"_resolved_terminal_title", "Codex"}};
    const QJsonObject identifierOnly{{"terminal", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"}};
    const QJsonObject twoNames{{"terminal", "build"}, {"_resolved_terminal_title", "Codex"}};
    struct Case {
        QJsonObject args;
        const char* intent;
        bool nonAuthorizing;
    };
    const Case cases[] = {
        {codex, "ask Codex whether the tests passed", false},
        {codex, "do you know what Codex did", true},
        {codex, "Codex run the tests", true},
        {codex, "", true},
        {codex, "should I tell Codex to run the tests", true},
        {codex, "can you tell Codex to run the tests", false},
        // Without the name spoken, the whole intent is read ("whether" frames it).
        {codex, "ask the agent whether the tests passed", true},
        {codex, "run the tests", false},
        // A near spoken name counts only when the binder allowed it.
        {codex, "should I tell Codes to run the tests", true},
        {nearCodex, "ask Codes whether the tests passed", false},
        {codex, "ask Codes whether the tests passed", true},
        // A session identifier is never a spoken name; the title is.
        {titled, "ask Codex whether the tests passed", false},
        {identifierOnly, "ask whether the tests passed", true},
        {{}, "ask Codex whether the tests passed", true},
        {{{"terminal", 7}}, "run the tests", false},
        // The earliest name over both candidates frames the call.
        {twoNames, "tell Codex to build", false},
        {twoNames, "Codex should build", true},
        {{{"terminal", "the long winded terminal name"}}, "run", false},
        // A name spoken as the last word is found: only the words before it are read.
        {{{"terminal", "Example"}}, "ask Example", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalOuterFrameIsNonAuthorizing(c.args, QString::fromUtf8(c.intent)), c.nonAuthorizing)
            << QJsonDocument(c.args).toJson(QJsonDocument::Compact).toStdString() << c.intent;
    }
}

TEST(SpeechActs, QuotedCommandDelimiters) {
    const TextCase cases[] = {
        {"", false},
        {"don't", false},
        {"don\u2019t stop", false},
        {"say 'hello'", true},
        {"it's done", false},
        {"the users'", true},
        {"'tis", true},
        {"tell it \"run\"", true},
        {"tell it `run`", true},
        {"tell it \u201Crun\u201D", true},
        {"tell it \u00ABrun\u00BB", true},
        {"tell it \u300Crun\u300D", true},
        {"tell it \uFF02run\uFF02", true},
        {"tell it \u301Drun\u301E", true},
        {"rock \u2018n roll", true},
        {"e\u0301'e\u0301", false},
        {"don ' t", true},
        // A quotation mark carrying a combining mark is still a quotation mark.
        {"say \"\u0301run", true},
        {"run the tests", false},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(containsQuotedCommandDelimiter(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

TEST(SpeechActs, DirectTerminalCommandClause) {
    const TextCase cases[] = {
        {"okay, send it to Codex", true},
        {"Codex please send the summary", true},
        {"could you just tell Claude to rerun", true},
        {"tell Codex \"run the tests\"", false},
        {"tell Codex 'run the tests'", false},
        {"I don't know. Tell Codex to stop", true},
        {"what happened; also please ask Claude for a review", true},
        {"I need you to kindly pass this to Claude", true},
        {"go ahead and deliver it", true},
        {"I want you to run it", false},
        {"I would like you to please prompt Codex", true},
        {"yeah then now give it to Codex", true},
        {"could you send it", true},
        {"could you", false},
        {"can we send it", false},
        {"what did you send", false},
        {"maybe send it, I think", false},
        {"send", true},
        {"please please send it", true},
        {"", false},
        {"...", false},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(hasDirectTerminalCommandClause(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}
