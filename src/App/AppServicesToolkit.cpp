// What the toolkit acts on, one step per area of it.
#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include "App/AppServices.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Platform/WindowServer.h"
#include "Voice/Session/VoiceSession.h"

#include <cmath>

#include <QStandardPaths>

#include "Orchestrator/Toolkit/MacToolkit.h"
#include "Platform/AudioBackend.h"
#include "Platform/Linux/EdsPersonalDataStore.h"
#include "Platform/Linux/MprisMediaPlayers.h"
#include "Platform/Linux/QtClipboard.h"

namespace qm {

const std::shared_ptr<MediaPlayers>& AppServices::mediaPlayers() {
    if (!m_mediaPlayers) m_mediaPlayers = std::make_shared<MprisMediaPlayers>();
    return m_mediaPlayers;
}

void AppServices::wireToolkit(ToolkitServices& toolkit) {
    // Applications and windows.
    toolkit.applications = m_environment.desktop.applications;
    toolkit.running = m_environment.desktop.running;
    toolkit.windows = m_environment.desktop.windows;
    // Window requests made while this window is in front go to the one in front before it:
    // the owner of the active window, read once a second (one window property, no /proc walk).
    if (const auto windows = m_environment.desktop.windows) {
        auto last = std::make_shared<std::optional<qint64>>();
        const auto remember = [windows, last] {
            const auto active = windows->activeWindow();
            if (active && *active && (*active)->ownerPid > 0 &&
                (*active)->ownerPid != QCoreApplication::applicationPid())
                *last = (*active)->ownerPid;
        };
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, remember);
        poll->start(std::chrono::seconds(1));
        toolkit.lastExternalApplicationPid = [remember, last] {
            remember();
            return *last;
        };
    }

    // Keys, clipboard, screen text, shell.
    toolkit.events = m_environment.desktop.events;
    toolkit.accessibility = m_environment.desktop.accessibility;
    toolkit.clipboard = std::make_shared<QtClipboard>();

    // Files.
    toolkit.launcher = m_environment.desktop.launcher;
    toolkit.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    toolkit.recentlyUsedBookmarks =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/recently-used.xbel");

    // System controls, browsers and services.
    toolkit.mediaPlayers = mediaPlayers();
    toolkit.sleepDisplay = m_environment.desktop.sleepDisplay;
    // The desktop's calendars, task lists, memo lists and address books; a session without
    // the data server answers each call with the sentence that says so.
    toolkit.personalData = std::make_shared<EdsPersonalDataStore>();
    toolkit.endVoiceSession = [self = QPointer(this)] {
        if (self && self->hasVoice()) self->voice().deactivate(__func__, __LINE__);
    };

    // Timers. The end sound is a short two-note chime on the default output; the spoken
    // line goes through espeak-ng when it is installed, bounded like every system tool.
    toolkit.playTimerSound = [this] {
        AudioBackend& audio = audioBackend();
        const AudioFormat format{AudioSampleType::int16, 16000, 1};
        const auto stream = audio.openPlayback(format, {});
        if (!stream) return;
        QByteArray chime;
        for (const double pitch : {880.0, 660.0}) {
            constexpr int frames = 2400;
            for (int i = 0; i < frames; ++i) {
                const double fade = 1.0 - double(i) / frames;
                const auto sample = qint16(9000 * fade * std::sin(2 * M_PI * pitch * i / format.sampleRate));
                chime.append(reinterpret_cast<const char*>(&sample), sizeof sample);
            }
        }
        const AudioStreamId id = *stream;
        if (!audio.write(id, chime, [&audio, id] { audio.close(id); })) audio.close(id);
    };
    toolkit.speak = [](const QString& sentence) {
        static const QString speech = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
        // A line that reads as an option or holds a NUL never reaches an argument vector.
        if (speech.isEmpty() || sentence.startsWith(u'-') || sentence.contains(QChar(0))) return;
        // The run finishes on its own; its result is not needed.
        MacToolkit::runProcess(speech, {sentence}, 10, {});
    };
}

}  // namespace qm
