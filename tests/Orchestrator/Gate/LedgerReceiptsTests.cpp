#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUuid>

#include "Core/Ledger/ActionLedgerError.h"
#include "Orchestrator/Binding/ConfirmationFixture.h"
#include "Orchestrator/Gate/LedgerReceipts.h"

namespace qm::ledgerreceiptstests {
namespace {

using ReceiptState = ActionLedgerState;

QString receiptText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

TEST(LedgerTerminalStateTest, MapsResultsByTheFirstRuleThatApplies) {
    const struct {
        QJsonObject result;
        ReceiptState expected;
    } cases[] = {
        {{{"status", "SuCCeeded"}, {"error", "boom"}}, ReceiptState::failed},
        {{{"status", "succeeded"}, {"verified", false}}, ReceiptState::uncertain},
        {{{"verified", true}}, ReceiptState::succeeded},
        {{}, ReceiptState::uncertain},
        {{{"status", "FAILED"}, {"verified", true}}, ReceiptState::failed},
        {{{"status", "Cancelled"}}, ReceiptState::uncertain},
        {{{"status", "denied"}, {"verified", true}}, ReceiptState::uncertain},
        {{{"status", "pending"}}, ReceiptState::uncertain},
        {{{"status", "needs_user"}}, ReceiptState::uncertain},
        {{{"status", "confirmation_required"}}, ReceiptState::uncertain},
        {{{"status", "succeeded"}}, ReceiptState::succeeded},
        {{{"error", QJsonValue::Null}}, ReceiptState::failed},
        {{{"status", 3}, {"verified", true}}, ReceiptState::succeeded},
        {{{"status", 3}}, ReceiptState::uncertain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LedgerReceipts::ledgerTerminalState(c.result), c.expected) << receiptText(c.result).toStdString();
    }
}

TEST(PrivacySafeLedgerReceiptTest, ChoosesTheFixedReceiptOfEachState) {
    const QJsonObject bare;
    const struct {
        ReceiptState state;
        QJsonObject expected;
    } cases[] = {
        {ReceiptState::succeeded,
         {{"status", "succeeded"},
          {"verified", true},
          {"note", "This exact action already completed and was not executed again."}}},
        {ReceiptState::failed,
         {{"status", "failed"}, {"error", "The previous attempt failed and was not executed again."}}},
        {ReceiptState::denied,
         {{"status", "denied"},
          {"error", "The user previously declined this exact action; it was not executed again."}}},
        {ReceiptState::uncertain,
         {{"status", "uncertain"},
          {"verified", false},
          {"note", "The previous outcome could not be verified, so Quillmere refused to execute the action again."}}},
        {ReceiptState::cancelled,
         {{"status", "cancelled"},
          {"error", "The previous attempt was cancelled before execution and was not retried."}}},
        {ReceiptState::committed,
         {{"status", "uncertain"},
          {"verified", false},
          {"note", "This action has a non-terminal safety receipt and was not executed again."}}},
        {ReceiptState::awaitingConsent,
         {{"status", "uncertain"},
          {"verified", false},
          {"note", "This action has a non-terminal safety receipt and was not executed again."}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LedgerReceipts::privacySafeLedgerReceipt("set_clipboard", c.state, bare), c.expected)
            << toString(c.state).toStdString();
    }
}

TEST(PrivacySafeLedgerReceiptTest, CarriesOnlyListedValuesAndNeverFreeText) {
    const struct {
        QJsonObject result;
        QJsonObject carried;  // beyond the state's fixed receipt
    } cases[] = {
        // Free text, an unknown code and unknown keys stay out.
        {{{"status", "succeeded"},
          {"text", "PRIVATE"},
          {"failure_code", "PRIVATE code"},
          {"error_detail", "PRIVATE"},
          {"output", QJsonObject{{"x", "PRIVATE"}}}},
         {{"original_status", "succeeded"}}},
        {{{"status", "needs_replan"}, {"effect_committed", false}, {"failure_code", "terminal_inject_rejected"}},
         {{"original_status", "needs_replan"},
          {"effect_committed", false},
          {"failure_code", "terminal_inject_rejected"}}},
        // Near misses: another case, another type.
        {{{"status", "Succeeded"}, {"effect_committed", "true"}, {"failure_code", "AUTHORIZATION_DENIED"}}, {}},
        {{{"status", "PRIVATE"}, {"failure_code", 7}}, {}},
    };
    for (const auto& c : cases) {
        const QJsonObject receipt =
            LedgerReceipts::privacySafeLedgerReceipt("set_clipboard", ReceiptState::succeeded, c.result);
        QJsonObject expected = LedgerReceipts::privacySafeLedgerReceipt("set_clipboard", ReceiptState::succeeded, {});
        for (auto it = c.carried.begin(); it != c.carried.end(); ++it) expected.insert(it.key(), it.value());
        EXPECT_EQ(receipt, expected) << receiptText(c.result).toStdString();
        EXPECT_FALSE(receiptText(receipt).contains("PRIVATE"));
    }
}

TEST(PrivacySafeLedgerReceiptTest, SucceededReceiptKeepsOnlyABooleanVerified) {
    const struct {
        QJsonValue verified;
        bool expected;
    } cases[] = {{false, false}, {true, true}, {"no", true}, {0, true}, {QJsonValue::Undefined, true}};
    for (const auto& c : cases) {
        QJsonObject result{{"status", "succeeded"}};
        if (!c.verified.isUndefined()) result.insert("verified", c.verified);
        EXPECT_EQ(LedgerReceipts::privacySafeLedgerReceipt("x", ReceiptState::succeeded, result).value("verified"),
                  QJsonValue(c.expected));
    }
}

TEST(LedgerFailureBeforeExecutionTest, AppendsTheLedgerErrorText) {
    const ActionLedgerError error(ActionLedgerError::Kind::persistenceFailed);
    EXPECT_EQ(LedgerReceipts::ledgerFailureBeforeExecution(error),
              (QJsonObject{{"status", "failed"},
                           {"error", "The action was not executed because its safety state could not be persisted: " +
                                         describe(error)}}));
}

using LedgerReceiptsTest = test::ConfirmationFixture;

const QJsonObject kCancelledBeforeExecution{{"status", "cancelled"},
                                            {"error", "This tool call was cancelled before execution."}};

TEST_F(LedgerReceiptsTest, CancelBeforeCommitIsCancelledOnlyWhenTheLedgerRecordedIt) {
    const QString prefix = QStringLiteral("Cancellation could not be recorded safely: ");
    const struct {
        ReceiptState state;
        QJsonObject expected;
        ReceiptState after;
    } cases[] = {
        {ReceiptState::planned, kCancelledBeforeExecution, ReceiptState::cancelled},
        {ReceiptState::awaitingConsent, kCancelledBeforeExecution, ReceiptState::cancelled},
        {ReceiptState::executing, kCancelledBeforeExecution, ReceiptState::cancelled},
        {ReceiptState::committed,
         {{"status", "uncertain"}, {"error", prefix + "the action had already committed."}},
         ReceiptState::committed},
        {ReceiptState::succeeded,
         {{"status", "uncertain"}, {"error", prefix + "the action had already committed."}},
         ReceiptState::succeeded},
        {ReceiptState::denied,
         {{"status", "uncertain"}, {"error", prefix + "the action had already finished."}},
         ReceiptState::denied},
    };
    int call = 0;
    for (const auto& c : cases) {
        const ActionLedgerKey key = entryIn(c.state, QStringLiteral("call-%1").arg(++call));
        EXPECT_EQ(LedgerReceipts::cancelBeforeCommit(ledger.get(), key), c.expected) << toString(c.state).toStdString();
        EXPECT_EQ(stateOf(key), c.after) << toString(c.state).toStdString();
    }
}

TEST_F(LedgerReceiptsTest, CancelBeforeCommitWithoutAnEntryIsUncertain) {
    const ActionLedgerKey unknown{"conversation-1", "call-9", QString(64, '0')};
    EXPECT_EQ(LedgerReceipts::cancelBeforeCommit(ledger.get(), unknown),
              (QJsonObject{{"status", "uncertain"},
                           {"error", "Cancellation could not be recorded safely: " +
                                         describe(ActionLedgerError::Kind::entryNotFound)}}));
}

TEST_F(LedgerReceiptsTest, CancelBeforeCommitWithoutLedgerOrKeyWritesNothing) {
    const ActionLedgerKey key = entryIn(ReceiptState::planned);
    const QByteArray before = ledgerFile();
    EXPECT_EQ(LedgerReceipts::cancelBeforeCommit(nullptr, key), kCancelledBeforeExecution);
    EXPECT_EQ(LedgerReceipts::cancelBeforeCommit(ledger.get(), std::nullopt), kCancelledBeforeExecution);
    EXPECT_EQ(ledgerFile(), before);
    EXPECT_EQ(stateOf(key), ReceiptState::planned);
}

TEST_F(LedgerReceiptsTest, ReplayOfAStoredReceiptSurvivesReopeningAndKeepsNoPrivateText) {
    const QJsonObject args{{"text", "PRIVATE"}};
    const auto begun = ledger->begin("conversation-1", "call-1", "set_clipboard", args);
    ASSERT_TRUE(begun.has_value());
    const ActionLedgerKey key = begun->entry.key;
    const QJsonObject handlerAnswer{{"status", "succeeded"}, {"verified", true}, {"text", "PRIVATE"}};
    const ReceiptState state = LedgerReceipts::ledgerTerminalState(handlerAnswer);
    ASSERT_EQ(state, ReceiptState::succeeded);
    for (const ReceiptState step : {ReceiptState::executing, ReceiptState::committed, ReceiptState::verifying})
        ASSERT_TRUE(ledger->transition(key, step));
    ASSERT_TRUE(ledger->transition(key, state,
                                   LedgerReceipts::privacySafeLedgerReceipt("set_clipboard", state, handlerAnswer)));
    EXPECT_FALSE(ledgerFile().contains("PRIVATE"));

    openLedger();
    const auto again = ledger->begin("conversation-1", "call-1", "set_clipboard", args);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->kind, ActionLedgerBeginOutcome::Kind::duplicate);
    EXPECT_EQ(LedgerReceipts::duplicateReplayResult(ActionLedgerDuplicate{again->entry}, "set_clipboard", *queue),
              (QJsonObject{{"status", "succeeded"},
                           {"verified", true},
                           {"note", "This exact action already completed and was not executed again."},
                           {"original_status", "succeeded"},
                           {"deduplicated", true},
                           {"ledger_state", "succeeded"}}));
}

TEST_F(LedgerReceiptsTest, ReplayWithoutReceiptOrForAnotherTool) {
    const QString note = QStringLiteral("This exact call is already recorded and was not executed again.");
    const struct {
        ReceiptState state;
        QString expectedTool;
        QJsonObject expected;
    } cases[] = {
        {ReceiptState::executing, "set_clipboard", {{"status", "pending"}, {"deduplicated", true}, {"note", note}}},
        {ReceiptState::awaitingConsent,
         "set_clipboard",
         {{"status", "pending"}, {"deduplicated", true}, {"note", note}}},
        {ReceiptState::cancelled, "set_clipboard", {{"status", "cancelled"}, {"deduplicated", true}, {"note", note}}},
        {ReceiptState::succeeded,
         "Set_clipboard",
         {{"status", "failed"},
          {"error", "A provider call ID was reused for a different tool. Execution was blocked."}}},
    };
    int call = 0;
    for (const auto& c : cases) {
        const ActionLedgerKey key = entryIn(c.state, QStringLiteral("call-%1").arg(++call));
        const auto found = ledger->lookupByCallIdentity(key.conversationID, key.callID, "set_clipboard",
                                                        QJsonObject{{"text", key.callID}});
        ASSERT_TRUE(found.has_value() && found->has_value());
        EXPECT_EQ(LedgerReceipts::duplicateReplayResult(**found, c.expectedTool, *queue), c.expected)
            << toString(c.state).toStdString();
    }
}

// A delivery's receipt names the card and the child that took the prompt; its repeat is
// answered as done only while that child still runs there.
TEST_F(LedgerReceiptsTest, ReplayOfADeliveryHoldsOnlyWhileItsRecipientRuns) {
    const DeliveryRecipient recipient{QUuid::createUuid(), QUuid::createUuid()};
    const QJsonObject delivered{{"status", "succeeded"}, {"verified", true}, {"effect_committed", true}};
    const QJsonObject awaiting{{"status", "uncertain"}, {"verified", false}, {"effect_committed", true}};
    const QJsonObject done{{"status", "succeeded"},
                           {"verified", true},
                           {"note", "This exact action already completed and was not executed again."},
                           {"original_status", "succeeded"},
                           {"effect_committed", true},
                           {"deduplicated", true},
                           {"ledger_state", "succeeded"}};
    const QJsonObject unconfirmed{
        {"status", "uncertain"},
        {"verified", false},
        {"note", "The previous outcome could not be verified, so Quillmere refused to execute the action again."},
        {"original_status", "uncertain"},
        {"effect_committed", true},
        {"deduplicated", true},
        {"ledger_state", "uncertain"}};
    const QJsonObject restarted{
        {"status", "uncertain"},
        {"verified", false},
        {"effect_committed", true},
        {"deduplicated", true},
        {"ledger_state", "succeeded"},
        {"note",
         "This exact prompt was delivered earlier, but the agent that received it has since restarted or closed, "
         "and nothing shows that it acted on it. It was not sent again. Read the terminal before saying what "
         "happened."}};
    const RunningChildLaunch sameChild = [&](const QUuid& id) {
        return id == recipient.terminalID ? std::optional(recipient.launchID) : std::nullopt;
    };
    const RunningChildLaunch newChild = [](const QUuid&) { return std::optional(QUuid::createUuid()); };
    const RunningChildLaunch nothingRuns = [](const QUuid&) { return std::optional<QUuid>(); };
    const struct {
        const char* label;
        QJsonObject result;
        std::optional<DeliveryRecipient> recipient;
        RunningChildLaunch running;
        QJsonObject expected;
    } cases[] = {
        {"the same child runs", delivered, recipient, sameChild, done},
        {"another child runs", delivered, recipient, newChild, restarted},
        {"the card runs nothing", delivered, recipient, nothingRuns, restarted},
        {"nobody asked what runs", delivered, recipient, {}, done},
        {"no recipient was recorded", delivered, std::nullopt, newChild, done},
        {"it was uncertain already", awaiting, recipient, newChild, unconfirmed},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString id = QStringLiteral("delivery-%1").arg(++call);
        const auto begun = ledger->begin("conversation-1", id, "send_prompt", {{"text", id}});
        ASSERT_TRUE(begun);
        for (const ReceiptState step : {ReceiptState::executing, ReceiptState::committed})
            ASSERT_TRUE(ledger->transition(begun->entry.key, step));
        ASSERT_FALSE(LedgerReceipts::recordOutcome(*ledger, begun->entry.key, "send_prompt", c.result, c.recipient));
        const auto found = ledger->lookupByCallIdentity("conversation-1", id, "send_prompt", {{"text", id}});
        ASSERT_TRUE(found && *found);
        EXPECT_EQ(LedgerReceipts::duplicateReplayResult(**found, "send_prompt", *queue, c.running), c.expected)
            << receiptText(LedgerReceipts::duplicateReplayResult(**found, "send_prompt", *queue, c.running))
                   .toStdString();
    }
}

// Of an evicted call only the outcome is known, and the answer says no more.
TEST_F(LedgerReceiptsTest, ReplayOfAnEvictedCallSaysOnlyHowItEnded) {
    const QString kept = QStringLiteral(" Its full receipt is no longer kept, so nothing more about it is known.");
    const struct {
        ReceiptState state;
        QJsonObject expected;
    } cases[] = {
        {ReceiptState::succeeded,
         {{"status", "succeeded"}, {"note", "This exact action already completed and was not executed again." + kept}}},
        {ReceiptState::failed,
         {{"status", "failed"}, {"error", "The previous attempt failed and was not executed again." + kept}}},
        {ReceiptState::denied,
         {{"status", "denied"},
          {"error", "The user previously declined this exact action; it was not executed again." + kept}}},
        {ReceiptState::uncertain,
         {{"status", "uncertain"},
          {"verified", false},
          {"note",
           "The previous outcome could not be verified, so Quillmere refused to execute the action again." + kept}}},
        {ReceiptState::cancelled,
         {{"status", "cancelled"},
          {"error", "The previous attempt was cancelled before execution and was not retried." + kept}}},
    };
    for (const auto& c : cases) {
        ActionLedgerEntry entry;
        entry.key = {"conversation-1", "call-1", QString(64, '0')};
        entry.toolName = "send_prompt";
        entry.state = c.state;
        QJsonObject expected = c.expected;
        expected.insert("deduplicated", true);
        expected.insert("ledger_state", toString(c.state));
        expected.insert("receipt_kept", false);
        EXPECT_EQ(LedgerReceipts::duplicateReplayResult(ActionLedgerDuplicate{entry, true}, "send_prompt", *queue),
                  expected)
            << toString(c.state).toStdString();
        // A call identifier reused for another tool is refused first.
        EXPECT_EQ(LedgerReceipts::duplicateReplayResult(ActionLedgerDuplicate{entry, true}, "run_shell", *queue)
                      .value("status"),
                  "failed");
    }
}

TEST_F(LedgerReceiptsTest, ReplayWhileAwaitingConsentRepeatsThePendingQuestionUntilItExpires) {
    const ActionLedgerKey key = entryIn(ReceiptState::awaitingConsent);
    const QJsonObject asked =
        queue->queueVoiceConfirmation("set_clipboard", {{"text", "call-1"}}, voiceContext(1), key, "Copy it?", "");
    const auto replay = [&] {
        const auto found =
            ledger->lookupByCallIdentity("conversation-1", "call-1", "set_clipboard", QJsonObject{{"text", "call-1"}});
        EXPECT_TRUE(found.has_value() && found->has_value());
        return LedgerReceipts::duplicateReplayResult(**found, "set_clipboard", *queue);
    };
    EXPECT_EQ(replay(), (QJsonObject{{"status", "confirmation_required"},
                                     {"verified", false},
                                     {"confirmation_token", asked["confirmation_token"]},
                                     {"question", "Copy it? Say yes or no."},
                                     {"deduplicated", true},
                                     {"note", VoiceConfirmationQueue::askOnceNote()}}));
    EXPECT_EQ(queue->pending().size(), 1);

    // Expiry cancels the entry, so the repeat reads the cancelled state.
    clock.advance(VoiceConfirmationQueue::lifetime + std::chrono::milliseconds(1));
    EXPECT_EQ(replay()["status"], "cancelled");
}

}  // namespace
}  // namespace qm::ledgerreceiptstests
