#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "Platform/AudioBackend.h"
#include "Voice/Audio/BoundedAudioBuffer.h"
#include "Voice/Audio/ExternalMediaQuarantine.h"
#include "Voice/Audio/PlaybackCaptureQuarantine.h"
#include "Voice/Audio/SystemAudioReferenceCapture.h"

namespace qm {

class AcousticEchoSuppressor;
class CaptureConverter;
class Clock;

// How far the pipeline can tell the user's voice from speaker and media sound.
struct SpeakerIsolationState {
    enum class Kind { starting, ready, recovering, failed };
    Kind kind = Kind::starting;
    QString message;
    bool operator==(const SpeakerIsolationState&) const = default;
};

// A start that found no working backend. Codes are negative, as the session
// reports them; the message is the sentence the user sees.
struct AudioPipelineError {
    int code = 0;
    QString message;
    bool operator==(const AudioPipelineError&) const = default;
};
QString describe(const AudioPipelineError& error);

// The voice conversation's duplex audio: captures the microphone as 16 kHz mono
// int16, keeps the assistant's own voice and other applications' sound away from
// the model (echo suppression against the output monitor, the capture gate, the
// playback quarantine), and plays the model's 24 kHz voice in turns.
//
// The sound server's own echo cancellation is not used (loading a server module
// would change every application's audio), so echo cancellation is never active:
// start tries the plain engine (device-rate capture converted here), then the split
// backend (capture converted by the server). Main thread only: every signal is
// emitted on the main thread, for receivers that live there and run as it is emitted.
class AudioPipeline final : public QObject {
    Q_OBJECT
public:
    enum class Backend { none, plainEngine, split };

    static constexpr int captureSampleRate = 16000;
    static constexpr int playbackSampleRate = 24000;
    static constexpr int maximumPlaybackChunkFrames = 960;
    static constexpr double gateAfterPlaybackSeconds = 0.45;
    static constexpr double quarantineSeconds = 1.8;
    static constexpr double preRollSeconds = 0.35;
    // Around the user's voice over other media the recogniser also hears this much before
    // the detector was sure and after it let go: a word's first and last sounds.
    static constexpr double witnessOnsetSeconds = 0.25;
    static constexpr double witnessHangoverSeconds = 0.25;
    // The user's voice over the system output's sound is judged louder than its echo only on
    // its strong sounds: a request's weak ones (a "the", a final "s") pass for this long after.
    static constexpr double voiceOverOutputHangoverSeconds = 0.5;
    static constexpr double systemOutputGuardSeconds = 0.3;
    // The longest the microphone waits for the output monitor to catch up with it.
    static constexpr double referenceWaitSeconds = 1.0;
    // The recogniser's words trail the voice they were heard in by up to this long.
    static constexpr double playbackVoiceWitnessSeconds = 1.5;
    // What a barge-in releases from before the user's voice was confirmed: its first sounds.
    static constexpr double playbackVoiceOnsetSeconds = 0.25;
    static constexpr int echoFilterLength = 2048;

    AudioPipeline(AudioBackend& backend, Clock& clock, QObject* parent = nullptr);
    ~AudioPipeline() override;

    // Stops, then starts the first backend that works. The error is the last backend's.
    std::expected<void, AudioPipelineError> start(bool preserveAssistantTurn);
    void stop(bool emitPlaybackState);

    // Whether the default output is headphones; false when the route cannot be read.
    bool outputRouteIsEchoFree();
    // The default input and output, joined by U+001F; unknown devices named as such.
    std::optional<QString> routeSignature();
    static QString routeSignature(const std::expected<AudioRoute, AudioBackendError>& route);

    Backend backend() const { return m_engine.backend; }
    bool isRunning() const { return m_running; }
    bool echoCancellationActive() const { return false; }
    bool voiceBargeInAvailable() const;
    bool playbackCaptureIsTrusted() const { return voiceBargeInAvailable(); }
    // The output monitor delivers, and has lately heard the speakers play: speech over
    // another application's media is witnessed only while both hold.
    bool systemReferenceReady() const { return m_systemReferenceActive && m_hasSystemReferenceSamples; }
    bool systemOutputRecentlyAudible() const;
    // A paired phone carries the conversation: the microphone is ignored and playback is silent.
    void setRemoteRoute(bool remote);

    // Plays one chunk of the model's 24 kHz mono int16 audio; opens a turn when none
    // is active. False, with nothing scheduled, when stopped or the chunk is malformed.
    bool enqueuePlayback(const QByteArray& pcm, std::uint64_t captionEpoch);
    void markAssistantTurnComplete();
    void flushPlayback(bool preserveCaptureGate, double captureGateDuration, bool preserveQuarantinedAudio);

