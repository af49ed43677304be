#include <gtest/gtest.h>

#include <QRegularExpression>

#include "Core/Ledger/ActionLedgerError.h"
#include "Orchestrator/Gate/LedgerReceipts.h"

#include "Orchestrator/Binding/ConfirmationFixture.h"

namespace qm::voiceconfirmationqueuetests {
namespace {

using namespace std::chrono_literals;

const QString kConversation = QStringLiteral("conversation-1");
const QString kAskNote = QStringLiteral(
    "Ask this question once, in your own words, and wait. For the user's fresh answer, call confirmation_tool action "
    "respond with this token and approve or deny. Never mention the token, function names, or implementation "
    "details.");

QJsonObject cancelledWith(const QString& reason) {
    return {{"status", "cancelled"}, {"verified", true}, {"note", reason}};
}

class VoiceConfirmationQueueTest : public test::ConfirmationFixture {
protected:
    // Queues a call of turn `epoch` whose entry awaits consent; answers its token.
    QString ask(const QString& callID, quint64 epoch = 1, const QString& conversation = kConversation,
                int generation = 1, const QString& tool = QStringLiteral("set_clipboard"), bool final = true) {
        const ActionLedgerKey key = entryIn(ActionLedgerState::awaitingConsent, callID);
        keys.insert(callID, key);
        ToolExecutionContext context = voiceContext(epoch, callID, conversation, generation);
        context.authorityIsFinal = final;
        const QJsonObject result =
            queue->queueVoiceConfirmation(tool, {{"text", callID}}, context, key, "Copy that text?", "the clipboard");
        return result["confirmation_token"].toString();
    }

    // Delivers the question and shows it in the asking turn's caption.
    void hear(const QString& token) {
        const PendingVoiceAction& action = queue->pending()[token];
        queue->markVoiceConfirmationDelivered({{"status", "confirmation_required"}, {"confirmation_token", token}});
        queue->armPendingVoiceConfirmation(action.conversationID, action.sessionGeneration,
                                           action.originUserIntentEpoch, "Shall I copy that text?", std::nullopt);
    }

    QJsonObject answer(const QString& token, const QString& decision, const ToolExecutionContext& context,
                       std::function<bool()> shouldCancel = {}) {
        return QCoro::waitFor(queue->resolveVoiceConfirmation({{"confirmation_token", token}, {"decision", decision}},
                                                              context, std::move(shouldCancel)));
    }

    ActionLedgerState stateOfCall(const QString& callID) { return stateOf(keys.value(callID)); }

    QHash<QString, ActionLedgerKey> keys;
};

TEST_F(VoiceConfirmationQueueTest, QueueingParksTheCallAndAsksTheToolsQuestion) {
    const struct {
        QString tool, title, question;
    } cases[] = {
        {"set_clipboard", "Copy that text?", "Copy that text? Say yes or no."},
        {"app_action", "Quit Notes?", "Force quit the app you just named? Unsaved work could be lost. Say yes or no."},
        {"press_keys", "", "Press that destructive shortcut now? Say yes or no."},
        {"press_keys", "Press Ctrl+Q?", "Press Ctrl+Q? Say yes or no."},
    };
    quint64 epoch = 0;
    for (const auto& c : cases) {
        const QString conversation = QStringLiteral("conversation-%1").arg(++epoch);
        const QJsonObject result = queue->queueVoiceConfirmation(
            c.tool, {{"keys", "x"}}, voiceContext(epoch, "call-1", conversation), std::nullopt, c.title, "detail");
        const QString token = result["confirmation_token"].toString();
        EXPECT_EQ(result, (QJsonObject{{"status", "confirmation_required"},
                                       {"verified", false},
                                       {"confirmation_token", token},
                                       {"question", c.question},
                                       {"note", kAskNote}}));
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")
                        .match(token)
                        .hasMatch())
            << token.toStdString();
        ASSERT_TRUE(queue->pending().contains(token));
        const PendingVoiceAction& action = queue->pending()[token];
        EXPECT_EQ(wireName(action.tool), c.tool);
        EXPECT_EQ(action.conversationID, conversation);
        EXPECT_EQ(action.originUserIntentEpoch, epoch);
        EXPECT_EQ(recorded.last(), result);
    }
    EXPECT_EQ(queue->pending().size(), 4);
}

TEST_F(VoiceConfirmationQueueTest, QueueingWithoutACompleteIdentityRefusesAndDeniesTheEntry) {
    const QJsonObject refusal{
        {"status", "denied"},
        {"verified", true},
        {"error", "I couldn't bind a spoken confirmation to this conversation, so I did not perform the action."}};
    const struct {
        const char* what;
        std::function<void(ToolExecutionContext&)> spoil;
    } cases[] = {
        {"no epoch", [](ToolExecutionContext& c) { c.userIntentEpoch.reset(); }},
        {"empty call", [](ToolExecutionContext& c) { c.callID = QString(); }},
        {"no generation", [](ToolExecutionContext& c) { c.sessionGeneration.reset(); }},
        {"empty conversation", [](ToolExecutionContext& c) { c.conversationID = QString(); }},
        {"no conversation", [](ToolExecutionContext& c) { c.conversationID.reset(); }},
    };
    int call = 0;
    for (const auto& c : cases) {
        const QString callID = QStringLiteral("call-%1").arg(++call);
        const ActionLedgerKey key = entryIn(ActionLedgerState::awaitingConsent, callID);
        ToolExecutionContext context = voiceContext(1, callID);
        c.spoil(context);
        EXPECT_EQ(queue->queueVoiceConfirmation("set_clipboard", {}, context, key, "Copy?", ""), refusal) << c.what;
        EXPECT_EQ(stateOf(key), ActionLedgerState::denied) << c.what;
    }
    EXPECT_TRUE(queue->pending().isEmpty());
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VoiceConfirmationQueueTest, ANewerQuestionInTheConversationReplacesTheOlder) {
    const QString first = ask("call-1", 1, kConversation, 1);
    const QString other = ask("call-2", 1, "conversation-2");
    recorded.clear();
    const QString second = ask("call-3", 2, kConversation, 2);
    EXPECT_FALSE(queue->pending().contains(first));
    EXPECT_TRUE(queue->pending().contains(second));
    EXPECT_TRUE(queue->pending().contains(other));
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::cancelled);
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0], cancelledWith("A newer spoken confirmation replaced this request."));
    EXPECT_EQ(recorded[1]["status"], "confirmation_required");
}

