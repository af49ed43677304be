#include <gtest/gtest.h>

#include <functional>

#include "Orchestrator/Binding/LiveAgentRetry.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"

using namespace std::chrono_literals;

namespace qm::liveAgentRetryTest {
namespace {

constexpr Nanoseconds kStart = 1000s;
const QString kConversation = QStringLiteral("conversation-1");

class LiveAgentRetryTest : public ::testing::Test {
protected:
    TerminalIdentity atlas{QUuid::createUuid(), "codex", "/work/api", "Atlas"};
    TerminalIdentity nova{QUuid::createUuid(), "claude", "/work/web", "Nova"};
    TerminalReplanCapabilities capabilities{[this](const QString& reference, bool) -> std::optional<TerminalIdentity> {
                                                if (reference == atlas.title) return atlas;
                                                if (reference == nova.title) return nova;
                                                return std::nullopt;
                                            },
                                            [](const QUuid&) { return std::optional<QString>("draft-1"); }};

    static ToolExecutionContext context(quint64 epoch, const QString& words = "try again") {
        ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = kConversation;
        context.callID = "call-retry";
        context.sessionGeneration = 3;
        context.userIntentEpoch = epoch;
        return context;
    }

    // A refusal of `words` in `epoch` for `session`: a send that met a draft or an append that met an empty box.
    QString issue(const TerminalIdentity& session, const QString& refusedTool, quint64 epoch, const QString& words,
                  Nanoseconds at) {
        TerminalDeliveryReconciliationFailure failure;
        failure.observedComposerState = refusedTool == "send_prompt" ? "draft" : "empty";
        const auto fields = capabilities.terminalReplanCapabilityFields(refusedTool, failure, session,
                                                                        {{"submit", true}}, context(epoch, words), at);
        EXPECT_TRUE(fields.has_value());
        return fields ? fields->value("replan_token").toString() : QString();
    }

    QJsonObject boundTo(const TerminalIdentity& session, const QString& text = "try again") const {
        return {{"terminal", session.title},
                {"text", text},
                {"submit", false},
                {"_resolved_terminal_id", TerminalTargetBinder::idText(session.id)}};
    }

