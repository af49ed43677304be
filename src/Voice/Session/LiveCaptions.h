#pragma once

#include <memory>

#include <QObject>

#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class SpeechStartupCoordinator;
class VoiceSession;

// On-device captions and the microphone of a live voice session: starting recognition, audio
// start on setup, and the restart after the audio configuration changes. Main thread only;
// owned by the session.
class LiveCaptions : public QObject {
public:
    explicit LiveCaptions(VoiceSession& session);

    void startLiveCaptions();
    void scheduleAudioConfigurationRestart();
    void startLiveAudio();
    void refreshRecognitionConfiguration();

private:
    friend class VoiceSession;

    VoiceSession& m_session;
    Clock& m_clock;
    VoiceSessionServices& m_services;
    std::unique_ptr<SpeechStartupCoordinator> m_captionStartup;
    VoiceTaskSlot m_audioConfigurationRestartTask;
};

}  // namespace qm