TEST_F(VoiceConfirmationQueueTest, AtCapacityTheOldestIsEvicted) {
    QStringList tokens;
    for (int i = 0; i < VoiceConfirmationQueue::capacity; ++i) {
        tokens.append(ask(QStringLiteral("call-%1").arg(i), 1, QStringLiteral("conversation-%1").arg(i)));
        clock.advance(1s);
    }
    recorded.clear();
    const QString newest = ask("call-new", 1, "conversation-new");
    EXPECT_EQ(queue->pending().size(), VoiceConfirmationQueue::capacity);
    EXPECT_FALSE(queue->pending().contains(tokens.first()));
    EXPECT_TRUE(queue->pending().contains(tokens[1]));
    EXPECT_TRUE(queue->pending().contains(newest));
    EXPECT_EQ(recorded.first(), cancelledWith("The pending voice-confirmation limit was reached."));
    EXPECT_EQ(stateOfCall("call-0"), ActionLedgerState::cancelled);
}

TEST_F(VoiceConfirmationQueueTest, ExpiresJustAfterNinetySecondsOfUptimeWhateverTheWallClockDoes) {
    const QString token = ask("call-1");
    clock.setNow(clock.now().addDays(2));  // a wall-clock jump neither expires
    clock.advance(VoiceConfirmationQueue::lifetime);
    queue->pruneVoiceConfirmations();
    EXPECT_TRUE(queue->pending().contains(token));
    clock.setNow(clock.now().addDays(-5));  // nor keeps it alive
    recorded.clear();
    clock.advance(1ms);
    EXPECT_FALSE(queue->pending().contains(token));
    EXPECT_EQ(recorded, QList<QJsonObject>{cancelledWith("The spoken confirmation expired without approval.")});
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VoiceConfirmationQueueTest, CancellingAnUnknownTokenTouchesNothing) {
    const QString token = ask("call-1");
    recorded.clear();
    const QByteArray before = ledgerFile();
    queue->cancelPendingVoiceAction("0BADC0DE-0000-4000-8000-000000000000", "Whatever.");
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_EQ(ledgerFile(), before);
    EXPECT_TRUE(queue->pending().contains(token));
}

TEST_F(VoiceConfirmationQueueTest, DeliveredMarkKeepsTheFirstDeliveryOfAPendingQuestion) {
    const QString token = ask("call-1");
    const QJsonObject others[] = {
        {{"status", "succeeded"}, {"confirmation_token", token}},
        {{"status", "confirmation_required"}, {"confirmation_token", "not-pending"}},
        {{"status", "confirmation_required"}},
    };
    for (const QJsonObject& result : others) queue->markVoiceConfirmationDelivered(result);
    EXPECT_FALSE(queue->pending()[token].deliveredAt);
    clock.advance(1s);
    queue->markVoiceConfirmationDelivered({{"status", "confirmation_required"}, {"confirmation_token", token}});
    clock.advance(1s);
    queue->markVoiceConfirmationDelivered({{"status", "confirmation_required"}, {"confirmation_token", token}});
    EXPECT_EQ(queue->pending()[token].deliveredAt, Nanoseconds(1s));
}