    FailedEffectRecord failedOn(const TerminalIdentity& session,
                                std::optional<QString> payload = "run the tests") const {
        return {ToolName::sendPrompt, session.id, std::move(payload), "terminal_delivery_failed"};
    }
};

TEST_F(LiveAgentRetryTest, AStoredCapabilityOfTheTerminalIsResentAndRemoved) {
    issue(atlas, "append_terminal_prompt", 3, "run the tests", kStart);
    const QString latest = issue(atlas, "send_prompt", 4, "run the linter", kStart + 1s);
    const QString otherTerminal = issue(nova, "append_terminal_prompt", 4, "build it", kStart + 2s);
    ASSERT_EQ(capabilities.capabilities().size(), 3);

    QJsonObject args = boundTo(atlas);
    ToolExecutionContext in = context(6);
    in.prohibitsImplicitTerminalRetry = true;
    EXPECT_EQ(LiveAgentRetry::rebindLiveAgentRetry(capabilities, failedOn(atlas), "send_prompt", args, in, kStart + 5s),
              LiveAgentRetry::Rebind::boundAuthoritative);
    EXPECT_EQ(args.value("text"), QJsonValue("run the linter")) << "the one created last, of either operation";
    EXPECT_EQ(args.value("submit"), QJsonValue(false));
    EXPECT_EQ(args.value("_resolved_terminal_replan_capability"), QJsonValue(true));
    EXPECT_EQ(args.value("_resolved_terminal_authoritative_payload"), QJsonValue(true));
    EXPECT_EQ(args.value("_resolved_terminal_delivery_tool"), QJsonValue("send_prompt"));
    EXPECT_EQ(in.userIntent, "run the linter");
    EXPECT_FALSE(in.prohibitsImplicitTerminalRetry);
    EXPECT_TRUE(in.authorizedTerminalReplanRetry);
    EXPECT_FALSE(capabilities.capabilities().contains(latest));
    EXPECT_TRUE(capabilities.capabilities().contains(otherTerminal));
    EXPECT_EQ(capabilities.capabilities().size(), 2);
    EXPECT_TRUE(capabilities.tombstones().isEmpty());

    // The next retry takes the earlier one.
    args = boundTo(atlas);
    in = context(7);
    EXPECT_EQ(LiveAgentRetry::rebindLiveAgentRetry(capabilities, failedOn(atlas), "send_prompt", args, in, kStart + 6s),
              LiveAgentRetry::Rebind::boundAuthoritative);
    EXPECT_EQ(args.value("text"), QJsonValue("run the tests"));
}

TEST_F(LiveAgentRetryTest, ACapabilityInReservationIsAdoptedWithoutItsReservation) {
    const QString token = issue(atlas, "append_terminal_prompt", 3, "run the tests", kStart);
    const auto held = capabilities.bindTerminalReplanRetry(
        {{"replan_token", token}, {"compatible_operation", "send"}, {"terminal", "Atlas"}}, context(4, "yes"), "fp",
        kStart + 1s);
    ASSERT_TRUE(std::holds_alternative<TerminalReplanRetryExecute>(held));
    ASSERT_EQ(capabilities.reservations().reservations().size(), 1);

    QJsonObject args = boundTo(atlas);
    ToolExecutionContext in = context(5);
    EXPECT_EQ(LiveAgentRetry::rebindLiveAgentRetry(capabilities, failedOn(atlas), "send_prompt", args, in, kStart + 2s),
              LiveAgentRetry::Rebind::boundAuthoritative);
    EXPECT_TRUE(capabilities.capabilities().isEmpty());
    EXPECT_TRUE(capabilities.reservations().reservations().isEmpty());
    EXPECT_FALSE(capabilities.commitTerminalReplanReservation(std::get<TerminalReplanRetryExecute>(held).reservation,
                                                              kStart + 3s));
    EXPECT_TRUE(capabilities.tombstones().isEmpty());
}

TEST_F(LiveAgentRetryTest, WithoutACapabilityTheRetryResendsWhatTheUserSaid) {
    using Rebind = LiveAgentRetry::Rebind;
    const struct {
        const char* what;
        std::optional<QString> failedPayload;
        QString proposed;
        std::function<void(ToolExecutionContext&)> change;
        Rebind expected;
        QString text;
    } cases[] = {
        {"the failed delivery's own words", "run the tests", "try again", {}, Rebind::boundText, "run the tests"},
        {"failed words only a retry, call's words earlier spoken", "try again", "run the\nlinter",
         [](auto& c) {
             c.recentUserIntents = {"run the linter", "try again"};
         },
         Rebind::boundAuthoritative, "run the linter"},
        {"no failed words, a final plan's own words", std::nullopt, "run the linter",
         [](auto& c) { c.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan; }, Rebind::boundText,
         "run the linter"},
        {"empty failed words, the plan is not final", "", "run the linter",
         [](auto& c) {
             c.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
             c.authorityIsFinal = false;
         },
         Rebind::unavailable, "run the linter"},
        {"call's words only a retry", std::nullopt, "send it again",
         [](auto& c) { c.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan; }, Rebind::unavailable,
         "send it again"},
        {"call's words hold a tab", std::nullopt, "echo a\tb",
         [](auto& c) { c.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan; }, Rebind::unavailable,
         "echo a\tb"},
        {"call's words only in the current utterance", std::nullopt, "run the linter",
         [](auto& c) {
             c.userIntent = "run the linter";
             c.recentUserIntents = {"run the linter"};
         },
         Rebind::unavailable, "run the linter"},
    };
    for (const auto& c : cases) {
        QJsonObject args = boundTo(atlas, c.proposed);
        ToolExecutionContext in = context(6);
        if (c.change) c.change(in);
        const auto answer = LiveAgentRetry::rebindLiveAgentRetry(capabilities, failedOn(atlas, c.failedPayload),
                                                                 "send_prompt", args, in, kStart);
        EXPECT_EQ(answer, c.expected) << c.what;
        EXPECT_EQ(args.value("text"), QJsonValue(c.text)) << c.what;
        const bool marked = args.contains("_resolved_terminal_authoritative_payload");
        EXPECT_EQ(marked, c.expected == Rebind::boundAuthoritative) << c.what;
        EXPECT_EQ(args.contains("_resolved_terminal_conversation_payload"), marked) << c.what;
        EXPECT_FALSE(in.authorizedTerminalReplanRetry) << c.what;
    }
}

TEST_F(LiveAgentRetryTest, NothingIsResentWithoutAFailedDeliveryToTheBoundTerminal) {
    const QString token = issue(atlas, "append_terminal_prompt", 5, "run the tests", kStart);
    const struct {
        const char* what;
        std::optional<FailedEffectRecord> failed;
        std::function<void(QJsonObject&, ToolExecutionContext&)> change;
    } cases[] = {
        {"no failed delivery", std::nullopt, {}},
        {"failed on another terminal", failedOn(nova), {}},
        {"failed record without terminal",
         FailedEffectRecord{ToolName::sendPrompt, std::nullopt, "run the tests", {}},
         {}},
        {"not a prompt delivery",
         FailedEffectRecord{ToolName::submitTerminalPrompt, atlas.id, "run the tests", {}},
         {}},
        {"no bound terminal", failedOn(atlas), [](auto& a, auto&) { a.remove("_resolved_terminal_id"); }},
        {"bound terminal not text", failedOn(atlas), [](auto& a, auto&) { a["_resolved_terminal_id"] = 1; }},
        {"no conversation", failedOn(atlas), [](auto&, auto& c) { c.conversationID.reset(); }},
    };
    for (const auto& c : cases) {
        QJsonObject args = boundTo(atlas);
        args.remove("submit");
        ToolExecutionContext in = context(6);
        if (c.change) c.change(args, in);
        EXPECT_EQ(LiveAgentRetry::rebindLiveAgentRetry(capabilities, c.failed, "send_prompt", args, in, kStart),
                  LiveAgentRetry::Rebind::unavailable)
            << c.what;
        EXPECT_EQ(args.value("submit"), QJsonValue(true)) << c.what;
        EXPECT_EQ(args.value("text"), QJsonValue("try again")) << c.what;
        EXPECT_TRUE(capabilities.capabilities().contains(token)) << c.what;
    }

    // Another generation's capability is not adopted; the failed words are resent instead.
    QJsonObject args = boundTo(atlas);
    ToolExecutionContext in = context(6);
    in.sessionGeneration = 4;
    EXPECT_EQ(LiveAgentRetry::rebindLiveAgentRetry(capabilities, failedOn(atlas, "fix the build"), "send_prompt", args,
                                                   in, kStart),
              LiveAgentRetry::Rebind::boundText);
    EXPECT_EQ(args.value("text"), QJsonValue("fix the build"));
    EXPECT_TRUE(capabilities.capabilities().contains(token));
    // An expired capability is not adopted either.
    args = boundTo(atlas);
    in = context(6);
    EXPECT_EQ(LiveAgentRetry::rebindLiveAgentRetry(capabilities, failedOn(atlas, "fix the build"), "send_prompt", args,
                                                   in, kStart + 91s),
              LiveAgentRetry::Rebind::boundText);
    EXPECT_TRUE(capabilities.capabilities().isEmpty());
}

}  // namespace
}  // namespace qm::liveAgentRetryTest
