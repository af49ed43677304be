#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"

using namespace std::chrono_literals;

namespace qm::replanCapabilitiesTest {
namespace {

const std::string kRetryMissing(
    "That terminal retry capability is missing, expired, or incomplete. Nothing was written.");
const std::string kRetryUnresolved(
    "That retry no longer identifies the exact terminal reference used by its first execution. Nothing was written.");
const std::string kRetryMismatch(
    "That retry did not match the original terminal, operation, conversation, session, immediate-next response, or "
    "expiry. Nothing was written.");
const std::string kRetryIdentityChanged(
    "That retry's terminal identity changed after the original mismatch. Nothing was written.");
const std::string kRetryReserved(
    "That retry capability is already reserved by a different request. Nothing was written.");
const std::string kSupersessionRefused(
    "That terminal-replan supersession token is missing, expired, already used by another call, or belongs to another "
    "conversation/session. Nothing was written.");
const std::string kSupersessionReserved(
    "That terminal-replan capability is already reserved by a different request. Nothing was written.");

constexpr Nanoseconds kStart = 1000s;
const QString kConversation = QStringLiteral("conversation-1");
const QString kWords = QStringLiteral("run the tests");

// The refusal's message, or "executed"; plain text so a failure prints readably.
std::string rejection(const auto& decision) {
    if (const auto* reject = std::get_if<TerminalReplanReject>(&decision)) return reject->message.toStdString();
    return "executed";
}

class TerminalReplanCapabilitiesTest : public ::testing::Test {
protected:
    TerminalIdentity atlas{QUuid::createUuid(), "codex", "/work/api", "Atlas"};
    TerminalIdentity nova{QUuid::createUuid(), "claude", "/work/web", "Nova"};
    TerminalIdentity build{QUuid::createUuid(), "shell", "/work", "build"};
    // What each reference resolves to; a running session is the only kind held.
    std::map<QString, TerminalIdentity> sessions;
    std::map<QUuid, std::optional<QString>> drafts;
    int draftsAsked = 0;
    TerminalReplanCapabilities capabilities{
        [this](const QString& reference, bool requiresRunning) -> std::optional<TerminalIdentity> {
            EXPECT_TRUE(requiresRunning);
            const auto found = sessions.find(reference);
            if (found == sessions.end()) return std::nullopt;
            return found->second;
        },
        [this](const QUuid& id) -> std::optional<QString> {
            ++draftsAsked;
            const auto found = drafts.find(id);
            return found == drafts.end() ? std::nullopt : found->second;
        }};

    void SetUp() override {
        for (const TerminalIdentity& identity : {atlas, nova, build}) {
            sessions[identity.title] = identity;
            sessions[TerminalTargetBinder::idText(identity.id)] = identity;
        }
        drafts[atlas.id] = "draft-1";
    }

    static ToolExecutionContext context(quint64 epoch, const QString& callID = "call-1",
                                        const QString& words = kWords) {
        ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = kConversation;
        context.callID = callID;
        context.sessionGeneration = 3;
        context.userIntentEpoch = epoch;
        return context;
    }

    // A send that met a draft (corrected to append) or an append that met an empty box.
    std::optional<QJsonObject> refuse(const QString& tool = "append_terminal_prompt",
                                      const TerminalIdentity* session = nullptr,
                                      std::optional<ToolExecutionContext> in = std::nullopt, Nanoseconds now = kStart,
                                      QJsonObject args = {{"submit", true}}) {
        const TerminalIdentity& target = session ? *session : atlas;
        TerminalDeliveryReconciliationFailure failure;
        failure.observedComposerState = tool == "send_prompt" ? "draft" : "empty";
        return capabilities.terminalReplanCapabilityFields(tool, failure, target, args, in.value_or(context(5)), now);
    }

    QString issue(const QString& tool = "append_terminal_prompt", const TerminalIdentity* session = nullptr,
                  quint64 epoch = 5, Nanoseconds now = kStart) {
        const auto fields = refuse(tool, session, context(epoch), now);
        EXPECT_TRUE(fields.has_value());
        return fields ? fields->value("replan_token").toString() : QString();
    }

    static QJsonObject retryArgs(const QString& token, const QString& operation = "send",
                                 const QString& terminal = "Atlas") {
        return {{"replan_token", token}, {"compatible_operation", operation}, {"terminal", terminal}};
    }

    TerminalReplanRetryBindingDecision retry(const QJsonObject& args, const ToolExecutionContext& in,
                                             Nanoseconds now = kStart + 10s, const QString& fingerprint = "fp-1") {
        return capabilities.bindTerminalReplanRetry(args, in, fingerprint, now);
    }

