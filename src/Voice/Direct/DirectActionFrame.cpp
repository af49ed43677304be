#include "Voice/Direct/DirectActionFrame.h"

#include "Voice/Session/VoiceTurn.h"

namespace qm::DirectActionFrame {

std::optional<QString> startableKey(DirectActionHost& host, const QString& utterance) {
    if (utterance.trimmed().isEmpty() || !host.turn().latestUserIntentIsFinal()) return std::nullopt;
    return host.directApiKey();
}

DirectCapture capture(DirectActionHost& host) {
    const VoiceTurn& turn = host.turn();
    DirectCapture captured;
    captured.generation = host.sessionGeneration();
    captured.epoch = turn.epoch();
    captured.untrusted = turn.untrustedToolContextEpoch() == captured.epoch;
    captured.echoSuspect = turn.providerEchoSuspectEpoch() == captured.epoch;
    captured.mediaQuarantined = host.externalMediaQuarantined();
    captured.final = turn.latestUserIntentIsFinal();
    return captured;
}

bool stillValid(DirectActionHost& host, const DirectCapture& captured, bool cancelled, Marks marks) {
    if (cancelled || !host.isActive() || host.privacyPurgeInProgress()) return false;
    const VoiceTurn& turn = host.turn();
    if (host.sessionGeneration() != captured.generation || turn.epoch() != captured.epoch) return false;
    if (marks.untrusted && (captured.untrusted || turn.untrustedToolContextEpoch() == captured.epoch)) return false;
    if (marks.echoSuspect && (captured.echoSuspect || turn.providerEchoSuspectEpoch() == captured.epoch)) return false;
    if (marks.media && (captured.mediaQuarantined || host.externalMediaQuarantined())) return false;
    return true;
}

}  // namespace qm::DirectActionFrame
