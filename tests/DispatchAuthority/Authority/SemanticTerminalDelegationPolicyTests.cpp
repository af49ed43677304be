#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"

using namespace qm;
using SemanticTerminalDelegationPolicy::bind;
using SemanticTerminalDelegationPolicy::BoundPlan;

namespace {

const QUuid kCodexId = QUuid::fromString(QStringLiteral("{5B1A7C2E-0D4F-4E8A-9C3B-2F6D8E1A4B7C}"));
const QUuid kApiId = QUuid::fromString(QStringLiteral("{0E9D8C7B-6A5F-4E3D-8C2B-1A0F9E8D7C6B}"));

SemanticTerminalDelegationTarget codex() {
    return {QStringLiteral("T1"),    kCodexId, QStringLiteral("Codex"),
            QStringLiteral("Codex"), true,     QStringLiteral("all-terminal position: left of 2")};
}

SemanticTerminalDelegationTarget api() {
    return {QStringLiteral("T2"),          kApiId, QStringLiteral("api server"),
            QStringLiteral("Claude Code"), false,  QStringLiteral("all-terminal position: right of 2")};
}

TerminalDelegationSemanticProposal sendToCodex() {
    TerminalDelegationSemanticProposal proposal;
    proposal.intentSurface = QStringLiteral("terminal");
    proposal.terminalReference = QStringLiteral("named");
    proposal.operation = QStringLiteral("send_new_prompt");
    proposal.terminalKey = QStringLiteral("T1");
    proposal.sourceKey = QStringLiteral("current");
    proposal.retryKey = QStringLiteral("none");
    proposal.payload = QStringLiteral("Run the tests");
    proposal.submit = true;
    proposal.confidence = QStringLiteral("high");
    proposal.routingPrefix = QStringLiteral("tell Codex to");
    proposal.routingSuffix = QStringLiteral("please");
    return proposal;
}

QList<SemanticTerminalDelegationSource> current(const QString& text) { return {{QStringLiteral("current"), text}}; }

QString sha256(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

const QString kTellCodex = QStringLiteral("tell Codex to run the tests please");

}  // namespace

TEST(SemanticTerminalDelegationPolicy, BindsTheUsersOwnWords) {
    const auto plan = bind(sendToCodex(), current(kTellCodex), {codex(), api()}, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->toolName, QStringLiteral("send_prompt"));
    EXPECT_EQ(plan->targetID, kCodexId);
    EXPECT_EQ(plan->targetTitle, QStringLiteral("Codex"));
    EXPECT_EQ(plan->payload, QStringLiteral("run the tests"));
    EXPECT_EQ(plan->submit, true);
    EXPECT_EQ(plan->retryToken, std::nullopt);
    // Six parts joined by U+001F; the identifier lower-cased.
    EXPECT_EQ(plan->signature, sha256(QStringLiteral("send_prompt\x1f"
                                                     "5b1a7c2e-0d4f-4e8a-9c3b-2f6d8e1a4b7c\x1f"
                                                     "run the tests\x1f"
                                                     "true\x1f\x1f")));

    auto draft = sendToCodex();
    draft.submit = false;
    const auto draftPlan = bind(draft, current(kTellCodex), {codex(), api()}, {});
    ASSERT_TRUE(draftPlan);
    EXPECT_NE(draftPlan->signature, plan->signature);

    draft.operation = QStringLiteral("append_to_draft");
    const auto appendPlan = bind(draft, current(kTellCodex), {codex(), api()}, {});
    ASSERT_TRUE(appendPlan);
    EXPECT_EQ(appendPlan->toolName, QStringLiteral("append_terminal_prompt"));
    EXPECT_EQ(appendPlan->payload, QStringLiteral("run the tests"));
}

// A known value, so that a change to the signature's encoding (order, separator,
// case of the identifier, spelling of submit) shows here and not only as claims
// that no longer match across versions.
TEST(SemanticTerminalDelegationPolicy, SignatureOfAKnownDelegationIsStable) {
    auto target = codex();
    target.id = QUuid::fromString(QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"));
    const auto plan = bind(sendToCodex(), current(kTellCodex), {target, api()}, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->signature, QStringLiteral("87abf22d5438b52842fd32fc40b25457c43ce063ccd1492249d3467828d5af4f"));
}

TEST(SemanticTerminalDelegationPolicy, ConfidenceReferenceAndTarget) {
    struct Row {
        const char* name;
        void (*edit)(TerminalDelegationSemanticProposal&);
        bool oneTarget;
        bool binds;
    };
    const Row rows[] = {
        {"unknown terminal key", [](auto& p) { p.terminalKey = QStringLiteral("T9"); }, false, false},
        {"medium with two targets", [](auto& p) { p.confidence = QStringLiteral("medium"); }, false, false},
        {"medium with one target", [](auto& p) { p.confidence = QStringLiteral("medium"); }, true, true},
        {"low", [](auto& p) { p.confidence = QStringLiteral("low"); }, true, false},
        {"focused_only", [](auto& p) { p.terminalReference = QStringLiteral("focused_only"); }, false, false},
        {"reference none", [](auto& p) { p.terminalReference = QStringLiteral("none"); }, false, false},
        {"spatial", [](auto& p) { p.terminalReference = QStringLiteral("spatial"); }, false, true},
        {"focused_deictic", [](auto& p) { p.terminalReference = QStringLiteral("focused_deictic"); }, false, true},
        {"browser surface", [](auto& p) { p.intentSurface = QStringLiteral("browser"); }, false, false},
        {"status operation", [](auto& p) { p.operation = QStringLiteral("report_status"); }, false, false},
        {"Terminal capitalised", [](auto& p) { p.intentSurface = QStringLiteral("Terminal"); }, false, false},
        // A paraphrase found nowhere falls back to the conservative derivation of the user's words.
        {"model paraphrase", [](auto& p) { p.payload = QStringLiteral("run all tests"); }, false, true},
    };
    for (const Row& row : rows) {
        auto proposal = sendToCodex();
        row.edit(proposal);
        const QList<SemanticTerminalDelegationTarget> targets =
            row.oneTarget ? QList<SemanticTerminalDelegationTarget>{codex()}
                          : QList<SemanticTerminalDelegationTarget>{codex(), api()};
        EXPECT_EQ(bind(proposal, current(kTellCodex), targets, {}).has_value(), row.binds) << row.name;
    }
    EXPECT_EQ(bind(sendToCodex(), current(kTellCodex), {}, {}), std::nullopt);
}

TEST(SemanticTerminalDelegationPolicy, PayloadGrounding) {
    // Only routing words and the target's name are left: nothing to deliver.
    auto routingOnly = sendToCodex();
    routingOnly.routingPrefix = QStringLiteral("please");
    routingOnly.routingSuffix = QString();
    routingOnly.payload = QStringLiteral("send it to the codex terminal");
    EXPECT_EQ(bind(routingOnly, current(QStringLiteral("please send it to the codex terminal")), {codex()}, {}),
              std::nullopt);

    // A control character refuses; a line break becomes one space.
    auto tabbed = sendToCodex();
    tabbed.payload = QStringLiteral("run\tthe tests");
    EXPECT_EQ(bind(tabbed, current(QStringLiteral("tell Codex to run\tthe tests please")), {codex()}, {}),
              std::nullopt);
    auto twoLines = sendToCodex();
    twoLines.payload = QStringLiteral("run the\r\ntests");
    const auto lines = bind(twoLines, current(QStringLiteral("tell Codex to run the\r\ntests please")), {codex()}, {});
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->payload, QStringLiteral("run the tests"));

    // No model payload: the conservative derivation must agree.
    auto noPayload = sendToCodex();
    noPayload.payload = QString();
    const auto agreed = bind(noPayload, current(kTellCodex), {codex()}, {});
    ASSERT_TRUE(agreed);
    EXPECT_EQ(agreed->payload, QStringLiteral("run the tests"));

    // A model payload that is only the core of the derivation is accepted, the derivation delivered.
    auto core = sendToCodex();
    core.routingPrefix = QStringLiteral("tell Codex");
    core.payload = QStringLiteral("run the tests");
    const auto cored = bind(core, current(kTellCodex), {codex()}, {});
    ASSERT_TRUE(cored);
    EXPECT_EQ(cored->payload, QStringLiteral("to run the tests"));

    // An earlier user-authored text: the exact span in the user's own case.
    auto earlier = sendToCodex();
    earlier.sourceKey = QStringLiteral("P1");
    earlier.payload = QStringLiteral("FIX THE LOGIN BUG");
    const QList<SemanticTerminalDelegationSource> sources{
        {QStringLiteral("current"), QStringLiteral("send that to codex")},
        {QStringLiteral("P1"), QStringLiteral("we should fix the login bug today")}};
    const auto fromEarlier = bind(earlier, sources, {codex()}, {});
    ASSERT_TRUE(fromEarlier);
    EXPECT_EQ(fromEarlier->payload, QStringLiteral("fix the login bug"));
    earlier.sourceKey = QStringLiteral("P2");
    EXPECT_EQ(bind(earlier, sources, {codex()}, {}), std::nullopt);
}

TEST(SemanticTerminalDelegationPolicy, LongTextSpans) {
    const QString text = QStringLiteral(
        "Refactor the session store so that every write goes through one queue, and then add tests "
        "for the crash recovery path.");
    const QList<SemanticTerminalDelegationSource> sources{{QStringLiteral("current"), QStringLiteral("send it")},
                                                          {QStringLiteral("P1"), text}};
    auto proposal = sendToCodex();
    proposal.sourceKey = QStringLiteral("P1");
    proposal.payload = QStringLiteral("a paraphrase the user never said");
    proposal.payloadPrefix = QStringLiteral("refactor the session");
    proposal.payloadSuffix = QStringLiteral("crash recovery path.");
    const auto plan = bind(proposal, sources, {codex()}, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->payload, text);

    auto shortPrefix = proposal;
    shortPrefix.payloadPrefix = QStringLiteral("Refactor th");  // 11 characters
    EXPECT_EQ(bind(shortPrefix, sources, {codex()}, {}), std::nullopt);

    const QString twice = QStringLiteral("update the readme and then update the readme links for the new docs site");
    auto repeated = proposal;
    repeated.payloadPrefix = QStringLiteral("update the readme");
    repeated.payloadSuffix = QStringLiteral("the new docs site");
    EXPECT_EQ(bind(repeated, {{QStringLiteral("P1"), twice}}, {codex()}, {}), std::nullopt);

    auto reversed = proposal;
    reversed.payloadPrefix = QStringLiteral("crash recovery path.");
    reversed.payloadSuffix = QStringLiteral("refactor the session");
    EXPECT_EQ(bind(reversed, sources, {codex()}, {}), std::nullopt);
}

TEST(SemanticTerminalDelegationPolicy, SubmitAndCanvasOperations) {
    auto submit = sendToCodex();
    submit.operation = QStringLiteral("submit_existing_draft");
    submit.sourceKey = QStringLiteral("none");
    submit.payload = QStringLiteral("  ");
    const auto plan = bind(submit, current(kTellCodex), {codex()}, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->toolName, QStringLiteral("submit_terminal_prompt"));
    EXPECT_EQ(plan->payload, std::nullopt);
    EXPECT_EQ(plan->submit, std::nullopt);
    EXPECT_EQ(plan->signature, sha256(QStringLiteral("submit_terminal_prompt\x1f"
                                                     "5b1a7c2e-0d4f-4e8a-9c3b-2f6d8e1a4b7c\x1f\x1f\x1f\x1f")));
    auto withPayload = submit;
    withPayload.payload = QStringLiteral("run");
    EXPECT_EQ(bind(withPayload, current(kTellCodex), {codex()}, {}), std::nullopt);
    auto withSource = submit;
    withSource.sourceKey = QStringLiteral("current");
    EXPECT_EQ(bind(withSource, current(kTellCodex), {codex()}, {}), std::nullopt);

    auto focus = submit;
    focus.intentSurface = QStringLiteral("canvas");
    focus.operation = QStringLiteral("focus_terminal");
    focus.terminalKey = QStringLiteral("T2");
    const auto focused = bind(focus, current(QStringLiteral("focus api server")), {codex(), api()}, {});
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->toolName, QStringLiteral("focus_terminal"));
    EXPECT_EQ(focused->targetID, kApiId);
    auto primary = focus;
    primary.operation = QStringLiteral("make_canvas_primary");
    EXPECT_EQ(bind(primary, current(QStringLiteral("x")), {codex(), api()}, {})->toolName,
              QStringLiteral("make_canvas_primary"));
    auto spatialCanvas = focus;
    spatialCanvas.terminalReference = QStringLiteral("spatial");
    EXPECT_EQ(bind(spatialCanvas, current(QStringLiteral("x")), {codex(), api()}, {}), std::nullopt);
    auto mediumCanvas = focus;
    mediumCanvas.confidence = QStringLiteral("medium");
    EXPECT_EQ(bind(mediumCanvas, current(QStringLiteral("x")), {api()}, {}), std::nullopt);
}

