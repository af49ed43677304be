#include <gtest/gtest.h>

#include <QJsonDocument>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/WordRules.h"

namespace qm::IntentAuthority::namedAppDeliveryTest {

namespace {

using test::authority::show;

QJsonObject delivery(const char* name, const QJsonValue& text, bool submit) {
    return {{"name", name}, {"text", text}, {"submit", submit}};
}

struct RouteCase {
    const char* intent;
    const char* tool;
    QJsonObject args;
    const char* routedTool;
    QJsonObject routedArgs;
};

void expectRoutes(std::initializer_list<RouteCase> cases) {
    for (const RouteCase& c : cases) {
        const ExplicitMediaRoutingDecision decision = routeExplicitNamedAppDelivery(c.tool, c.args, c.intent);
        const auto* proceeding = decision.proceeding();
        ASSERT_NE(proceeding, nullptr) << c.intent;
        EXPECT_EQ(proceeding->name, c.routedTool) << c.tool << " " << show(c.args) << " / \"" << c.intent << "\"";
        EXPECT_EQ(proceeding->args, c.routedArgs)
            << c.tool << " " << show(c.args) << " / \"" << c.intent << "\" gave " << show(proceeding->args);
    }
}

const QJsonObject kHello{{"text", "hello"}};

}  // namespace

TEST(NamedAppDeliveryRouting, ClipboardAndTypingCallsBecomeTheNamedDelivery) {
    expectRoutes({
        {"paste this into slack", "set_clipboard", kHello, "deliver_app_prompt", delivery("Slack", "hello", false)},
        {"paste this into slack and send it", "set_clipboard", kHello, "deliver_app_prompt",
         delivery("Slack", "hello", true)},
        {"Paste this into SLACK and SEND it", "set_clipboard", kHello, "deliver_app_prompt",
         delivery("Slack", "hello", true)},
        {"send it to slack but don't press enter", "set_clipboard", kHello, "deliver_app_prompt",
         delivery("Slack", "hello", false)},
        {"paste it into the codex app", "type_text", kHello, "deliver_app_prompt", delivery("Codex", "hello", false)},
        {"paste into chrome or safari", "type_text", kHello, "deliver_app_prompt", delivery("Chrome", "hello", false)},
        {"slack, send them the link", "type_text", kHello, "deliver_app_prompt", delivery("Slack", "hello", true)},
        {"type it in my notes and press return", "type_text", kHello, "deliver_app_prompt",
         delivery("Notes", "hello", true)},
        // The text goes on as the model gave it, surrounding space included.
        {"paste this into slack",
         "set_clipboard",
         {{"text", "  hello\n"}},
         "deliver_app_prompt",
         delivery("Slack", "  hello\n", false)},
    });
}

TEST(NamedAppDeliveryRouting, TheUsersWordsSettleTargetAndSubmissionOfADelivery) {
    expectRoutes({
        {"paste this into slack",
         "deliver_app_prompt",
         {{"name", "Notes"}, {"text", "hello"}, {"submit", true}},
         "deliver_app_prompt",
         delivery("Slack", "hello", false)},
        {"put this in slack without sending",
         "deliver_app_prompt",
         {{"name", "Slack"}, {"text", "hello"}},
         "deliver_app_prompt",
         delivery("Slack", "hello", false)},
    });
}

TEST(NamedAppDeliveryRouting, DictatedTextNeitherNamesTheAppNorAsksToSend) {
    expectRoutes({
        // The dictated "send" is data, not the user asking to submit.
        {"type send me the report into slack",
         "type_text",
         {{"text", "send me the report"}},
         "deliver_app_prompt",
         delivery("Slack", "send me the report", false)},
        // The only application named is inside the dictated text.
        {"type ask slack for help",
         "type_text",
         {{"text", "ask slack for help"}},
         "type_text",
         {{"text", "ask slack for help"}}},
    });
}

TEST(NamedAppDeliveryRouting, ContextIsKeptOnlyWhenTheUserSpokeIt) {
    const QJsonObject withContext{{"text", "hello"}, {"context", "design"}};
    QJsonObject routed = delivery("Slack", "hello", true);
    routed.insert("context", "design");
    expectRoutes({
        {"send this to slack in the design channel", "set_clipboard", withContext, "deliver_app_prompt", routed},
        {"send this to slack", "set_clipboard", withContext, "deliver_app_prompt", delivery("Slack", "hello", true)},
        {"send this to slack in the design channel",
         "set_clipboard",
         {{"text", "hello"}, {"context", " "}},
         "deliver_app_prompt",
         delivery("Slack", "hello", true)},
        // Every other argument of the model is dropped.
        {"paste this into slack",
         "type_text",
         {{"text", "hello"}, {"app", "Notes"}, {"_resolved_typing_pid", 42}},
         "deliver_app_prompt",
         delivery("Slack", "hello", false)},
    });
}

TEST(NamedAppDeliveryRouting, CallsThatAreNotANamedDeliveryGoOnUnchanged) {
    const QJsonObject snapshotControl{{"text", "hello"}, {"snapshot_token", "s1"}, {"number", 3}};
    expectRoutes({
        {"copy this to the clipboard for slack", "set_clipboard", kHello, "set_clipboard", kHello},
        {"put this on the clipboard and send it to slack", "set_clipboard", kHello, "set_clipboard", kHello},
        {"tell codex to run the tests",
         "type_text",
         {{"text", "run the tests"}},
         "type_text",
         {{"text", "run the tests"}}},
        {"paste into chatgpt and then into slack", "type_text", kHello, "type_text", kHello},
        {"paste this somewhere", "type_text", kHello, "type_text", kHello},
        // A destination without a word of inserting or sending asks for no delivery.
        {"hello in slack", "type_text", kHello, "type_text", kHello},
        {"paste this into slack and send it", "type_text", snapshotControl, "type_text", snapshotControl},
        {"paste this into slack", "set_clipboard", {{"text", " \n\t"}}, "set_clipboard", {{"text", " \n\t"}}},
        {"paste this into slack", "set_clipboard", {{"text", 5}}, "set_clipboard", {{"text", 5}}},
        {"paste this into slack", "set_clipboard", {}, "set_clipboard", {}},
        {"paste this into slack", "open_app", {{"name", "Slack"}}, "open_app", {{"name", "Slack"}}},
        {"paste this into slack", "no_such_tool", kHello, "no_such_tool", kHello},
    });
}

TEST(NamedAppDeliveryRouting, OnlyAWholeNumberMakesANumberedControl) {
    expectRoutes({
        {"paste this into slack",
         "type_text",
         {{"text", "hello"}, {"snapshot_token", "s1"}, {"number", 2.5}},
         "deliver_app_prompt",
         delivery("Slack", "hello", false)},
        {"paste this into slack",
         "type_text",
         {{"text", "hello"}, {"snapshot_token", "s1"}, {"number", "2"}},
         "deliver_app_prompt",
         delivery("Slack", "hello", false)},
        {"paste this into slack",
         "type_text",
         {{"text", "hello"}, {"snapshot_token", 7}, {"number", 2}},
         "deliver_app_prompt",
         delivery("Slack", "hello", false)},
    });
}

TEST(NamedAppDeliveryRouting, FacadeCallsAreResolvedFirst) {
    expectRoutes({
        {"paste this into slack and send it",
         "clipboard_tool",
         {{"action", "copy"}, {"text", "hello"}},
         "deliver_app_prompt",
         delivery("Slack", "hello", true)},
        {"type this into notes",
         "app_tool",
         {{"action", "type"}, {"text", "hello"}},
         "deliver_app_prompt",
         delivery("Notes", "hello", false)},
        // A call that is not routed goes on resolved.
        {"paste this into slack", "clipboard_tool", {{"action", "read"}}, "read_clipboard", {}},
        {"paste this into slack", "clipboard_tool", {{"action", "shred"}}, "clipboard_tool", {{"action", "shred"}}},
    });
}

TEST(NamedAppDeliveryTarget, TheOneApplicationTheWordsDeliverTo) {
    const struct {
        const char* text;
        std::optional<QString> target;
    } cases[] = {
        {"paste it into the codex app", "Codex"},
        {"tell codex to run the tests", std::nullopt},
        {"paste into codex the new application", "Codex"},
        {"paste into codex for the new application", std::nullopt},
        {"ask openai codex app to fix it", "OpenAI Codex"},
        {"ask openai codex to fix it", std::nullopt},
        {"send it to chat gpt codex", "ChatGPT Codex application"},
        {"send it to codex chat gpt", "Codex ChatGPT application"},
        {"send it to chatgpt codex", "ChatGPT Codex application"},
        {"send it to codex chatgpt", "Codex ChatGPT application"},
        {"ask chat gpt what this means", "ChatGPT"},
        {"put it in google chrome", "Google Chrome"},
        {"put it in text edit", "Text Edit"},
        {"put it in textedit", "TextEdit"},
        {"write this in my notes", "Notes"},
        {"Paste into Safari", "Safari"},
        {"paste into chrome or safari", "Chrome"},
        // One application under two names is still one destination.
        {"paste into chatgpt, then into the codex desktop", "ChatGPT"},
        {"paste into slack and into slack again", "Slack"},
        {"paste into chatgpt and then into slack", std::nullopt},
        {"paste into text edit and then into textedit", std::nullopt},
        // At the start of the utterance, a name counts when a delivery verb follows it.
        {"slack, send them the link", "Slack"},
        {"slack app please send this", "Slack"},
        {"the slack app to kindly post this", std::nullopt},
        {"notes: write this down", "Notes"},
        {"slack is great", std::nullopt},
        {"use slack to send it", "Slack"},
        {"check slack and send hello", std::nullopt},
        {"open chrome and send hello", std::nullopt},
        {"paste into slackware", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(explicitNamedAppDeliveryTarget(c.text), c.target) << "\"" << c.text << "\"";
}

TEST(NamedAppDeliverySubmission, NotSendingOutweighsSending) {
    const struct {
        const char* words;
        std::optional<bool> submit;
    } cases[] = {
        {"send it", true},
        {"tell them hello", true},
        {"type hello and press enter", true},
        {"type hello and hit return", true},
        {"paste it", std::nullopt},
        {"i am sending it", std::nullopt},
        {"type hello and press the return key", std::nullopt},
        {"send it but don't press enter", false},
        {"send it but dont press return", false},
        {"send it but do not press enter", false},
        {"paste it without pressing return", false},
        {"paste it without sending", false},
        {"do not send it", false},
        {"don't send it", false},
        {"dont send", false},
        {"never send this", false},
        {"write it but not send it", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userWordsRequestSubmission(normalizedWords(c.words)), c.submit) << "\"" << c.words << "\"";
        EXPECT_EQ(userWordsRequestSubmission(QString(), c.words), c.submit) << "\"" << c.words << "\"";
    }
}

TEST(NamedAppDeliverySubmission, TypedTextIsNotTheUsersRequest) {
    EXPECT_EQ(userWordsRequestSubmission("send the report", "type send the report"), std::nullopt);
    EXPECT_EQ(userWordsRequestSubmission("don't send yet", "type don't send yet and send it"), true);
    EXPECT_EQ(userWordsRequestSubmission("hello", "type hello and press enter"), true);
}

TEST(NamedAppDeliveryContext, WordsBeyondTheDeliveryAreUnbound) {
    const QJsonObject slack{{"name", "Slack"}, {"text", "hello"}};
    const QJsonObject slackInDesign{{"name", "Slack"}, {"text", "hello"}, {"context", "design"}};
    const struct {
        QJsonObject args;
        const char* intent;
        bool unbound;
    } cases[] = {
        {slack, "paste this into slack", false},
        {slack, "paste this into slack for the design review", true},
        {slack, "Hey Quillmere, could you please paste hello into my slack app now", false},
        {slack, "don't send it, just paste it into slack", false},
        {slack, "", false},
        {{{"text", "hello"}}, "paste this into slack", true},
        {slackInDesign, "send it to slack in the design channel", false},
        {slack, "send it to slack in the design channel", true},
        {{{"name", "Slack"}, {"text", "hello"}, {"context", "  "}}, "send it to slack in the channel", true},
        {{{"name", "Chrome"}, {"text", "hello"}}, "paste it into google chrome", false},
        {{{"name", "TextEdit"}, {"text", "hello"}}, "write it in text edit", false},
        {{{"name", "Teams"}, {"text", "hello"}}, "send it to microsoft teams", false},
        {{{"name", "Slack"}, {"text", "hello"}}, "send it to microsoft slack", true},
        {{{"name", "ChatGPT"}, {"text", "hello"}}, "send this to the chat gpt app", false},
        {{{"name", "Codex"}, {"text", "hello"}}, "send this to openai codex", false},
        {{{"name", "Codex"}, {"text", "hello"}}, "send this to chatgpt classic", true},
        {{{"name", "ChatGPT classic"}, {"text", "hello"}}, "send this to chat gpt classic", false},
        {{{"name", "ChatGPT classic"}, {"text", "hello"}}, "send this to openai", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namedAppDeliveryHasUnboundContext(c.args, c.intent), c.unbound)
            << show(c.args) << " / \"" << c.intent << "\"";
}

}  // namespace qm::IntentAuthority::namedAppDeliveryTest
