// What the toolkit acts on, one step per area of it.
#include <QPointer>
#include <QStandardPaths>

#include "App/AppServices.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

void AppServices::wireToolkit(ToolkitServices& toolkit) {
    // Applications and windows.
    toolkit.applications = m_environment.desktop.applications;
    toolkit.running = m_environment.desktop.running;
    toolkit.windows = m_environment.desktop.windows;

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
