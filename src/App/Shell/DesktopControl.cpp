#include "App/Shell/DesktopControl.h"

#include <unistd.h>

#include <cmath>

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/CuaDaemonResources.h"
#include "Foundation/Runtime/RuntimeDirectory.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Platform/AudioBackend.h"
#include "Platform/Linux/LoadedPersonalDataStore.h"
#include "Platform/Linux/MprisMediaPlayers.h"
#include "Platform/Linux/QtClipboard.h"
#include "Platform/SystemPermissions.h"
#include "Platform/WindowServer.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {

using namespace std::chrono_literals;

namespace {

// What the background daemons work with: this desktop's trust, the runtime root, the
// resources beside the executable, and whether a terminal session still lives.
BackgroundComputerUseDrivers::Services backgroundComputerUseServices(Clock& clock, const DesktopServices& desktop,
                                                                     TerminalManager& terminals) {
    BackgroundComputerUseDrivers::Services services;
    services.clock = &clock;
    services.applicationDirectory = QCoreApplication::applicationDirPath();
    services.runtimeRoot = RuntimeDirectory::path().value_or(QString());
    services.hostAppId = QStringLiteral("com.quillmere.app");
    services.accessibilityTrusted = [accessibility = desktop.accessibility] {
        return accessibility && accessibility->isTrusted();
    };
    services.sessionIsAlive = [terminals = QPointer<TerminalManager>(&terminals)](const QUuid& sessionID) {
        return terminals && terminals->isSessionAlive(sessionID);
    };
    return services;
}

}  // namespace

DesktopControl::DesktopControl(DesktopControlHost& host, Clock& clock, DesktopServices desktop,
                               std::shared_ptr<SystemPermissions> permissions, TerminalManager& terminals,
                               QObject* parent)
    : QObject(parent),
      m_host(host),
      m_clock(clock),
      m_desktop(std::move(desktop)),
      m_permissions(std::move(permissions)) {
    m_computerUse = std::make_unique<ComputerUseDriver>(computerUseServices());
    m_accessibilityControl =
        std::make_shared<AXControl>(AXControl::Services{m_desktop, QCoreApplication::applicationPid(), {}, {}});
    m_backgroundComputerUse =
        std::make_unique<BackgroundComputerUseDrivers>(backgroundComputerUseServices(clock, m_desktop, terminals));
}

DesktopControl::~DesktopControl() = default;

const std::shared_ptr<MediaPlayers>& DesktopControl::mediaPlayers() {
    if (!m_mediaPlayers) m_mediaPlayers = std::make_shared<MprisMediaPlayers>();
    return m_mediaPlayers;
}

ComputerUseDriverServices DesktopControl::computerUseServices() const {
    ComputerUseDriverServices services;
    services.clock = &m_clock;
    services.desktop = m_desktop;
    services.permissions = m_permissions;
    // The same root the start-up sweep clears; none leaves every start refused.
    services.runtimeRoot = RuntimeDirectory::path().value_or(QString());
    services.applicationDirectory = QCoreApplication::applicationDirPath();
    services.ownAppId = QStringLiteral("com.quillmere.app");
    services.ownProcessIdentifier = QCoreApplication::applicationPid();
    services.preferredAppId = [](const QString& appRequest) { return ToolSurface::preferredAppId(appRequest); };
    return services;
}

void DesktopControl::sweepStaleRuntimes() const {
    // Runtime folders left by helpers of earlier runs, swept off the main thread.
    if (const auto runtimeRoot = RuntimeDirectory::path()) {
        const uid_t uid = geteuid();
        const QDateTime now = m_clock.now();
        // Orphans of a daemon that QUILLMERE_CUA_DRIVER_PATH names are recognised too, once it passes the check.
        QThreadPool::globalInstance()->start(
            [root = *runtimeRoot, uid, now] {
                const QString configured = CuaDaemonResources::overridePath().value_or(QString());
                CuaDriverLifeline::sweepStaleRuntimes(root, uid, now, 2000ms, configured);
            },
            QThread::LowPriority);
    }
}

void DesktopControl::stop() {
    m_computerUse->stop();
    m_backgroundComputerUse->stopAll();
}

void DesktopControl::wireToolkit(ToolkitServices& toolkit) {
    // Applications and windows.
    toolkit.applications = m_desktop.applications;
    toolkit.running = m_desktop.running;
    toolkit.windows = m_desktop.windows;
    // Window requests made while this window is in front go to the one in front before it:
    // the owner of the active window, read once a second (one window property, no /proc walk).
    if (const auto windows = m_desktop.windows) {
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
    toolkit.events = m_desktop.events;
    toolkit.accessibility = m_desktop.accessibility;
    toolkit.clipboard = std::make_shared<QtClipboard>();

    // Files.
    toolkit.launcher = m_desktop.launcher;
    toolkit.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    toolkit.recentlyUsedBookmarks =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/recently-used.xbel");

    // System controls, browsers and services.
    toolkit.mediaPlayers = mediaPlayers();
    toolkit.sleepDisplay = m_desktop.sleepDisplay;
    // The desktop's calendars, task lists, memo lists and address books, their client loaded on
    // the first call; a session without the data server answers each call with the sentence
    // that says so.
    toolkit.personalData = std::make_shared<LoadedPersonalDataStore>();
    toolkit.endVoiceSession = [self = QPointer(this)] {
        if (self) self->m_host.endVoiceSession(__func__, __LINE__);
    };

    // Timers. The end sound is a short two-note chime on the default output; the spoken
    // line goes through espeak-ng when it is installed, bounded like every system tool.
    toolkit.playTimerSound = [this] {
        AudioBackend& audio = m_host.audioBackend();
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
        DesktopToolkit::runProcess(speech, {sentence}, 10, {});
    };
}

}  // namespace qm
