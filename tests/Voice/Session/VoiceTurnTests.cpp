#include <gtest/gtest.h>

#include "Voice/Session/VoiceTurn.h"

namespace qm::voiceturntests {
namespace {

VoiceTurn everythingSet() {
    VoiceTurn turn;
    turn.epoch = 4;
    turn.latestUserIntentText = QStringLiteral("open the notes");
    turn.latestUserIntentIsFinal = true;
    turn.finalUserAuthorityText = QStringLiteral("open the notes");
    turn.provisionalFinalAuthorityEpoch = 4;
    turn.provisionalFinalAuthorityText = QStringLiteral("open the notes");
    turn.locallyWitnessedAuthorityText = QStringLiteral("open the notes");
    turn.locallyWitnessedAuthorityEpoch = 4;
    turn.locallyWitnessedAuthoritySegment = 9;
    turn.localUserIntentActive = true;
    turn.providerTranscriptEvidence.append(QStringLiteral("open"), 4, 1.0);
    turn.settledProviderMediaEvidenceEpoch = 4;
    turn.providerCaptionOverrideEpoch = 4;
    turn.providerEchoSuspectEpoch = 3;
    turn.untrustedToolContextEpoch = 2;
    turn.recordedReferenceUserTurnEpoch = 4;
    turn.locallyWitnessedAwaitingInputTranscriptEpoch = 4;
    turn.toolBoundaryAwaitingInputTranscriptEpoch = 4;
    turn.completedUserIntentEpoch = 4;
    turn.completedProviderTranscriptIngressEpoch = 4;
    turn.pendingProviderToolContinuation = PendingProviderToolContinuation{QStringLiteral("open the notes"), 4, 1.0};
    turn.providerToolSpeechPhase = ProviderToolSpeechLifecyclePolicy::Phase{};
    turn.toolExecutionTail = ToolExecutionTail{4, {QStringLiteral("call-1")}};
    turn.activeVoiceActionTraceID = QUuid::createUuid();
    turn.activeVoiceActionTraceEpoch = 4;
    turn.metricRequestID = QStringLiteral("REQUEST");
    turn.metricNeedsUser = true;
    turn.metricFailed = true;
    return turn;
}

TEST(VoiceTurnTests, TheNextTurnKeepsTheLatestWordsAndMarksAndStartsEverythingElseEmpty) {
    const VoiceTurn before = everythingSet();
    const VoiceTurn next = before.next();

    EXPECT_EQ(next.epoch, 5u);
    EXPECT_EQ(next.providerTranscriptEvidence.epoch, 5u);
    EXPECT_TRUE(next.providerTranscriptEvidence.currentText(5).isEmpty());
    // Words stand until the new turn's own words replace them.
    EXPECT_EQ(next.latestUserIntentText, before.latestUserIntentText);
    EXPECT_TRUE(next.latestUserIntentIsFinal);
    EXPECT_EQ(next.finalUserAuthorityText, before.finalUserAuthorityText);
    EXPECT_EQ(next.locallyWitnessedAuthorityText, before.locallyWitnessedAuthorityText);
    EXPECT_EQ(next.locallyWitnessedAuthorityEpoch, 4u);
    EXPECT_TRUE(next.localUserIntentActive);
    EXPECT_EQ(next.providerEchoSuspectEpoch, 3u);
    EXPECT_EQ(next.untrustedToolContextEpoch, 2u);
    EXPECT_EQ(next.recordedReferenceUserTurnEpoch, 4u);
    EXPECT_EQ(next.metricRequestID, before.metricRequestID);
    EXPECT_TRUE(next.metricNeedsUser && next.metricFailed);

    // Nothing of the old turn may authorise or settle anything in the new one.
    EXPECT_FALSE(next.provisionalFinalAuthorityEpoch.has_value());
    EXPECT_TRUE(next.provisionalFinalAuthorityText.isEmpty());
    EXPECT_FALSE(next.locallyWitnessedAuthoritySegment.has_value());
    EXPECT_FALSE(next.settledProviderMediaEvidenceEpoch.has_value());
    EXPECT_FALSE(next.providerCaptionOverrideEpoch.has_value());
    EXPECT_FALSE(next.locallyWitnessedAwaitingInputTranscriptEpoch.has_value());
    EXPECT_FALSE(next.toolBoundaryAwaitingInputTranscriptEpoch.has_value());
    EXPECT_FALSE(next.completedUserIntentEpoch.has_value());
    EXPECT_FALSE(next.completedProviderTranscriptIngressEpoch.has_value());
    EXPECT_FALSE(next.pendingProviderToolContinuation.has_value());
    EXPECT_FALSE(next.providerToolSpeechPhase.has_value());
    EXPECT_FALSE(next.toolExecutionTail.has_value());
    EXPECT_FALSE(next.activeVoiceActionTraceID.has_value());
    EXPECT_FALSE(next.activeVoiceActionTraceEpoch.has_value());
}

TEST(VoiceTurnTests, AnEndedSessionForgetsTheWordsThatCouldAuthoriseAToolButKeepsItsEpoch) {
    VoiceTurn turn = everythingSet();
    turn.forgetUserWords();
    EXPECT_EQ(turn.epoch, 4u);
    EXPECT_TRUE(turn.latestUserIntentText.isEmpty());
    EXPECT_FALSE(turn.latestUserIntentIsFinal);
    EXPECT_TRUE(turn.finalUserAuthorityText.isEmpty());
    EXPECT_TRUE(turn.provisionalFinalAuthorityText.isEmpty());
    EXPECT_FALSE(turn.provisionalFinalAuthorityEpoch.has_value());
    EXPECT_TRUE(turn.locallyWitnessedAuthorityText.isEmpty());
    EXPECT_EQ(turn.locallyWitnessedAuthorityEpoch, 0u);
    EXPECT_FALSE(turn.pendingProviderToolContinuation.has_value());
    EXPECT_FALSE(turn.providerToolSpeechPhase.has_value());
    EXPECT_FALSE(turn.providerEchoSuspectEpoch.has_value());
}

}  // namespace
}  // namespace qm::voiceturntests
