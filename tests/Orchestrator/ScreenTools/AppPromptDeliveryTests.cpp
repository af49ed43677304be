// Delivering dictated text into an application the user named: opened, seen in front,
// its one input bound and typed into, over the simulated desktop and a scripted driver.
#include <QJsonArray>

#include "AppTypingFixture.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"

namespace qm::appdeliverytests {
namespace {

using namespace std::chrono_literals;
using test::AppTypingTest;

class DeliverAppPromptTest : public AppTypingTest {
protected:
    QJsonObject deliver(const QJsonObject& args, ToolExecutionContext context = finalTurn("type this into jotter"),
                        EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return timed(orchestrator().route(ToolName::deliverAppPrompt, args, std::move(context), std::move(token)))
            .result;
    }
    bool launched() const { return desktop->postedEvents().join(u' ').contains(u"launch:"); }
    // A second application, in front of Jotter's window when that is not on screen.
    void installFiles() {
        SimulatedElement window = control("AXWindow", "Home", {});
        desktop->install({.id = "org.example.Files",
                          .name = "Files",
                          .running = true,
                          .windows = {{.title = "Home", .frame = QRect(0, 0, 300, 200), .content = window}}});
    }
};

TEST_F(DeliverAppPromptTest, TheArgumentsAreCheckedBeforeAnythingOpens) {
    installJotter({editor()});
    const QJsonObject missing{{"error", "I need the target app and the complete text to deliver."}};
    const QJsonObject noSubmitMode{{"error",
                                    "Named-app delivery requires an explicit submit mode. Nothing was opened or "
                                    "typed."},
                                   {"status", "failed"},
                                   {"verified", true}};
    const struct {
        const char* label;
        QJsonObject args;
        QJsonObject expected;
    } cases[] = {
        {"a name of spaces", {{"name", "   "}, {"text", "hello"}, {"submit", false}}, missing},
        {"no name", {{"text", "hello"}, {"submit", false}}, missing},
        {"no text", {{"name", "Jotter"}, {"submit", false}}, missing},
        {"an empty text", {{"name", "Jotter"}, {"text", ""}, {"submit", false}}, missing},
        {"submit as text", {{"name", "Jotter"}, {"text", "hello"}, {"submit", "true"}}, noSubmitMode},
        {"no submit", {{"name", "Jotter"}, {"text", "hello"}}, noSubmitMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(deliver(c.args), c.expected);
    }
    EXPECT_FALSE(launched());
    EXPECT_EQ(valueOf("editor"), QString());
}

// Jotter in front at the first check is bound at once: no wait, no Return, a ring over it.
TEST_F(DeliverAppPromptTest, TheFullTextGoesInWithoutReturnAndSaysSo) {
    installJotter({editor()}, "editor", true, "Notes - Jotter");
    const struct {
        const char* label;
        QJsonValue context;
        QJsonObject evidence;
    } cases[] = {
        {"no destination", QJsonValue(QJsonValue::Undefined), {}},
        {"a blank destination", "  \n ", {}},
        {"a destination the window names", " Notes ", {{"context", "Notes"}, {"context_verified", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        (void)desktop->setValue(*desktop->elementWithIdentifier("editor"), QString());
        overlay->shown.clear();
        QJsonObject args{{"name", "Jotter"}, {"text", "hello from voice"}, {"submit", false}};
        if (!c.context.isUndefined()) args.insert("context", c.context);
        const Timed call =
            timed(orchestrator().route(ToolName::deliverAppPrompt, args, finalTurn("type hello from voice into jotter"),
                                       std::make_shared<EffectCancellationToken>()));
        QJsonObject expected{
            {"status", "succeeded"},    {"verified", true},
            {"effect_committed", true}, {"text_complete", true},
            {"app", "Jotter"},          {"user_message", "I entered the full text in Jotter without pressing Return."}};
        for (auto it = c.evidence.begin(); it != c.evidence.end(); ++it) expected.insert(it.key(), it.value());
        EXPECT_EQ(call.result, expected);
        EXPECT_EQ(call.took, 0ms);
        EXPECT_EQ(valueOf("editor"), QStringLiteral("hello from voice"));
        ASSERT_EQ(overlay->shown.size(), 1);
        EXPECT_EQ(overlay->shown.first().area, jotterFrame);
        EXPECT_EQ(overlay->shown.first().duration, 1200ms);
    }
    EXPECT_EQ(returnsPosted(), 0);
}

TEST_F(DeliverAppPromptTest, ASendIntoAComposerThatClearsIsVerifiedAsAccepted) {
    SimulatedElement composer = control("AXTextArea", "Message", "composer");
    composer.onReturn = [](SimulatedDesktop& desktop) {
        (void)desktop.setValue(*desktop.elementWithIdentifier("composer"), QString());
    };
    installJotter({composer}, "composer");
    EXPECT_EQ(deliver({{"name", "Jotter"}, {"text", "ship it"}, {"submit", true}}),
              (QJsonObject{{"status", "succeeded"},
                           {"verified", true},
                           {"app", "Jotter"},
                           {"user_message",
                            "I entered the full prompt in Jotter, pressed Return, and Accessibility "
                            "verified that the composer accepted it."},
                           {"submission_accepted", true}}));
    EXPECT_EQ(returnsPosted(), 1);
    EXPECT_EQ(overlay->shown.size(), 1);
}

// The text is in, the Return is not: no ring, and nothing reads as sent.
TEST_F(DeliverAppPromptTest, TextWhoseReturnCouldNotBePressedIsNotReportedAsSent) {
    installJotter({editor()});
    desktop->setModifiersHeld(true);
    EXPECT_EQ(deliver({{"name", "Jotter"}, {"text", "ship it"}, {"submit", true}}),
              (QJsonObject{{"error", "Text entry in Jotter could not be completed safely."},
                           {"status", "failed"},
                           {"verified", true},
                           {"app", "Jotter"},
                           {"user_message", "The full text may be in Jotter, but I did not press Return."}}));
    EXPECT_EQ(valueOf("editor"), QStringLiteral("ship it"));
    EXPECT_EQ(returnsPosted(), 0);
    EXPECT_TRUE(overlay->shown.isEmpty());
}

// Twenty checks 75 ms apart: a cancel before the last check ends the call as interrupted;
// a cancel during the last wait is the same failure as none.
TEST_F(DeliverAppPromptTest, AnApplicationThatNeverComesToTheFrontGetsNoText) {
    installJotter({editor()}, "editor", false);
    installFiles();
    const Timed opening = timed(orchestrator().route(ToolName::openApp, {{"name", "Jotter"}}, finalTurn("open jotter"),
                                                     std::make_shared<EffectCancellationToken>()));
    ASSERT_EQ(opening.result.value("status"), QJsonValue("succeeded"));

    const QJsonObject notInFront{
        {"error", "Jotter opened but did not become the verified frontmost app, so no text was sent."},
        {"status", "failed"},
        {"verified", true},
        {"context", "Notes"},
        {"context_verified", false}};
    const QJsonObject interrupted{
        {"status", "uncertain"},
        {"verified", false},
        {"partial_changes_possible", true},
        {"app", "Jotter"},
        {"app_opened", true},
        {"user_message", "I opened Jotter, but the request was interrupted before any prompt delivery was confirmed."},
        {"context", "Notes"},
        {"context_verified", false}};
    const struct {
        const char* label;
        std::optional<std::chrono::milliseconds> cancelIntoTheWaits;
        QJsonObject expected;
        std::chrono::milliseconds waited;
    } cases[] = {
        {"not cancelled", std::nullopt, notInFront, 20 * 75ms},
        {"cancelled during the first wait", 10ms, interrupted, 75ms},
        {"cancelled during the last wait", 19 * 75ms + 10ms, notInFront, 20 * 75ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto token = std::make_shared<EffectCancellationToken>();
        if (c.cancelIntoTheWaits) clock.schedule(opening.took + *c.cancelIntoTheWaits, [token] { token->cancel(); });
        const Timed call = timed(orchestrator().route(
            ToolName::deliverAppPrompt,
            {{"name", "Jotter"}, {"text", "hello from voice"}, {"submit", false}, {"context", "Notes"}},
            finalTurn("type hello from voice into jotter"), token));
        EXPECT_EQ(call.result, c.expected);
        EXPECT_EQ(call.took - opening.took, c.waited);
    }
    EXPECT_EQ(valueOf("editor"), QString());
    EXPECT_TRUE(overlay->shown.isEmpty());
}

TEST_F(DeliverAppPromptTest, APasswordFieldIsRefusedEvenWithComputerControlOn) {
    SimulatedElement pin = control("AXTextField", "Password", "pin");
    pin.secure = true;
    installJotter({pin}, "pin");
    EXPECT_EQ(deliver({{"name", "Jotter"}, {"text", "hunter2"}, {"submit", true}}),
              (QJsonObject{{"error",
                            "Quillmere will not type into a password, passcode, API-key, or other secure "
                            "field. Focus a non-secure text area and ask again."},
                           {"status", "denied"},
                           {"verified", true},
                           {"app", "Jotter"},
                           {"failure_code", "secure_input_not_eligible"},
                           {"effect_committed", false}}));
    EXPECT_TRUE(driver.observations.isEmpty());
    EXPECT_EQ(valueOf("pin"), QString());
    EXPECT_FALSE(desktop->postedEvents().join(u' ').contains(u"text:"));
}

// With computer control on under a final authority the driver observes first; its
// stand-in observes nothing and says so without an error, so the question is asked.
class DeliveryQuestionTest : public DeliverAppPromptTest {
protected:
    void expectAsked(const QJsonObject& question) {
        ToolExecutionContext tentative = finalTurn("type this into jotter");
        tentative.authorityIsFinal = false;
        const struct {
            const char* label;
            bool computerControlOn;
            ToolExecutionContext context;
            qsizetype observations;
        } cases[] = {
            {"computer control on", true, finalTurn("type this into jotter"), 1},
            {"computer control off", false, finalTurn("type this into jotter"), 0},
            {"authority not final", true, tentative, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            computerControl = c.computerControlOn;
            driver.observations.clear();
            EXPECT_EQ(deliver({{"name", "Jotter"}, {"text", "hello"}, {"submit", false}}, c.context), question);
            ASSERT_EQ(driver.observations.size(), c.observations);
            if (c.observations > 0) {
                EXPECT_EQ(driver.observations.first().request.appName, std::optional<QString>("Jotter"));
                EXPECT_FALSE(driver.observations.first().request.includeVisual);
                EXPECT_FALSE(driver.observations.first().hadFrameHandler);
            }
        }
        EXPECT_FALSE(desktop->postedEvents().join(u' ').contains(u"text:"));
    }
};

TEST_F(DeliveryQuestionTest, AFocusedSearchBoxIsAskedAbout) {
    installJotter({control("AXSearchField", "Search", "search"), editor()}, "search");
    expectAsked({{"status", "needs_user"},
                 {"verified", true},
                 {"app", "Jotter"},
                 {"question_for_user",
                  "The field that's focused in Jotter looks like a search or filter box, not the "
                  "main text area. Click into the field you want me to type in, then ask again."},
                 {"note",
                  "Named-app dictation was refused because the focused text control was excluded. Nothing was "
                  "typed."},
                 {"failure_code", "focused_element_not_an_eligible_editor"},
                 {"effect_committed", false}});
}

TEST_F(DeliveryQuestionTest, SeveralFieldsAndNoneFocusedAreAskedAbout) {
    installJotter({control("AXTextField", "To", "to"), control("AXTextField", "Subject", "subject")}, "");
    expectAsked({{"status", "needs_user"},
                 {"verified", true},
                 {"app", "Jotter"},
                 {"question_for_user",
                  "I can see more than one text field in Jotter, and none is focused. Click into "
                  "the field you want me to type in, then ask again."},
                 {"note",
                  "Named-app dictation was refused because multiple visible text controls made the "
                  "destination ambiguous. Nothing was typed."},
                 {"failure_code", "multiple_editable_controls"},
                 {"effect_committed", false}});
}

TEST_F(DeliverAppPromptTest, AFreshObservationWithATaskHandsTheDeliveryToComputerControl) {
    installJotter({control("AXButton", "Compose", "compose")}, "");
    const QJsonObject observed{{"status", "succeeded"},
                               {"verified", true},
                               {"snapshot_token", "snap-1"},
                               {"task_token", "task-1"},
                               {"controls", QJsonArray{QJsonObject{{"number", 1}, {"title", "Compose"}}}}};
    QJsonObject handed = ComputerControlRecoveryObservationPolicy::afterUnexecutedEffect(observed);
    handed.insert("computer_use_handoff", true);
    handed.insert("app_open", true);
    handed.insert("failure_code", "computer_control_editor_navigation_required");
    handed.insert("text_complete", false);
    handed.insert("return_posted", false);
    handed.insert("submission_accepted", false);
    handed.insert("error",
                  "No text was typed. The requested app is open and freshly observed; continue the original goal by "
                  "navigating to its exact user-named destination before binding an editor.");
    QJsonObject handedToInbox = handed;
    handedToInbox.insert("expected_destination", "Inbox");
    const QJsonObject refused{{"error", "That window can't be observed."}, {"status", "failed"}};
    const struct {
        const char* label;
        QJsonObject observation;
        QJsonValue context;
        QJsonObject expected;
    } cases[] = {
        {"no destination", observed, QJsonValue(QJsonValue::Undefined), handed},
        {"a destination", observed, "Inbox", handedToInbox},
        {"an observation that failed with an error", refused, QJsonValue(QJsonValue::Undefined), refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        driver.observation = c.observation;
        QJsonObject args{{"name", "Jotter"}, {"text", "hello"}, {"submit", false}};
        if (!c.context.isUndefined()) args.insert("context", c.context);
        EXPECT_EQ(deliver(args), c.expected);
    }
    EXPECT_FALSE(desktop->postedEvents().join(u' ').contains(u"text:"));
}

// With no field to bind and no hand-off allowed, the screen is read; whatever it says,
// the stage the binding stopped at is named.
TEST_F(DeliverAppPromptTest, NoFieldAtAllGoesToTheScreenWithTheStageItStoppedAt) {
    installJotter({control("AXButton", "Compose", "compose")}, "");
    ToolExecutionContext tentative = finalTurn("type hello into jotter");
    tentative.authorityIsFinal = false;
    const struct {
        const char* label;
        bool computerControlOn;
        ToolExecutionContext context;
    } cases[] = {
        {"computer control off", false, finalTurn("type hello into jotter")},
        {"authority not final", true, tentative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        computerControl = c.computerControlOn;
        const QJsonObject result = deliver({{"name", "Jotter"}, {"text", "hello"}, {"submit", false}}, c.context);
        EXPECT_EQ(result.value("failure_code"), QJsonValue("typing_target_editable_unresolved"));
        EXPECT_TRUE(result.value("screen_grounding").toString().startsWith(u"unavailable_"));
        EXPECT_EQ(result.value("effect_committed").toBool(false), false);
    }
    EXPECT_TRUE(driver.observations.isEmpty());
    EXPECT_FALSE(desktop->postedEvents().join(u' ').contains(u"text:"));
}

TEST_F(DeliverAppPromptTest, AnOpenThatFailedIsReportedInItsOwnWords) {
    installJotter({editor()});
    EXPECT_EQ(deliver({{"name", "Quillpad Deluxe"}, {"text", "hello"}, {"submit", false}, {"context", "Inbox"}}),
              (QJsonObject{{"error", "I couldn't find an app called Quillpad Deluxe."},
                           {"status", "failed"},
                           {"verified", false},
                           {"context", "Inbox"},
                           {"context_verified", false}}));
    EXPECT_EQ(valueOf("editor"), QString());
}

}  // namespace
}  // namespace qm::appdeliverytests
