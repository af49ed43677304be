#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QJsonObject>
#include <QUuid>

#include "Voice/Dispatch/VoiceCallContext.h"

namespace qm {
namespace voice_call_context_tests {

using VoiceCallContext::Built;
using VoiceCallContext::Inputs;

constexpr quint64 kEpoch = 7;
constexpr qint64 kGeneration = 3;

const QString kSnapshot = QStringLiteral("play some jazz");
const QString kAuthority = QStringLiteral("play some jazz on spotify");

ToolSurface::ResolvedToolCall call(const char* name, QJsonObject args = {}) {
    return {*toolName(QString::fromLatin1(name)), std::move(args)};
}

// A computer-control step: it carries the observation it acts on.
ToolSurface::ResolvedToolCall snapshotClick() {
    return call("click_element", {{"snapshot_token", "s1"}, {"number", 2}});
}

// A clean, non-final call without any envelope or owned task.
Inputs plainInputs(ToolSurface::ResolvedToolCall gated) {
    Inputs inputs;
    inputs.authorityEpoch = kEpoch;
    inputs.sessionGeneration = kGeneration;
    inputs.conversationID = QStringLiteral("conversation-1");
    inputs.snapshotText = kSnapshot;
    inputs.providerCallID = QStringLiteral("call-1");
    inputs.providerCall = gated;
    inputs.gatedCall = std::move(gated);
    inputs.mediaAuthorityText = kSnapshot;
    inputs.mediaServiceAuthorityText = kSnapshot;
    return inputs;
}

OwnedComputerUseWorkflow workflow(quint64 epoch = kEpoch, qint64 generation = kGeneration) {
    OwnedComputerUseWorkflow view;
    view.epoch = epoch;
    view.generation = generation;
    view.utterance = QStringLiteral("archive the newest mail");
    view.expectedDestination = QStringLiteral(" Archive ");
    view.currentAppName = QStringLiteral("Mail");
    return view;
}

const char* authorityName(ToolSemanticAuthority authority) {
    switch (authority) {
    case ToolSemanticAuthority::legacyLocalText: return "legacyLocalText";
    case ToolSemanticAuthority::trustedFinalGeminiPlan: return "trustedFinalGeminiPlan";
    case ToolSemanticAuthority::trustedFinalComputerUsePlan: return "trustedFinalComputerUsePlan";
    default: return "other";
    }
}

TEST(VoiceCallContextTest, CarriesTheCallIdentityAndDefaults) {
    Inputs inputs = plainInputs(call("send_prompt", {{"text", "hi"}}));
    inputs.recentUserIntents = {QStringLiteral("one"), QStringLiteral("two")};
    inputs.prohibitsImplicitTerminalRetry = true;
    const QUuid trace = QUuid::createUuid();
    inputs.voiceActionTraceID = trace;
    inputs.authority.callAuthorityText = kAuthority;
    const Built built = VoiceCallContext::build(inputs);
    const ToolExecutionContext& context = built.context;
    EXPECT_EQ(context.userIntent, kAuthority);
    EXPECT_EQ(context.recentUserIntents, inputs.recentUserIntents);
    EXPECT_EQ(context.conversationID, QStringLiteral("conversation-1"));
    EXPECT_EQ(context.callID, QStringLiteral("call-1"));
    EXPECT_EQ(context.sessionGeneration, 3);
    EXPECT_EQ(context.userIntentEpoch, kEpoch);
    EXPECT_EQ(context.voiceActionTraceID, trace);
    EXPECT_TRUE(context.prohibitsImplicitTerminalRetry);
    EXPECT_FALSE(context.authorizedMediaRetry);
    EXPECT_TRUE(context.mediaAuthorityIntents.isEmpty());
    EXPECT_FALSE(context.mediaServiceAuthorityIntent);
    EXPECT_FALSE(context.durableRequestArguments);
    EXPECT_FALSE(built.mediaTool);
    EXPECT_FALSE(built.computerControl);
    EXPECT_EQ(built.gatedCall, inputs.gatedCall);

    // An empty conversation is still carried; a missing call id is not invented.
    inputs.conversationID.clear();
    inputs.providerCallID.reset();
    inputs.authority.callAuthorityText.reset();
    const ToolExecutionContext bare = VoiceCallContext::build(inputs).context;
    EXPECT_EQ(bare.conversationID, QString());
    EXPECT_FALSE(bare.callID);
    EXPECT_EQ(bare.userIntent, kSnapshot);
}

TEST(VoiceCallContextTest, MediaToolsStandOnTheMediaAuthority) {
    struct Case {
        const char* tool;
        const char* mediaAuthority;
        const char* evidence;
        bool intents;
    };
    const Case cases[] = {
        {"play_on_spotify", "play jazz on spotify", "play jazz on spotify please", true},
        {"play_media", "play jazz on spotify", "", false},
        {"media_control", "play some jazz", "play jazz on spotify please", false},
        {"media_control", "pause", "pause it", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " / " + c.mediaAuthority + " / " + c.evidence);
        Inputs inputs = plainInputs(call(c.tool));
        inputs.authority.callAuthorityText = QStringLiteral("something else entirely");
        inputs.mediaAuthorityText = QString::fromUtf8(c.mediaAuthority);
        inputs.mediaServiceAuthorityText = QStringLiteral("spotify");
        inputs.mediaEvidence = QString::fromUtf8(c.evidence);
        const Built built = VoiceCallContext::build(inputs);
        EXPECT_TRUE(built.mediaTool);
        EXPECT_EQ(built.context.userIntent, inputs.mediaAuthorityText);
        EXPECT_EQ(built.context.mediaServiceAuthorityIntent, QStringLiteral("spotify"));
        EXPECT_EQ(built.context.mediaAuthorityIntents,
                  c.intents ? QStringList({kSnapshot, inputs.mediaEvidence}) : QStringList());
    }
}

TEST(VoiceCallContextTest, FinalityAndSemanticAuthority) {
    struct Case {
        const char* label;
        bool computerControlCall;
        bool ownedTask;
        void (*adjust)(Inputs&);
        bool final;
        ToolSemanticAuthority authority;
    };
    using A = ToolSemanticAuthority;
    const Case cases[] = {
        // The driver's task may be one the model's own listing started: it lends no plan.
        {"computer-control step of a driver task, no words", true, true, [](Inputs&) {}, false, A::legacyLocalText},
        {"the same without an owned task", true, false, [](Inputs&) {}, false, A::legacyLocalText},
        {"an owned task alone is no computer use", false, true, [](Inputs&) {}, false, A::legacyLocalText},
        {"final snapshot", false, false, [](Inputs& i) { i.snapshotIsFinal = true; }, true, A::legacyLocalText},
        {"execution authority", false, false, [](Inputs& i) { i.executionAuthority = QStringLiteral("x"); }, true,
         A::legacyLocalText},
        {"provider envelope", false, false, [](Inputs& i) { i.authority.hasProviderEnvelope = true; }, true,
         A::trustedFinalGeminiPlan},
        {"envelope under taint", false, false, [](Inputs& i) { i.authority.envelopeUnderTaint = true; }, true,
         A::trustedFinalGeminiPlan},
        {"grounded envelope under taint", false, false,
         [](Inputs& i) { i.authority.groundedEnvelopeUnderTaint = true; }, true, A::trustedFinalGeminiPlan},
        {"an envelope wins over computer use", true, true, [](Inputs& i) { i.authority.hasProviderEnvelope = true; },
         true, A::trustedFinalGeminiPlan},
        {"words with a full call identity", false, false, [](Inputs& i) { i.authority.callAuthorityText = kAuthority; },
         true, A::legacyLocalText},
        {"words without a conversation", false, false,
         [](Inputs& i) {
             i.authority.callAuthorityText = kAuthority;
             i.conversationID.clear();
         },
         false, A::legacyLocalText},
        {"words without a call id", false, false,
         [](Inputs& i) {
             i.authority.callAuthorityText = kAuthority;
             i.providerCallID.reset();
         },
         false, A::legacyLocalText},
        {"words for a computer-control step without a call id", true, false,
         [](Inputs& i) {
             i.authority.callAuthorityText = kAuthority;
             i.providerCallID.reset();
         },
         true, A::legacyLocalText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = plainInputs(c.computerControlCall ? snapshotClick() : call("open_app", {{"name", "Mail"}}));
        inputs.ownedTaskActive = c.ownedTask;
        c.adjust(inputs);
        const Built built = VoiceCallContext::build(inputs);
        EXPECT_EQ(built.computerControl, c.computerControlCall);
        EXPECT_EQ(built.context.authorityIsFinal, c.final);
        EXPECT_STREQ(authorityName(built.context.semanticAuthority), authorityName(c.authority));
    }

    // A tainted call keeps its taint, final on its words and full identity.
    Inputs tainted = plainInputs(call("send_prompt"));
    tainted.authority.callAuthorityText = kAuthority;
    tainted.authority.callContainsUntrustedContent = true;
    const ToolExecutionContext context = VoiceCallContext::build(tainted).context;
    EXPECT_TRUE(context.authorityIsFinal);
    EXPECT_TRUE(context.containsUntrustedContent);
}

TEST(VoiceCallContextTest, TaskInputCountsAsComputerControlOnlyInsideAnOwnedTask) {
    for (const char* tool : {"type_text", "press_keys", "deliver_app_prompt"}) {
        SCOPED_TRACE(tool);
        Inputs inputs = plainInputs(call(tool, {{"text", "hello"}}));
        EXPECT_FALSE(VoiceCallContext::build(inputs).computerControl);
        inputs.ownedTaskActive = true;
        EXPECT_TRUE(VoiceCallContext::build(inputs).computerControl);
    }
    Inputs onSnapshot = plainInputs(call("type_text", {{"text", "hello"}, {"snapshot_token", "s1"}}));
    EXPECT_TRUE(VoiceCallContext::build(onSnapshot).computerControl);
}

TEST(VoiceCallContextTest, AlternateAuthorityIsTheCleanProviderTranscript) {
    struct Case {
        const char* label;
        void (*adjust)(Inputs&);
        bool alternate;
    };
    const Case cases[] = {
        {"a different transcript", [](Inputs&) {}, true},
        {"the same words as the intent",
         [](Inputs& i) { i.providerTranscript = i.authority.callAuthorityText.value(); }, false},
        {"an empty transcript", [](Inputs& i) { i.providerTranscript.clear(); }, false},
        {"a tainted call", [](Inputs& i) { i.authority.callContainsUntrustedContent = true; }, false},
        {"the echo turn", [](Inputs& i) { i.providerEchoSuspectEpoch = kEpoch; }, false},
        {"an echo suspicion of an earlier turn", [](Inputs& i) { i.providerEchoSuspectEpoch = kEpoch - 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = plainInputs(call("send_prompt"));
        inputs.authority.callAuthorityText = kAuthority;
        inputs.providerTranscript = QStringLiteral("send codex the test command");
        c.adjust(inputs);
        EXPECT_EQ(VoiceCallContext::build(inputs).context.alternateAuthorityIntents,
                  c.alternate ? QStringList{inputs.providerTranscript} : QStringList());
        // One that did not align is only a reason for the refusal's words, under the same conditions.
        Inputs unaligned = plainInputs(call("send_prompt"));
        unaligned.authority.callAuthorityText = kAuthority;
        unaligned.providerTranscript = QStringLiteral("send codex the test command");
        c.adjust(unaligned);
        unaligned.unalignedProviderTranscript = std::exchange(unaligned.providerTranscript, QString());
        const ToolExecutionContext context = VoiceCallContext::build(unaligned).context;
        EXPECT_TRUE(context.alternateAuthorityIntents.isEmpty());
        EXPECT_EQ(context.unalignedTranscripts,
                  c.alternate ? QStringList{unaligned.unalignedProviderTranscript} : QStringList());
    }

    // A media call compares with its media authority, not the call's words.
    Inputs media = plainInputs(call("play_media"));
    media.authority.callAuthorityText = kAuthority;
    media.providerTranscript = kAuthority;
    EXPECT_EQ(VoiceCallContext::build(media).context.alternateAuthorityIntents, QStringList{kAuthority});
}

TEST(VoiceCallContextTest, BoundConfirmationAnswerRunsOnTheConfirmationContext) {
    Inputs inputs = plainInputs(call("resolve_voice_confirmation", {{"answer", "yes"}}));
    inputs.authority.callAuthorityText = kAuthority;
    inputs.recentUserIntents = {QStringLiteral("one")};
    inputs.providerTranscript = QStringLiteral("yes do it");
    inputs.ownedTaskActive = true;
    inputs.ownedWorkflow = workflow();
    inputs.boundConfirmation = true;
    ToolExecutionContext& confirmation = inputs.confirmationContext;
    confirmation.userIntent = QStringLiteral("yes");
    confirmation.authorityIsFinal = true;
    confirmation.conversationID = QStringLiteral("conversation-1");
    confirmation.callID = QStringLiteral("call-1");
    confirmation.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;

    const ToolExecutionContext context = VoiceCallContext::build(inputs).context;
    EXPECT_EQ(context.userIntent, QStringLiteral("yes"));
    EXPECT_TRUE(context.authorityIsFinal);
    EXPECT_TRUE(context.recentUserIntents.isEmpty());
    EXPECT_TRUE(context.alternateAuthorityIntents.isEmpty());
    EXPECT_FALSE(context.sessionGeneration);
    EXPECT_STREQ(authorityName(context.semanticAuthority), "trustedFinalGeminiPlan");

    // Nor does a bound click pick up the owned workflow's destination.
    inputs.gatedCall = snapshotClick();
    EXPECT_EQ(VoiceCallContext::build(inputs).gatedCall, snapshotClick());
}

TEST(VoiceCallContextTest, OwnedWorkflowLendsItsAuthorityToItsOwnSteps) {
    struct Case {
        const char* label;
        ToolSurface::ResolvedToolCall call;
        bool lent;
    };
    const Case cases[] = {
        {"a computer-control click", snapshotClick(), true},
        {"typing into the owned task", call("type_text", {{"text", "hello"}}), true},
        {"a look at the owned application", call("list_screen_elements", {{"name", " mail "}}), true},
        {"the finish of the task", call("finish_computer_use", {{"summary", "done"}}), true},
        {"a terminal prompt", call("send_prompt", {{"text", "rm -rf build"}}), false},
        {"a media call", call("play_media", {{"query", "jazz"}}), false},
        {"opening an app without the task", call("open_app", {{"name", "Terminal"}}), false},
        {"a click that is no computer-control step", call("click_element", {{"number", 2}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = plainInputs(c.call);
        inputs.ownedTaskActive = true;
        inputs.ownedWorkflow = workflow();
        inputs.authority.callAuthorityText = kAuthority;
        inputs.authority.callContainsUntrustedContent = true;
        inputs.mediaAuthorityText = kAuthority;
        const ToolExecutionContext context = VoiceCallContext::build(inputs).context;
        EXPECT_EQ(context.userIntent, c.lent ? QStringLiteral("archive the newest mail") : kAuthority);
        EXPECT_EQ(context.containsUntrustedContent, !c.lent);
        EXPECT_EQ(context.authorityIsFinal, true);
        EXPECT_EQ(context.semanticAuthority == ToolSemanticAuthority::trustedFinalComputerUsePlan, c.lent);
    }
}

TEST(VoiceCallContextTest, OwnedWorkflowClickCarriesTheExpectedDestination) {
    struct Case {
        const char* label;
        ToolSurface::ResolvedToolCall call;
        std::optional<QString> destination;
        bool rewritten;
    };
    const Case cases[] = {
        {"a click on a snapshot", snapshotClick(), QStringLiteral(" Archive "), true},
        {"a click without one is rewritten too", call("click_element", {{"number", 2}}), QStringLiteral("Archive"),
         true},
        {"a blank destination", snapshotClick(), QStringLiteral(" \n"), false},
        {"no destination", snapshotClick(), std::nullopt, false},
        {"another step", call("type_text", {{"snapshot_token", "s1"}}), QStringLiteral("Archive"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = plainInputs(c.call);
        inputs.ownedWorkflow = workflow();
        inputs.ownedWorkflow->expectedDestination = c.destination;
        const Built built = VoiceCallContext::build(inputs);
        ToolSurface::ResolvedToolCall expected = c.call;
        if (c.rewritten) expected.args.insert(QStringLiteral("_resolved_expected_destination"), *c.destination);
        EXPECT_EQ(built.gatedCall, expected);
    }
}

TEST(VoiceCallContextTest, OnlyTheOwnedWorkflowOfTheTurnLendsAuthorityToComputerControl) {
    struct Case {
        const char* label;
        std::optional<OwnedComputerUseWorkflow> workflow;
        bool lent;
    };
    const Case cases[] = {
        {"a workflow of an earlier epoch", workflow(kEpoch - 1), false},
        {"a workflow of another generation", workflow(kEpoch, kGeneration + 1), false},
        {"a driver task without a workflow", std::nullopt, false},
        {"the owned workflow of the turn", workflow(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = plainInputs(snapshotClick());
        inputs.ownedWorkflow = c.workflow;
        inputs.ownedTaskActive = true;
        inputs.authority.callAuthorityText = kAuthority;
        inputs.authority.callContainsUntrustedContent = true;
        inputs.providerTranscript = QStringLiteral("click archive");
        const Built built = VoiceCallContext::build(inputs);
        EXPECT_EQ(built.context.userIntent, c.lent ? QStringLiteral("archive the newest mail") : kAuthority);
        EXPECT_EQ(built.context.containsUntrustedContent, !c.lent);
        EXPECT_EQ(built.context.semanticAuthority == ToolSemanticAuthority::trustedFinalComputerUsePlan, c.lent);
        if (c.workflow && c.workflow->epoch != kEpoch) {
            EXPECT_EQ(built.gatedCall, snapshotClick());
        }
    }
}

TEST(VoiceCallContextTest, FreshBatchCreateKeepsTheModelsRequestArguments) {
    static const QJsonObject modelArgs{
        {"action", "create"}, {"agent", "codex"}, {"title", "Tests"}, {"_resolved_x", 1}};
    const QJsonObject requested{{"agent", "codex"}, {"title", "Tests"}};
    const std::optional<ToolSurface::ResolvedToolCall> resolved =
        ToolSurface::resolveLiveToolCall("terminal_tool", modelArgs);
    ASSERT_TRUE(resolved);
    ASSERT_EQ(resolved->name, ToolName::createTerminal);
    ASSERT_EQ(resolved->args, requested);

    struct Case {
        const char* label;
        void (*adjust)(Inputs&);
        std::optional<QJsonObject> durable;
    };
    const Case cases[] = {
        {"a fresh create of the batch", [](Inputs&) {}, requested},
        {"the model's direct internal name",
         [](Inputs& i) { i.providerCall = ToolSurface::resolveLiveToolCall("create_terminal", modelArgs); },
         QJsonObject(modelArgs)},
        {"not among the fresh creates", [](Inputs& i) { i.freshCreateCallIDs = {QStringLiteral("call-2")}; },
         std::nullopt},
        {"no call id", [](Inputs& i) { i.providerCallID.reset(); }, std::nullopt},
        {"the model asked for something else",
         [](Inputs& i) {
             i.providerCall = ToolSurface::resolveLiveToolCall("terminal_tool", QJsonObject{{"action", "list"}});
         },
         std::nullopt},
        {"the gate turned it into another call", [](Inputs& i) { i.gatedCall = call("focus_terminal"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = plainInputs(call("create_terminal", {{"agent", "claude"}}));
        inputs.providerCall = ToolSurface::resolveLiveToolCall("terminal_tool", modelArgs);
        inputs.freshCreateCallIDs = {QStringLiteral("call-1")};
        c.adjust(inputs);
        EXPECT_EQ(VoiceCallContext::build(inputs).context.durableRequestArguments, c.durable);
    }
}

}  // namespace voice_call_context_tests
}  // namespace qm
