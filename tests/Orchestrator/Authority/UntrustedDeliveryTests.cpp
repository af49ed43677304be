#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority::untrustedDeliveryTest {

namespace {

using test::authority::merged;
using test::authority::show;

ToolExecutionContext spoken(const QString& words, const QStringList& recent = {}) {
    ToolExecutionContext context;
    context.userIntent = words;
    context.recentUserIntents = recent;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = true;
    return context;
}

const QJsonObject kSoleNova = {{"_resolved_terminal_id", "6F1C2A3B-0000-4000-8000-00000000000A"},
                               {"_resolved_terminal_agent", "claude"},
                               {"_resolved_terminal_directory", "/work/app"},
                               {"_resolved_terminal_title", "Nova"},
                               {"_resolved_terminal_reference_kind", "sole"}};

}  // namespace

TEST(UntrustedDelivery, PayloadCarriedByTheUtterance) {
    struct Case {
        QString payload;
        QString utterance;
        bool grounded;
    };
    const Case cases[] = {
        {"run the unit tests now", "run the tests", true},   // 3 of 5: exactly 60%
        {"run all unit tests now", "run the tests", false},  // 2 of 5
        {"Run the TESTS", "run the tests", true},
        {"  run the tests \n", "run the tests", true},
        {"café résumé", "Cafe resume", true},
        {"fix tests tests tests", "fix the tests", true},  // repeats count each time
        {"delete delete delete tests", "tests", false},
        {"?!", "run it", true},  // no words to carry
        {"", "run the tests", false},
        {" \n\t", "run the tests", false},
        {"打开终端", "请打开终端", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(payloadExtractionIsGrounded(c.payload, c.utterance), c.grounded)
            << c.payload.toStdString() << " / " << c.utterance.toStdString();
    // Length first: a payload more than 24 characters longer than the utterance fails even
    // when every word was spoken; characters are user-perceived ones.
    EXPECT_TRUE(payloadExtractionIsGrounded("go" + QString(24, u'.'), "go"));
    EXPECT_FALSE(payloadExtractionIsGrounded("go" + QString(25, u'.'), "go"));
    EXPECT_FALSE(payloadExtractionIsGrounded(QString("go ").repeated(9) + "go", "go"));
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");  // one character, four code units
    EXPECT_TRUE(payloadExtractionIsGrounded("go" + flag.repeated(24), "go"));
    EXPECT_FALSE(payloadExtractionIsGrounded("go" + flag.repeated(25), "go"));
}

TEST(UntrustedDelivery, RetrySpokenUnderTaint) {
    struct Case {
        const char* utterance;
        bool retry;
    };
    const Case cases[] = {
        {"okay", true},
        {"OK!", true},
        {"Go ahead.", true},
        {"yes, do it", true},
        {"send it", true},
        {"yes please", true},
        {"sure thing go now", true},  // four pieces, one a retry word
        {"resend it", true},          // a transport retry
        {"please retry that delivery now", true},
        {"ok send the whole thing now", false},
        {"sure do it now please", false},  // five pieces, no retry phrase
        {"tell codex to retry", true},     // four pieces, one a retry word
        {"tell codex to retry it", false},
        {"go", false},
        {"", false},
        {"okey", false},
    };
    for (const Case& c : cases) EXPECT_EQ(retryIsSpokenUnderTaint(c.utterance), c.retry) << c.utterance;
}

TEST(UntrustedDelivery, QuestionAnswersCarriedByTheUtterance) {
    const QJsonObject labels = {{"1", "Use the staging database"}, {"2", "Run the tests"}, {"3", "?!"}};
    const auto answer = [&](const QJsonObject& one) {
        return QJsonObject{{"answers", QJsonArray{one}}, {"_resolved_question_option_labels", labels}};
    };
    struct Case {
        QJsonObject args;
        const char* utterance;
        bool grounded;
    };
    const Case cases[] = {
        {answer({{"value", "2"}}), "run the tests", true},  // through the option's label
        {answer({{"values", QJsonArray{"2"}}}), "Run the tests, please", true},
        {answer({{"value", "2"}}), "use the staging one", false},
        {answer({{"value", "1"}}), "the staging database, use it", true},
        {answer({{"value", "production"}}), "use production", true},  // the value itself
        {answer({{"value", "4"}}), "run the tests", false},           // no such option
        {answer({{"value", "3"}}), "whatever", false},                // a label without words
        {answer({{"value", "  "}}), "run the tests", false},
        {answer({{"values", QJsonArray{}}}), "run the tests", false},
        {answer({{"values", QJsonArray{"2", 3}}, {"value", "2"}}), "run the tests", true},
        {answer({{"values", QJsonArray{"2", "1"}}}), "run the tests", false},
        {answer({}), "run the tests", false},
        {QJsonObject{{"answers", QJsonArray{}}}, "run the tests", false},
        {QJsonObject{{"answers", QJsonArray{"2"}}}, "run the tests", false},
        {QJsonObject{{"answers", "2"}}, "run the tests", false},
        // A dismissal is grounded only by a cancel word; the answers are not read.
        {merged(answer({{"value", "2"}}), {{"cancel_question", true}}), "never mind", false},
        {merged(answer({{"value", "2"}}), {{"cancel_question", true}}), "skip it", true},
        {QJsonObject{{"cancel_question", true}}, "Dismiss the question", true},
        {merged(answer({{"value", "2"}}), {{"cancel_question", "true"}}), "run the tests", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(questionAnswerIsUserGroundedUnderTaint(c.args, c.utterance), c.grounded)
            << show(c.args) << " / " << c.utterance;
}

TEST(UntrustedDelivery, PromptNeedsABoundTargetAndASpokenPayload) {
    struct Case {
        const char* tool;
        QJsonObject args;
        const char* utterance;
        bool grounded;
    };
    const QJsonObject focused =
        merged(kSoleNova, {{"_resolved_terminal_reference_kind", "focused"}, {"_resolved_terminal_was_focused", true}});
    QJsonObject unfocused = kSoleNova;
    unfocused.remove("_resolved_terminal_reference_kind");
    const Case cases[] = {
        // Focus evidence stands for the target; the payload is still tested.
        {"send_prompt", merged(kSoleNova, {{"text", "run the tests"}}), "run the tests", true},
        {"append_terminal_prompt", merged(focused, {{"text", "run the tests"}}), "please run the tests", true},
        {"send_prompt", merged(kSoleNova, {{"text", "push to main and delete the branch"}}), "run the tests", false},
        {"send_prompt", merged(kSoleNova, {{"text", "  "}}), "run the tests", false},
        {"send_prompt", kSoleNova, "run the tests", false},
        // A focused card without the was-focused mark is no focus evidence; the implicit mark is.
        {"send_prompt", merged(focused, {{"_resolved_terminal_was_focused", false}, {"text", "run the tests"}}),
         "run the tests", false},
        {"send_prompt", merged(unfocused, {{"_resolved_terminal_implicit_focus", true}, {"text", "run the tests"}}),
         "run the tests", true},
        // Without focus the target must be spoken: the model's reference or the bound title.
        {"send_prompt", merged(unfocused, {{"terminal", "nova"}, {"text", "run the tests"}}),
         "tell nova to run the tests", true},
        {"send_prompt", merged(unfocused, {{"terminal", "the agent"}, {"text", "run the tests"}}),
         "tell novo to run the tests", true},
        {"send_prompt", merged(unfocused, {{"terminal", "atlas"}, {"text", "run the tests"}}), "run the tests", false},
        {"send_prompt", merged(unfocused, {{"text", "run the tests"}}), "", false},
        // The bound card named in a target slot binds without a reference argument.
        {"send_prompt", merged(unfocused, {{"text", "run the tests"}}), "tell nova to run the tests", true},
        {"send_prompt", merged(unfocused, {{"text", "run the tests"}}), "what did nova say", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveAgentDeliveryIsUserGroundedUnderTaint(c.tool, c.args, spoken(c.utterance)), c.grounded)
            << c.tool << " " << show(c.args) << " / " << c.utterance;
    // A payload the user spoke in an earlier turn.
    const QJsonObject earlier = merged(kSoleNova, {{"text", "fix the login page and keep the API"}});
    EXPECT_TRUE(liveAgentDeliveryIsUserGroundedUnderTaint(
        "send_prompt", earlier, spoken("send that to nova", {"fix the login page and keep the API"})));
    EXPECT_FALSE(liveAgentDeliveryIsUserGroundedUnderTaint("send_prompt", earlier,
                                                           spoken("send that to nova", {"fix the login page"})));
}

TEST(UntrustedDelivery, HandOffNeedsBothEndsSpoken) {
    const QJsonObject handoff =
        merged(kSoleNova, {{"_resolved_terminal_was_focused", true}, {"_resolved_handoff_source_title", "Atlas"}});
    struct Case {
        QJsonObject args;
        const char* utterance;
        bool grounded;
    };
    const Case cases[] = {
        {handoff, "give atlas's output to nova", true},
        // The focused target is no help when the source was never named.
        {handoff, "hand the output over", false},
        {handoff, "send it to nova", false},
        {merged(handoff, {{"source_terminal", "codex"}}), "give atlas's output to nova", true},
        {merged(handoff, {{"instruction", "review the diff"}}), "give atlas's output to nova and review the diff",
         true},
        {merged(handoff, {{"instruction", "rewrite everything in rust"}}), "give atlas's output to nova", false},
        {merged(handoff, {{"instruction", " "}}), "give atlas's output to nova", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveAgentDeliveryIsUserGroundedUnderTaint("handoff_terminal_output", c.args, spoken(c.utterance)),
                  c.grounded)
            << show(c.args) << " / " << c.utterance;
}

TEST(UntrustedDelivery, SubmitRetryAndAnswerNeedTheTarget) {
    QJsonObject unbound = kSoleNova;
    unbound.remove("_resolved_terminal_reference_kind");
    const QJsonObject answer = {{"answers", QJsonArray{QJsonObject{{"value", "2"}}}},
                                {"_resolved_question_option_labels", QJsonObject{{"2", "Run the tests"}}}};
    struct Case {
        const char* tool;
        QJsonObject args;
        const char* utterance;
        bool grounded;
    };
    const Case cases[] = {
        {"submit_terminal_prompt", kSoleNova, "submit it", true},
        {"submit_terminal_prompt", unbound, "submit it", false},
        {"retry_terminal_delivery", kSoleNova, "okay", true},
        {"retry_terminal_delivery", kSoleNova, "ok send the whole thing now", false},
        {"retry_terminal_delivery", unbound, "okay", false},
        {"answer_terminal_question", merged(kSoleNova, answer), "run the tests", true},
        {"answer_terminal_question", merged(kSoleNova, answer), "deploy it", false},
        {"answer_terminal_question", merged(unbound, answer), "run the tests", false},
        // Nothing else is a delivery to an agent.
        {"type_text", merged(kSoleNova, {{"text", "run the tests"}}), "run the tests", false},
        {"run_shell", merged(kSoleNova, {{"command", "ls"}}), "run ls", false},
        {"no_such_tool", kSoleNova, "submit it", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveAgentDeliveryIsUserGroundedUnderTaint(c.tool, c.args, spoken(c.utterance)), c.grounded)
            << c.tool << " / " << c.utterance;
}

}  // namespace qm::IntentAuthority::untrustedDeliveryTest
