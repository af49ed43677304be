#pragma once

#include <cstdint>
#include <optional>

#include "AudioDSP/Audio/ExternalMediaControl.h"

namespace qm {

// The window opened when speech is heard over other applications' media: what the
// microphone hears then stays local under the window's token until it is retired or
// runs out. Times are seconds of the monotonic clock. Main thread only.
class ExternalMediaQuarantine {
public:
    // The open window's token while `now` is before its end.
    std::optional<std::uint64_t> token(double now) const;
    // The speech witness that opened the window still vouches for what is heard.
    bool witnessActive(double now) const { return now < m_speechWitnessUntil; }
    // No media plays any more: nothing is left to witness.
    void endWitness() { m_speechWitnessUntil = 0; }
    struct Observation {
        // The window's token when this buffer ended the spoken command.
        std::optional<std::uint64_t> ended;
        bool awaitingFinal = false;
    };
    // One buffer heard in the window: `speech` when it holds the user's voice. The end of
    // the command keeps the window open for the recogniser's final words.
    Observation observe(double now, bool speech);
    // Opens a window under a new token; returns the token it replaced.
    std::optional<std::uint64_t> open(double now);
    // Recognised words keep the window and its speech witness open a little longer.
    void extendForRecognizedWords(double now);
    // Ends `token`'s window and its speech witness; another window stays.
    void retire(std::uint64_t token);
    // Ends a window that has run out by `now`, returning its token.
    std::optional<std::uint64_t> expire(double now);
    // Ends the window when the capture can no longer be trusted.
    void close();
    // Ends the window and its speech witness when the streams go.
    void reset();

private:
    std::uint64_t m_epoch = 0;
    std::optional<std::uint64_t> m_token;
    double m_validUntil = 0;
    double m_speechWitnessUntil = 0;
    ExternalMediaSpeechEndpoint m_endpoint;
};

}  // namespace qm
