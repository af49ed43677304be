// Typing into another application's field: how far the text got, read from what the
// Accessibility typing reported, and the type_text handler over the simulated desktop.
#include <QJsonArray>

#include "AppTypingFixture.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/ScreenTools/VerifiedTypingOutcomePolicy.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm::apptypingtests {
namespace {

using namespace std::chrono_literals;
using test::AppTypingTest;
using test::RecordingOverlay;
using VerifiedTypingOutcomePolicy::OutcomeClass;

const QString kRecoveryNote = QStringLiteral(
    "The message box held other text before this. Tell the user it could not be put back, and read it to them so "
    "nothing is lost.");

TEST(VerifiedTypingOutcomePolicyTest, AnOutcomeFallsInTheFirstClassThatApplies) {
    const struct {
        const char* label;
        QJsonObject outcome;
        bool submit;
        OutcomeClass expected;
    } cases[] = {
        {"an error, though complete",
         {{"error", "x"}, {"text_complete", true}, {"verified", true}},
         false,
         OutcomeClass::notCompleted},
        {"incomplete", {{"text_complete", false}, {"verified", true}}, false, OutcomeClass::notCompleted},
        {"nothing said", {}, false, OutcomeClass::notCompleted},
        {"complete only as text", {{"text_complete", "true"}, {"verified", true}}, false, OutcomeClass::notCompleted},
        {"accepted without a Return posted",
         {{"text_complete", true}, {"return_posted", false}, {"submission_accepted", true}},
         true,
         OutcomeClass::notCompleted},
        {"sent and accepted",
         {{"text_complete", true}, {"return_posted", true}, {"submission_accepted", true}},
         true,
         OutcomeClass::submitted},
        {"sent, refused",
         {{"text_complete", true}, {"return_posted", true}, {"submission_accepted", false}},
         true,
         OutcomeClass::submissionPending},
        {"sent, unknown", {{"text_complete", true}, {"return_posted", true}}, true, OutcomeClass::submissionPending},
        {"typed and read back", {{"text_complete", true}, {"verified", true}}, false, OutcomeClass::typedVerified},
        {"a Return nobody asked for changes nothing",
         {{"text_complete", true}, {"verified", true}, {"return_posted", true}},
         false,
         OutcomeClass::typedVerified},
        {"typed, not read back", {{"text_complete", true}}, false, OutcomeClass::typedUnverified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(VerifiedTypingOutcomePolicy::classify(c.outcome, c.submit), c.expected);
    }
}

TEST(VerifiedTypingOutcomePolicyTest, EachClassSaysExactlyHowFarTheTextGot) {
    const QJsonObject sent{
        {"status", "succeeded"}, {"text_complete", true}, {"return_posted", true}, {"submission_accepted", true}};
    const auto with = [](QJsonObject object, const QJsonObject& more) {
        for (auto it = more.begin(); it != more.end(); ++it) object.insert(it.key(), it.value());
        return object;
    };
    const QJsonObject submitted{
        {"status", "succeeded"}, {"verified", true}, {"app", "Jotter"}, {"submission_accepted", true}};
    const struct {
        const char* label;
        QJsonObject outcome;
        bool submit;
        QJsonObject expected;
    } cases[] = {
        {"sent, not yet accepted",
         {{"text_complete", true}, {"return_posted", true}, {"submission_accepted", false}, {"draft_set_aside", true}},
         true,
         {{"status", "pending"},
          {"verified", false},
          {"app", "Jotter"},
          {"user_message",
           "I entered the full prompt in Jotter and pressed Return. Jotter has not confirmed that it accepted the "
           "submission yet."},
          {"draft_set_aside", true}}},
        {"sent", sent, true,
         with(submitted, {{"user_message",
                           "I entered the full prompt in Jotter, pressed Return, and Accessibility "
                           "verified that the composer accepted it."}})},
        {"sent the message that was already there", with(sent, {{"existing_message_sent", true}}), true,
         with(submitted, {{"user_message",
                           "The message was already in the box in Jotter, so I sent it, and "
                           "Accessibility verified it was accepted."},
                          {"existing_message_sent", true}})},
        {"sent, and the earlier draft put back", with(sent, {{"draft_set_aside", true}, {"draft_restored", true}}),
         true,
         with(submitted, {{"user_message",
                           "I sent the message in Jotter and verified it was accepted. The text that "
                           "was already in the box is back there."},
                          {"draft_set_aside", true},
                          {"draft_restored", true}})},
        {"sent, and the earlier draft lost",
         with(sent, {{"draft_set_aside", true}, {"draft_text_to_recover", "dear Sam"}}), true,
         with(submitted, {{"user_message",
                           "I sent the message in Jotter and verified it was accepted, but I couldn't "
                           "put back the text that was already in the box."},
                          {"draft_set_aside", true},
                          {"draft_text_to_recover", "dear Sam"},
                          {"note", kRecoveryNote}})},
        {"typed and read back",
         {{"status", "succeeded"},
          {"verified", true},
          {"text_complete", true},
          {"effect_committed", true},
          {"evidence", "read back"}},
         false,
         {{"status", "succeeded"},
          {"verified", true},
          {"effect_committed", true},
          {"text_complete", true},
          {"app", "Jotter"},
          {"user_message", "I entered the full text in Jotter without pressing Return."}}},
        {"typed and read back, no status given",
         {{"verified", true}, {"text_complete", true}},
         false,
         {{"status", "uncertain"},
          {"verified", true},
          {"effect_committed", true},
          {"text_complete", true},
          {"app", "Jotter"},
          {"user_message", "I entered the full text in Jotter without pressing Return."}}},
        {"already there",
         {{"status", "succeeded"}, {"verified", true}, {"text_complete", true}, {"deduplicated", true}},
         false,
         {{"status", "succeeded"},
          {"verified", true},
          {"effect_committed", false},
          {"text_complete", true},
          {"app", "Jotter"},
          {"user_message", "I entered the full text in Jotter without pressing Return."},
          {"deduplicated", true},
          {"existing_exact_payload", true},
          {"requested_outcome_verified", true}}},
        {"typed, not read back",
         {{"status", "uncertain"}, {"text_complete", true}, {"effect_committed", true}},
         false,
         {{"status", "uncertain"},
          {"verified", false},
          {"effect_committed", true},
          {"text_complete", true},
          {"app", "Jotter"},
          {"user_message",
           "I tried to enter the full text in Jotter without pressing Return, but Jotter did not let me verify it."},
          {"partial_changes_possible", true}}},
        {"an error once the text was in, which the typing called done",
         {{"error", "Focus changed after typing, so Quillmere did not press Return."},
          {"status", "succeeded"},
          {"text_complete", true},
          {"return_posted", false}},
         true,
         {{"error", "Text entry in Jotter could not be completed safely."},
          {"status", "failed"},
          {"verified", false},
          {"app", "Jotter"},
          {"user_message", "The full text may be in Jotter, but I did not press Return."}}},
        {"refused over text that stood there",
         {{"error", "The text box already holds other text."},
          {"status", "failed"},
          {"verified", true},
          {"existing_text_present", true},
          {"text_complete", false}},
         true,
         {{"error", "The text box already holds other text."},
          {"status", "failed"},
          {"verified", true},
          {"app", "Jotter"},
          {"user_message", "I stopped before claiming the prompt was sent."}}},
        {"an error partway",
         {{"error", "The frontmost app changed."}, {"status", "uncertain"}, {"partial_changes_possible", true}},
         false,
         {{"error", "Text entry in Jotter could not be completed safely."},
          {"status", "uncertain"},
          {"verified", false},
          {"app", "Jotter"},
          {"user_message", "Part of the text may be in Jotter; I did not press Return."},
          {"partial_changes_possible", true}}},
        {"typed and called done, Return not posted",
         {{"status", "succeeded"}, {"text_complete", true}, {"return_posted", false}},
         true,
         {{"status", "uncertain"},
          {"verified", false},
          {"app", "Jotter"},
          {"note", "The full text was entered, but submission was not completed or verified."},
          {"user_message", "I entered the full text in Jotter, but I did not press Return."}}},
        {"part of it",
         {{"status", "cancelled"}, {"text_complete", false}, {"partial_changes_possible", true}},
         false,
         {{"status", "cancelled"},
          {"verified", false},
          {"app", "Jotter"},
          {"note", "Part of the text may be present, but the full text was not completed or verified."},
          {"user_message", "Part of the text may be in Jotter; I did not press Return."},
          {"partial_changes_possible", true}}},
        {"partial given as text, an error that is no text",
         {{"error", 5}, {"partial_changes_possible", "yes"}},
         false,
         {{"status", "uncertain"},
          {"verified", false},
          {"app", "Jotter"},
          {"note", "The request ended before the full text could be verified."},
          {"user_message", "I could not verify that the full text reached Jotter, so I did not press Return."},
          {"partial_changes_possible", false}}},
        {"a draft that could not be put back",
         {{"status", "uncertain"},
          {"text_complete", false},
          {"draft_text_to_recover", "dear Sam"},
          {"draft_set_aside", true}},
         true,
         {{"status", "uncertain"},
          {"verified", false},
          {"app", "Jotter"},
          {"note", kRecoveryNote},
          {"user_message", "I could not verify that the full text reached Jotter, so I did not press Return."},
          {"draft_set_aside", true},
          {"draft_text_to_recover", "dear Sam"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(VerifiedTypingOutcomePolicy::result(c.outcome, {"Jotter", c.submit, std::nullopt, true}), c.expected);
    }
}

// Only a destination Accessibility proved is reported as verified, and never where the
// typing did not complete.
TEST(VerifiedTypingOutcomePolicyTest, TheNamedDestinationIsReportedInEveryClass) {
    const struct {
        const char* label;
        QJsonObject outcome;
        bool submit;
        bool completed;
    } cases[] = {
        {"sent", {{"text_complete", true}, {"return_posted", true}, {"submission_accepted", true}}, true, true},
        {"pending", {{"text_complete", true}, {"return_posted", true}}, true, true},
        {"typed and read back", {{"text_complete", true}, {"verified", true}}, false, true},
        {"typed", {{"text_complete", true}}, false, true},
        {"an error", {{"error", "x"}}, false, false},
        {"incomplete", {{"text_complete", false}}, false, false},
    };
    for (const auto& c : cases) {
        for (const bool proved : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (proved ? ", proved" : ", not proved"));
            const QJsonObject result =
                VerifiedTypingOutcomePolicy::result(c.outcome, {"Jotter", c.submit, QStringLiteral("Notes"), proved});
            EXPECT_EQ(result.value("context"), QJsonValue("Notes"));
            EXPECT_EQ(result.value("context_verified"), QJsonValue(proved && c.completed));
        }
    }
}

// --- type_text ------------------------------------------------------------------------

class TypeTextTest : public AppTypingTest {
protected:
    // The gate's typing binding of the focused field, with the call's own arguments.
    QJsonObject boundCall(const QJsonObject& call) {
        std::optional<QJsonObject> binding = accessibility->typingBinding();
        EXPECT_TRUE(binding);
        QJsonObject args = binding.value_or(QJsonObject());
        for (auto it = call.begin(); it != call.end(); ++it) args.insert(it.key(), it.value());
        return args;
    }
    QJsonObject typeText(const QJsonObject& args) {
        return routed(ToolName::typeText, args, finalTurn(QStringLiteral("type this into jotter")));
    }
};

TEST_F(TypeTextTest, TheBoundFieldGetsExactlyTheTextUnderARingAsLongAsTheText) {
    installJotter({editor()});
    const struct {
        qsizetype characters;
        std::chrono::milliseconds ring;
    } cases[] = {{200, 1200ms}, {1000, 1400ms}, {4200, 3000ms}};
    QString typed;
    char letter = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        const QString text(c.characters, QChar::fromLatin1(letter++));
        const QJsonObject result = typeText(boundCall({{"text", text}}));
        typed += text;
        EXPECT_EQ(result.value("status"), QJsonValue("succeeded"));
        EXPECT_EQ(result.value("verified"), QJsonValue(true));
        EXPECT_EQ(valueOf("editor"), typed);
        ASSERT_FALSE(overlay->shown.isEmpty());
        EXPECT_EQ(overlay->shown.last().area, jotterFrame);
        EXPECT_EQ(overlay->shown.last().duration, c.ring);
    }
    EXPECT_EQ(overlay->shown.size(), 3);
    EXPECT_EQ(returnsPosted(), 0);
}

TEST_F(TypeTextTest, AnIncompleteBindingOrAProcessIdOutOfRangeIsNoBinding) {
    installJotter({editor()});
    const struct {
        const char* label;
        QJsonObject changed;
        QStringList removed;
    } cases[] = {
        {"a negative process id", {{"_resolved_typing_pid", -1}}, {}},
        {"a process id beyond 32 bits", {{"_resolved_typing_pid", 2147483648.0}}, {}},
        {"a process id given as text", {{"_resolved_typing_pid", "41"}}, {}},
        {"no role", {}, {"_resolved_typing_role"}},
        {"a window that is no text", {{"_resolved_typing_window", 3}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QJsonObject args = boundCall({{"text", "hello from voice"}});
        for (auto it = c.changed.begin(); it != c.changed.end(); ++it) args.insert(it.key(), it.value());
        for (const QString& key : c.removed) args.remove(key);
        const QJsonObject result = typeText(args);
        EXPECT_EQ(result, IntentAuthority::unboundTypingTargetFailure());
        EXPECT_EQ(result.value("failure_code"), QJsonValue("computer_control_exact_editor_required"));
    }
    EXPECT_EQ(valueOf("editor"), QString());
    EXPECT_TRUE(overlay->shown.isEmpty());

    // A computer-control mark that is false leaves the Accessibility binding to type.
    const QJsonObject typed =
        typeText(boundCall({{"text", "hello from voice"}, {"_resolved_computer_control", false}}));
    EXPECT_EQ(typed.value("verified"), QJsonValue(true));
    EXPECT_EQ(valueOf("editor"), QStringLiteral("hello from voice"));
    EXPECT_TRUE(driver.typings.isEmpty());
}

TEST_F(TypeTextTest, ReturnIsPressedOnlyWhenSubmitArrivesTrue) {
    const struct {
        const char* label;
        QJsonObject marks;
        qsizetype returns;
    } cases[] = {
        {"no submit", {}, 0},
        {"submit false", {{"submit", false}}, 0},
        {"a send the user asked for, without submit", {{"_composer_send", true}}, 0},
        {"submit given as text", {{"submit", "true"}}, 0},
        {"submit", {{"submit", true}}, 1},
        {"submit of a send the user asked for", {{"submit", true}, {"_composer_send", true}}, 1},
    };
    installJotter({editor()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype before = returnsPosted();
        QJsonObject call = c.marks;
        call.insert("text", QStringLiteral("line for %1").arg(c.label));
        (void)typeText(boundCall(call));
        EXPECT_EQ(returnsPosted() - before, c.returns);
    }
}

TEST_F(TypeTextTest, AComputerControlBindingTypesThroughTheDriverUnchanged) {
    installJotter({editor()});
    driver.actionResult = QJsonObject{{"status", "succeeded"}, {"verified", true}, {"typed_by", "driver"}};
    const QJsonObject args{{"text", "hello"}, {"_resolved_computer_control", true}, {"_resolved_snapshot_token", "s1"}};
    EXPECT_EQ(typeText(args), *driver.actionResult);
    ASSERT_EQ(driver.typings.size(), 1);
    EXPECT_EQ(driver.typings.first().value("_resolved_snapshot_token"), QJsonValue("s1"));
    EXPECT_EQ(valueOf("editor"), QString());
}

// Text placed from the screen is never sent, and needs an application in front to look at.
TEST_F(TypeTextTest, UnboundTextGoesToTheScreenOnlyWithoutSubmitAndWithAnApplicationInFront) {
    EXPECT_EQ(typeText({{"text", "hello"}, {"_screen_grounding_candidate", true}}),
              IntentAuthority::unboundTypingTargetFailure());

    installJotter({editor()});
    const struct {
        const char* label;
        QJsonObject args;
    } refused[] = {
        {"a send", {{"text", "hello"}, {"submit", true}, {"_screen_grounding_candidate", true}}},
        {"no candidate", {{"text", "hello"}}},
        {"a candidate mark given as text", {{"text", "hello"}, {"_screen_grounding_candidate", "true"}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(typeText(c.args), IntentAuthority::unboundTypingTargetFailure());
    }

    const QJsonObject rescued = typeText({{"text", "hello"}, {"_screen_grounding_candidate", true}});
    EXPECT_NE(rescued, IntentAuthority::unboundTypingTargetFailure());
    EXPECT_TRUE(rescued.value("screen_grounding").toString().startsWith(u"unavailable_"))
        << rescued.value("error").toString().toStdString();
    EXPECT_EQ(valueOf("editor"), QString());
    EXPECT_EQ(returnsPosted(), 0);
}

TEST_F(TypeTextTest, TheTextIsRequired) {
    installJotter({editor()});
    for (const QJsonObject& args : {QJsonObject{}, QJsonObject{{"text", ""}}, QJsonObject{{"text", 7}}}) {
        EXPECT_EQ(typeText(boundCall(args)), (QJsonObject{{"error", "What should I type?"}}));
    }
    EXPECT_EQ(valueOf("editor"), QString());
}

// Each handler checks the permission itself, as a call that reaches it past the router would.
TEST_F(TypeTextTest, WithoutAccessibilityNothingIsTypedOrOpenedAndTheToastAsksForIt) {
    installJotter({editor()});
    const QJsonObject bound = boundCall({{"text", "hello from voice"}});
    trusted = false;
    const auto token = std::make_shared<EffectCancellationToken>();
    const QJsonObject typed = wait(tools().typing().typeText(bound, token));
    const QJsonObject delivered = wait(tools().typing().deliverAppPrompt(
        {{"name", "Jotter"}, {"text", "hello from voice"}, {"submit", false}}, finalTurn("type hello"), token));
    for (const QJsonObject& result : {typed, delivered}) {
        EXPECT_EQ(result, ToolResults::accessibilityPermissionMissing());
    }
    ASSERT_EQ(errors.toasts().size(), 2);
    EXPECT_EQ(errors.toasts().first().title, QStringLiteral("Accessibility permission needed"));
    EXPECT_EQ(valueOf("editor"), QString());
    EXPECT_FALSE(desktop->postedEvents().join(u' ').contains(u"launch:"));
}

}  // namespace
}  // namespace qm::apptypingtests
