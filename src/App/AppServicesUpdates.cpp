// The container's wiring of the update center: the build's release settings (a harness
// run's loopback service in place of the build's address), the checks on activation and
// waking, and the hand-over once an update is installed.
#include "App/AppServices.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include "Core/AppShell/AppState.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/PowerManagement.h"

namespace qm {

using namespace std::chrono_literals;

std::unique_ptr<UpdateCenter> AppServices::makeUpdateCenter(Clock& clock) {
    ReleaseConfiguration configuration = builtInReleaseConfiguration();
    if (m_environment.updateBase) configuration.updateBase = *m_environment.updateBase;
    return std::make_unique<UpdateCenter>(UpdateCenter::Services{.clock = clock,
                                                                 .configuration = std::move(configuration),
                                                                 .extraAuthorities = m_environment.updateAuthorities,
                                                                 .running = BundleInfo::running(),
                                                                 .locations = InstallLocations::forCurrentUser(),
                                                                 .handOver = [this] { handOverForUpdate(); },
                                                                 .processId = QCoreApplication::applicationPid()});
}

void AppServices::bootUpdates() {
    m_updates->startPolling();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, m_updates.get(),
                [updates = m_updates.get()](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) updates->applicationBecameActive();
                });
    }
    m_environment.powerManagement->watchWake([updates = QPointer<UpdateCenter>(m_updates.get())] {
        if (updates) updates->systemWoke();
    });
}

void AppServices::handOverForUpdate() {
    m_state->setShowSettings(false);
    // Sheets and dialogs go with the settings: nothing holds the quit back.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() == Qt::Sheet || window->modality() != Qt::NonModal) window->close();
    }
    shutdown();
    // The normal quit path, so the delegate saves the window as on any other quit.
    clock().schedule(300ms, [] { QCoreApplication::quit(); });
}

}  // namespace qm