TEST(SemanticTerminalDelegationPolicy, Retries) {
    const SemanticTerminalDelegationRetry r1{QStringLiteral("R1"),    QStringLiteral("tok-1"),
                                             QStringLiteral("T1"),    kCodexId,
                                             QStringLiteral("Codex"), QStringLiteral("send")};
    const SemanticTerminalDelegationRetry r2{QStringLiteral("R2"),         QStringLiteral("tok-2"),
                                             QStringLiteral("T2"),         kApiId,
                                             QStringLiteral("api server"), QStringLiteral("append")};
    TerminalDelegationSemanticProposal retry;
    retry.intentSurface = QStringLiteral("terminal");
    retry.operation = QStringLiteral("retry_failed_delivery");
    retry.terminalKey = QStringLiteral("T9");  // not looked at when the retry is unnamed
    retry.retryKey = QStringLiteral("none");
    retry.confidence = QStringLiteral("high");

    const auto only = bind(retry, {}, {codex(), api()}, {r1});
    ASSERT_TRUE(only);
    EXPECT_EQ(only->toolName, QStringLiteral("retry_terminal_delivery"));
    EXPECT_EQ(only->targetID, kCodexId);
    EXPECT_EQ(only->retryToken, QStringLiteral("tok-1"));
    EXPECT_EQ(only->compatibleOperation, QStringLiteral("send"));
    EXPECT_EQ(only->signature, sha256(QStringLiteral("retry_terminal_delivery\x1f"
                                                     "5b1a7c2e-0d4f-4e8a-9c3b-2f6d8e1a4b7c\x1f\x1f\x1f"
                                                     "tok-1\x1f"
                                                     "send")));
    EXPECT_EQ(bind(retry, {}, {codex(), api()}, {r1, r2}), std::nullopt);

    auto named = retry;
    named.retryKey = QStringLiteral("R2");
    named.terminalKey = QStringLiteral("T2");
    EXPECT_EQ(bind(named, {}, {codex(), api()}, {r1, r2})->retryToken, QStringLiteral("tok-2"));
    named.terminalKey = QStringLiteral("T1");
    EXPECT_EQ(bind(named, {}, {codex(), api()}, {r1, r2}), std::nullopt);
    named.terminalKey = QStringLiteral("T2");
    named.confidence = QStringLiteral("medium");
    EXPECT_EQ(bind(named, {}, {codex(), api()}, {r1, r2}), std::nullopt);
    EXPECT_TRUE(bind(named, {}, {codex(), api()}, {r2}));

    auto elsewhere = retry;
    elsewhere.intentSurface = QStringLiteral("canvas");
    EXPECT_EQ(bind(elsewhere, {}, {codex()}, {r1}), std::nullopt);

    auto renamed = codex();
    renamed.title = QStringLiteral("Codex 2");
    EXPECT_EQ(bind(retry, {}, {renamed}, {r1}), std::nullopt);

    auto submitRetry = r1;
    submitRetry.compatibleOperation = QStringLiteral("submit");
    EXPECT_EQ(bind(retry, {}, {codex()}, {submitRetry}), std::nullopt);
}
