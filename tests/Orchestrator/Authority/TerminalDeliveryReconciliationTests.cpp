#include <gtest/gtest.h>

#include <QJsonDocument>

#include "Core/Ledger/ActionLedger.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"

using namespace qm;
using namespace qm::TerminalDeliveryReconciliation;

namespace {

const QString kGeneralMismatch = QStringLiteral(
    "The proposed terminal operation does not match the currently verified composer state. Nothing was written. "
    "Reconsider the user's original request using the observed state; do not silently convert the operation.");
const QString kEmptyMismatch = QStringLiteral(
    "That terminal's composer is EMPTY \u2014 there is no existing draft to append to (the terminal resolved fine; "
    "this is not a targeting problem). If the user wants this text placed there, send it as a NEW prompt "
    "(send_prompt), not append. Nothing was written.");
const QString kTransient = QStringLiteral(
    "The selected terminal's composer is busy or cannot be verified right now. Nothing was written. Reconsider the "
    "original request after the composer state changes.");
const QString kIncomplete = QStringLiteral(
    "The proposed terminal operation must include both its text payload and an explicit submit Boolean. Nothing "
    "was written.");
const QString kInvalid = QStringLiteral(
    "Submitting an existing draft cannot include added text or another submit mode. Nothing was written.");

constexpr auto kEmpty = TerminalComposerState::empty;
constexpr auto kDraft = TerminalComposerState::draft;
constexpr auto kBusy = TerminalComposerState::busyOrUnverified;

QJsonObject wellFormed(const QString& name) {
    if (name == QLatin1String("submit_terminal_prompt")) return {{"terminal", "api"}};
    return {{"terminal", "api"}, {"text", "run the tests"}, {"submit", true}};
}

QString label(const QString& name) {
    if (name == QLatin1String("send_prompt")) return QStringLiteral("new_prompt");
    if (name == QLatin1String("append_terminal_prompt")) return QStringLiteral("append_to_draft");
    return QStringLiteral("submit_existing_draft");
}

QString describeDecision(const TerminalDeliveryReconciliationDecision& decision) {
    if (const auto* proceed = std::get_if<TerminalDeliveryProceed>(&decision))
        return QStringLiteral("proceed ") + proceed->name;
    return QStringLiteral("reject ") + std::get<TerminalDeliveryReconciliationFailure>(decision).code;
}

// A general mismatch as the binder hands it on: rejection result plus its replan entries.
QJsonObject recognisedRejection() {
    QJsonObject result = terminalDeliveryRejectionResult(
        {"terminal_delivery_state_mismatch", kGeneralMismatch, false, true, "new_prompt", "draft"});
    result.insert("replan_token", "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    result.insert("compatible_operation", "append");
    result.insert("expires_in_seconds", 90);
    result.insert("next_step", "Ask the user whether to add the text to the draft.");
    return result;
}

}  // namespace

TEST(TerminalDeliveryReconciliation, CorrectsOnlyTheTwoStateSwaps) {
    EXPECT_EQ(stateCorrectingTerminalOperation("send_prompt", "draft"), QStringLiteral("append_terminal_prompt"));
    EXPECT_EQ(stateCorrectingTerminalOperation("append_terminal_prompt", "empty"), QStringLiteral("send_prompt"));
    for (const char* name : {"send_prompt", "append_terminal_prompt", "submit_terminal_prompt", "type_text"}) {
        for (const char* state : {"busy_or_unverified", "DRAFT"})
            EXPECT_EQ(stateCorrectingTerminalOperation(name, state), std::nullopt) << name << state;
    }
    EXPECT_EQ(stateCorrectingTerminalOperation("send_prompt", "empty"), std::nullopt);
    EXPECT_EQ(stateCorrectingTerminalOperation("submit_terminal_prompt", "empty"), std::nullopt);
}

// The shell table for every state, with and without normalization, and the live coding
// agent, which no state rejects.
TEST(TerminalDeliveryReconciliation, WellFormedPlanAgainstComposerState) {
    struct Case {
        const char* name;
        TerminalComposerState state;
        bool normalize;
        bool live;
        const char* proceedAs;  // null: rejected
        const char* code;
        QString message;
    };
    const char* send = "send_prompt";
    const char* append = "append_terminal_prompt";
    const char* submit = "submit_terminal_prompt";
    const char* mismatch = "terminal_delivery_state_mismatch";
    const char* transient = "terminal_composer_transient";
    const Case cases[] = {
        {send, kEmpty, false, false, send, nullptr, {}},
        {send, kEmpty, true, false, send, nullptr, {}},
        {send, kDraft, false, false, nullptr, mismatch, kGeneralMismatch},
        {send, kDraft, true, false, append, nullptr, {}},
        {send, kBusy, false, false, nullptr, transient, kTransient},
        {send, kBusy, true, false, send, nullptr, {}},
        {append, kEmpty, false, false, nullptr, mismatch, kEmptyMismatch},
        {append, kEmpty, true, false, send, nullptr, {}},
        {append, kDraft, false, false, append, nullptr, {}},
        {append, kDraft, true, false, append, nullptr, {}},
        {append, kBusy, false, false, nullptr, transient, kTransient},
        {append, kBusy, true, false, nullptr, transient, kTransient},
        {submit, kEmpty, false, false, nullptr, mismatch, kGeneralMismatch},
        {submit, kEmpty, true, false, nullptr, mismatch, kGeneralMismatch},
        {submit, kDraft, false, false, submit, nullptr, {}},
        {submit, kDraft, true, false, submit, nullptr, {}},
        {submit, kBusy, false, false, nullptr, transient, kTransient},
        {submit, kBusy, true, false, nullptr, transient, kTransient},
        // A live coding agent: corrected to the state, never refused.
        {append, kBusy, false, true, append, nullptr, {}},
        {append, kEmpty, false, true, send, nullptr, {}},
        {send, kDraft, false, true, append, nullptr, {}},
        {send, kBusy, false, true, send, nullptr, {}},
        {submit, kEmpty, false, true, submit, nullptr, {}},
        {submit, kBusy, true, true, submit, nullptr, {}},
    };
    for (const Case& item : cases) {
        const QJsonObject args = wellFormed(item.name);
        const auto decision = reconcileTerminalDeliveryProposal(item.name, args, item.state, item.normalize, item.live);
        const QString where = QStringLiteral("%1 onto %2, normalize %3, live %4 gave %5")
                                  .arg(item.name, rawValue(item.state))
                                  .arg(item.normalize)
                                  .arg(item.live)
                                  .arg(describeDecision(decision));
        if (item.proceedAs) {
            EXPECT_EQ(decision, TerminalDeliveryReconciliationDecision(TerminalDeliveryProceed{item.proceedAs, args}))
                << where.toStdString();
            continue;
        }
        const bool isMismatch = QLatin1String(item.code) == QLatin1String(mismatch);
        const TerminalDeliveryReconciliationFailure expected{item.code,  item.message,     !isMismatch,
                                                             isMismatch, label(item.name), rawValue(item.state)};
        EXPECT_EQ(decision, TerminalDeliveryReconciliationDecision(expected)) << where.toStdString();
    }
}

// A prompt with Return goes out onto the user's own draft only when they asked for that draft.
TEST(TerminalDeliveryReconciliation, APromptIsSubmittedWithTheUsersDraftOnlyWhenAskedFor) {
    const QString usersDraft = QStringLiteral(
        "That terminal's composer holds text the user typed and has not sent, and their words did not ask to send it, "
        "so nothing was written or sent. Ask the user whether to add this to their draft and send it, or to wait "
        "until they have sent or cleared it.");
    const TerminalDeliveryReconciliationFailure sendRefused{
        "terminal_delivery_state_mismatch", kGeneralMismatch, false, true, "new_prompt", "draft"};
    const TerminalDeliveryReconciliationFailure appendRefused{
        "terminal_composer_holds_user_draft", usersDraft, false, false, "append_to_draft", "draft"};
    QJsonObject withoutReturn = wellFormed("send_prompt");
    withoutReturn.insert("submit", false);
    struct Case {
        const char* label;
        const char* name;
        QJsonObject args;
        TerminalComposerState state;
        bool usersDraft;
        bool asked;
        std::optional<TerminalDeliveryReconciliationFailure> expected;
    };
    const Case cases[] = {
        {"a send onto the user's draft", "send_prompt", wellFormed("send_prompt"), kDraft, true, false, sendRefused},
        {"an append onto the user's draft", "append_terminal_prompt", wellFormed("append_terminal_prompt"), kDraft,
         true, false, appendRefused},
        {"asked for the draft", "append_terminal_prompt", wellFormed("append_terminal_prompt"), kDraft, true, true,
         std::nullopt},
        {"the application's own draft", "send_prompt", wellFormed("send_prompt"), kDraft, false, false, std::nullopt},
        {"no Return: only added to", "send_prompt", withoutReturn, kDraft, true, false, std::nullopt},
        {"an empty composer", "send_prompt", wellFormed("send_prompt"), kEmpty, true, false, std::nullopt},
        {"a busy composer", "send_prompt", wellFormed("send_prompt"), kBusy, true, false, std::nullopt},
        {"submitting the draft itself", "submit_terminal_prompt", wellFormed("submit_terminal_prompt"), kDraft, true,
         false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unsentUserDraftFailure(c.name, c.args, c.state, c.usersDraft, c.asked), c.expected) << c.label;
    // The send's refusal is the recognised mismatch, whose offer appends once the user agrees.
    QJsonObject result = terminalDeliveryRejectionResult(sendRefused);
    EXPECT_TRUE(consumeLocalTerminalStructuralReplanReceipt("send_prompt", result));
}

TEST(TerminalDeliveryReconciliation, WordsAskForTheDraftOnlyWhenTheyNameItToGoOut) {
    const struct {
        const char* words;
        bool asks;
    } cases[] = {
        {"add and lint to what I was typing", true},
        {"add and lint to what I'm typing and send it", true},
        {"finish my draft with run the tests", true},
        {"append run the tests to the draft", true},
        {"send what I typed plus run the tests", true},
        {"put it after what’s already there", true},
        {"tell codex to run the tests", false},
        {"tell codex to add a test for the parser", false},
        {"tell codex to draft the release notes", false},
        {"tell codex to review the draft pull request", false},
        {"tell codex to fix the composer", false},
        {"don't touch my draft, tell codex to run the tests", false},
        {"leave my draft alone and tell codex to run the tests", false},
        {"clear the draft and tell codex to run the tests", false},
        {"tell codex to run the tests without what I typed", false},
        {"keep my draft intact", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wordsAskForTheComposerDraft(c.words), c.asks) << c.words;
}

TEST(TerminalDeliveryReconciliation, MalformedPlansAreRefusedWhateverTheState) {
    struct Case {
        const char* name;
        QJsonObject args;
        const char* code;
        QString message;
    };
    const Case cases[] = {
        {"send_prompt", {{"text", " \n\t\u00a0 "}, {"submit", true}}, "terminal_delivery_plan_incomplete", kIncomplete},
        {"send_prompt", {{"text", "hello"}}, "terminal_delivery_plan_incomplete", kIncomplete},
        {"send_prompt", {{"text", "hello"}, {"submit", "true"}}, "terminal_delivery_plan_incomplete", kIncomplete},
        {"append_terminal_prompt", {{"text", 42}, {"submit", false}}, "terminal_delivery_plan_incomplete", kIncomplete},
        {"append_terminal_prompt", {{"submit", false}}, "terminal_delivery_plan_incomplete", kIncomplete},
        {"submit_terminal_prompt", {{"submit", false}}, "terminal_delivery_plan_invalid", kInvalid},
        {"submit_terminal_prompt", {{"text", QJsonValue::Null}}, "terminal_delivery_plan_invalid", kInvalid},
        {"submit_terminal_prompt", {{"text", "more"}, {"submit", true}}, "terminal_delivery_plan_invalid", kInvalid},
    };
    for (const Case& item : cases) {
        for (const TerminalComposerState state : {kEmpty, kDraft, kBusy}) {
            for (const bool live : {false, true}) {
                const TerminalDeliveryReconciliationFailure expected{item.code, item.message,     false,
                                                                     false,     label(item.name), rawValue(state)};
                EXPECT_EQ(reconcileTerminalDeliveryProposal(item.name, item.args, state, true, live),
                          TerminalDeliveryReconciliationDecision(expected))
                    << item.name << " " << QJsonDocument(item.args).toJson().toStdString()
                    << rawValue(state).toStdString();
            }
        }
    }
}

TEST(TerminalDeliveryReconciliation, OtherToolsPassUntouched) {
    const QJsonObject args{{"text", ""}, {"keys", "ctrl+c"}};
    EXPECT_EQ(reconcileTerminalDeliveryProposal("press_keys", args, kBusy, false, false),
              TerminalDeliveryReconciliationDecision(TerminalDeliveryProceed{"press_keys", args}));
    // Names are exact: another spelling is not a delivery tool.
    EXPECT_EQ(reconcileTerminalDeliveryProposal("Send_Prompt", {}, kBusy, false, false),
              TerminalDeliveryReconciliationDecision(TerminalDeliveryProceed{"Send_Prompt", {}}));
}

TEST(TerminalDeliveryReconciliation, RejectionResultAndItsReceipt) {
    const TerminalDeliveryReconciliationFailure transient{
        "terminal_composer_transient", kTransient, true, false, "append_to_draft", "busy_or_unverified"};
    EXPECT_EQ(terminalDeliveryRejectionResult(transient), (QJsonObject{
                                                              {"error", kTransient},
                                                              {"status", "needs_replan"},
                                                              {"verified", true},
                                                              {"effect_committed", false},
                                                              {"failure_code", "terminal_composer_transient"},
                                                              {"retryable", true},
                                                              {"replan_allowed", false},
                                                              {"requested_operation", "append_to_draft"},
                                                              {"observed_composer_state", "busy_or_unverified"},
                                                          }));

    // Both mismatch variants carry the receipt; the dispatcher strips it from both and
    // recognises only the general one.
    struct Case {
        const char* name;
        TerminalComposerState state;
        bool recognised;
    };
    const Case cases[] = {
        {"send_prompt", kDraft, true},
        {"submit_terminal_prompt", kEmpty, true},
        {"append_terminal_prompt", kEmpty, false},
    };
    for (const Case& item : cases) {
        const auto decision =
            reconcileTerminalDeliveryProposal(item.name, wellFormed(item.name), item.state, false, false);
        ASSERT_TRUE(std::holds_alternative<TerminalDeliveryReconciliationFailure>(decision)) << item.name;
        QJsonObject result = terminalDeliveryRejectionResult(std::get<TerminalDeliveryReconciliationFailure>(decision));
        EXPECT_EQ(result.size(), 10) << item.name;
        EXPECT_EQ(result.value("_local_terminal_structural_replan_receipt"),
                  QJsonValue("quillmere-terminal-state-replan-v1"))
            << item.name;
        EXPECT_EQ(consumeLocalTerminalStructuralReplanReceipt(item.name, result), item.recognised) << item.name;
        EXPECT_FALSE(result.contains("_local_terminal_structural_replan_receipt")) << item.name;
        EXPECT_EQ(result.size(), 9) << item.name;
    }

    // The receipt belongs only to a mismatch the model may re-plan from.
    TerminalDeliveryReconciliationFailure notReplannable{
        "terminal_delivery_state_mismatch", kGeneralMismatch, false, false, "new_prompt", "draft"};
    EXPECT_FALSE(terminalDeliveryRejectionResult(notReplannable).contains("_local_terminal_structural_replan_receipt"));
    notReplannable.replanAllowed = true;
    notReplannable.retryable = true;
    EXPECT_FALSE(terminalDeliveryRejectionResult(notReplannable).contains("_local_terminal_structural_replan_receipt"));
}

TEST(TerminalDeliveryReconciliation, ReceiptIsRecognisedOnlyOnAnIntactRejection) {
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> change;
        const char* name = "send_prompt";
        bool recognised = false;
    };
    const Case cases[] = {
        {"intact, with replan entries", [](QJsonObject&) {}, "send_prompt", true},
        {"intact, for a submit", [](QJsonObject&) {}, "submit_terminal_prompt", true},
        {"intact, without replan entries",
         [](QJsonObject& r) {
             for (const char* key : {"replan_token", "compatible_operation", "expires_in_seconds", "next_step"})
                 r.remove(key);
         },
         "send_prompt", true},
        {"replan token that is no text and nothing else",
         [](QJsonObject& r) {
             for (const char* key : {"compatible_operation", "expires_in_seconds", "next_step"}) r.remove(key);
             r.insert("replan_token", QJsonValue::Null);
         },
         "send_prompt", true},
        {"another tool", [](QJsonObject&) {}, "type_text"},
        {"retry tool", [](QJsonObject&) {}, "retry_terminal_delivery"},
        {"receipt missing", [](QJsonObject& r) { r.remove("_local_terminal_structural_replan_receipt"); }},
        {"receipt of another version",
         [](QJsonObject& r) {
             r.insert("_local_terminal_structural_replan_receipt", "quillmere-terminal-state-replan-v2");
         }},
        {"extra key", [](QJsonObject& r) { r.insert("note", "hi"); }},
        {"entry missing", [](QJsonObject& r) { r.remove("verified"); }},
        {"replan token not a UUID", [](QJsonObject& r) { r.insert("replan_token", "not-a-uuid"); }},
        {"replan token in braces",
         [](QJsonObject& r) { r.insert("replan_token", "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"); }},
        {"expires in 0", [](QJsonObject& r) { r.insert("expires_in_seconds", 0); }},
        {"expires in a fraction", [](QJsonObject& r) { r.insert("expires_in_seconds", 1.5); }},
        {"expires as text", [](QJsonObject& r) { r.insert("expires_in_seconds", "90"); }},
        {"submit as compatible operation", [](QJsonObject& r) { r.insert("compatible_operation", "submit"); }},
        {"next step not text", [](QJsonObject& r) { r.insert("next_step", 1); }},
        {"replan details without a token", [](QJsonObject& r) { r.remove("replan_token"); }},
        {"token without details", [](QJsonObject& r) { r.remove("next_step"); }},
        {"EMPTY message", [](QJsonObject& r) { r.insert("error", kEmptyMismatch); }},
        {"status failed", [](QJsonObject& r) { r.insert("status", "failed"); }},
        {"verified as text", [](QJsonObject& r) { r.insert("verified", "true"); }},
        {"effect committed", [](QJsonObject& r) { r.insert("effect_committed", true); }},
        {"another code", [](QJsonObject& r) { r.insert("failure_code", "terminal_composer_transient"); }},
        {"retryable", [](QJsonObject& r) { r.insert("retryable", true); }},
        {"replan not allowed", [](QJsonObject& r) { r.insert("replan_allowed", false); }},
        {"unknown operation", [](QJsonObject& r) { r.insert("requested_operation", "paste"); }},
        {"busy state", [](QJsonObject& r) { r.insert("observed_composer_state", "busy_or_unverified"); }},
    };
    for (const Case& item : cases) {
        QJsonObject result = recognisedRejection();
        item.change(result);
        EXPECT_EQ(consumeLocalTerminalStructuralReplanReceipt(item.name, result), item.recognised) << item.what;
        EXPECT_FALSE(result.contains("_local_terminal_structural_replan_receipt")) << item.what;
    }
}

TEST(TerminalDeliveryReconciliation, CanonicalArgumentsAndLedgerIdentity) {
    struct Case {
        const char* name;
        QJsonObject args;
        std::optional<TerminalDeliveryLedgerRequestIdentity> identity;
    };
    const QJsonObject retrySend{{"compatible_operation", "send"}, {"replan_token", "T"}};
    const QJsonObject retryAppend{{"compatible_operation", "append"}};
    const Case cases[] = {
        {"send_prompt",
         {{"terminal", "api"}, {"text", "line one\r\nline two\nthree"}, {"submit", true}},
         TerminalDeliveryLedgerRequestIdentity{
             ToolName::sendPrompt, {{"terminal", "api"}, {"text", "line one line two three"}, {"submit", true}}}},
        {"append_terminal_prompt",
         {{"text", "a\rb"}, {"submit", false}},
         TerminalDeliveryLedgerRequestIdentity{ToolName::appendTerminalPrompt, {{"text", "a b"}, {"submit", false}}}},
        // Other control characters could act as keys: no delivery, no identity.
        {"send_prompt", {{"text", "ls\t-la"}, {"submit", true}}, std::nullopt},
        {"append_terminal_prompt", {{"text", "\x1b[A"}, {"submit", true}}, std::nullopt},
        // Nothing to normalise: the arguments as they are.
        {"send_prompt", {{"text", 5}}, TerminalDeliveryLedgerRequestIdentity{ToolName::sendPrompt, {{"text", 5}}}},
        {"submit_terminal_prompt",
         {{"terminal", "api"}, {"text", "a\tb"}},
         TerminalDeliveryLedgerRequestIdentity{ToolName::submitTerminalPrompt,
                                               {{"terminal", "api"}, {"text", "a\tb"}}}},
        {"retry_terminal_delivery", retrySend, TerminalDeliveryLedgerRequestIdentity{ToolName::sendPrompt, retrySend}},
        {"retry_terminal_delivery", retryAppend,
         TerminalDeliveryLedgerRequestIdentity{ToolName::appendTerminalPrompt, retryAppend}},
        {"retry_terminal_delivery", {{"compatible_operation", "submit"}}, std::nullopt},
        {"retry_terminal_delivery", {{"compatible_operation", "SEND"}}, std::nullopt},
        {"retry_terminal_delivery", {}, std::nullopt},
        {"type_text", {{"text", "hello"}}, std::nullopt},
    };
    for (const Case& item : cases) {
        const QString where = QString::fromLatin1(item.name) + QLatin1Char(' ') +
                              QString::fromUtf8(QJsonDocument(item.args).toJson(QJsonDocument::Compact));
        EXPECT_EQ(terminalDeliveryLedgerRequestIdentity(item.name, item.args), item.identity) << where.toStdString();
        if (item.name != QLatin1String("retry_terminal_delivery")) {
            EXPECT_EQ(canonicalTerminalDeliveryRequestArguments(item.name, item.args),
                      item.identity.transform([](const auto& identity) { return identity.requestArguments; }))
                << where.toStdString();
        }
    }
}

TEST(TerminalDeliveryReconciliation, FingerprintFollowsTheNormalisedRequest) {
    const auto fingerprint = [](const QString& name, const QJsonObject& args) {
        return terminalDeliveryLedgerRequestIdentity(name, args).and_then([](const auto& identity) {
            return terminalDeliveryLedgerRequestFingerprint(identity);
        });
    };
    const auto broken = fingerprint("send_prompt", {{"terminal", "api"}, {"text", "fix it\nplease"}, {"submit", true}});
    const auto spaced = fingerprint("send_prompt", {{"terminal", "api"}, {"text", "fix it please"}, {"submit", true}});
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken, spaced);
    EXPECT_EQ(broken->size(), 64);

    // The hash covers both the tool that runs and the request.
    const auto expected = ActionLedger::canonicalArgumentsHash(QJsonObject{
        {"execution_tool", "send_prompt"},
        {"request_arguments", QJsonObject{{"terminal", "api"}, {"text", "fix it please"}, {"submit", true}}}});
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(broken, *expected);
    EXPECT_NE(broken, fingerprint("append_terminal_prompt",
                                  {{"terminal", "api"}, {"text", "fix it please"}, {"submit", true}}));
    EXPECT_NE(broken, fingerprint("send_prompt", {{"terminal", "web"}, {"text", "fix it please"}, {"submit", true}}));
    EXPECT_NE(broken, fingerprint("send_prompt", {{"terminal", "api"}, {"text", "fix it please"}, {"submit", false}}));
}

TEST(TerminalReplanReservationLedger, CommitConsumesOnceAndDropsTheEntry) {
    const TerminalReplanReservation reservation{QUuid::createUuid(), "TOKEN-A", "call-1", "retry", "api",
                                                "fingerprint-1"};
    TerminalReplanReservationLedger ledger;
    ledger.reserve(reservation);
    TerminalReplanCapability capability;
    capability.token = QStringLiteral("TOKEN-A");

    ASSERT_TRUE(ledger.commit(reservation, capability));
    EXPECT_TRUE(ledger.reservations().isEmpty());
    EXPECT_EQ(capability.consumedCallID, QStringLiteral("call-1"));
    EXPECT_EQ(capability.consumedPurpose, QStringLiteral("retry"));
    EXPECT_EQ(capability.consumedReference, QStringLiteral("api"));
    EXPECT_EQ(capability.consumedRequestFingerprint, QStringLiteral("fingerprint-1"));

    // The entry is gone: a second commit of the same reservation fails.
    EXPECT_FALSE(ledger.commit(reservation, capability));
    // After the commit the call's clean-up rollback changes nothing.
    ledger.rollback(reservation);
    EXPECT_TRUE(ledger.reservations().isEmpty());
}

namespace {

TerminalReplanCapability consumedCapability(const char* token, std::optional<QString> callID,
                                            std::optional<QString> purpose, std::optional<QString> reference,
                                            std::optional<QString> fingerprint) {
    TerminalReplanCapability capability;
    capability.token = QString::fromLatin1(token);
    capability.consumedCallID = std::move(callID);
    capability.consumedPurpose = std::move(purpose);
    capability.consumedReference = std::move(reference);
    capability.consumedRequestFingerprint = std::move(fingerprint);
    return capability;
}

}  // namespace

TEST(TerminalReplanReservationLedger, CommitRefusesWithoutChangingAnything) {
    const QUuid id = QUuid::createUuid();
    const TerminalReplanReservation reservation{id, "TOKEN-A", "call-1", "retry", "api", "fingerprint-1"};
    struct Case {
        const char* what;
        TerminalReplanCapability capability;
        bool commits;
    };
    const Case cases[] = {
        {"another capability", consumedCapability("TOKEN-B", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
         false},
        {"consumed by the same request", consumedCapability("TOKEN-A", "call-1", "retry", "api", "fingerprint-1"),
         true},
        {"consumed by another call", consumedCapability("TOKEN-A", "call-2", "retry", "api", "fingerprint-1"), false},
        {"consumed for another purpose", consumedCapability("TOKEN-A", "call-1", "supersede", "api", "fingerprint-1"),
         false},
        {"consumed at another reference", consumedCapability("TOKEN-A", "call-1", "retry", "web", "fingerprint-1"),
         false},
        {"consumed by another request", consumedCapability("TOKEN-A", "call-1", "retry", "api", "fingerprint-2"),
         false},
        {"consumed with a field missing",
         consumedCapability("TOKEN-A", "call-1", "retry", std::nullopt, "fingerprint-1"), false},
    };
    for (const Case& item : cases) {
        TerminalReplanReservationLedger ledger;
        ledger.reserve(reservation);
        TerminalReplanCapability capability = item.capability;
        EXPECT_EQ(ledger.commit(reservation, capability), item.commits) << item.what;
        if (item.commits) continue;
        EXPECT_EQ(ledger.reservations().value("TOKEN-A"), reservation) << item.what;
        EXPECT_EQ(capability.consumedCallID, item.capability.consumedCallID) << item.what;
        EXPECT_EQ(capability.consumedPurpose, item.capability.consumedPurpose) << item.what;
        EXPECT_EQ(capability.consumedReference, item.capability.consumedReference) << item.what;
        EXPECT_EQ(capability.consumedRequestFingerprint, item.capability.consumedRequestFingerprint) << item.what;
    }
}

TEST(TerminalReplanReservationLedger, ALaterReservationOfTheTokenBlocksTheEarlierOne) {
    const TerminalReplanReservation first{QUuid::createUuid(), "TOKEN-A", "call-1", "retry", "api", "f"};
    TerminalReplanReservation second = first;
    second.id = QUuid::createUuid();
    EXPECT_NE(first, second);

    TerminalReplanReservationLedger ledger;
    ledger.reserve(first);
    ledger.reserve(second);
    EXPECT_EQ(ledger.reservations().size(), 1);

    TerminalReplanCapability capability;
    capability.token = QStringLiteral("TOKEN-A");
    EXPECT_FALSE(ledger.commit(first, capability));
    EXPECT_FALSE(capability.consumedCallID.has_value());
    ledger.rollback(first);
    EXPECT_EQ(ledger.reservations().value("TOKEN-A"), second);

    ledger.rollback(second);
    EXPECT_TRUE(ledger.reservations().isEmpty());
    EXPECT_FALSE(capability.consumedCallID.has_value());
}

TEST(TerminalReplanReservationLedger, RetainKeepsOnlyLiveTokens) {
    TerminalReplanReservationLedger ledger;
    for (const char* token : {"A", "B", "C"})
        ledger.reserve({QUuid::createUuid(), token, QStringLiteral("call-") + token, "supersede", "api", "f"});
    ledger.retain({"B", "Z"});
    EXPECT_EQ(ledger.reservations().keys(), QStringList{"B"});
    ledger.retain({});
    EXPECT_TRUE(ledger.reservations().isEmpty());

    ledger.reserve({QUuid::createUuid(), "D", "call-d", "retry", "api", "f"});
    ledger.clear();
    EXPECT_TRUE(ledger.reservations().isEmpty());
}