TEST_F(VoiceConfirmationQueueTest, ArmingNeedsDeliveryTheAskingTurnAndWords) {
    const QString token = ask("call-1", 4);
    queue->armPendingVoiceConfirmation(kConversation, 1, 4, "Shall I copy it?", std::nullopt);
    EXPECT_FALSE(queue->pending()[token].armedAt) << "not delivered";
    queue->markVoiceConfirmationDelivered({{"status", "confirmation_required"}, {"confirmation_token", token}});

    const struct {
        QString conversation;
        qint64 generation;
        quint64 epoch;
        std::optional<QString> expected;
    } misses[] = {
        {"conversation-2", 1, 4, std::nullopt},
        {kConversation, 2, 4, std::nullopt},
        {kConversation, 1, 5, std::nullopt},
        {kConversation, 1, 4, QStringLiteral("ANOTHER-TOKEN")},
    };
    for (const auto& m : misses) {
        queue->armPendingVoiceConfirmation(m.conversation, m.generation, m.epoch, "Shall I copy it?", m.expected);
        EXPECT_FALSE(queue->pending()[token].questionHeardAt);
    }

    clock.advance(1s);
    queue->armPendingVoiceConfirmation(kConversation, 1, 4, "Shall I copy it?", token);
    EXPECT_EQ(queue->pending()[token].armedAt, Nanoseconds(1s));
    clock.advance(1s);
    queue->armPendingVoiceConfirmation(kConversation, 1, 4, "Still there?", std::nullopt);
    EXPECT_EQ(queue->pending()[token].armedAt, Nanoseconds(1s)) << "the first time stays";

    for (const QString& wordless : {QString(), QStringLiteral(" ?! …")}) {
        queue->armPendingVoiceConfirmation(kConversation, 1, 4, wordless, std::nullopt);
        EXPECT_FALSE(queue->pending()[token].questionHeardAt);
        EXPECT_FALSE(queue->pending()[token].armedAt);
        queue->armPendingVoiceConfirmation(kConversation, 1, 4, "Copy it?", std::nullopt);
        EXPECT_TRUE(queue->pending()[token].armedAt);
    }
}

TEST_F(VoiceConfirmationQueueTest, AProvisionalTerminalPromptIsHeardButNeverArmed) {
    const QString prompt = ask("call-1", 1, kConversation, 1, "send_prompt", false);
    const QString keys = ask("call-2", 1, "conversation-2", 1, "press_keys", false);
    EXPECT_TRUE(queue->pending()[prompt].requiresFinalAuthorityValidation);
    EXPECT_FALSE(queue->pending()[keys].requiresFinalAuthorityValidation);
    hear(prompt);
    hear(keys);
    EXPECT_TRUE(queue->pending()[prompt].questionHeardAt);
    EXPECT_FALSE(queue->pending()[prompt].armedAt);
    EXPECT_TRUE(queue->pending()[keys].armedAt);
    EXPECT_TRUE(queue->voiceConfirmationResultAwaitsFinalAuthority(
        {{"status", "confirmation_required"}, {"confirmation_token", prompt}}));
    EXPECT_FALSE(queue->voiceConfirmationResultAwaitsFinalAuthority(
        {{"status", "confirmation_required"}, {"confirmation_token", keys}}));
}

