#pragma once

#include <QtGlobal>

namespace qm {

class VoicePhase;

// What every part of the voice session reads about the session itself. Each part's own
// host adds only what that part asks of the session beyond these. Main thread only.
class VoiceSessionFacts {
public:
    virtual bool isActive() const = 0;
    virtual bool isTextOnlySession() const = 0;
    // Nothing is recorded while a privacy purge runs.
    virtual bool privacyPurgeInProgress() const = 0;
    virtual qint64 sessionGeneration() const = 0;
    virtual bool usingLocalCaptions() const = 0;
    virtual const VoicePhase& voicePhase() const = 0;
    // Monotonic seconds of the session's clock.
    virtual double uptimeSeconds() const = 0;
    // Some batch of the model's tool calls is still registered.
    virtual bool toolsInFlight() const = 0;

protected:
    ~VoiceSessionFacts() = default;
};

}  // namespace qm
