#include "App/Shell/AppUpdates.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include "App/AppEnvironment.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/PowerManagement.h"

namespace qm {

namespace {

std::unique_ptr<UpdateCenter> makeUpdateCenter(Clock& clock, const AppEnvironment& environment,
                                               std::function<void()> handOver) {
    ReleaseConfiguration configuration = builtInReleaseConfiguration();
    if (environment.updateBase) configuration.updateBase = *environment.updateBase;
    return std::make_unique<UpdateCenter>(UpdateCenter::Services{.clock = clock,
                                                                 .configuration = std::move(configuration),
                                                                 .extraAuthorities = environment.updateAuthorities,
                                                                 .running = BundleInfo::running(),
                                                                 .locations = InstallLocations::forCurrentUser(),
                                                                 .handOver = std::move(handOver),
                                                                 .processId = QCoreApplication::applicationPid()});
}

}  // namespace

AppUpdates::AppUpdates(Clock& clock, const AppEnvironment& environment, std::function<void()> handOver)
    : m_center(makeUpdateCenter(clock, environment, std::move(handOver))) {}

AppUpdates::~AppUpdates() = default;

void AppUpdates::start(const AppEnvironment& environment) {
    m_center->startPolling();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QGuiApplication::applicationStateChanged, m_center.get(),
                         [updates = m_center.get()](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) updates->applicationBecameActive();
                         });
    }
    environment.powerManagement->watchWake([updates = QPointer<UpdateCenter>(m_center.get())] {
        if (updates) updates->systemWoke();
    });
}

}  // namespace qm