TEST_F(VoiceConfirmationQueueTest, FinalWordsRetireOnlyTheTurnsPlansMadeOnProvisionalWords) {
    const QString reason = QStringLiteral(
        "The provisional terminal plan was retired when final speech arrived; a fresh semantic plan "
        "is required.");
    const struct {
        const char* name;
        quint64 epoch;
        const char* conversation;
        int generation;
        bool final;
        bool retired;
    } cases[] = {
        {"this turn's provisional plan", 4, "conversation-a", 1, false, true},
        {"an earlier turn", 3, "conversation-a", 1, false, false},
        {"another session generation", 4, "conversation-a", 2, false, false},
        {"another conversation", 4, "conversation-b", 1, false, false},
        {"a plan on final words", 4, "conversation-a", 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue->cancelPendingVoiceActions(std::nullopt, std::nullopt, std::nullopt, "reset");
        ASSERT_TRUE(ledger->removeAllEntries());
        const QString token = ask("call-1", c.epoch, c.conversation, c.generation, "send_prompt", c.final);
        ASSERT_FALSE(token.isEmpty());
        recorded.clear();
        queue->validateProvisionalTerminalActions("conversation-a", 1, 4, "send the tests");
        EXPECT_EQ(queue->pending().contains(token), !c.retired);
        if (c.retired) {
            ASSERT_EQ(recorded.size(), 1);
            EXPECT_EQ(recorded.first(), cancelledWith(reason));
        } else {
            EXPECT_TRUE(recorded.isEmpty());
        }
    }
}

TEST_F(VoiceConfirmationQueueTest, BulkCancellationMatchesEveryGivenFilter) {
    const auto fill = [&] {
        queue->cancelPendingVoiceActions(std::nullopt, std::nullopt, std::nullopt, "reset");
        ASSERT_TRUE(ledger->removeAllEntries());
        ask("call-a", 1, "conversation-a", 1);
        ask("call-b", 1, "conversation-b", 1);
        ask("call-c", 1, "conversation-c", 2);
    };
    const struct {
        std::optional<QString> conversation;
        std::optional<QSet<QString>> calls;
        std::optional<qint64> generation;
        int cancelled;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 3},
        {std::nullopt, QSet<QString>{}, std::nullopt, 0},
        {std::nullopt, QSet<QString>{"call-a", "call-c"}, std::nullopt, 2},
        {QStringLiteral("conversation-c"), std::nullopt, 1, 0},
        {QStringLiteral("conversation-a"), std::nullopt, 1, 1},
        {std::nullopt, std::nullopt, 2, 1},
        {QStringLiteral("conversation-b"), QSet<QString>{"call-a"}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        fill();
        recorded.clear();
        EXPECT_EQ(queue->cancelPendingVoiceActions(c.conversation, c.calls, c.generation,
                                                   "The voice session ended before confirmation."),
                  c.cancelled);
        EXPECT_EQ(queue->pending().size(), 3 - c.cancelled);
        EXPECT_EQ(recorded.size(), c.cancelled);
        for (const QJsonObject& record : recorded) {
            EXPECT_EQ(record, cancelledWith("The voice session ended before confirmation."));
        }
    }
}

// --- Answers --------------------------------------------------------------------------

const QString kNotBound =
    QStringLiteral("That spoken confirmation is missing, expired, or not bound to this new user response.");
const QString kUntrusted = QStringLiteral(
    "This answer came in a turn that also read app or page text, so it cannot approve the action. Ask the user the "
    "question once more and wait for their answer.");

QJsonObject deniedWith(const QString& error) { return {{"status", "denied"}, {"verified", true}, {"error", error}}; }

TEST_F(VoiceConfirmationQueueTest, MalformedAnswersAreRefusedTokenFirst) {
    const QString token = ask("call-1");
    hear(token);
    const QString missingToken = QStringLiteral("That spoken confirmation is missing its exact capability token.");
    const QString badDecision =
        QStringLiteral("That spoken confirmation did not include a valid approve or deny decision.");
    const struct {
        QJsonObject args;
        QString error;
    } cases[] = {
        {{{"confirmation_token", ""}, {"decision", "maybe"}}, missingToken},
        {{{"decision", "approve"}}, missingToken},
        {{{"confirmation_token", 7}, {"decision", "approve"}}, missingToken},
        {{{"confirmation_token", token}, {"decision", "Approve"}}, badDecision},
        {{{"confirmation_token", token}, {"decision", "yes"}}, badDecision},
        {{{"confirmation_token", token}}, badDecision},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QCoro::waitFor(queue->resolveVoiceConfirmation(c.args, voiceContext(2), {})), deniedWith(c.error));
    }
    EXPECT_TRUE(queue->pending().contains(token));
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(VoiceConfirmationQueueTest, AnAnswerBindsOnlyFromTheNextThreeTurnsOfTheSameSession) {
    const struct {
        const char* what;
        std::function<void(ToolExecutionContext&)> change;
        bool binds;
    } cases[] = {
        {"same turn", [](ToolExecutionContext& c) { c.userIntentEpoch = 5; }, false},
        {"one turn later", [](ToolExecutionContext& c) { c.userIntentEpoch = 6; }, true},
        {"three turns later", [](ToolExecutionContext& c) { c.userIntentEpoch = 8; }, true},
        {"four turns later", [](ToolExecutionContext& c) { c.userIntentEpoch = 9; }, false},
        {"an earlier turn", [](ToolExecutionContext& c) { c.userIntentEpoch = 4; }, false},
        {"no epoch", [](ToolExecutionContext& c) { c.userIntentEpoch.reset(); }, false},
        {"another generation", [](ToolExecutionContext& c) { c.sessionGeneration = 2; }, false},
        {"no generation", [](ToolExecutionContext& c) { c.sessionGeneration.reset(); }, false},
        {"another conversation", [](ToolExecutionContext& c) { c.conversationID = "conversation-2"; }, false},
        {"provisional authority", [](ToolExecutionContext& c) { c.authorityIsFinal = false; }, false},
    };
    int call = 0;
    for (const auto& c : cases) {
        const QString callID = QStringLiteral("call-%1").arg(++call);
        const QString token = ask(callID, 5);
        hear(token);
        ToolExecutionContext context = voiceContext(6, "answer");
        c.change(context);
        const qsizetype runsBefore = routed.size();
        const QJsonObject result = answer(token, "approve", context);
        if (c.binds) {
            EXPECT_EQ(result["_result_provenance_tool"], "set_clipboard") << c.what;
            EXPECT_EQ(routed.size(), runsBefore + 1) << c.what;
            EXPECT_FALSE(queue->pending().contains(token)) << c.what;
        } else {
            EXPECT_EQ(result, deniedWith(kNotBound)) << c.what;
            EXPECT_EQ(routed.size(), runsBefore) << c.what;
            EXPECT_TRUE(queue->pending().contains(token)) << c.what;
            EXPECT_EQ(stateOfCall(callID), ActionLedgerState::awaitingConsent) << c.what;
        }
    }
}

TEST_F(VoiceConfirmationQueueTest, AnUnheardOrUnvalidatedQuestionCannotBeAnswered) {
    const QString unheard = ask("call-1", 1, kConversation);
    const QString provisional = ask("call-2", 1, "conversation-2", 1, "send_prompt", false);
    hear(provisional);
    ToolExecutionContext other = voiceContext(2, "answer", "conversation-2");
    for (const auto& [token, context] :
         {std::pair{unheard, voiceContext(2, "answer")}, std::pair{provisional, other}}) {
        EXPECT_EQ(answer(token, "approve", context), deniedWith(kNotBound));
        EXPECT_EQ(answer(token, "deny", context), deniedWith(kNotBound));
        EXPECT_TRUE(queue->pending().contains(token));
    }
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(VoiceConfirmationQueueTest, ATurnThatReadUntrustedTextMayDenyButNotApprove) {
    const QString token = ask("call-1");
    hear(token);
    ToolExecutionContext tainted = voiceContext(2, "answer");
    tainted.containsUntrustedContent = true;
    EXPECT_EQ(answer(token, "approve", tainted), deniedWith(kUntrusted));
    EXPECT_TRUE(queue->pending().contains(token));
    EXPECT_EQ(answer("0BADC0DE-0000-4000-8000-000000000000", "approve", tainted), deniedWith(kNotBound));

    recorded.clear();
    const QJsonObject cancelled = cancelledWith("Cancelled by voice. Nothing was performed.");
    EXPECT_EQ(answer(token, "deny", tainted), cancelled);
    EXPECT_FALSE(queue->pending().contains(token));
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::cancelled);
    EXPECT_EQ(recorded, QList<QJsonObject>{cancelled});
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VoiceConfirmationQueueTest, AnAnswerBindsUpToNinetySecondsAfterTheQuestion) {
    const QString onTime = ask("call-1", 1, kConversation);
    const QString late = ask("call-2", 1, "conversation-2");
    hear(onTime);
    hear(late);
    clock.advance(VoiceConfirmationQueue::lifetime);
    EXPECT_EQ(answer(onTime, "approve", voiceContext(2, "answer"))["status"], "succeeded");
    clock.advance(1ms);
    EXPECT_EQ(answer(late, "approve", voiceContext(2, "answer", "conversation-2")), deniedWith(kNotBound));
    EXPECT_EQ(routed.size(), 1);
}

const QString kSaidNo = QStringLiteral(
    "The user did not say yes: their answer was a no, so the action was cancelled. Nothing was performed.");
const QString kNotAYes = QStringLiteral(
    "The user did not say yes, so nothing was performed. Their words did not answer the question, which stays open: "
    "wait for the user's own yes or no.");

TEST_F(VoiceConfirmationQueueTest, AnApproveRunsOnlyOnTheAnsweringTurnsOwnYes) {
    enum class Outcome { runs, cancelledAsNo, staysOpen };
    const struct {
        QString words;
        Outcome outcome;
    } cases[] = {
        {"yes", Outcome::runs},
        {"Sure, go ahead.", Outcome::runs},
        {"no, leave it open", Outcome::cancelledAsNo},
        {"Okay, wait, don't run that", Outcome::cancelledAsNo},
        {"yes, actually never mind", Outcome::cancelledAsNo},
        {"what time is it?", Outcome::staysOpen},
        {"Sure, but what does that do?", Outcome::staysOpen},
        {"", Outcome::staysOpen},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        const QString callID = QStringLiteral("call-%1").arg(++call);
        const QString conversation = QStringLiteral("conversation-%1").arg(call);
        const QString token = ask(callID, 1, conversation);
        hear(token);
        const ToolExecutionContext answering = voiceContext(2, "answer", conversation, 1, c.words);
        const QJsonObject args{{"confirmation_token", token}, {"decision", "approve"}};
        EXPECT_EQ(queue->hasBoundVoiceConfirmationResponse(args, answering), c.outcome != Outcome::staysOpen);
        const qsizetype runsBefore = routed.size();
        recorded.clear();
        const QJsonObject result = answer(token, "approve", answering);
        switch (c.outcome) {
        case Outcome::runs:
            EXPECT_EQ(result["status"], "succeeded");
            EXPECT_EQ(routed.size(), runsBefore + 1);
            EXPECT_EQ(stateOfCall(callID), ActionLedgerState::succeeded);
            EXPECT_FALSE(queue->pending().contains(token));
            break;
        case Outcome::cancelledAsNo:
            EXPECT_EQ(result, deniedWith(kSaidNo));
            EXPECT_EQ(routed.size(), runsBefore);
            EXPECT_EQ(stateOfCall(callID), ActionLedgerState::cancelled);
            EXPECT_FALSE(queue->pending().contains(token));
            EXPECT_EQ(recorded, QList<QJsonObject>{result});
            break;
        case Outcome::staysOpen:
            EXPECT_EQ(result, deniedWith(kNotAYes));
            EXPECT_EQ(routed.size(), runsBefore);
            EXPECT_EQ(stateOfCall(callID), ActionLedgerState::awaitingConsent);
            EXPECT_TRUE(queue->pending().contains(token));
            EXPECT_TRUE(recorded.isEmpty());
            break;
        }
    }
}

TEST_F(VoiceConfirmationQueueTest, AQuestionLeftOpenByOtherWordsStillTakesALaterAnswer) {
    const QString token = ask("call-1");
    hear(token);
    EXPECT_EQ(answer(token, "approve", voiceContext(2, "answer-1", kConversation, 1, "what time is it?")),
              deniedWith(kNotAYes));
    EXPECT_EQ(answer(token, "approve", voiceContext(3, "answer-2", kConversation, 1, "yes please"))["status"],
              "succeeded");
    EXPECT_EQ(routed.size(), 1);
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::succeeded);
}

