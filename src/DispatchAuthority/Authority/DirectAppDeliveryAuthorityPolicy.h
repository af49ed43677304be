#pragma once

// The last check before a local fast path delivers text into another
// application. Pure; any thread.
namespace qm::DirectAppDeliveryAuthorityPolicy {

// What the voice direct action knows when the delivery is about to commit.
struct Facts {
    bool taskIsCancelled = true;
    bool isActive = false;
    bool privacyPurgeInProgress = true;
    // The session generation and user-intent epoch captured at the start are still current.
    bool generationMatches = false;
    bool epochMatches = false;
    bool authorityWasFinal = false;
    bool containedUntrustedContentAtCapture = true;
    bool containsUntrustedContentNow = true;
    bool echoSuspectAtCapture = true;
    bool providerTranscriptBecameEchoSuspectAfterCapture = true;
    bool externalMediaQuarantinedAtCapture = true;
    bool externalMediaQuarantinedNow = true;
    // The target application is still the one the delivery was bound to.
    bool appIdentityIsCurrent = false;
    // The only untrusted content is the observation of the target itself.
    bool untrustedContentIsOnlyTargetObservation = false;
};

// Refuses as well when the words turned out to be the assistant's own echo
// after capture: text the user never said is never typed.
bool authorizes(const Facts& facts);

}  // namespace qm::DirectAppDeliveryAuthorityPolicy
