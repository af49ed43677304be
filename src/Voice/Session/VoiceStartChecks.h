#pragma once

#include <functional>
#include <optional>

#include <QString>

namespace qm {

class AppState;
class AudioPipeline;
struct VoiceSessionServices;

// What must hold before a voice session starts: a checked key, a microphone the user
// allowed, and speaker sound the pipeline can keep away from the model. A check that
// fails tells the user, or asks for the permission, itself. Main thread only.
class VoiceStartChecks {
public:
    struct Host {
        // The stored key, untrimmed; empty when there is none.
        std::function<QString()> apiKey;
        std::function<void(const QString& title, const QString& message)> postError;
        std::function<void(const QString& title, const QString& message)> postInfo;
    };

    VoiceStartChecks(Host host, AppState& state, const VoiceSessionServices& services, AudioPipeline& audio);

    // Whether a session on this computer's microphone may start now; the app is ready.
    bool allowLocalStart();
    // Why a paired phone may not carry a session now, in the words the phone shows; none when it may.
    std::optional<QString> remoteStartRefusal(bool privacyPurgeInProgress);

private:
    bool allowMicrophoneStart();

    Host m_host;
    AppState& m_state;
    const VoiceSessionServices& m_services;
    AudioPipeline& m_audio;
};

}  // namespace qm