TEST_F(VoiceConfirmationQueueTest, ADenyIsHonouredWhateverTheWords) {
    const QJsonObject cancelled = cancelledWith("Cancelled by voice. Nothing was performed.");
    int call = 0;
    for (const QString& words : {QStringLiteral("yes"), QStringLiteral("what time is it?"), QString()}) {
        SCOPED_TRACE(words.toStdString());
        const QString callID = QStringLiteral("call-%1").arg(++call);
        const QString conversation = QStringLiteral("conversation-%1").arg(call);
        const QString token = ask(callID, 1, conversation);
        hear(token);
        const ToolExecutionContext answering = voiceContext(2, "answer", conversation, 1, words);
        EXPECT_TRUE(
            queue->hasBoundVoiceConfirmationResponse({{"confirmation_token", token}, {"decision", "deny"}}, answering));
        EXPECT_EQ(answer(token, "deny", answering), cancelled);
        EXPECT_EQ(stateOfCall(callID), ActionLedgerState::cancelled);
    }
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(VoiceConfirmationQueueTest, AnApprovedCallRunsOnceOnItsStoredArgumentsAndLeavesAReceipt) {
    const QString token = ask("call-1");
    hear(token);
    handlerResult = {{"status", "succeeded"}, {"verified", true}, {"text", "PRIVATE"}};
    recorded.clear();
    const ToolExecutionContext answering = voiceContext(2, "answer");
    const QJsonObject result = answer(token, "approve", answering);
    EXPECT_EQ(result, (QJsonObject{{"status", "succeeded"},
                                   {"verified", true},
                                   {"text", "PRIVATE"},
                                   {"_result_provenance_tool", "set_clipboard"}}));
    ASSERT_EQ(routed.size(), 1);
    EXPECT_EQ(routed[0].name, "set_clipboard");
    EXPECT_EQ(routed[0].args, (QJsonObject{{"text", "call-1"}}));
    EXPECT_EQ(routed[0].context.callID, "answer");
    EXPECT_FALSE(routed[0].token->isCancelled());
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::succeeded);
    EXPECT_FALSE(ledgerFile().contains("PRIVATE"));
    EXPECT_EQ(recorded, QList<QJsonObject>{result});
    const auto counted = telemetry->days().value(TelemetryStore::dayKey(clock.now())).value("set_clipboard");
    EXPECT_EQ(counted.n, 2) << "the question and the run";
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // The token is spent: a second answer binds to nothing and runs nothing.
    EXPECT_EQ(answer(token, "approve", answering), deniedWith(kNotBound));
    EXPECT_EQ(routed.size(), 1);
}

