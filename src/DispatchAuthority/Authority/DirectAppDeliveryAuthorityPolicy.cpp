#include "DispatchAuthority/Authority/DirectAppDeliveryAuthorityPolicy.h"

namespace qm::DirectAppDeliveryAuthorityPolicy {

bool authorizes(const Facts& facts) {
    return !facts.taskIsCancelled && facts.isActive && !facts.privacyPurgeInProgress && facts.generationMatches &&
           facts.epochMatches && facts.authorityWasFinal && !facts.containedUntrustedContentAtCapture &&
           !facts.echoSuspectAtCapture && !facts.providerTranscriptBecameEchoSuspectAfterCapture &&
           !facts.externalMediaQuarantinedAtCapture && !facts.externalMediaQuarantinedNow &&
           facts.appIdentityIsCurrent &&
           (!facts.containsUntrustedContentNow || facts.untrustedContentIsOnlyTargetObservation);
}

}  // namespace qm::DirectAppDeliveryAuthorityPolicy
