#include <gtest/gtest.h>

#include "Voice/Session/VoiceTurn.h"

namespace qm::voiceturntests {
namespace {

VoiceTurn everythingSet() {
    VoiceTurn turn = VoiceTurn{}.next().next();
    turn.markUntrustedToolContext(2);
    turn = turn.next();
    turn.markProviderEchoSuspect();
    turn = turn.next();
    // The finished turn keeps its final words for a late tool call; then the user speaks on.
    turn.witnessFinalUserWords(QStringLiteral("open the notes"));
    turn.completeUserIntent(1.0);
    turn.acceptLateInputTranscript();
    turn.beginLocalUtterance(9);
    turn.witnessFinalUserWords(QStringLiteral("open the notes"));
    turn.holdProvisionalFinalWords(QStringLiteral("open the notes"));
    turn.awaitInputTranscriptForWitnessedWords();
    turn.awaitInputTranscriptAtToolBoundary();
    turn.hearProviderTranscript(QStringLiteral("open"), 1.0);
    turn.markProviderCaptionOverride();
    turn.markReferenceUserTurnRecorded();
    turn.enterProviderToolSpeechPhase(ProviderToolSpeechLifecyclePolicy::Phase{});
    turn.beginToolExecutionTail(ToolExecutionTail{4, {QStringLiteral("call-1")}});
    turn.beginVoiceActionTrace(QUuid::createUuid());
    turn.beginRequestMetric(QStringLiteral("REQUEST"));
    turn.noteMetricNeedsUser();
    turn.noteMetricFailed();
    return turn;
}

// Media evidence settles only a turn whose words are still open, so it has a turn of its own.
VoiceTurn mediaEvidenceSettled() {
    VoiceTurn turn = VoiceTurn{}.next();
    turn.hearProviderTranscript(QStringLiteral("play some jazz"), 1.0);
    turn.beginMediaEvidenceWait();
    turn.finishMediaEvidenceWait(turn.epoch());
    return turn;
}

TEST(VoiceTurnTests, TheNextTurnKeepsTheLatestWordsAndMarksAndStartsEverythingElseEmpty) {
    const VoiceTurn before = everythingSet();
    // The turn is built through its own events; each mark below must really stand.
    ASSERT_TRUE(before.provisionalFinalAuthorityEpoch() && before.locallyWitnessedAuthoritySegment() &&
                before.providerCaptionOverrideEpoch() && before.locallyWitnessedAwaitingInputTranscriptEpoch() &&
                before.toolBoundaryAwaitingInputTranscriptEpoch() && before.completedUserIntentEpoch() &&
                before.completedProviderTranscriptIngressEpoch() && before.pendingProviderToolContinuation() &&
                before.providerToolSpeechPhase() && before.toolExecutionTail() && before.activeVoiceActionTraceID() &&
                before.activeVoiceActionTraceEpoch());
    const VoiceTurn next = before.next();

    EXPECT_EQ(next.epoch(), 5u);
    EXPECT_EQ(next.providerTranscriptEvidence().epoch, 5u);
    EXPECT_TRUE(next.providerTranscriptEvidence().currentText(5).isEmpty());
    // Words stand until the new turn's own words replace them.
    EXPECT_EQ(next.latestUserIntentText(), before.latestUserIntentText());
    EXPECT_TRUE(next.latestUserIntentIsFinal());
    EXPECT_EQ(next.finalUserAuthorityText(), before.finalUserAuthorityText());
    EXPECT_EQ(next.locallyWitnessedAuthorityText(), before.locallyWitnessedAuthorityText());
    EXPECT_EQ(next.locallyWitnessedAuthorityEpoch(), 4u);
    EXPECT_TRUE(next.localUserIntentActive());
    EXPECT_EQ(next.providerEchoSuspectEpoch(), 3u);
    EXPECT_EQ(next.untrustedToolContextEpoch(), 2u);
    EXPECT_EQ(next.recordedReferenceUserTurnEpoch(), 4u);
    EXPECT_EQ(next.metricRequestID(), before.metricRequestID());
    EXPECT_TRUE(next.metricNeedsUser() && next.metricFailed());

    // Nothing of the old turn may authorise or settle anything in the new one.
    EXPECT_FALSE(next.provisionalFinalAuthorityEpoch().has_value());
    EXPECT_TRUE(next.provisionalFinalAuthorityText().isEmpty());
    EXPECT_FALSE(next.locallyWitnessedAuthoritySegment().has_value());
    const VoiceTurn settled = mediaEvidenceSettled();
    ASSERT_TRUE(settled.settledProviderMediaEvidenceEpoch().has_value());
    EXPECT_FALSE(settled.next().settledProviderMediaEvidenceEpoch().has_value());
    EXPECT_FALSE(next.providerCaptionOverrideEpoch().has_value());
    EXPECT_FALSE(next.locallyWitnessedAwaitingInputTranscriptEpoch().has_value());
    EXPECT_FALSE(next.toolBoundaryAwaitingInputTranscriptEpoch().has_value());
    EXPECT_FALSE(next.completedUserIntentEpoch().has_value());
    EXPECT_FALSE(next.completedProviderTranscriptIngressEpoch().has_value());
    EXPECT_FALSE(next.pendingProviderToolContinuation().has_value());
    EXPECT_FALSE(next.providerToolSpeechPhase().has_value());
    EXPECT_FALSE(next.toolExecutionTail().has_value());
    EXPECT_FALSE(next.activeVoiceActionTraceID().has_value());
    EXPECT_FALSE(next.activeVoiceActionTraceEpoch().has_value());
}

TEST(VoiceTurnTests, AnEndedSessionForgetsTheWordsThatCouldAuthoriseAToolButKeepsItsEpoch) {
    VoiceTurn turn = everythingSet();
    turn.forgetUserWords();
    EXPECT_EQ(turn.epoch(), 4u);
    EXPECT_TRUE(turn.latestUserIntentText().isEmpty());
    EXPECT_FALSE(turn.latestUserIntentIsFinal());
    EXPECT_TRUE(turn.finalUserAuthorityText().isEmpty());
    EXPECT_TRUE(turn.provisionalFinalAuthorityText().isEmpty());
    EXPECT_FALSE(turn.provisionalFinalAuthorityEpoch().has_value());
    EXPECT_TRUE(turn.locallyWitnessedAuthorityText().isEmpty());
    EXPECT_EQ(turn.locallyWitnessedAuthorityEpoch(), 0u);
    EXPECT_FALSE(turn.pendingProviderToolContinuation().has_value());
    EXPECT_FALSE(turn.providerToolSpeechPhase().has_value());
    EXPECT_FALSE(turn.providerEchoSuspectEpoch().has_value());
}

TEST(VoiceTurnTests, AFinishedTurnKeepsItsFinalWordsForALateToolCallOnlyWhenNothingElseSpokeInIt) {
    struct Case {
        const char* name;
        void (*setUp)(VoiceTurn&);
        bool kept;
    };
    const Case cases[] = {
        {"final words witnessed here", [](VoiceTurn&) {}, true},
        {"the transcript echoed the assistant", [](VoiceTurn& turn) { turn.markProviderEchoSuspect(); }, false},
        {"a tool result brought outside content", [](VoiceTurn& turn) { turn.markUntrustedToolContext(turn.epoch()); },
         false},
        {"the turn's tool calls are still answered",
         [](VoiceTurn& turn) {
             turn.beginToolExecutionTail(ToolExecutionTail{turn.epoch(), {}, {}});
         },
         false},
        {"the words are not final yet",
         [](VoiceTurn& turn) { turn.witnessLocalWords(QStringLiteral("open the"), false); }, false},
        {"the words were witnessed in an earlier turn", [](VoiceTurn& turn) { turn = turn.next(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceTurn turn = VoiceTurn{}.next();
        turn.witnessFinalUserWords(QStringLiteral("open the notes"));
        c.setUp(turn);
        const quint64 epoch = turn.epoch();
        turn.completeUserIntent(7.0);

        ASSERT_EQ(turn.pendingProviderToolContinuation().has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(turn.pendingProviderToolContinuation()->text, QStringLiteral("open the notes"));
            EXPECT_EQ(turn.pendingProviderToolContinuation()->authorityEpoch, epoch);
            EXPECT_EQ(turn.pendingProviderToolContinuation()->completedAtUptime, 7.0);
        }
        // Whatever is kept, nothing else of the words may authorise a later call.
        EXPECT_TRUE(turn.latestUserIntentText().isEmpty());
        EXPECT_FALSE(turn.latestUserIntentIsFinal());
        EXPECT_TRUE(turn.finalUserAuthorityText().isEmpty());
        EXPECT_TRUE(turn.locallyWitnessedAuthorityText().isEmpty());
        EXPECT_EQ(turn.completedUserIntentEpoch(), epoch);
    }
}

}  // namespace
}  // namespace qm::voiceturntests
