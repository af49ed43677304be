#include "Voice/Session/VoiceTurn.h"

namespace qm {

VoiceTurn VoiceTurn::next() const {
    VoiceTurn turn;
    turn.epoch = epoch + 1;
    turn.providerTranscriptEvidence.epoch = turn.epoch;
    turn.latestUserIntentText = latestUserIntentText;
    turn.latestUserIntentIsFinal = latestUserIntentIsFinal;
    turn.finalUserAuthorityText = finalUserAuthorityText;
    turn.locallyWitnessedAuthorityText = locallyWitnessedAuthorityText;
    turn.locallyWitnessedAuthorityEpoch = locallyWitnessedAuthorityEpoch;
    turn.localUserIntentActive = localUserIntentActive;
    turn.providerEchoSuspectEpoch = providerEchoSuspectEpoch;
    turn.untrustedToolContextEpoch = untrustedToolContextEpoch;
    turn.recordedReferenceUserTurnEpoch = recordedReferenceUserTurnEpoch;
    turn.metricRequestID = metricRequestID;
    turn.metricNeedsUser = metricNeedsUser;
    turn.metricFailed = metricFailed;
    return turn;
}

void VoiceTurn::forgetUserWords() {
    latestUserIntentText.clear();
    latestUserIntentIsFinal = false;
    finalUserAuthorityText.clear();
    pendingProviderToolContinuation.reset();
    provisionalFinalAuthorityEpoch.reset();
    provisionalFinalAuthorityText.clear();
    locallyWitnessedAuthorityText.clear();
    locallyWitnessedAuthorityEpoch = 0;
    providerToolSpeechPhase.reset();
    providerEchoSuspectEpoch.reset();
}

}  // namespace qm