TEST_F(VoiceConfirmationQueueTest, TheHandlersResultDecidesTheEntrysFinalState) {
    const struct {
        QJsonObject result;
        ActionLedgerState state;
    } cases[] = {
        {{{"status", "succeeded"}, {"verified", true}}, ActionLedgerState::succeeded},
        {{{"status", "failed"}, {"error", "no"}}, ActionLedgerState::failed},
        {{{"status", "cancelled"}}, ActionLedgerState::uncertain},
    };
    int call = 0;
    for (const auto& c : cases) {
        const QString callID = QStringLiteral("call-%1").arg(++call);
        const QString token = ask(callID);
        hear(token);
        handlerResult = c.result;
        const QJsonObject result = answer(token, "approve", voiceContext(2, "answer"));
        EXPECT_FALSE(result.contains("ledger_warning"));
        EXPECT_EQ(stateOfCall(callID), c.state) << toString(c.state).toStdString();
    }
}

TEST_F(VoiceConfirmationQueueTest, AProbeThatAlreadySaysCancelRunsNothing) {
    const QString token = ask("call-1");
    hear(token);
    recorded.clear();
    EXPECT_EQ(answer(token, "approve", voiceContext(2, "answer"), [] { return true; }),
              (QJsonObject{{"status", "cancelled"}, {"error", "This tool call was cancelled before execution."}}));
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_FALSE(queue->pending().contains(token));
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::cancelled);
    EXPECT_TRUE(recorded.isEmpty());
}

TEST_F(VoiceConfirmationQueueTest, AnEntryThatCannotCommitRunsNothing) {
    const QString token = ask("call-1");
    hear(token);
    ASSERT_TRUE(ledger->cancel(keys["call-1"]));  // moved on behind the queue's back
    recorded.clear();
    EXPECT_EQ(answer(token, "approve", voiceContext(2, "answer")),
              LedgerReceipts::ledgerFailureBeforeExecution(
                  ActionLedgerError::invalidTransition(ActionLedgerState::cancelled, ActionLedgerState::executing)));
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_TRUE(recorded.isEmpty());
}

TEST_F(VoiceConfirmationQueueTest, WithoutALedgerToRecordTheCommitNothingRuns) {
    const QString token = ask("call-1");
    hear(token);
    ledger.reset();
    EXPECT_EQ(answer(token, "approve", voiceContext(2, "answer")),
              LedgerReceipts::ledgerFailureBeforeExecution(ActionLedgerError::Kind::persistenceFailed));
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(VoiceConfirmationQueueTest, AQueueDestroyedDuringTheRunLeavesTheResultAndWarns) {
    const QString token = ask("call-1");
    hear(token);
    duringRun = [this] { queue.reset(); };
    const QJsonObject result = answer(token, "approve", voiceContext(2, "answer"));
    EXPECT_EQ(result["status"], "succeeded");
    EXPECT_EQ(result["ledger_warning"], "The action ran, but its final receipt could not be persisted.");
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::committed);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VoiceConfirmationQueueTest, AReceiptThatCannotBeWrittenIsReportedBesideTheResult) {
    const QString token = ask("call-1");
    hear(token);
    // The handler finishes the entry itself, so the queue's own moves fail.
    duringRun = [this] { EXPECT_TRUE(ledger->transition(keys["call-1"], ActionLedgerState::failed)); };
    const QJsonObject result = answer(token, "approve", voiceContext(2, "answer"));
    EXPECT_EQ(result["ledger_warning"], "The action ran, but its final receipt could not be persisted.");
    EXPECT_EQ(result["status"], "succeeded");
}

