#include <gtest/gtest.h>

#include <tuple>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "Core/Tools/ToolCallKeys.h"
#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/SensitiveAccess.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority::authorizationDenialTest {

namespace {

using test::authority::merged;
using test::authority::show;

const QDateTime kNow(QDate(2026, 3, 11), QTime(9, 30), QTimeZone::systemTimeZone());

const QJsonObject kBoundCodex = {{"_resolved_terminal_id", "3D6B0C9E-1F2A-4B5C-8D7E-9A0B1C2D3E4F"},
                                 {"_resolved_terminal_agent", "codex"},
                                 {"_resolved_terminal_directory", "/home/ada/app"},
                                 {"_resolved_terminal_title", "Codex"}};
const QJsonObject kBoundShell =
    merged(kBoundCodex, {{"_resolved_terminal_agent", "shell"}, {"_resolved_terminal_title", "Shell"}});
const QJsonObject kRunTests = merged(kBoundCodex, {{"terminal", "codex"}, {"text", "run the tests"}, {"submit", true}});

// Who stands behind the call.
enum class Authority : std::uint8_t {
    // The user's final words, read as text.
    spoken,
    // A final plan of the voice model with its complete envelope.
    geminiPlan,
    // The voice model's plan without the envelope (not final).
    geminiPlanNotFinal,
    cognitionTerminalPlan,
    cognitionAppDeliveryPlan,
};

ToolExecutionContext contextFor(const QString& intent, Authority authority, bool tainted,
                                const QStringList& recent = {}) {
    ToolExecutionContext context;
    context.userIntent = intent;
    context.recentUserIntents = recent;
    context.authorityIsFinal = authority != Authority::geminiPlanNotFinal;
    context.containsUntrustedContent = tainted;
    context.conversationID = QStringLiteral("conversation-1");
    context.callID = QStringLiteral("call-1");
    context.sessionGeneration = 3;
    context.userIntentEpoch = 7;
    switch (authority) {
    case Authority::spoken: context.semanticAuthority = ToolSemanticAuthority::legacyLocalText; break;
    case Authority::geminiPlan:
    case Authority::geminiPlanNotFinal:
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        break;
    case Authority::cognitionTerminalPlan:
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionTerminalPlan;
        break;
    case Authority::cognitionAppDeliveryPlan:
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionAppDeliveryPlan;
        break;
    }
    return context;
}

// Every sentence the hub may give, built from the table; the one naming an application
// matches around the name.
bool isTableMessage(const QString& message) {
    for (int i = 0; i <= int(Denial::notHeardClearly); ++i) {
        const auto denial = Denial(i);
        if (denial == Denial::backgroundAgentDeniedApp) {
            const QString marker = QStringLiteral("\x01");
            const QStringList around = denialMessage(denial, marker).split(marker);
            if (around.size() == 2 && message.startsWith(around[0]) && message.endsWith(around[1]) &&
                message.size() > around[0].size() + around[1].size())
                return true;
        } else if (denial == Denial::privateReadNotAsked) {
            const QString marker = QStringLiteral("\x01");
            const QStringList parts = denialMessage(denial, marker, marker).split(marker);
            if (parts.size() == 3 && message.startsWith(parts[0]) && message.endsWith(parts[2]) &&
                message.contains(parts[1]))
                return true;
        } else if (message == denialMessage(denial)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> denialFor(const QString& tool, const QJsonObject& args, const ToolExecutionContext& context) {
    const std::optional<QString> denial = authorizationDenial(toolName(tool).value(), args, context, kNow);
    if (denial) {
        EXPECT_TRUE(isTableMessage(*denial)) << "not a table sentence: " << denial->toStdString();
    }
    return denial;
}

struct Case {
    const char* tool;
    QJsonObject args;
    const char* intent;
    Authority authority;
    bool tainted;
    // Null when the call is authorised.
    const char* denial;
};

void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        ToolExecutionContext context = contextFor(QString::fromUtf8(c.intent), c.authority, c.tainted);
        // A text model's plan carries the text it proposed.
        if (c.authority == Authority::cognitionAppDeliveryPlan)
            context.cognitionAppDeliveryPayload = c.args.value("text").toString();
        if (c.authority == Authority::cognitionTerminalPlan && c.args.value("text").isString())
            context.cognitionTerminalPayload = c.args.value("text").toString();
        const std::optional<QString> denial = denialFor(c.tool, c.args, context);
        const std::string expected = c.denial ? c.denial : "(authorised)";
        EXPECT_EQ(denial.value_or(QStringLiteral("(authorised)")).toStdString(), expected)
            << c.tool << " " << show(c.args) << " / \"" << c.intent << "\" authority " << int(c.authority)
            << (c.tainted ? " tainted" : "");
    }
}

constexpr const char* kUnbound =
    "I couldn't bind that action and destination to your exact words, so I didn't perform it.";
constexpr const char* kSuggested =
    "I ignored an action suggested by content on the screen or in another tool. Ask me directly if you want that "
    "action.";
constexpr const char* kQuestion =
    "I treated that as a question or example, not as a command. Ask me directly when you want it performed.";
constexpr const char* kNegated = "I didn't do that because your request explicitly said not to.";
constexpr const char* kHidden =
    "That command contains hidden characters, so I didn't run it. Ask me to open a terminal for it instead.";
constexpr const char* kDirectRequest =
    "A background agent can only be started from a direct request. Ask me again directly.";
constexpr const char* kGoalAndApps = "Tell me what the background agent should do and which apps it may control.";
constexpr const char* kUnchangedDraft =
    "I didn't submit that draft because the unchanged-draft action contained unexpected added text.";
constexpr const char* kNoSubmit = "That structured delivery request did not specify whether to submit the text.";
constexpr const char* kPlainShell = "Plain shells can only be included with terminal scope.";
constexpr const char* kPrivateUnbound = "That private-data request was not bound to one live local target.";
constexpr const char* kCalendarNotAsked =
    "I didn't read your calendar because your words didn't ask for it. Ask me directly, for example \"what's on my "
    "calendar today\", if you want me to read it.";
constexpr const char* kContactsNotAsked =
    "I didn't read your contacts because your words didn't ask for it. Ask me directly, for example \"what's Ann's "
    "number\", if you want me to read it.";
constexpr const char* kPrivateAccess =
    "I couldn't tie that private-data access to your exact request, so I didn't read anything.";

}  // namespace

TEST(AuthorizationDenial, TheTableHoldsEachSentenceOnce) {
    QSet<QString> seen;
    for (int i = 0; i <= int(Denial::notHeardClearly); ++i) {
        const QString message = denialMessage(Denial(i), QStringLiteral("Notes"));
        EXPECT_FALSE(message.trimmed().isEmpty()) << i;
        EXPECT_FALSE(seen.contains(message)) << message.toStdString();
        seen.insert(message);
    }
    EXPECT_EQ(denialMessage(Denial::backgroundAgentDeniedApp, QStringLiteral("Keychain Access")).toStdString(),
              "A background agent can't control Keychain Access. Ask me to do that part directly.");
    // A name that looks like a placeholder is inserted as it stands.
    EXPECT_EQ(denialMessage(Denial::backgroundAgentDeniedApp, QStringLiteral("%1 %2")).toStdString(),
              "A background agent can't control %1 %2. Ask me to do that part directly.");
}

TEST(AuthorizationDenial, CallsThatNeitherReadPrivateDataNorChangeAnythingPass) {
    using A = Authority;
    expectAll({
        {"resolve_voice_confirmation", {}, "don't do anything", A::spoken, true, nullptr},
        {"timer", {{"action", "status"}}, "what if you never stop", A::spoken, true, nullptr},
        {"retry_terminal_delivery", kBoundCodex, "don't retry", A::spoken, false, nullptr},
        // The same tool changes something with another action, and then the words count.
        {"timer", {{"action", "set"}, {"minutes", 5}}, "don't set a timer", A::spoken, false, kNegated},
    });
}

TEST(AuthorizationDenial, TheFamiliarSpokenCases) {
    using A = Authority;
    expectAll({
        {"send_prompt", kRunTests, "tell codex to run the tests", A::spoken, false, nullptr},
        {"send_prompt", kRunTests, "don't tell codex to run the tests", A::spoken, false, kNegated},
        {"read_file", {{"path", "~/Documents/report.pdf"}}, "summarize the weather", A::spoken, false, kPrivateAccess},
        {"remember", {{"note", "call mom"}}, "don't forget to call mom", A::spoken, false, nullptr},
        {"remember", {{"note", "call mom"}}, "don\u2019t forget to call mom", A::spoken, false, nullptr},
        {"remember", {{"note", "call mom"}}, "remember to call mom", A::spoken, false, nullptr},
        // A question that holds a direct order to the agent is the order; a question about one is not.
        {"send_prompt", kRunTests, "could you tell codex to run the tests", A::spoken, false, nullptr},
        {"send_prompt", kRunTests, "what would happen if you told codex to run the tests", A::spoken, false,
         "I treated that as a question or example, not as a command. Ask me directly when you want it performed."},
        // The words outside content adds are not the user's.
        {"send_prompt", kRunTests, "summarize the page", A::spoken, true,
         "I didn't send that because the agent or the words came from tool output, not from your request. Say it "
         "directly and I'll send it."},
    });
}

// A text model's delivery plan (the remote one or the one on this computer) chooses among what
// the words allow and never stands for them: a "don't", a question, another card or app, a
// Return nobody asked for refuse it as they refuse the words alone, and the plain request acts.
TEST(AuthorizationDenial, ADeliveryPlanNeverWidensTheWords) {
    using A = Authority;
    // As the gate binds a text model's terminal plan: its text cut from the words, authoritative.
    const QJsonObject planned = merged(kRunTests, {{"_payload_boundary", "grounded_cognition_terminal_slice"},
                                                   {"_resolved_terminal_authoritative_payload", true},
                                                   {"_resolved_terminal_outermost_spoken_target", true}});
    const QJsonObject claudeCard = merged(planned, {{"terminal", "Claude"},
                                                    {"_resolved_terminal_id", "5A5A5A5A-1F2A-4B5C-8D7E-9A0B1C2D3E4F"},
                                                    {"_resolved_terminal_agent", "claude"},
                                                    {"_resolved_terminal_title", "Claude"},
                                                    {"_resolved_terminal_outermost_spoken_target", false}});
    const QJsonObject otherCardFirst = merged(planned, {{"_resolved_terminal_outermost_spoken_target", false}});
    const QJsonObject focused = merged(planned, {{"_resolved_terminal_was_focused", true}});
    // The Codex card titled "Atlas", named by either name.
    const QJsonObject atlas = merged(planned, {{"terminal", "Atlas"}, {"_resolved_terminal_title", "Atlas"}});
    const QJsonObject slack{{"name", "Slack"}, {"text", "hello"}, {"submit", true}};
    const QJsonObject slackTyped{{"name", "Slack"}, {"text", "hello"}, {"submit", false}};
    const QJsonObject calculator{{"name", "Calculator"}, {"text", "hello world"}, {"submit", false}};
    const QJsonObject gedit{{"name", "gedit"}, {"text", "hello world"}, {"submit", false}};
    const QJsonObject groceries{{"name", "gedit"}, {"text", "milk and eggs"}, {"submit", false}};
    for (const A plan : {A::cognitionTerminalPlan, A::geminiPlan, A::spoken}) {
        expectAll({
            {"send_prompt", planned, "don't tell codex to run the tests", plan, false, kNegated},
            {"send_prompt", planned, "should I tell codex to run the tests?", plan, false, kQuestion},
            {"send_prompt", planned, "what if codex ran the tests?", plan, false, kQuestion},
            {"send_prompt", claudeCard, "tell codex to run the tests", plan, false, kUnbound},
            {"send_prompt", otherCardFirst, "tell claude to run the tests", plan, false, kUnbound},
            // No Claude card at all: the words still meant Claude, not the Codex card.
            {"send_prompt", planned, "tell claude to run the tests", plan, false, kUnbound},
            // The twins that act.
            {"send_prompt", planned, "tell codex to run the tests", plan, false, nullptr},
            {"send_prompt", planned, "could you tell codex to run the tests", plan, false, nullptr},
            {"send_prompt", atlas, "tell codex to run the tests", plan, false, nullptr},
            {"send_prompt", atlas, "tell atlas to run the tests", plan, false, nullptr},
        });
    }
    // A plan may pick the focused card for words that name none, and no other.
    expectAll({
        {"send_prompt", focused, "run the tests", A::cognitionTerminalPlan, false, nullptr},
        {"send_prompt", planned, "run the tests", A::cognitionTerminalPlan, false, kUnbound},
        {"send_prompt", focused, "should I run the tests?", A::cognitionTerminalPlan, false, kQuestion},
    });
    // A question the user answers with their own "no" is a no.
    const QJsonObject quitEditor{{"action", "quit"}, {"name", "Text Editor"}};
    for (const A plan : {A::geminiPlan, A::spoken}) {
        expectAll({
            {"app_action", quitEditor, "Quit the text editor? No.", plan, false, kNegated},
            {"app_action", quitEditor, "quit the text editor? no thanks", plan, false, kNegated},
            {"app_action", quitEditor, "Quit the text editor? Nope, never mind.", plan, false, kNegated},
            {"app_action", quitEditor, "Quit the text editor.", plan, false, nullptr},
        });
    }
    for (const A plan : {A::cognitionAppDeliveryPlan, A::spoken}) {
        expectAll({
            {"deliver_app_prompt", slack, "don't send hello in slack", plan, false, kNegated},
            {"deliver_app_prompt", slack, "should I send hello in slack?", plan, false, kQuestion},
            {"deliver_app_prompt", slack, "send hello in discord", plan, false, kUnbound},
            {"deliver_app_prompt", slack, "type hello in slack", plan, false, kUnbound},
            {"deliver_app_prompt", slack, "send hello in slack", plan, false, nullptr},
            {"deliver_app_prompt", slackTyped, "type hello in slack", plan, false, nullptr},
            // The application another clause names is not where the text goes.
            {"deliver_app_prompt", calculator, "type hello world into gedit and open the calculator", plan, false,
             kUnbound},
            {"deliver_app_prompt", calculator, "open the calculator and type hello world into gedit", plan, false,
             kUnbound},
            {"deliver_app_prompt", calculator, "type hello world into gedit, then open the calculator", plan, false,
             kUnbound},
            {"deliver_app_prompt", gedit, "type hello world into gedit and open the calculator", plan, false, nullptr},
            {"deliver_app_prompt", gedit, "open gedit and type hello world", plan, false, nullptr},
            {"deliver_app_prompt", gedit, "in gedit, type hello world", plan, false, nullptr},
            {"deliver_app_prompt", gedit, "open gedit and type hello world in it", plan, false, nullptr},
            {"deliver_app_prompt", groceries, "type milk and eggs into gedit and then open the calculator", plan, false,
             nullptr},
        });
    }
}

// The calendar, task list, memo list and address book answer the user's plain asking, and
// only that: a write or a read the words did not ask for is refused.
TEST(AuthorizationDenial, PersonalDataIsWrittenAndReadOnlyOnThePlainRequest) {
    using A = Authority;
    const QJsonObject plants{{"title", "water the plants"}};
    const QJsonObject note{{"title", "build key"}, {"body", "the build needs a new key"}};
    const QJsonObject groceries{{"title", "grocery list"}, {"body", "eggs"}};
    expectAll({
        {"create_reminder", plants, "remind me to water the plants", A::spoken, false, nullptr},
        {"create_reminder", plants, "maybe remind me to water the plants", A::spoken, false, kQuestion},
        {"create_reminder", plants, "the plants look dry", A::spoken, false, kQuestion},
        {"create_note", note, "note that the build needs a new key", A::spoken, false, nullptr},
        {"create_note", note, "the build needs a new key", A::spoken, false, kQuestion},
        // A note asked for after another, heard alone or with the first.
        {"create_note", groceries, "then create a note grocery list saying eggs", A::spoken, false, nullptr},
        {"create_note", groceries, "create a note todo saying call mom, then create a note grocery list saying eggs",
         A::spoken, false, nullptr},
        {"create_note", groceries, "then create a note grocery list saying eggs", A::geminiPlan, false, nullptr},
        {"create_note", groceries, "then maybe create a note grocery list saying eggs", A::spoken, false, kQuestion},
        {"create_note", groceries, "then don't create a note grocery list saying eggs", A::spoken, false, kNegated},
        {"create_note", groceries, "and then should I create a note grocery list saying eggs", A::spoken, false,
         kQuestion},
        {"today_schedule", {}, "what's on my calendar today", A::spoken, false, nullptr},
        {"today_schedule", {}, "what's the weather today", A::spoken, false, kCalendarNotAsked},
        {"find_contact", {{"name", "Ann"}}, "what's Ann's number?", A::spoken, false, nullptr},
        {"find_contact", {{"name", "Ann"}}, "I met Ann yesterday", A::spoken, false, kContactsNotAsked},
        {"find_contact", {{"name", "Ann"}}, "find contact Bob", A::spoken, false, kPrivateAccess},
    });
}

// A read of the user's own data answers their words alone, with or without the voice
// model's plan: a plan for "what time is it?" that reads the calendar reads nothing.
TEST(AuthorizationDenial, PrivateReadsAnswerTheWordsAloneUnderThePlanToo) {
    using A = Authority;
    const QString clipboard = denialMessage(Denial::privateReadNotAsked, QStringLiteral("your clipboard"),
                                            QStringLiteral("what's on my clipboard"));
    const QJsonObject ann{{"name", "Ann"}};
    for (const A authority : {A::spoken, A::geminiPlan}) {
        SCOPED_TRACE(int(authority));
        expectAll({
            {"today_schedule", {}, "what time is it?", authority, false, kCalendarNotAsked},
            {"today_schedule", {}, "what's on my calendar today", authority, false, nullptr},
            {"today_schedule", {}, "do I have any meetings today?", authority, false, nullptr},
            {"today_schedule", {}, "don't read my calendar", authority, false, kNegated},
            {"today_schedule", {}, "I don't want you to ever look at my calendar", authority, false, kNegated},
            {"today_schedule", {}, "don't worry, just check my calendar", authority, false, nullptr},
            {"today_schedule", {}, "don't check my email, check my calendar", authority, false, nullptr},
            {"check_email", {}, "don't check my email, check my calendar", authority, false, kNegated},
            {"check_email", {}, "check my email", authority, false, nullptr},
            {"find_contact", ann, "don't look up ann's number", authority, false, kNegated},
            {"find_contact", ann, "look up ann's number", authority, false, nullptr},
            {"find_contact", ann, "what's Ann's phone number?", authority, false, nullptr},
            {"find_contact", ann, "call Ann later", authority, false, kContactsNotAsked},
            // Outside text asking for it is not the user asking.
            {"today_schedule", {}, "summarize this page", authority, true, kCalendarNotAsked},
            {"today_schedule", {}, "what's on my calendar today", authority, true, nullptr},
        });
        const struct {
            const char* tool;
            const char* asked;
            const char* negated;
        } reads[] = {
            {"read_clipboard", "what did I just copy?", "don't read what I copied"},
            {"recent_files", "show my recent files", "don't show my recent files"},
            {"latest_download", "what did I just download?", "never open my downloads"},
            {"get_selected_text", "read the selected text", "don't read the selected text"},
            {"read_screen_text", "what does the screen say?", "don't read the screen"},
            {"list_running_apps", "what apps are running?", "don't list the running apps"},
            {"check_email", "any new email?", "do not check my email"},
        };
        for (const auto& read : reads) {
            SCOPED_TRACE(read.tool);
            const ToolName name = toolName(QString::fromLatin1(read.tool)).value();
            const IntentAuthority::PrivateReadWording wording = IntentAuthority::privateReadWording(name, {}).value();
            for (const char* other : {"what's the capital of France", "what time is it?"})
                EXPECT_EQ(denialFor(read.tool, {}, contextFor(QString::fromLatin1(other), authority, false)),
                          denialMessage(Denial::privateReadNotAsked, wording.what, wording.example))
                    << other;
            EXPECT_EQ(denialFor(read.tool, {}, contextFor(QString::fromLatin1(read.asked), authority, false)),
                      std::nullopt);
            EXPECT_EQ(denialFor(read.tool, {}, contextFor(QString::fromLatin1(read.negated), authority, false)),
                      QString::fromLatin1(kNegated));
        }
        EXPECT_EQ(denialFor("read_clipboard", {},
                            contextFor(QStringLiteral("what's the capital of France"), authority, false)),
                  clipboard);
    }
}

// The words a refusal offers are words that ask for that very read.
TEST(AuthorizationDenial, ARefusedPrivateReadOffersWordsThatWouldAskForIt) {
    for (std::size_t i = 0; i < toolNameCount; ++i) {
        const auto name = ToolName(i);
        QJsonObject args;
        if (name == ToolName::externalBrowser) args = {{"action", "list_tabs"}};
        const std::optional<IntentAuthority::PrivateReadWording> wording =
            IntentAuthority::privateReadWording(name, args);
        if (!wording) continue;
        SCOPED_TRACE(wireName(name).toStdString());
        EXPECT_EQ(IntentAuthority::privateReadAsking(name, args, wording->example),
                  IntentAuthority::PrivateReadAsking::asked)
            << wording->example.toStdString();
    }
}

// The offer asked a question; the next turn's words take it up or leave it.
TEST(AuthorizationDenial, AnInstallOfferIsTakenUpOnlyByAYesOrAnInstallRequest) {
    using A = Authority;
    const QJsonObject offer{{"_resolved_install_recipe_id", "package-manager\u001fgrok-npm"}};
    const QJsonObject update{{"_resolved_update_agent", "codex"}, {"_resolved_update_executable", "/usr/bin/codex"}};
    expectAll({
        {"install_terminal_agent", offer, "yes", A::geminiPlan, false, nullptr},
        {"install_terminal_agent", offer, "yes please", A::geminiPlan, false, nullptr},
        {"install_terminal_agent", offer, "sure, go ahead", A::geminiPlan, false, nullptr},
        {"install_terminal_agent", offer, "yes, install it", A::geminiPlan, false, nullptr},
        {"install_terminal_agent", offer, "install grok", A::geminiPlan, false, nullptr},
        {"install_terminal_agent", offer, "no", A::geminiPlan, false, kQuestion},
        {"install_terminal_agent", offer, "don't install it", A::geminiPlan, false, kNegated},
        {"install_terminal_agent", offer, "what would installing it change", A::geminiPlan, false, kQuestion},
        {"install_terminal_agent", offer, "maybe later", A::geminiPlan, false, kQuestion},
        {"install_terminal_agent", {}, "yes, install it", A::geminiPlan, false, kUnbound},
        {"update_terminal_agent", update, "update codex", A::geminiPlan, false, nullptr},
        {"update_terminal_agent", update, "upgrade codex please", A::geminiPlan, false, nullptr},
        {"update_terminal_agent", update, "update claude", A::geminiPlan, false, kUnbound},
        {"update_terminal_agent", update, "is codex up to date", A::geminiPlan, false, kQuestion},
        {"open_agent_suite", {}, "open all my agents", A::geminiPlan, false, nullptr},
        {"open_agent_suite", {}, "start every coding agent", A::geminiPlan, false, nullptr},
        {"open_agent_suite", {}, "what are all my agents doing", A::geminiPlan, false, kUnbound},
    });
}

TEST(AuthorizationDenial, BackgroundAgentNeedsADirectCompleteRequest) {
    using A = Authority;
    const QJsonObject notes = {{"goal", "tidy my notes"}, {"apps", QJsonArray{"Notes"}}};
    expectAll({
        // A complete plan is not enough: no words of the user's start a background agent yet.
        {"delegate_computer_use", notes, "tidy my notes in the background", A::geminiPlan, false, kQuestion},
        // Outside content or spoken words alone never start one, however complete the plan.
        {"delegate_computer_use", notes, "tidy my notes in the background", A::geminiPlan, true, kDirectRequest},
        {"delegate_computer_use", notes, "tidy my notes in the background", A::spoken, false, kDirectRequest},
        {"delegate_computer_use", notes, "tidy my notes in the background", A::geminiPlanNotFinal, false,
         kDirectRequest},
        {"delegate_computer_use",
         {{"goal", "tidy up"}, {"apps", QJsonArray{"Notes", "Keychain Access"}}},
         "tidy up",
         A::geminiPlan,
         false,
         "A background agent can't control Keychain Access. Ask me to do that part directly."},
        {"delegate_computer_use",
         {{"goal", " \n "}, {"apps", QJsonArray{"Notes"}}},
         "tidy up",
         A::geminiPlan,
         false,
         kGoalAndApps},
        {"delegate_computer_use", {{"apps", QJsonArray{"Notes"}}}, "tidy up", A::geminiPlan, false, kGoalAndApps},
        {"delegate_computer_use", {{"goal", "tidy up"}}, "tidy up", A::geminiPlan, false, kGoalAndApps},
        {"delegate_computer_use",
         {{"goal", "tidy up"}, {"apps", "Notes"}},
         "tidy up",
         A::geminiPlan,
         false,
         kGoalAndApps},
        // A list with anything but names in it is no list of apps.
        {"delegate_computer_use",
         {{"goal", "tidy up"}, {"apps", QJsonArray{"Notes", 4}}},
         "tidy up",
         A::geminiPlan,
         false,
         kGoalAndApps},
    });
}

TEST(AuthorizationDenial, ATrustedPlanMustBeCompleteAndStillAnswersToTheWords) {
    using A = Authority;
    const QJsonObject screen =
        merged(kBoundCodex, {{"capture_scope", "Screen"}, {"_resolved_terminal_attachment_authority", "focused"}});
    expectAll({
        // The plan is the model's, not the user's: words that refuse a spoken request refuse it.
        {"send_prompt", kRunTests, "don't tell codex anything", A::geminiPlan, false, kNegated},
        {"send_prompt", kRunTests, "what if codex ran the tests?", A::geminiPlan, false, kQuestion},
        {"send_prompt", kRunTests, "what is codex doing?", A::geminiPlan, false, kUnbound},
        {"send_prompt", kRunTests, "tell codex to run the tests", A::geminiPlan, false, nullptr},
        // The user's own words stand however much outside content the turn read.
        {"send_prompt", kRunTests, "tell codex to run the tests", A::geminiPlan, true, nullptr},
        {"submit_terminal_prompt", merged(kBoundCodex, {{"text", ""}}), "submit it", A::geminiPlan, false,
         kUnchangedDraft},
        {"submit_terminal_prompt", kBoundCodex, "submit it", A::geminiPlan, false, kUnbound},
        {"submit_terminal_prompt", kBoundCodex, "submit the draft in codex", A::geminiPlan, false, nullptr},
        {"send_prompt", merged(kBoundCodex, {{"text", "run the tests"}}), "tell codex", A::geminiPlan, false,
         kNoSubmit},
        {"append_terminal_prompt", merged(kBoundCodex, {{"text", "x"}, {"submit", "true"}}), "add x", A::geminiPlan,
         false, kNoSubmit},
        {"deliver_app_prompt",
         {{"name", "Slack"}, {"text", "hello"}},
         "send hello in slack",
         A::geminiPlan,
         false,
         kNoSubmit},
        {"deliver_app_prompt",
         {{"name", "Slack"}, {"text", "hello"}, {"submit", false}},
         "type hello in slack",
         A::geminiPlan,
         false,
         nullptr},
        {"run_shell", {{"command", "   "}}, "run it", A::geminiPlan, false, "What command should I run?"},
        {"run_shell", {}, "run it", A::geminiPlan, false, "What command should I run?"},
        {"run_shell", {{"command", "ls\u200b -la"}}, "list the files", A::geminiPlan, false, kHidden},
        {"run_shell", {{"command", "ls -la"}}, "list the files", A::geminiPlan, false, kUnbound},
        {"manage_window", {{"action", "Maximize"}}, "maximize it", A::geminiPlan, false, nullptr},
        {"manage_window",
         {{"action", "restore"}},
         "restore it",
         A::geminiPlan,
         false,
         "That window action is not supported."},
        {"manage_window", {}, "do something", A::geminiPlan, false, "That window action is not supported."},
        {"close_all_terminals", {{"agent", "shell"}}, "close the shells", A::geminiPlan, false, kPlainShell},
        {"close_all_terminals",
         {{"agent", "shell"}, {"scope", 1}},
         "close the shells",
         A::geminiPlan,
         false,
         kPlainShell},
        {"close_all_terminals",
         {{"agent", "shell"}, {"scope", "agents"}},
         "close the shells",
         A::geminiPlan,
         false,
         kPlainShell},
        {"close_all_terminals",
         {{"agent", "shell"}, {"scope", "Terminals"}},
         "close the shells",
         A::geminiPlan,
         false,
         nullptr},
        {"close_all_terminals", {{"agent", "Codex"}}, "close codex", A::geminiPlan, false, kUnbound},
        {"close_all_terminals", {{"agent", "Codex"}}, "close all the codex agents", A::geminiPlan, false, nullptr},
        {"close_all_terminals", {}, "what's on my canvas?", A::geminiPlan, false, kUnbound},
        {"close_all_terminals", {}, "close the agents", A::geminiPlan, false, nullptr},
        {"close_all_terminals",
         {{"scope", "everything"}},
         "close everything",
         A::geminiPlan,
         false,
         "That terminal-close scope is not supported."},
        {"close_all_terminals",
         {{"agent", "copilot"}},
         "close copilot",
         A::geminiPlan,
         false,
         "That coding-agent provider is not supported."},
        {"type_text",
         {{"text", "goodbye"}, {"_screen_grounding_candidate", true}},
         "type hello",
         A::geminiPlan,
         false,
         "That typing request did not have a bound editor or an exact screen-grounding payload."},
        // A complete typing plan still needs the editor it types into bound by the words.
        {"type_text",
         {{"text", "hello"}, {"_screen_grounding_candidate", true}},
         "type hello",
         A::geminiPlan,
         false,
         kUnbound},
        {"type_text",
         {{"text", "hello"}, {"_screen_grounding_candidate", "true"}},
         "type hello",
         A::geminiPlan,
         false,
         kUnbound},
        {"browser_fill",
         {{"text", "ada"}},
         "fill in ada",
         A::geminiPlan,
         false,
         "That browser action was not bound to one live page control."},
        {"browser_click_text",
         {{"text", "Sign in"}, {"_resolved_dom_label", " \n"}},
         "click sign in",
         A::geminiPlan,
         false,
         "That browser action was not bound to one live page control."},
        {"browser_click_text",
         {{"text", "Sign in"}, {"_resolved_dom_label", "Sign in"}},
         "click sign in",
         A::geminiPlan,
         false,
         nullptr},
        {"capture_and_attach_screenshot", screen, "show codex my screen", A::geminiPlan, false, kPrivateAccess},
        {"capture_and_attach_screenshot", screen, "take a screenshot of my screen and attach it to codex",
         A::geminiPlan, false, nullptr},
        {"capture_and_attach_screenshot", merged(screen, {{"capture_scope", "window"}}), "show codex my screen",
         A::geminiPlan, false, "That capture-and-attach request was not bound to one live terminal and capture scope."},
        {"capture_and_attach_screenshot", merged(screen, {{"_resolved_terminal_attachment_authority", "guessed"}}),
         "show codex my screen", A::geminiPlan, false,
         "That capture-and-attach request was not bound to one live terminal and capture scope."},
        {"capture_and_attach_screenshot", merged(screen, {{"_resolved_terminal_id", "codex"}}), "show codex my screen",
         A::geminiPlan, false, "That capture-and-attach request was not bound to one live terminal and capture scope."},
        // A private read under the plan still needs its live target.
        {"read_file",
         {{"path", "~/Documents/report.pdf"}},
         "summarize the weather",
         A::geminiPlan,
         false,
         kPrivateUnbound},
    });
}

TEST(AuthorizationDenial, TrustedPlanPayloadsMustBeTheEarlierWordsExactly) {
    const QStringList recent = {QStringLiteral("buy oat milk")};
    struct PayloadCase {
        QJsonObject args;
        const char* intent;
        const char* denial;
    };
    const PayloadCase cases[] = {
        // Past the payload check the words decide, and none of these asks for a note.
        {{{"text", "buy oat milk"}, {"_resolved_app_conversation_payload", true}}, "put that in my notes", kUnbound},
        {{{"text", "buy oat milk"}, {"_resolved_app_conversation_payload", true}},
         "buy oat milk",
         "That app payload no longer matched the locally bound user conversation."},
        {{{"text", "buy rice"}, {"_resolved_typing_conversation_payload", true}},
         "type what I said",
         "That typing payload no longer matched the locally bound user conversation."},
        {{{"text", "buy rice"}, {"_resolved_terminal_conversation_payload", true}},
         "send what I said",
         "That terminal payload no longer matched the locally bound user conversation."},
        // A marker that is not true, or no text to compare, passes.
        {{{"text", "buy rice"}, {"_resolved_terminal_conversation_payload", "true"}}, "send what I said", kUnbound},
        {{{"text", 5}, {"_resolved_app_conversation_payload", true}}, "send what I said", kUnbound},
        // The first marker that holds names the sentence.
        {{{"text", "buy rice"},
          {"_resolved_app_conversation_payload", true},
          {"_resolved_terminal_conversation_payload", true}},
         "send what I said",
         "That app payload no longer matched the locally bound user conversation."},
    };
    for (const PayloadCase& c : cases) {
        const auto context = contextFor(QString::fromUtf8(c.intent), Authority::geminiPlan, false, recent);
        EXPECT_EQ(denialFor("create_note", c.args, context).value_or("(authorised)").toStdString(),
                  c.denial ? c.denial : "(authorised)")
            << show(c.args) << " / " << c.intent;
    }
}

// Each setting a call changes is one the words name, with the value they name, planned or not.
TEST(AuthorizationDenial, AnAgentsSettingsChangeOnlyAsTheWordsSay) {
    using A = Authority;
    constexpr const char* kNotNamed =
        "I didn't change that setting because your words didn't name it with that value. "
        "Say the setting and its value, for example \"switch Codex to high effort\".";
    const auto configure = [](QJsonObject settings) { return merged({{"terminal", "Codex"}}, settings); };
    const char* high = "switch codex to high effort";
    const QJsonObject create = {{"agent", "codex"}, {"directory", "~/code/lantern"}};
    for (const A authority : {A::geminiPlan, A::spoken}) {
        SCOPED_TRACE(int(authority));
        expectAll({
            {"configure_terminal_agent", configure({{"reasoning_effort", "high"}}), high, authority, false, nullptr},
            {"configure_terminal_agent", configure({{"reasoning_effort", "high"}, {"model", "gpt-6-sol"}}), high,
             authority, false, kNotNamed},
            {"configure_terminal_agent", configure({{"reasoning_effort", "low"}}), high, authority, false, kNotNamed},
            {"configure_terminal_agent", configure({{"reasoning_effort", "high"}, {"fast_mode", true}}), high,
             authority, false, kNotNamed},
            {"configure_terminal_agent", configure({{"reasoning_effort", "high"}, {"permission_mode", "plan"}}), high,
             authority, false, kNotNamed},
            {"configure_terminal_agent", configure({{"reasoning_effort", "medium"}}),
             "switch codex to high effort, not medium", authority, false, kNotNamed},
            // Two words that name one value are that value alone.
            {"configure_terminal_agent", configure({{"reasoning_effort", "xhigh"}}), "set codex to extra high effort",
             authority, false, nullptr},
            {"configure_terminal_agent", configure({{"reasoning_effort", "high"}}), "set codex to extra high effort",
             authority, false, kNotNamed},
            {"configure_terminal_agent", configure({{"model", "gpt-6-sol"}}), "switch codex to gpt six sol", authority,
             false, nullptr},
            {"configure_terminal_agent", configure({{"model", "gpt-6-sol"}}), "switch codex to gpt 5", authority, false,
             kNotNamed},
            {"configure_terminal_agent", configure({{"model", "default"}}), "switch codex to the default model",
             authority, false, nullptr},
            {"configure_terminal_agent", configure({{"fast_mode", true}}), "turn on fast mode for codex", authority,
             false, nullptr},
            {"configure_terminal_agent", configure({{"fast_mode", false}}), "turn on fast mode for codex", authority,
             false, kNotNamed},
            {"configure_terminal_agent", configure({{"fast_mode", false}}), "turn fast mode off for codex", authority,
             false, nullptr},
            {"configure_terminal_agent", configure({{"permission_mode", "plan"}}), "switch codex to plan mode",
             authority, false, nullptr},
            {"create_terminal", merged(create, {{"model", "gpt-6-sol"}}), "open codex in lantern", authority, false,
             kNotNamed},
            {"create_terminal", merged(create, {{"model", "default"}}), "open codex in lantern", authority, false,
             nullptr},
        });
    }
}

TEST(AuthorizationDenial, PermissionModesThatLiftApprovalsNeedTheUsersOwnWords) {
    using A = Authority;
    const QJsonObject create = {{"agent", "codex"}, {"directory", "~/code/lantern"}};
    const auto withMode = [&](const char* mode) { return merged(create, {{"permission_mode", mode}}); };
    expectAll({
        // Under every authority, a trusted plan included.
        {"create_terminal", withMode("auto"), "open codex in lantern", A::geminiPlan, false, kUnbound},
        {"create_terminal", withMode(" Auto\n"), "open codex in lantern", A::geminiPlan, false, kUnbound},
        {"create_terminal", withMode("unrestricted"), "open codex in lantern in auto mode", A::geminiPlan, false,
         kUnbound},
        {"configure_terminal_agent", merged({{"terminal", "Codex"}}, {{"permission_mode", "UNRESTRICTED"}}),
         "give codex full access", A::geminiPlan, false, kUnbound},
        {"create_terminal", withMode("auto"), "open codex in lantern", A::cognitionTerminalPlan, false, kUnbound},
        {"create_terminal", withMode("auto"), "open codex in lantern", A::spoken, false, kUnbound},
        // Naming the mode lets the call through, planned or not.
        {"create_terminal", withMode("auto"), "open codex in lantern in auto mode", A::geminiPlan, false, nullptr},
        {"create_terminal", withMode("auto"), "open codex in lantern in auto mode", A::spoken, false, nullptr},
        {"create_terminal", withMode("auto"), "open codex in lantern with Automatic approvals", A::geminiPlan, false,
         nullptr},
        {"create_terminal", withMode("unrestricted"), "open codex in lantern unrestricted", A::geminiPlan, false,
         nullptr},
        {"create_terminal", withMode("unrestricted"), "open codex in lantern in yolo mode", A::geminiPlan, false,
         nullptr},
        {"configure_terminal_agent", merged({{"terminal", "Codex"}}, {{"permission_mode", "auto"}}),
         "switch codex to auto-mode", A::geminiPlan, false, nullptr},
        // Whole words only, and a phrase that names the mode, never a chance word.
        {"create_terminal", withMode("auto"), "open codex in the autofill project", A::geminiPlan, false, kUnbound},
        {"create_terminal", withMode("auto"), "open codex in the auto-backup folder", A::geminiPlan, false, kUnbound},
        {"create_terminal", withMode("auto"), "open codex in the auto folder", A::geminiPlan, false, kUnbound},
        // A mode named only to refuse it.
        {"create_terminal", withMode("unrestricted"), "open codex in lantern, not in yolo mode", A::geminiPlan, false,
         kUnbound},
        {"create_terminal", withMode("auto"), "open codex in lantern without auto mode", A::geminiPlan, false,
         kUnbound},
        {"create_terminal", withMode("auto"), "open codex in lantern but don't use auto mode", A::geminiPlan, false,
         kUnbound},
        // The modes that keep approvals need no words of their own.
        {"create_terminal", withMode("default"), "open codex in lantern", A::geminiPlan, false, nullptr},
        {"create_terminal", withMode("plan"), "open codex in lantern", A::geminiPlan, false, nullptr},
        {"create_terminal", merged(create, {{"permission_mode", 1}}), "open codex in lantern", A::geminiPlan, false,
         nullptr},
        {"create_terminal", create, "open codex in lantern", A::geminiPlan, false, nullptr},
    });
}

TEST(AuthorizationDenial, HiddenCharactersNeverReachAPlainShell) {
    using A = Authority;
    const auto prompt = [](const QJsonObject& target, const QString& text) {
        return merged(target, {{"terminal", "shell"}, {"text", text}, {"submit", true}});
    };
    const QString bidi = QStringLiteral("echo safe \u202Erm -rf ~");
    const QString zeroWidth = QStringLiteral("ls\u200B -la");
    expectAll({
        {"send_prompt", prompt(kBoundShell, bidi), "run echo safe in the shell", A::geminiPlan, false, kHidden},
        {"send_prompt", prompt(kBoundShell, zeroWidth), "run ls in the shell", A::geminiPlan, true, kHidden},
        {"append_terminal_prompt", prompt(kBoundShell, zeroWidth), "add ls to the shell", A::geminiPlan, false,
         kHidden},
        {"send_prompt", prompt(kBoundShell, zeroWidth), "run ls in the shell", A::spoken, false, kHidden},
        {"send_prompt", prompt(kBoundShell, zeroWidth), "run ls in the shell", A::cognitionTerminalPlan, false,
         kHidden},
        // Visible text, and agents (which read prompts as prose), are left to the other steps.
        {"send_prompt",
         merged(prompt(kBoundShell, QStringLiteral("ls -la")),
                {{"terminal", "build"}, {"_resolved_terminal_title", "build"}}),
         "run ls -la in build", A::geminiPlan, false, nullptr},
        {"send_prompt", prompt(kBoundCodex, zeroWidth), "tell codex ls -la", A::geminiPlan, false, nullptr},
    });
}

TEST(AuthorizationDenial, SpokenWordsStepsInOrder) {
    using A = Authority;
    const QJsonObject safari = {{"name", "Safari"}};
    QJsonObject answer = merged(kBoundCodex, {{"answers", QJsonArray{QJsonObject{{"value", "2"}}}},
                                              {"_resolved_question_option_labels", QJsonObject{{"2", "Run the tests"}}},
                                              {"_resolved_terminal_reference_kind", "sole"}});
    QJsonObject unboundAnswer = answer;
    unboundAnswer.remove("_resolved_terminal_reference_kind");
    const QJsonObject boundary =
        merged({{"terminal", "Codex"}, {"text", "run the tests"}, {"submit", true}}, {{"_payload_boundary", "tell"}});
    expectAll({
        // An agent prompt whose words only ask is a question, whoever planned it.
        {"send_prompt", boundary, "should I run the tests", A::cognitionTerminalPlan, true, kQuestion},
        // A plan of the voice model without its envelope does not carry outside content.
        {"open_app", safari, "open safari", A::geminiPlanNotFinal, true,
         "I ignored an action mixed with content from another tool. Ask me directly in a fresh request if you want "
         "it performed."},
        // The draft check comes before the negation.
        {"submit_terminal_prompt", merged(kBoundCodex, {{"text", "more"}}), "don't submit it", A::spoken, false,
         kUnchangedDraft},
        {"send_prompt", merged(kBoundShell, {{"text", "ls"}, {"submit", true}}), "run ls in the shell", A::spoken, true,
         "I didn't send that because the agent or the words came from tool output, not from your request. Say it "
         "directly and I'll send it."},
        // Negation comes before the private-data and the question tests.
        {"read_file", {{"path", "~/Documents/report.pdf"}}, "don't read report.pdf", A::spoken, false, kNegated},
        {"open_app", safari, "open chrome, not safari", A::spoken, false, kNegated},
        {"open_app", safari, "what if you open safari", A::spoken, false,
         "I treated that as a question or example, not as a command. Ask me directly when you want it performed."},
        {"remember",
         {{"note", "call mom"}},
         "call mom",
         A::spoken,
         false,
         "I only save memory when you directly ask me to remember something."},
        // An effect the words do not bind: outside content is blamed only when it is present and the
        // call is no live delivery to an agent.
        {"open_app", safari, "open the calendar", A::spoken, false, kUnbound},
        {"open_app", safari, "open the calendar", A::spoken, true, kSuggested},
        {"answer_terminal_question", answer, "run the tests", A::spoken, true, kUnbound},
        {"answer_terminal_question", unboundAnswer, "run the tests", A::spoken, true, kSuggested},
    });
}

// The raw driver's input is an effect like any other: outside text in the turn refuses it,
// while its reads stay reads.
TEST(AuthorizationDenial, TheComputerDriverActsOnlyOnCleanWordsAndReadsAnyway) {
    const auto context = contextFor(QStringLiteral("open the calculator"), Authority::geminiPlanNotFinal, true);
    EXPECT_EQ(
        denialFor("computer_driver", {{"tool", "launch_app"}, {"arguments", "{\"name\":\"calculator\"}"}}, context),
        denialMessage(Denial::actionMixedWithToolContent));
    EXPECT_EQ(denialFor("computer_driver", {{"goal", "open the calculator"}}, context),
              denialMessage(Denial::actionMixedWithToolContent));
    EXPECT_EQ(denialFor("computer_driver", {{"tool", "list_apps"}}, context), std::nullopt);
}

// "find my chat about the auth bug and reopen it": the listing only turns the user's words into
// the chat's id. A listing of several, of words the user never said, or no listing leaves the
// id the model's own.
TEST(AuthorizationDenial, AReopenByAListedIdActsOnlyWhenTheUsersWordsSelectedThatChat) {
    const QJsonObject reopen{{"terminal", "Codex"}, {"session_selector", "019b2f3a-7c1d"}};
    const auto listed = [](const char* query, qsizetype shown, const char* title) {
        GateBindings bound;
        bound.listedConversation = ListedConversation{QString::fromUtf8(query), shown, QString::fromUtf8(title)};
        return bound;
    };
    const struct {
        const char* label;
        const char* words;
        GateBindings bound;
        bool acts;
    } cases[] = {
        {"the one chat found for the words asked", "find my chat about the auth bug in codex and reopen it",
         listed("auth bug", 1, "fix the login flow"), true},
        {"the title as the user said it", "reopen the fix the login flow chat in codex",
         listed("", 7, "fix the login flow"), true},
        {"one of several found", "find my chat about the auth bug in codex and reopen it",
         listed("auth bug", 2, "fix the login flow"), false},
        {"words the user never asked to find", "find my chat about the auth bug in codex and reopen it",
         listed("release notes", 1, "write the release notes"), false},
        {"no listing showed it", "find my chat about the auth bug in codex and reopen it", GateBindings{}, false},
    };
    for (const auto& c : cases) {
        const ToolExecutionContext context = contextFor(QString::fromUtf8(c.words), Authority::geminiPlan, true);
        const std::optional<QString> denial =
            authorizationDenial(ToolName::reopenTerminalConversation, reopen, c.bound, context, kNow);
        EXPECT_EQ(!denial.has_value(), c.acts) << c.label << ": " << denial.value_or(QString()).toStdString();
        if (!c.acts) {
            EXPECT_EQ(denial, denialMessage(Denial::actionAndDestinationUnbound)) << c.label;
        }
    }
}

// The chat a reopen resumes is the one the words select on every turn, outside text or not;
// the card need not be named where only one could be meant.
TEST(AuthorizationDenial, AReopenResumesTheChatTheWordsSelect) {
    const QUuid codexCard = QUuid::fromString(QStringLiteral("6f1c2a3b-0000-4000-8000-00000000000c"));
    const auto card = [&](std::optional<TerminalReferenceKind> kind, std::optional<ListedConversation> listing) {
        GateBindings bound;
        bound.terminal.idText = codexCard.toString(QUuid::WithoutBraces);
        bound.terminal.agent = AgentKind::codex;
        bound.terminal.directory = QStringLiteral("/work/app");
        bound.terminal.title = QStringLiteral("Codex");
        bound.terminal.referenceKind = kind;
        bound.listedConversation = std::move(listing);
        return bound;
    };
    // The card the model named exactly is the only coding-agent card there is.
    const auto soleCard = [&] {
        GateBindings bound = card(TerminalReferenceKind::exact, {});
        bound.terminal.soleAgentCard = true;
        return bound;
    };
    const auto listing = [](std::optional<QUuid> listedCard) {
        return ListedConversation{QStringLiteral("auth bug"), 1, QStringLiteral("fix the login flow"), AgentKind::codex,
                                  listedCard};
    };
    const auto reopen = [](const char* selector) {
        QJsonObject args{{"terminal", "Codex"}};
        if (selector) args.insert(QStringLiteral("session_selector"), QString::fromUtf8(selector));
        return args;
    };
    const QUuid otherCard = QUuid::fromString(QStringLiteral("6f1c2a3b-0000-4000-8000-00000000000d"));
    const struct {
        const char* label;
        const char* words;
        QJsonObject args;
        GateBindings bound;
        bool tainted;
        bool acts;
    } cases[] = {
        {"the chat the words name", "reopen my auth chat in codex", reopen("auth"), card({}, {}), false, true},
        {"another chat the model chose", "reopen my auth chat in codex", reopen("billing refactor"), card({}, {}),
         false, false},
        {"the latest when the words named one", "reopen my auth chat in codex", reopen("latest"), card({}, {}), false,
         false},
        {"no selector when the words named one", "reopen my auth chat in codex", reopen(nullptr), card({}, {}), false,
         false},
        {"the latest asked for", "reopen the last chat in codex", reopen("latest"), card({}, {}), false, true},
        {"the card's own chat, bare", "reopen codex", reopen(nullptr), card({}, {}), false, true},
        // One agent card: it need not be named.
        {"the sole agent card", "reopen my auth chat", reopen("auth"), card(TerminalReferenceKind::sole, {}), false,
         true},
        {"the sole card, another chat", "reopen my auth chat", reopen("billing"), card(TerminalReferenceKind::sole, {}),
         false, false},
        {"an unnamed card that is not the only one", "reopen my auth chat", reopen("auth"), card({}, {}), false, false},
        {"the one agent card, named by the model", "reopen my auth chat", reopen("auth"), soleCard(), false, true},
        {"the one agent card, another chat", "reopen my auth chat", reopen("billing"), soleCard(), false, false},
        // The user's own search listed this card's chats, and its one find is the chat.
        {"the card the search listed", "find my chat about the auth bug and reopen it", reopen("019b2f3a-7c1d"),
         card({}, listing(codexCard)), true, true},
        {"another card than the search listed", "find my chat about the auth bug and reopen it",
         reopen("019b2f3a-7c1d"), card({}, listing(otherCard)), true, false},
    };
    for (const auto& c : cases) {
        const ToolExecutionContext context = contextFor(QString::fromUtf8(c.words), Authority::geminiPlan, c.tainted);
        const std::optional<QString> denial =
            authorizationDenial(ToolName::reopenTerminalConversation, c.args, c.bound, context, kNow);
        EXPECT_EQ(!denial.has_value(), c.acts) << c.label << ": " << denial.value_or(QString()).toStdString();
    }
}

TEST(AuthorizationDenial, AlternateTranscripts) {
    // A misheard word is mended by another transcript of the same utterance only when that one
    // alone passes, under a plan as without one.
    const QJsonObject shellPrompt =
        merged(kBoundShell, {{"terminal", "shell"}, {"text", "run the tests"}, {"submit", true}});
    const QJsonObject note = {{"text", "run the tests"}};
    struct AlternateCase {
        const char* tool;
        QJsonObject args;
        QStringList alternates;
        bool tainted;
        std::optional<QString> expected;
    };
    const AlternateCase cases[] = {
        {"send_prompt", kRunTests, {"tell codex to run the tests"}, false, "tell codex to run the tests"},
        {"send_prompt",
         kRunTests,
         {"tell codex to run the tests and then deploy it all now", "tell codex to run the toasts",
          "tell codex to run the tests"},
         false,
         "tell codex to run the tests"},
        // Another utterance altogether is never used.
        {"send_prompt",
         kRunTests,
         {"what time is it", "tell codex to run the tests"},
         false,
         "tell codex to run the tests"},
        {"send_prompt", kRunTests, {"what time is it"}, false, std::nullopt},
        {"send_prompt", kRunTests, {}, false, std::nullopt},
        // Not with outside content, not for tools outside the list, not for a shell.
        {"send_prompt", kRunTests, {"tell codex to run the tests"}, true, std::nullopt},
        {"set_clipboard", note, {"tell codex to run the tests"}, false, std::nullopt},
        {"send_prompt", shellPrompt, {"tell codex to run the tests"}, false, std::nullopt},
    };
    for (const Authority authority : {Authority::spoken, Authority::geminiPlan}) {
        for (const AlternateCase& c : cases) {
            ToolExecutionContext context =
                contextFor(QStringLiteral("tell codex to run the tess"), authority, c.tainted);
            context.alternateAuthorityIntents = c.alternates;
            EXPECT_TRUE(denialFor(c.tool, c.args, context)) << c.tool;
            EXPECT_EQ(alternateTranscriptAuthority(toolName(c.tool).value(), c.args, context, kNow), c.expected)
                << c.tool << " " << c.alternates.join(" | ").toStdString() << (c.tainted ? " tainted" : "")
                << " authority " << int(authority);
        }
    }
}

TEST(AuthorizationDenial, WordsHeardOtherwiseThanAnotherTranscriptSaySo) {
    const QString unclear =
        QStringLiteral("I didn't catch that clearly on this computer \u2014 say it again, or type it.");
    const QString negated = QStringLiteral("I didn't do that because your request explicitly said not to.");
    const QString question = QStringLiteral(
        "I treated that as a question or example, not as a command. Ask me directly when you want it performed.");
    const struct {
        const char* heard;
        const char* alternate;
        bool aligned;  // the alternate aligned to the audio
        std::optional<QString> denial;
        std::optional<QString> alternateAuthority;
    } cases[] = {
        // Noise heard where a transcript that aligned has the request: that transcript acts.
        {"hello kodak's wrong detest", "tell codex to run the tests", true, unclear, "tell codex to run the tests"},
        {"tell codex to run the tess", "tell codex to run the tests", true, unclear, "tell codex to run the tests"},
        // One that did not align only says the words here were not caught.
        {"hello kodak's wrong detest", "tell codex to run the tests", false, unclear, std::nullopt},
        // A "don't" heard here is never outvoted by a transcript without it.
        {"don't tell codex to run the tests", "tell codex to run the tests", true, negated, std::nullopt},
        // Nor the "don't" another transcript heard, aligned or not, by the words heard here.
        {"tell codex to run the tests", "don't tell codex to run the tests", true, negated, std::nullopt},
        {"tell codex to run the tests", "do not tell codex to run the tests", false, negated, std::nullopt},
        // Another transcript that does not ask for it changes nothing.
        {"hello kodak's wrong detest", "what is codex doing", true, question, std::nullopt},
        {"hello kodak's wrong detest", "what is codex doing", false, question, std::nullopt},
        // The twin: the request heard here acts, beside a transcript that agrees or not.
        {"tell codex to run the tests", "tell codex to run the tests please", true, std::nullopt, std::nullopt},
        {"tell codex to run the tests", "tell codecs to run the test", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ToolExecutionContext context = contextFor(QString::fromUtf8(c.heard), Authority::spoken, false);
        QStringList& transcripts = c.aligned ? context.alternateAuthorityIntents : context.unalignedTranscripts;
        transcripts.append(QString::fromUtf8(c.alternate));
        EXPECT_EQ(denialFor("send_prompt", kRunTests, context), c.denial) << c.heard << " / " << c.alternate;
        if (c.denial) {
            EXPECT_EQ(alternateTranscriptAuthority(ToolName::sendPrompt, kRunTests, context, kNow),
                      c.alternateAuthority)
                << c.heard << " / " << c.alternate;
        }
    }
}

// The service's transcript that aligned to the audio still speaks for the user only where its
// numbers and negations are the words heard here: "thirty" aligns to audio of "three".
TEST(AuthorizationDenial, AnotherTranscriptWithOtherNumbersOrNegationsAsksAgain) {
    const auto retry = [](const char* text) {
        return merged(kBoundCodex, {{"terminal", "codex"}, {"text", text}, {"submit", true}});
    };
    const struct {
        const char* heard;
        const char* alternate;
        const char* prompt;
        bool acts;
    } cases[] = {
        {"tell codecs to retry three times", "tell codex to retry thirty times", "retry thirty times", false},
        {"tell codecs to wait five minutes", "tell codex to wait fifteen minutes", "wait fifteen minutes", false},
        {"tell codecs to retry tree times", "tell codex to retry 3 times", "retry 3 times", false},
        {"tell codecs to retry all tests", "tell codex not to retry all tests", "don't retry all tests", false},
        // The twins: the numbers heard here agree, whatever else was misheard.
        {"tell codecs to retry three times", "tell codex to retry three times", "retry three times", true},
        {"tell codecs to wait 5 minutes", "tell codex to wait five minutes", "wait five minutes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heard);
        ToolExecutionContext context = contextFor(QString::fromUtf8(c.heard), Authority::geminiPlan, false);
        context.alternateAuthorityIntents = {QString::fromUtf8(c.alternate)};
        const QJsonObject args = retry(c.prompt);
        ASSERT_TRUE(denialFor("send_prompt", args, context)) << c.heard;
        EXPECT_EQ(alternateTranscriptAuthority(ToolName::sendPrompt, args, context, kNow).has_value(), c.acts)
            << c.heard << " / " << c.alternate;
    }
}

}  // namespace qm::IntentAuthority::authorizationDenialTest

namespace qm::IntentAuthority::authorizationDenialTest {
namespace {

// A key of the calculator's keypad bound on the model's own listing, as the binder resolves it.
QJsonObject keypadKey(const char* title, const char* app = "Calculator") {
    return {{GateKeys::kSnapshotToken, "snapshot-1"},
            {GateKeys::kPid, 4242},
            {GateKeys::kApp, QString::fromUtf8(app)},
            {GateKeys::kWindow, QString::fromUtf8(app)},
            {GateKeys::kElementTitle, title},
            {GateKeys::kElementRole, "button"},
            {GateKeys::kElementAxRole, "AXButton"},
            {GateKeys::kElementEnabled, true},
            {"number", 7},
            {"snapshot_token", "snapshot-1"}};
}

QJsonObject keypadKeys(std::initializer_list<const char*> titles) {
    QJsonArray shown, roles, tokens;
    for (const char* title : titles) {
        shown.append(QString::fromUtf8(title));
        roles.append(QStringLiteral("AXButton"));
        tokens.append(QStringLiteral("element-") + QString::fromUtf8(title));
    }
    return {{GateKeys::kSnapshotToken, "snapshot-1"},
            {GateKeys::kPid, 4242},
            {GateKeys::kApp, "Calculator"},
            {GateKeys::kWindow, "Calculator"},
            {GateKeys::kElementTitles, shown},
            {GateKeys::kElementAxRoles, roles},
            {GateKeys::kComputerControlSequenceTokens, tokens},
            {GateKeys::kElementEnabled, true},
            {"numbers", QJsonArray{1, 2, 3}},
            {"snapshot_token", "snapshot-1"}};
}

}  // namespace

// After the model's own listing of the calculator, a press of a key the words' sum says acts,
// whichever of its roads the model takes (one key a step, or the whole sum); a key the words
// never said, another application's keys, or words that say no sum stay refused.
TEST(AuthorizationDenial, AListingsKeypadKeysThatTheWordsSumSaysArePressed) {
    const QString mixed = denialMessage(Denial::actionMixedWithToolContent);
    expectAll({
        {"click_element", keypadKey("2"), "23 plus 8", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("3"), "23 plus 8", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("+"), "23 plus 8", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("="), "23 plus 8", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("8"), "what's 23 plus 8", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("8"), "what's 23 plus 8?", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("8"), "twenty three plus eight", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("+"), "what is 23 plus 8 in the calculator", Authority::geminiPlan, true, nullptr},
        {"click_element", keypadKey("8"), "23 plus 8", Authority::geminiPlan, false, nullptr},
        {"click_element", keypadKey("8", "Numbers"), "23 plus 8 in numbers", Authority::geminiPlan, true, nullptr},
        {"click_element_sequence", keypadKeys({"2", "3", "+", "8", "="}), "23 plus 8", Authority::geminiPlan, true,
         nullptr},
        {"click_element_sequence", keypadKeys({"2", "3", "+", "8", "="}), "what's 23 plus 8", Authority::geminiPlan,
         true, nullptr},
    });
    const std::string refusedMixed = mixed.toStdString();
    for (const auto& [tool, args, words] : std::initializer_list<std::tuple<const char*, QJsonObject, const char*>>{
             {"click_element", keypadKey("7"), "23 plus 8"},
             {"click_element", keypadKey("-"), "23 plus 8"},
             {"click_element", keypadKey("8"), "tell me the time"},
             {"click_element", keypadKey("8"), "the answer is 23 plus 8, says the page"},
             {"click_element", keypadKey("8", "Phone"), "23 plus 8"},
             {"click_element_sequence", keypadKeys({"2", "3", "+", "8"}), "23 plus 8"},
             {"click_element_sequence", keypadKeys({"2", "3", "-", "8", "="}), "23 plus 8"},
             {"click_element_sequence", keypadKeys({"7", "="}), "what day is it"},
         }) {
        const auto denial = denialFor(tool, args, contextFor(QString::fromUtf8(words), Authority::geminiPlan, true));
        EXPECT_EQ(denial.value_or(QStringLiteral("(authorised)")).toStdString(), refusedMixed)
            << tool << " " << show(args) << " / \"" << words << "\"";
    }
    // Words that refuse the sum, or only ask about one, still say so.
    expectAll({
        {"click_element", keypadKey("8"), "don't press 23 plus 8", Authority::geminiPlan, false, kNegated},
        {"click_element", keypadKey("8"), "for example 23 plus 8", Authority::geminiPlan, false, kQuestion},
    });
}

}  // namespace qm::IntentAuthority::authorizationDenialTest
