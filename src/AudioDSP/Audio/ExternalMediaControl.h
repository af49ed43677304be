#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

// Quick stop commands spoken over another application's music or video, and the
// rules of the probe that listens for them.
namespace qm {

namespace ExternalMediaControlReflex {
enum class Action { pause };
QString rawValue(Action action);
// `pause` for a short stop or pause command in English, romanised Hindi/Urdu or
// Urdu script made only of the allowed words; none otherwise.
std::optional<Action> action(const QString& text);
// The English commands `action` takes, as the recogniser is told to expect them over media.
QStringList spokenPhrases();
}  // namespace ExternalMediaControlReflex

// The end of a command heard over external media: the first quiet moment at
// least 0.65 s after near-end speech, once per quarantine token.
class ExternalMediaSpeechEndpoint {
public:
    static constexpr double quietSeconds = 0.65;
    static constexpr double finalGraceSeconds = 2.0;

    // True exactly when the endpoint fires.
    bool observe(std::uint64_t token, double now, bool nearEndSpeech);
    void reset();
    bool awaitingFinal() const { return m_awaitingFinal; }

private:
    std::optional<std::uint64_t> m_token;
    std::optional<double> m_lastSpeechAt;
    bool m_awaitingFinal = false;
};

namespace ExternalMediaSpeechProbePolicy {
inline constexpr double initialWitnessSeconds = 2.5;
inline constexpr double partialExtensionSeconds = 1.5;

// The microphone must wait for the muted-speech detector before audio is admitted.
bool requiresAppleWitness(bool appleVoiceProcessingActive, bool outputIsPhysicallyIsolated, bool systemReferenceReady,
                          bool assistantTurnActive, bool externalOutputRecentlyActive, bool listenerInstalled);
bool shouldMuteInput(bool requiresAppleWitness, bool witnessActive);
bool admitsMicrophoneAudio(bool requiresAppleWitness, bool witnessActive);
// Recognised words push a live deadline out to now + 1.5 s; never shortened, and
// an expired one stays expired.
double extendedDeadline(double now, double currentDeadline, bool hasRecognizedWords);
}  // namespace ExternalMediaSpeechProbePolicy

}  // namespace qm