TEST_F(VoiceConfirmationQueueTest, ReconcilingPassesLiveQuestionsAndCancelsTheRest) {
    const QString live = ask("call-1", 1, kConversation);
    const QString provisional = ask("call-2", 1, "conversation-2", 1, "send_prompt", false);
    const QString expired = ask("call-3", 1, "conversation-3");
    queue->cancelPendingVoiceAction(expired, "The spoken confirmation expired without approval.");
    const auto asking = [](const QString& token) {
        return QJsonObject{{"status", "confirmation_required"}, {"confirmation_token", token}};
    };
    const QJsonObject succeeded{{"status", "succeeded"}, {"confirmation_token", provisional}};
    EXPECT_EQ(queue->reconciledVoiceConfirmationResult(succeeded), succeeded);
    EXPECT_EQ(queue->reconciledVoiceConfirmationResult(asking(live)), asking(live));
    EXPECT_EQ(queue->reconciledVoiceConfirmationResult(asking(expired)),
              cancelledWith("That confirmation is no longer available. Nothing was performed."));
    recorded.clear();
    EXPECT_EQ(queue->reconciledVoiceConfirmationResult(asking(provisional)),
              cancelledWith("The complete voice request could not be verified before confirmation, so nothing was "
                            "performed. Ask the user to restate the request once."));
    EXPECT_FALSE(queue->pending().contains(provisional));
    EXPECT_EQ(stateOfCall("call-2"), ActionLedgerState::cancelled);
    EXPECT_EQ(recorded, QList<QJsonObject>{
                            cancelledWith("The complete final voice request was not available before confirmation.")});
}

TEST_F(VoiceConfirmationQueueTest, ABoundResponseNeedsTheVoiceModelsFinalPlan) {
    const QString token = ask("call-1");
    hear(token);
    const QJsonObject args{{"confirmation_token", token}, {"decision", "approve"}};
    ToolExecutionContext local = voiceContext(2, "answer");
    local.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    EXPECT_TRUE(queue->hasBoundVoiceConfirmationResponse(args, voiceContext(2, "answer")));
    EXPECT_FALSE(queue->hasBoundVoiceConfirmationResponse(args, local));
    EXPECT_FALSE(queue->hasBoundVoiceConfirmationResponse(args, voiceContext(1, "answer")));
    EXPECT_TRUE(queue->pending().contains(token));
}

TEST_F(VoiceConfirmationQueueTest, AnApprovedBrowserFillLogsItsVerification) {
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QLatin1String(context.category) == QLatin1String("com.quillmere.app.payload")) messages.append(text);
        });
    handlerResult = {{"verified", true}, {"verification_source_generation", 4}, {"verification_loading", "yes"}};
    for (const QString& tool : {QStringLiteral("browser_fill"), QStringLiteral("browser_click_text")}) {
        const QString token = ask("call-" + tool, 1, "conversation-" + tool, 1, tool);
        hear(token);
        answer(token, "approve", voiceContext(2, "answer", "conversation-" + tool));
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(messages, QStringList{"browser_fill confirmed status=ok verified=true source_gen=4 current_gen=0 "
                                    "committed_gen=0 policy_allowed=false current_matches_commit=false loading=false"});
}

// --- Repeats and later turns ------------------------------------------------------------

class PendingTerminalRetryTest : public VoiceConfirmationQueueTest {
protected:
    QString askTerminal(const QString& tool, const QJsonObject& args, quint64 epoch = 1,
                        const QString& conversation = kConversation) {
        const QJsonObject result = queue->queueVoiceConfirmation(
            tool, args, voiceContext(epoch, "call-ask", conversation), std::nullopt, "Send it?", "");
        const QString token = result["confirmation_token"].toString();
        hear(token);
        return token;
    }

    const QJsonObject sendArgs{{"text", "run the tests"}, {"submit", true}, {"_resolved_terminal_id", "T1"}};
};

TEST_F(PendingTerminalRetryTest, OnlyAnExactRepeatFromALaterTurnYieldsTheToken) {
    const QString token = askTerminal("send_prompt", sendArgs, 1);
    const auto retry = [&](const QJsonObject& args, quint64 epoch) {
        return queue->exactPendingTerminalActionRetryToken("send_prompt", args, voiceContext(epoch, "call-retry"));
    };
    EXPECT_EQ(retry(sendArgs, 2), token);
    EXPECT_EQ(retry(sendArgs, 4), token);
    EXPECT_EQ(retry(sendArgs, 1), std::nullopt) << "same turn";
    EXPECT_EQ(retry(sendArgs, 5), std::nullopt) << "four turns later";
    QJsonObject other = sendArgs;
    other["text"] = "run the Tests";
    EXPECT_EQ(retry(other, 2), std::nullopt);
    other = sendArgs;
    other["_resolved_terminal_id"] = "T2";
    EXPECT_EQ(retry(other, 2), std::nullopt);
    other = sendArgs;
    other["submit"] = false;
    EXPECT_EQ(retry(other, 2), std::nullopt);
    other = sendArgs;
    other.remove("submit");
    EXPECT_EQ(retry(other, 2), std::nullopt);
    EXPECT_EQ(
        queue->exactPendingTerminalActionRetryToken("append_terminal_prompt", sendArgs, voiceContext(2, "call-retry")),
        std::nullopt);
    ToolExecutionContext provisional = voiceContext(2, "call-retry");
    provisional.authorityIsFinal = false;
    EXPECT_EQ(queue->exactPendingTerminalActionRetryToken("send_prompt", sendArgs, provisional), std::nullopt);
    EXPECT_EQ(queue->exactPendingTerminalActionRetryToken("send_prompt", sendArgs,
                                                          voiceContext(2, "call-retry", "conversation-2")),
              std::nullopt);

    clock.advance(VoiceConfirmationQueue::lifetime);
    EXPECT_EQ(retry(sendArgs, 2), token);
    clock.advance(1ms);
    EXPECT_EQ(retry(sendArgs, 2), std::nullopt);
}