    static QJsonObject supersedeArgs(const QString& token, const QString& terminal = "this agent") {
        return {{"terminal", terminal},
                {"text", "model words"},
                {"submit", true},
                {"supersedes_replan_token", token},
                {"supersession_mode", "fresh_request"}};
    }

    TerminalReplanSupersessionBindingDecision supersede(const QJsonObject& args, const ToolExecutionContext& in,
                                                        const QString& tool = "send_prompt",
                                                        const QString& fingerprint = "fp-1") {
        return capabilities.bindTerminalReplanSupersession(tool, args, in, fingerprint, kStart + 10s);
    }
};

// --- Issuing ------------------------------------------------------------------------------

TEST_F(TerminalReplanCapabilitiesTest, ARefusedDeliveryGetsAFrozenCapabilityAndFourFields) {
    TerminalDeliveryReconciliationFailure failure;
    failure.observedComposerState = "draft";
    ToolExecutionContext in = context(5);
    in.userIntent = "run the tests\nplease ";
    draftsAsked = 0;
    const auto fields =
        capabilities.terminalReplanCapabilityFields("send_prompt", failure, atlas, {{"submit", false}}, in, kStart);
    ASSERT_TRUE(fields);
    EXPECT_EQ(draftsAsked, 1);
    EXPECT_EQ(fields->keys(), (QStringList{"compatible_operation", "expires_in_seconds", "next_step", "replan_token"}));
    const QString token = fields->value("replan_token").toString();
    EXPECT_EQ(token, token.toLower());
    EXPECT_FALSE(QUuid::fromString(token).isNull());
    EXPECT_EQ(fields->value("compatible_operation"), QJsonValue("append"));
    EXPECT_EQ(fields->value("expires_in_seconds"), QJsonValue(90));
    EXPECT_TRUE(
        fields->value("next_step")
            .toString()
            .startsWith(
                "First issue one corrected operation immediately in this same turn. If you instead ask the user"));
    EXPECT_TRUE(fields->value("next_step")
                    .toString()
                    .endsWith("pass terminal='this agent' to retain only this capability's immutable terminal."));

    const TerminalReplanCapability stored = capabilities.capabilities().value(token);
    EXPECT_EQ(stored.conversationID, kConversation);
    EXPECT_EQ(stored.sessionGeneration, 3);
    EXPECT_EQ(stored.originEpoch, 5u);
    EXPECT_EQ(stored.createdAt, kStart);
    EXPECT_EQ(stored.expiresAt, kStart + 90s);
    EXPECT_EQ(
        (TerminalIdentity{stored.terminalID, stored.terminalAgent, stored.terminalDirectory, stored.terminalTitle}),
        atlas);
    EXPECT_EQ(stored.originalPayload, "run the tests please ") << "normalised, not trimmed";
    EXPECT_FALSE(stored.submit);
    EXPECT_EQ(stored.compatibleToolName, "append_terminal_prompt");
    EXPECT_EQ(stored.expectedDraftIdentity, "draft-1");
    EXPECT_FALSE(stored.isConsumed());

    // An append that met an empty box becomes a send, and the box is not inspected.
    draftsAsked = 0;
    failure.observedComposerState = "empty";
    const auto send = capabilities.terminalReplanCapabilityFields("append_terminal_prompt", failure, nova,
                                                                  {{"submit", true}}, context(5), kStart);
    ASSERT_TRUE(send);
    EXPECT_EQ(draftsAsked, 0);
    EXPECT_EQ(send->value("compatible_operation"), QJsonValue("send"));
    EXPECT_EQ(capabilities.capabilities().value(send->value("replan_token").toString()).expectedDraftIdentity,
              std::nullopt);
}

TEST_F(TerminalReplanCapabilitiesTest, NoCapabilityWhenAnyIssuingConditionFails) {
    const struct {
        const char* what;
        QString tool;
        const TerminalIdentity* session;
        std::function<void(ToolExecutionContext&, QJsonObject&)> change;
    } cases[] = {
        {"plain shell", "append_terminal_prompt", &build, {}},
        {"not final", "append_terminal_prompt", nullptr, [](auto& c, auto&) { c.authorityIsFinal = false; }},
        {"no submit", "append_terminal_prompt", nullptr, [](auto&, auto& a) { a.remove("submit"); }},
        {"non-Boolean submit", "append_terminal_prompt", nullptr, [](auto&, auto& a) { a["submit"] = "yes"; }},
        {"tab in the words", "append_terminal_prompt", nullptr, [](auto& c, auto&) { c.userIntent = "echo a\tb"; }},
        {"blank words", "append_terminal_prompt", nullptr, [](auto& c, auto&) { c.userIntent = " \n "; }},
        {"no conversation", "append_terminal_prompt", nullptr, [](auto& c, auto&) { c.conversationID.reset(); }},
        {"no generation", "append_terminal_prompt", nullptr, [](auto& c, auto&) { c.sessionGeneration.reset(); }},
        {"no epoch", "append_terminal_prompt", nullptr, [](auto& c, auto&) { c.userIntentEpoch.reset(); }},
        {"busy append", "send_prompt", nullptr, [this](auto&, auto&) { drafts[atlas.id] = std::nullopt; }},
        {"empty draft identity", "send_prompt", nullptr, [this](auto&, auto&) { drafts[atlas.id] = ""; }},
    };
    for (const auto& c : cases) {
        ToolExecutionContext in = context(5);
        QJsonObject args{{"submit", true}};
        drafts[atlas.id] = "draft-1";
        if (c.change) c.change(in, args);
        EXPECT_EQ(refuse(c.tool, c.session, in, kStart, args), std::nullopt) << c.what;
        EXPECT_TRUE(capabilities.capabilities().isEmpty()) << c.what;
    }
    // A state that needs no correction offers nothing either.
    TerminalDeliveryReconciliationFailure failure;
    failure.observedComposerState = "empty";
    EXPECT_EQ(capabilities.terminalReplanCapabilityFields("send_prompt", failure, atlas, {{"submit", true}}, context(5),
                                                          kStart),
              std::nullopt);
}

TEST_F(TerminalReplanCapabilitiesTest, ACapabilityLivesUntilExactlyItsExpiry) {
    issue();
    EXPECT_TRUE(capabilities.hasPendingTerminalReplanCapability(kConversation, 3, 5, kStart + 90s));
    EXPECT_FALSE(capabilities.hasPendingTerminalReplanCapability(kConversation, 3, 5, kStart + 90s + 1ns));
    EXPECT_TRUE(capabilities.capabilities().isEmpty());
}

TEST_F(TerminalReplanCapabilitiesTest, ASecondRefusalForTheSameTerminalAndTurnReplacesTheFirst) {
    const QString first = issue();
    // Held by a retry of the next turn: the replacement drops the reservation too.
    ASSERT_EQ(rejection(retry(retryArgs(first), context(6))), "executed");
    const QString second = issue();
    const QString otherTerminal = issue("append_terminal_prompt", &nova);
    const QString laterTurn = issue("append_terminal_prompt", nullptr, 6);
    EXPECT_FALSE(capabilities.capabilities().contains(first));
    EXPECT_TRUE(capabilities.reservations().reservations().isEmpty());
    EXPECT_EQ(capabilities.capabilities().size(), 3);
    for (const QString& token : {second, otherTerminal, laterTurn})
        EXPECT_TRUE(capabilities.capabilities().contains(token));
}

TEST_F(TerminalReplanCapabilitiesTest, The33rdCapabilityEvictsTheOldestWithItsReservation) {
    QStringList tokens;
    for (int i = 0; i < TerminalReplanCapabilities::capacity; ++i) {
        TerminalIdentity session{QUuid::createUuid(), "codex", "/work", QStringLiteral("T%1").arg(i)};
        sessions[session.title] = session;
        tokens.append(issue("append_terminal_prompt", &session, 5, kStart + std::chrono::milliseconds(i)));
    }
    ASSERT_EQ(rejection(retry(retryArgs(tokens[0], "send", "T0"), context(6))), "executed");
    ASSERT_EQ(rejection(retry(retryArgs(tokens[1], "send", "T1"), context(6, "call-2"))), "executed");
    issue("append_terminal_prompt", &nova, 5, kStart + 1s);
    EXPECT_EQ(capabilities.capabilities().size(), TerminalReplanCapabilities::capacity);
    EXPECT_FALSE(capabilities.capabilities().contains(tokens[0]));
    EXPECT_TRUE(capabilities.capabilities().contains(tokens[1]));
    EXPECT_EQ(capabilities.reservations().reservations().keys(), QList<QString>{tokens[1]});
}

// --- Queries and retirement ---------------------------------------------------------------

TEST_F(TerminalReplanCapabilitiesTest, QueriesSeeOnlyUnconsumedCapabilitiesOfTheirTurnWindow) {
    const QString token = issue();
    const QString atlasText = TerminalTargetBinder::idText(atlas.id);
    EXPECT_TRUE(capabilities.hasPendingTerminalReplanCapability(kConversation, 3, 5, kStart));
    EXPECT_FALSE(capabilities.hasPendingTerminalReplanCapability(kConversation, 3, 6, kStart));
    EXPECT_FALSE(capabilities.hasPendingTerminalReplanCapability(kConversation, 4, 5, kStart));
    EXPECT_FALSE(capabilities.hasPendingTerminalReplanCapability("other", 3, 5, kStart));

    const auto couldResend = [&](const std::optional<QString>& terminal, quint64 before) {
        return capabilities.pendingReplanCapabilityCouldResendInto(terminal, kConversation, 3, before, kStart);
    };
    EXPECT_TRUE(couldResend(atlasText, 6));
    EXPECT_TRUE(couldResend(std::nullopt, 6));
    EXPECT_FALSE(couldResend(atlasText.toLower(), 6)) << "exact text only";
    EXPECT_FALSE(couldResend(TerminalTargetBinder::idText(nova.id), 6));
    EXPECT_FALSE(couldResend(atlasText, 5));
    EXPECT_FALSE(couldResend(atlasText, 7));

    const auto decision = retry(retryArgs(token), context(6));
    ASSERT_TRUE(capabilities.commitTerminalReplanReservation(std::get<TerminalReplanRetryExecute>(decision).reservation,
                                                             kStart + 10s));
    EXPECT_FALSE(capabilities.hasPendingTerminalReplanCapability(kConversation, 3, 5, kStart + 10s));
    EXPECT_FALSE(couldResend(std::nullopt, 6));
}

TEST_F(TerminalReplanCapabilitiesTest, RetryOffersComeFromEarlierTurnsInCreationOrder) {
    const QString novaToken = issue("append_terminal_prompt", &nova, 4, kStart);
    const QString atlasEarlier = issue("append_terminal_prompt", &atlas, 4, kStart + 1s);
    const QString atlasToken = issue("send_prompt", &atlas, 5, kStart + 2s);
    const QString current = issue("append_terminal_prompt", &nova, 6, kStart + 3s);

    const QList<SemanticTerminalDelegationTarget> targets{{"T1", atlas.id, "Atlas", "Codex", false, ""},
                                                          {"T2", nova.id, "Nova renamed", "Claude", true, ""}};
    const auto offers = capabilities.semanticTerminalRetryCapabilities(kConversation, 3, 6, targets, kStart + 3s);
    // Two Atlas capabilities of different turns are both offered; titles are those at issue time.
    ASSERT_EQ(offers.size(), 3);
    EXPECT_EQ(offers[0], (SemanticTerminalDelegationRetry{"R0", novaToken, "T2", nova.id, "Nova", "send"}));
    EXPECT_EQ(offers[1], (SemanticTerminalDelegationRetry{"R1", atlasEarlier, "T1", atlas.id, "Atlas", "send"}));
    EXPECT_EQ(offers[2], (SemanticTerminalDelegationRetry{"R2", atlasToken, "T1", atlas.id, "Atlas", "append"}));
    for (const auto& offer : offers) EXPECT_NE(offer.token, current);

    // A capability whose terminal is not offered leaves no gap in the keys.
    const auto onlyAtlas = capabilities.semanticTerminalRetryCapabilities(kConversation, 3, 6, {targets[0]}, kStart);
    ASSERT_EQ(onlyAtlas.size(), 2);
    EXPECT_EQ(onlyAtlas[0].key, "R0");
    EXPECT_EQ(onlyAtlas[0].token, atlasEarlier);
    EXPECT_EQ(onlyAtlas[1].key, "R1");
}

TEST_F(TerminalReplanCapabilitiesTest, RetirementRemovesOnlyWhatItNames) {
    const QString consumed = issue("append_terminal_prompt", &atlas, 5);
    const auto held = retry(retryArgs(consumed), context(6));
    ASSERT_TRUE(capabilities.commitTerminalReplanReservation(std::get<TerminalReplanRetryExecute>(held).reservation,
                                                             kStart + 10s));
    const QString sameTurn = issue("append_terminal_prompt", &nova, 6);
    const QString earlierTurn = issue("append_terminal_prompt", &nova, 5);

    ToolExecutionContext incomplete = context(6);
    incomplete.sessionGeneration.reset();
    capabilities.retireSameEpochTerminalReplanCapabilities(incomplete);
    EXPECT_TRUE(capabilities.capabilities().contains(sameTurn));
    // The consumed capability is not of this turn, and a consumed one stays regardless.
    capabilities.retireSameEpochTerminalReplanCapabilities(context(5));
    EXPECT_TRUE(capabilities.capabilities().contains(consumed));
    EXPECT_FALSE(capabilities.capabilities().contains(earlierTurn));
    capabilities.retireSameEpochTerminalReplanCapabilities(context(6));
    EXPECT_FALSE(capabilities.capabilities().contains(sameTurn));

    const auto reserved = retry(retryArgs(issue("append_terminal_prompt", &nova, 6), "send", "Nova"), context(7));
    const QString token = std::get<TerminalReplanRetryExecute>(reserved).reservation.token;
    capabilities.retireTerminalReplanCapability("unknown");
    EXPECT_TRUE(capabilities.capabilities().contains(token));
    capabilities.retireTerminalReplanCapability(token);
    EXPECT_FALSE(capabilities.capabilities().contains(token));
    EXPECT_TRUE(capabilities.reservations().reservations().isEmpty());
    capabilities.retireTerminalReplanCapability(consumed);
    EXPECT_TRUE(capabilities.capabilities().isEmpty());
}

// --- Retry binding ------------------------------------------------------------------------

TEST_F(TerminalReplanCapabilitiesTest, ARetryInTheNextTurnRunsTheStoredRequest) {
    const QString token = issue("send_prompt");
    ToolExecutionContext in = context(6, "call-2", "yes");
    in.prohibitsImplicitTerminalRetry = true;
    in.recentUserIntents = {kWords};
    const auto decision = retry(retryArgs(token, "append"), in);
    ASSERT_EQ(rejection(decision), "executed");
    const auto& execute = std::get<TerminalReplanRetryExecute>(decision);
    EXPECT_EQ(execute.call.name, "append_terminal_prompt");
    EXPECT_EQ(execute.call.args,
              (QJsonObject{{"terminal", TerminalTargetBinder::idText(atlas.id)}, {"text", kWords}, {"submit", true}}));
    EXPECT_EQ(execute.context.userIntent, kWords);
    EXPECT_FALSE(execute.context.prohibitsImplicitTerminalRetry);
    EXPECT_TRUE(execute.context.authorizedTerminalReplanRetry);
    EXPECT_EQ(execute.context.terminalReplanReservationToken, token);
    EXPECT_EQ(execute.context.recentUserIntents, in.recentUserIntents);
    EXPECT_EQ(execute.context.callID, "call-2");
    EXPECT_EQ(execute.reservation.token, token);
    EXPECT_EQ(execute.reservation.callID, "call-2");
    EXPECT_EQ(execute.reservation.purpose, "retry");
    EXPECT_EQ(execute.reservation.reference, "Atlas");
    EXPECT_EQ(execute.reservation.requestFingerprint, "fp-1");
    EXPECT_EQ(capabilities.reservations().reservations().value(token), execute.reservation);
}

TEST_F(TerminalReplanCapabilitiesTest, ARetryThatDoesNotMatchItsCapabilityIsRefused) {
    using Change = std::function<void(QJsonObject&, ToolExecutionContext&, Nanoseconds&)>;
    const struct {
        const char* what;
        Change change;
        std::string expected;
    } cases[] = {
        {"next turn", [](auto&, auto&, auto&) {}, "executed"},
        {"two turns later", [](auto&, auto& c, auto&) { c.userIntentEpoch = 7; }, kRetryMismatch},
        {"two turns later, a transport retry",
         [](auto&, auto& c, auto&) {
             c.userIntentEpoch = 7;
             c.userIntent = "try again";
         },
         "executed"},
        {"same turn, a transport retry",
         [](auto&, auto& c, auto&) {
             c.userIntentEpoch = 5;
             c.userIntent = "try again";
         },
         kRetryMismatch},
        {"carries text", [](auto& a, auto&, auto&) { a["text"] = kWords; }, kRetryMismatch},
        {"carries submit", [](auto& a, auto&, auto&) { a["submit"] = true; }, kRetryMismatch},
        {"the submit operation", [](auto& a, auto&, auto&) { a["compatible_operation"] = "submit"; }, kRetryMissing},
        {"the other operation", [](auto& a, auto&, auto&) { a["compatible_operation"] = "append"; }, kRetryMismatch},
        {"unknown token", [](auto& a, auto&, auto&) { a["replan_token"] = QUuid::createUuid().toString(); },
         kRetryMissing},
        {"no terminal", [](auto& a, auto&, auto&) { a.remove("terminal"); }, kRetryMissing},
        {"unresolvable terminal", [](auto& a, auto&, auto&) { a["terminal"] = "nosuch"; }, kRetryUnresolved},
        {"another terminal", [](auto& a, auto&, auto&) { a["terminal"] = "Nova"; }, kRetryMismatch},
        {"title changed", [this](auto&, auto&, auto&) { sessions["Atlas"].title = "Atlas 2"; }, kRetryIdentityChanged},
        {"agent changed", [this](auto&, auto&, auto&) { sessions["Atlas"].agent = "gemini"; }, kRetryIdentityChanged},
        {"directory changed", [this](auto&, auto&, auto&) { sessions["Atlas"].directory = "/tmp"; },
         kRetryIdentityChanged},
        {"not final", [](auto&, auto& c, auto&) { c.authorityIsFinal = false; }, kRetryMismatch},
        {"another conversation", [](auto&, auto& c, auto&) { c.conversationID = "other"; }, kRetryMismatch},
        {"another generation", [](auto&, auto& c, auto&) { c.sessionGeneration = 4; }, kRetryMismatch},
        {"no epoch", [](auto&, auto& c, auto&) { c.userIntentEpoch.reset(); }, kRetryMismatch},
        {"no call", [](auto&, auto& c, auto&) { c.callID.reset(); }, kRetryMismatch},
        {"untrusted content, other words",
         [](auto&, auto& c, auto&) {
             c.containsUntrustedContent = true;
             c.userIntent = "and then delete the repository";
         },
         kRetryMismatch},
        {"untrusted content, a spoken retry",
         [](auto&, auto& c, auto&) {
             c.containsUntrustedContent = true;
             c.userIntent = "try again";
         },
         "executed"},
        {"at its expiry", [](auto&, auto&, auto& now) { now = kStart + 90s; }, "executed"},
        {"expired", [](auto&, auto&, auto& now) { now = kStart + 90s + 1ns; }, kRetryMissing},
    };
    for (const auto& c : cases) {
        capabilities.clear();
        SetUp();
        const QString token = issue("append_terminal_prompt");
        QJsonObject args = retryArgs(token);
        ToolExecutionContext in = context(6, "call-2", "yes");
        Nanoseconds now = kStart + 10s;
        c.change(args, in, now);
        EXPECT_EQ(rejection(retry(args, in, now)), c.expected) << c.what;
        EXPECT_EQ(capabilities.reservations().reservations().isEmpty(), c.expected != "executed") << c.what;
    }
}

TEST_F(TerminalReplanCapabilitiesTest, AnAppendRetryNeedsTheDraftItWasRefusedAgainst) {
    const struct {
        const char* what;
        std::optional<QString> draft;
        std::string expected;
    } cases[] = {
        {"same draft", "draft-1", "executed"},
        {"changed draft", "draft-2", kRetryMismatch},
        {"busy or no single draft", std::nullopt, kRetryMismatch},
    };
    for (const auto& c : cases) {
        capabilities.clear();
        drafts[atlas.id] = "draft-1";
        const QString token = issue("send_prompt");
        drafts[atlas.id] = c.draft;
        EXPECT_EQ(rejection(retry(retryArgs(token, "append"), context(6))), c.expected) << c.what;
    }
}

TEST_F(TerminalReplanCapabilitiesTest, AReservationHoldsTheCapabilityForOneCall) {
    const QString token = issue();
    const auto first = retry(retryArgs(token), context(6, "call-a"));
    ASSERT_EQ(rejection(first), "executed");
    const TerminalReplanReservation held = std::get<TerminalReplanRetryExecute>(first).reservation;

    EXPECT_EQ(rejection(retry(retryArgs(token), context(6, "call-b"))), kRetryReserved);
    EXPECT_EQ(rejection(retry(retryArgs(token), context(6, "call-a"), kStart + 10s, "fp-2")), kRetryReserved);
    const QString atlasText = TerminalTargetBinder::idText(atlas.id);
    EXPECT_EQ(rejection(retry(retryArgs(token, "send", atlasText), context(6, "call-a"))), kRetryReserved)
        << "another reference";
    const auto again = retry(retryArgs(token), context(6, "call-a"));
    ASSERT_EQ(rejection(again), "executed");
    EXPECT_EQ(std::get<TerminalReplanRetryExecute>(again).reservation, held);

    // Rolled back, the capability is free for the next call.
    capabilities.rollback(held);
    const auto other = retry(retryArgs(token), context(6, "call-b"));
    ASSERT_EQ(rejection(other), "executed");
    const TerminalReplanReservation otherHeld = std::get<TerminalReplanRetryExecute>(other).reservation;
    EXPECT_NE(otherHeld.id, held.id);
    // A stale reservation neither rolls back nor commits the new holder.
    capabilities.rollback(held);
    EXPECT_FALSE(capabilities.commitTerminalReplanReservation(held, kStart + 10s));
    EXPECT_TRUE(capabilities.commitTerminalReplanReservation(otherHeld, kStart + 10s));
    EXPECT_FALSE(capabilities.commitTerminalReplanReservation(otherHeld, kStart + 10s)) << "committed twice";
    EXPECT_EQ(rejection(retry(retryArgs(token), context(6, "call-b"))), kRetryMismatch) << "consumed";
    EXPECT_EQ(rejection(retry(retryArgs(token), context(6, "call-b"), kStart + 91s)), kRetryMissing) << "expired";
}

TEST_F(TerminalReplanCapabilitiesTest, ACommitAfterExpiryFails) {
    const QString token = issue();
    const auto decision = retry(retryArgs(token), context(6));
    const auto& reservation = std::get<TerminalReplanRetryExecute>(decision).reservation;
    EXPECT_FALSE(capabilities.commitTerminalReplanReservation(reservation, kStart + 90s + 1ns));
    EXPECT_TRUE(capabilities.tombstones().isEmpty());
}

// --- Tombstones ---------------------------------------------------------------------------

TEST_F(TerminalReplanCapabilitiesTest, ACommittedRetryLeavesATombstoneForTheTurnAfterTheRefusal) {
    const QString token = issue();
    // Retried two turns later: the tombstone still names the turn right after the refusal.
    const auto decision = retry(retryArgs(token), context(8, "call-2", "try again"));
    ASSERT_TRUE(capabilities.commitTerminalReplanReservation(std::get<TerminalReplanRetryExecute>(decision).reservation,
                                                             kStart + 20s));
    EXPECT_TRUE(capabilities.capabilities().value(token).isConsumed());
    EXPECT_EQ(capabilities.capabilities().value(token).consumedPurpose, "retry");
    ASSERT_EQ(capabilities.tombstones().size(), 1);
    EXPECT_EQ(capabilities.tombstones()[0],
              (ConsumedTerminalRetryTombstone{kConversation, 3, 6, atlas.id, kStart + 20s + 1800s}));
    EXPECT_TRUE(ConsumedTerminalRetryPolicy::blocksConversationReplay(capabilities.tombstones(), kConversation, 3, 7,
                                                                      atlas.id, kStart + 1820s));

    capabilities.prune(kStart + 1820s);
    EXPECT_EQ(capabilities.tombstones().size(), 1);
    capabilities.prune(kStart + 1820s + 1ns);
    EXPECT_TRUE(capabilities.tombstones().isEmpty());
}

TEST_F(TerminalReplanCapabilitiesTest, TombstonesKeepTheLatestThirtyTwo) {
    QList<QUuid> terminals;
    for (int i = 0; i <= TerminalReplanCapabilities::tombstoneCapacity; ++i) {
        TerminalIdentity session{QUuid::createUuid(), "codex", "/work", QStringLiteral("T%1").arg(i)};
        sessions[session.title] = session;
        terminals.append(session.id);
        const Nanoseconds at = kStart + std::chrono::seconds(i);
        const QString token = issue("append_terminal_prompt", &session, 5, at);
        const auto decision =
            capabilities.bindTerminalReplanRetry(retryArgs(token, "send", session.title), context(6), "fp", at);
        ASSERT_TRUE(capabilities.commitTerminalReplanReservation(
            std::get<TerminalReplanRetryExecute>(decision).reservation, at));
    }
    ASSERT_EQ(capabilities.tombstones().size(), TerminalReplanCapabilities::tombstoneCapacity);
    EXPECT_EQ(capabilities.tombstones().first().terminalID, terminals[1]);
    EXPECT_EQ(capabilities.tombstones().last().terminalID, terminals.last());
}

// --- Supersession -------------------------------------------------------------------------

TEST_F(TerminalReplanCapabilitiesTest, ASupersessionSendsTheNewWordsToTheStoredOrNamedTerminal) {
    const QString token = issue();
    ToolExecutionContext in = context(6, "call-2", "run the linter\ninstead");
    QJsonObject args = supersedeArgs(token);
    args["_resolved_terminal_authored_draft_submit"] = true;
    args["extra"] = 1;
    const auto stored = supersede(args, in);
    ASSERT_EQ(rejection(stored), "executed");
    const auto& execute = std::get<TerminalReplanSupersessionExecute>(stored);
    EXPECT_EQ(execute.args, (QJsonObject{{"terminal", TerminalTargetBinder::idText(atlas.id)},
                                         {"text", "run the linter instead"},
                                         {"submit", true},
                                         {"extra", 1}}));
    EXPECT_TRUE(execute.context.authorizedTerminalReplanSupersession);
    EXPECT_EQ(execute.context.authorizedTerminalReplanSupersessionPayload, "run the linter instead");
    EXPECT_TRUE(execute.context.terminalReplanSupersessionUsesStoredTarget);
    EXPECT_EQ(execute.context.terminalReplanReservationToken, token);
    EXPECT_EQ(execute.context.userIntent, in.userIntent);
    EXPECT_EQ(execute.reservation.purpose, "supersede");
    EXPECT_EQ(execute.reservation.reference, "this agent");

    // Another call is refused while the first holds it; rolled back, a named terminal binds.
    EXPECT_EQ(rejection(supersede(supersedeArgs(token, "Nova"), context(6, "call-3", "run the linter"))),
              kSupersessionReserved);
    capabilities.rollback(execute.reservation);
    const auto named =
        supersede(supersedeArgs(token, "Nova"), context(6, "call-3", "run the linter"), "append_terminal_prompt");
    ASSERT_EQ(rejection(named), "executed");
    const auto& toNova = std::get<TerminalReplanSupersessionExecute>(named);
    EXPECT_EQ(toNova.args.value("terminal"), QJsonValue("Nova"));
    EXPECT_FALSE(toNova.context.terminalReplanSupersessionUsesStoredTarget);
    EXPECT_TRUE(capabilities.commitTerminalReplanReservation(toNova.reservation, kStart + 10s));
    EXPECT_EQ(capabilities.capabilities().value(token).consumedPurpose, "supersede");
    EXPECT_TRUE(capabilities.tombstones().isEmpty());
}

TEST_F(TerminalReplanCapabilitiesTest, ASupersessionThatIsNoNewRequestIsRefused) {
    using Change = std::function<void(QString&, QJsonObject&, ToolExecutionContext&)>;
    const struct {
        const char* what;
        QString refusedWords;
        Change change;
    } cases[] = {
        {"same turn", kWords, [](auto&, auto&, auto& c) { c.userIntentEpoch = 5; }},
        {"identical words", kWords, [](auto&, auto&, auto& c) { c.userIntent = "run the tests"; }},
        {"the same words across a line break", "run\nthe tests",
         [](auto&, auto&, auto& c) { c.userIntent = "run the tests"; }},
        {"submit tool", kWords, [](auto& t, auto&, auto&) { t = "submit_terminal_prompt"; }},
        {"no mode", kWords, [](auto&, auto& a, auto&) { a.remove("supersession_mode"); }},
        {"another mode", kWords, [](auto&, auto& a, auto&) { a["supersession_mode"] = "retry"; }},
        {"unknown token", kWords, [](auto&, auto& a, auto&) { a["supersedes_replan_token"] = "nope"; }},
        {"blank terminal", kWords, [](auto&, auto& a, auto&) { a["terminal"] = " "; }},
        {"unresolvable terminal", kWords, [](auto&, auto& a, auto&) { a["terminal"] = "nosuch"; }},
        {"a plain shell", kWords, [](auto&, auto& a, auto&) { a["terminal"] = "build"; }},
        {"stored terminal renamed", kWords,
         [this](auto&, auto&, auto&) { sessions[TerminalTargetBinder::idText(atlas.id)].title = "x"; }},
        {"not final", kWords, [](auto&, auto&, auto& c) { c.authorityIsFinal = false; }},
        {"another conversation", kWords, [](auto&, auto&, auto& c) { c.conversationID = "other"; }},
        {"another generation", kWords, [](auto&, auto&, auto& c) { c.sessionGeneration = 2; }},
        {"no call", kWords, [](auto&, auto&, auto& c) { c.callID.reset(); }},
        {"blank words", kWords, [](auto&, auto&, auto& c) { c.userIntent = " "; }},
        {"control character", kWords, [](auto&, auto&, auto& c) { c.userIntent = "echo a\tb"; }},
    };
    for (const auto& c : cases) {
        capabilities.clear();
        SetUp();
        const auto fields = refuse("append_terminal_prompt", nullptr, context(5, "call-1", c.refusedWords));
        ASSERT_TRUE(fields) << c.what;
        QString tool = "send_prompt";
        QJsonObject args = supersedeArgs(fields->value("replan_token").toString());
        ToolExecutionContext in = context(6, "call-2", "run the linter");
        c.change(tool, args, in);
        EXPECT_EQ(rejection(supersede(args, in, tool)), kSupersessionRefused) << c.what;
        EXPECT_TRUE(capabilities.reservations().reservations().isEmpty()) << c.what;
    }
}

}  // namespace
}  // namespace qm::replanCapabilitiesTest
