#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "Core/AppShell/VoicePhase.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class LiveTranscriber;
class SpeechStartupCoordinator;

// On-device captions and the microphone of a live voice session: starting recognition, audio
// start on setup, and the restart after the audio configuration changes. Main thread only;
// owned by the session.
class LiveCaptions : public QObject {
    Q_OBJECT
public:
    // What captions and the microphone need from the session that owns them.
    class Host : public VoiceSessionFacts {
    public:
        virtual bool canStartSessionCapture() const = 0;
        virtual void publishUsingLocalCaptions(bool using_) = 0;
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual LiveTranscriber& transcriber() const = 0;

    protected:
        ~Host() = default;
    };
    // The assistant's speech and caption an audio restart keeps or drops.
    struct Parts {
        const AssistantSpeech& speech;
        AssistantCaption& caption;
    };

    LiveCaptions(Host& host, Clock& clock, VoiceSessionServices& services, Parts parts);
    ~LiveCaptions() override;

    void startLiveCaptions();
    void scheduleAudioConfigurationRestart();
    void startLiveAudio();
    void refreshRecognitionConfiguration();
    void cancelStartup();
    void cancelAudioConfigurationRestart() { m_audioConfigurationRestartTask.cancel(); }

Q_SIGNALS:
    // A notice the user is told of.
    void infoToShow(const QString& title, const QString& message);
    // A failure the user is told of.
    void errorToShow(const QString& title, const QString& message);
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // The audio route restarts after its configuration changed: what waited on the old one stops.
    void audioRouteRestarting();
    // The microphone of a new connection could not start.
    void liveAudioStartFailed(const QString& description);
    // The new connection's audio start is over, started or not.
    void liveAudioStartFinished();

private:
    Host& m_host;
    Parts m_parts;
    Clock& m_clock;
    VoiceSessionServices& m_services;
    std::unique_ptr<SpeechStartupCoordinator> m_captionStartup;
    VoiceTaskSlot m_audioConfigurationRestartTask;
};

}  // namespace qm
