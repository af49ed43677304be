// What the toolkit acts on, one step per area of it.
#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include "App/AppServices.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Platform/WindowServer.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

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

    // Files.
    toolkit.launcher = m_environment.desktop.launcher;
    toolkit.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    toolkit.recentlyUsedBookmarks =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/recently-used.xbel");

    // System controls, browsers and services.
    toolkit.sleepDisplay = m_environment.desktop.sleepDisplay;
    toolkit.endVoiceSession = [self = QPointer(this)] {
        if (self && self->hasVoice()) self->voice().deactivate(__func__, __LINE__);
    };

    // Timers.
}

}  // namespace qm