    std::optional<std::uint64_t> playbackQuarantineToken() const;
    // The user's own voice, not the reply's echo, was heard under quarantine `token` in the
    // last `playbackVoiceWitnessSeconds`: words heard while the assistant plays are the
    // user's only then.
    bool playbackVoiceWitnessed(std::uint64_t token) const;
    void releaseQuarantinedAudioForConfirmedBargeIn(std::uint64_t token);
    std::optional<std::uint64_t> externalMediaQuarantineToken() const;
    void retireExternalMediaQuarantine(std::uint64_t token);
    void extendExternalMediaSpeechWitnessForRecognizedWords();
    // Speech was detected while other applications' media plays: what the microphone
    // hears stays local for 2.5 s under a new token. The capture path calls it when the
    // echo suppressor finds near-end speech while the witness is armed; it does nothing
    // unless that still holds.
    void openExternalMediaSpeechWitness();

Q_SIGNALS:
    // Speech for the model: 16 kHz mono int16 little-endian.
    void capturedAudio(const QByteArray& pcm);
    void playbackActiveChanged(bool active);
    void playbackProgressed(std::uint64_t captionEpoch, int frames);
    void playbackDrained(std::uint64_t captionEpoch);
    // The route or a default device changed, or a stream was lost: the session rebuilds.
    void configurationChanged();
    // Voice-processing output failures; never emitted while echo cancellation is unavailable.
    void outputFailed(const QString& reason);
    // Audio for the on-device recogniser: 16 kHz mono int16 little-endian.
    void rawAudioCaptured(const QByteArray& pcm);
    void speakerIsolationStateChanged(const SpeakerIsolationState& state);
    // Emitted before any of the window's audio reaches the recogniser.
    void externalMediaQuarantineOpened(std::uint64_t token);
    void externalMediaQuarantineRetired(std::uint64_t token);
    void externalMediaSpeechEnded(std::uint64_t token);

private:
    std::expected<void, AudioPipelineError> startEngine();
    std::expected<void, AudioPipelineError> startSplitBackend();
    std::expected<AudioStreamId, AudioBackendError> openPlayer();
    void teardownEngine();
    void markRunning(bool preserveAssistantTurn);
    void streamLost(std::uint64_t engineGeneration, const QString& reason);
    void routeChanged();
    void invalidateCaptureTrustForRouteChange();
    void invalidateSystemReferenceTrust();

    void handleEngineCapture(std::uint64_t engineGeneration, const AudioBlock& block);
    void handleSplitCapture(std::uint64_t engineGeneration, const AudioBlock& block);
    void enqueueCaptured(QByteArray pcm, double timestamp, bool protectedByPlayback);
    void admitCaptured(QByteArray pcm, double timestamp, bool protectedByPlayback, std::uint64_t generation);
    void drainAwaitingReference();
    void processCaptured(const QByteArray& pcm, double timestamp, bool protectedByPlayback,
                         std::uint64_t captureGeneration);
    void deliverToTranscriber(const QByteArray& pcm);
    // Other applications' media plays on speakers with no assistant turn: the microphone
    // goes to the recogniser only, and only once the user's own speech was witnessed.
    void processWitnessedCapture(const QByteArray& pcm, double timestamp, bool recent);
    void updateExternalMediaSpeechProbe(bool witnessNeeded, bool witnessActive);
    void logQuarantineOnce();
    void handleSystemReferenceSamples(std::span<const float> samples, double timestamp, int sampleRate);
    void handleSystemReferenceStatus(const SystemAudioReferenceCapture::Status& status);
    void reportIsolation(const SpeakerIsolationState& state);

    void playbackBufferCompleted(std::uint64_t captionEpoch, int playedFrames, std::uint64_t scheduledEpoch);
    void endTurn();
    bool isolationTrusted() const;
    // What the monitor said of the output and the microphone audio waiting for it, gone.
    void forgetSystemOutput();
    double now() const;

    AudioBackend& m_audio;
    Clock& m_clock;
    std::unique_ptr<AcousticEchoSuppressor> m_echoSuppressor;
    std::unique_ptr<CaptureConverter> m_converter;
    SystemAudioReferenceCapture m_systemReferenceCapture;

    // The running backend's streams.
    struct Engine {
        Backend backend = Backend::none;
        std::optional<AudioStreamId> captureStream;
        std::optional<AudioStreamId> player;
        // Identifies the running backend's streams; a lost stream of an older one is ignored.
        std::uint64_t generation = 0;
    };
    // The assistant's turn as it plays.
    struct Playback {
        int pendingBuffers = 0;
        std::uint64_t epoch = 0;
        std::optional<std::uint64_t> captionEpoch;
        bool active = false;
        bool assistantTurnActive = false;
        bool serverTurnComplete = false;
    };
    // What was logged once already, so that the log shows changes only.
    struct Logged {
        bool firstDspDecision = false;
        bool farEndActive = false;
        bool playbackQuarantine = false;
        bool externalMediaWitness = false;
    };

    Engine m_engine;
    Playback m_playback;
    Logged m_logged;
    bool m_remoteRoute = false;
    bool m_running = false;
    bool m_systemReferenceActive = false;
    bool m_hasSystemReferenceSamples = false;
    bool m_outputEchoFree = false;
    std::uint64_t m_captureGeneration = 0;
    bool m_captureTrustInvalidated = false;
    // Seconds of the monotonic clock; 0 is unset.
    double m_systemOutputGuardUntil = 0;
    // When the output monitor last delivered anything, audible or not, and the capture
    // time its newest sample ends at.
    double m_systemReferenceHeardAt = 0;
    double m_systemReferenceEnd = 0;
    struct HeldCapture {
        QByteArray pcm;
        double timestamp = 0;
        bool protectedByPlayback = false;
        std::uint64_t generation = 0;
        double heldAt = 0;
    };
    // Microphone audio newer than the monitor's, in order: judged once the monitor covers it.
    std::deque<HeldCapture> m_awaitingReference;
    double m_gateReleaseTime = 0;
    // Microphone audio held back while far-end sound may be in it; sent once near-end speech is proven.
    BoundedAudioBuffer m_capturePreRoll;
    PlaybackCaptureQuarantine m_playbackQuarantine;
    ExternalMediaQuarantine m_externalMedia;
    // Armed: other media plays and capture waits for the user's speech to be witnessed.
    bool m_externalMediaSpeechProbeArmed = false;
    // What the microphone heard just before the witness opened, for the recogniser only.
    BoundedAudioBuffer m_witnessPreRoll;
    // Monotonic seconds until which the recogniser keeps hearing after the voice; 0 unset.
    double m_witnessHeardUntil = 0;
    // Until when the user's voice heard over the system output's sound goes on being passed.
    double m_voiceOverOutputUntil = 0;
};

}  // namespace qm
