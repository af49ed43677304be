#pragma once

// The computer-use driver as the application runs it, over the fake control daemon: an
// application folder whose bundled daemon is the fake program (QM_FAKE_CUA_DRIVER), a
// private runtime root, and the in-process daemon it relays to over a simulated desktop, on
// the system clock. Main thread.
#include <sys/stat.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Foundation/Runtime/Clock.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeCuaDaemon.h"

namespace qm::bench {

struct FakeDaemonDriver {
    // `rootTemplate` is a QTemporaryDir template short enough for socket paths.
    explicit FakeDaemonDriver(const QString& rootTemplate) : root(rootTemplate) {}
    ~FakeDaemonDriver() {
        if (driver) driver->stop();
        qunsetenv("QM_FAKE_CUA_RELAY");
    }

    // False when the folders, the fake daemon or its program could not be set up. The
    // desktop holds `application`; `hostAX` none keeps the driver's own executor.
    bool prepare(SimulatedApplication application, std::shared_ptr<ComputerControl::HostAXBridge> hostAX = {}) {
        if (!root.isValid()) return false;
        const QString base = root.path();
        if (!QDir(base).mkpath(QStringLiteral("app/bin")) ||
            !QDir(base).mkpath(QStringLiteral("app/libexec/quillmere")) ||
            !QDir(base).mkpath(QStringLiteral("app/share/quillmere")) || !QDir(base).mkpath(QStringLiteral("run")))
            return false;
        ::chmod(QFile::encodeName(base + QStringLiteral("/run")).constData(), 0700);
        if (!QFile::copy(QStringLiteral(QM_FAKE_CUA_DRIVER),
                         base + QStringLiteral("/app/libexec/quillmere/cua-driver")))
            return false;
        QFile policy(base + QStringLiteral("/app/share/quillmere/ComputerControlPolicy.yaml"));
        if (!policy.open(QIODevice::WriteOnly) || policy.write("version: 1\n") < 0) return false;
        policy.close();

        desktop = std::make_shared<SimulatedDesktop>(base);
        desktop->install(std::move(application));
        daemon = std::make_unique<test::FakeCuaDaemon>(
            test::FakeCuaDaemon::Options{base + QStringLiteral("/world.sock"), desktop, std::nullopt, {}});
        if (!daemon->isListening()) return false;
        qputenv("QM_FAKE_CUA_RELAY", daemon->socketPath().toUtf8());

        auto permissions = std::make_shared<SimulatedSystemPermissions>();
        permissions->accessibilityTrusted = true;
        ComputerUseDriverServices services;
        services.clock = &Clock::system();
        services.desktop = SimulatedDesktop::services(desktop);
        services.permissions = permissions;
        services.runtimeRoot = base + QStringLiteral("/run");
        services.applicationDirectory = base + QStringLiteral("/app/bin");
        services.ownAppId = QStringLiteral("com.quillmere.app");
        if (hostAX) services.hostAX = std::move(hostAX);
        driver = std::make_unique<ComputerUseDriver>(std::move(services));
        return true;
    }

    QTemporaryDir root;
    std::shared_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<test::FakeCuaDaemon> daemon;
    std::unique_ptr<ComputerUseDriver> driver;
};

}  // namespace qm::bench