TEST_F(PendingTerminalRetryTest, UnheardOrProvisionalQuestionsYieldNoToken) {
    queue->queueVoiceConfirmation("send_prompt", sendArgs, voiceContext(1, "call-ask"), std::nullopt, "Send it?", "");
    EXPECT_EQ(queue->exactPendingTerminalActionRetryToken("send_prompt", sendArgs, voiceContext(2, "call-retry")),
              std::nullopt);

    ToolExecutionContext provisional = voiceContext(1, "call-ask", "conversation-2");
    provisional.authorityIsFinal = false;
    const QJsonObject asked =
        queue->queueVoiceConfirmation("send_prompt", sendArgs, provisional, std::nullopt, "Send it?", "");
    hear(asked["confirmation_token"].toString());
    EXPECT_EQ(queue->exactPendingTerminalActionRetryToken("send_prompt", sendArgs,
                                                          voiceContext(2, "call-retry", "conversation-2")),
              std::nullopt);
}

TEST_F(PendingTerminalRetryTest, DraftToolsCompareTheirDraftIdentity) {
    const QJsonObject append{{"text", "fix it"},
                             {"submit", false},
                             {"_resolved_terminal_id", "T1"},
                             {"_resolved_terminal_draft_identity", "D1"}};
    const QString appendToken = askTerminal("append_terminal_prompt", append, 1, "conversation-a");
    const QJsonObject submit{{"_resolved_terminal_id", "T1"}, {"_resolved_terminal_draft_identity", "D1"}};
    const QString submitToken = askTerminal("submit_terminal_prompt", submit, 1, "conversation-s");

    const auto retry = [&](const QString& tool, const QJsonObject& args, const QString& conversation) {
        return queue->exactPendingTerminalActionRetryToken(tool, args, voiceContext(2, "call-retry", conversation));
    };
    EXPECT_EQ(retry("append_terminal_prompt", append, "conversation-a"), appendToken);
    QJsonObject otherDraft = append;
    otherDraft["_resolved_terminal_draft_identity"] = "D2";
    EXPECT_EQ(retry("append_terminal_prompt", otherDraft, "conversation-a"), std::nullopt);

    EXPECT_EQ(retry("submit_terminal_prompt", submit, "conversation-s"), submitToken);
    QJsonObject withSubmit = submit;
    withSubmit["submit"] = true;
    EXPECT_EQ(retry("submit_terminal_prompt", withSubmit, "conversation-s"), std::nullopt);
    QJsonObject withText = submit;
    withText["text"] = "x";
    EXPECT_EQ(retry("submit_terminal_prompt", withText, "conversation-s"), std::nullopt);
}

TEST_F(VoiceConfirmationQueueTest, ANewEffectInALaterTurnRetiresEarlierQuestions) {
    const QString earlier = ask("call-1", 3, kConversation, 1);
    const QString otherGeneration = ask("call-2", 3, "conversation-2", 2);
    const struct {
        const char* what;
        std::function<void(ToolExecutionContext&)> change;
    } untouched[] = {
        {"same turn", [](ToolExecutionContext& c) { c.userIntentEpoch = 3; }},
        {"not final", [](ToolExecutionContext& c) { c.authorityIsFinal = false; }},
        {"no epoch", [](ToolExecutionContext& c) { c.userIntentEpoch.reset(); }},
        {"no generation", [](ToolExecutionContext& c) { c.sessionGeneration.reset(); }},
        {"another generation", [](ToolExecutionContext& c) { c.sessionGeneration = 3; }},
    };
    for (const auto& u : untouched) {
        ToolExecutionContext context = voiceContext(4, "call-new");
        u.change(context);
        queue->retireConfirmationsOfEarlierTurns(context);
        EXPECT_TRUE(queue->pending().contains(earlier)) << u.what;
    }
    recorded.clear();
    queue->retireConfirmationsOfEarlierTurns(voiceContext(4, "call-new"));
    EXPECT_FALSE(queue->pending().contains(earlier));
    EXPECT_TRUE(queue->pending().contains(otherGeneration));
    EXPECT_EQ(recorded, QList<QJsonObject>{cancelledWith("The user moved on to a different action before answering.")});
    EXPECT_EQ(stateOfCall("call-1"), ActionLedgerState::cancelled);
}

}  // namespace
}  // namespace qm::voiceconfirmationqueuetests
