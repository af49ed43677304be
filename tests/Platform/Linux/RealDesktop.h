#pragma once

#include <csignal>
#include <list>
#include <memory>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "Platform/ApplicationCatalog.h"
#include "Platform/DesktopServices.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/PrivateAccessibilityBus.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Platform/RunningApplications.h"
#include "Support/TestSupport.h"

namespace qm::test {

// The applications a test starts, as the catalogue knows them.
class StartedApplications final : public ApplicationCatalog {
public:
    QList<InstalledApplication> applications;

    std::expected<QList<InstalledApplication>, DesktopError> installedApplications() override { return applications; }
    std::expected<qint64, DesktopError> launch(const QString&, const QStringList& = {},
                                               const QStringList& = {}) override {
        return std::unexpected(DesktopError::notSupported);
    }
};

// A real desktop for one test: a private Xvfb with openbox, a private accessibility bus,
// and the real Linux layer over them (AT-SPI, XTEST, the X11 window list and /proc), with
// the applications it started in front. Everything stops with it.
class RealDesktop {
public:
    ~RealDesktop() {
        for (QProcess& application : m_applications) {
            ::kill(pid_t(application.processId()), SIGCONT);
            application.kill();
            application.waitForFinished(5000);
        }
    }

    // Empty when all came up; else what is missing.
    QString start() {
        if (!PrivateXServer::isInstalled()) return QStringLiteral("needs Xvfb (package xvfb)");
        if (!PrivateXServer::hasWindowManager()) return QStringLiteral("needs openbox (package openbox)");
        if (!PrivateAccessibilityBus::isInstalled())
            return QStringLiteral("needs at-spi-bus-launcher (package at-spi2-core)");
        if (!m_display.start(QSize(1280, 800)) || !m_display.startWindowManager())
            return QStringLiteral("Xvfb did not start");
        if (!m_bus.start(m_display.display())) return QStringLiteral("the accessibility bus did not start");
        const X11WindowServer::Environment environment{m_display.display(), {}, {}};
        m_windows = std::make_shared<X11WindowServer>(environment);
        // A window mapped before the window manager manages the display is never given the focus.
        if (!waitUntil([&] { return m_windows->hasWindowManager(); }))
            return QStringLiteral("the window manager did not come up");
        auto events = XTestDesktopEvents::connect(environment);
        if (!events) return QStringLiteral("the display has no XTEST");
        m_events = std::move(*events);
        m_client =
            std::make_shared<AtSpiAccessibilityClient>(m_bus.connectSession(QStringLiteral("client")), m_windows);
        m_running = std::make_shared<ProcRunningApplications>(m_catalog, m_windows);
        return {};
    }

    // Starts the program as the application `name` and waits until its window titled
    // `title` is in front and readable; its pid, or 0.
    qint64 launch(const QString& program, const QString& name, const QString& title) {
        m_catalog->applications.append(
            {QStringLiteral("org.example.") + QFileInfo(program).fileName(), name, program, {}});
        return start(program, title, true, {});
    }
    // The same without a name: its window is readable and active, and nothing more is asked.
    qint64 launch(const QString& program, const QString& title) { return start(program, title, false, {}); }
    qint64 launchWith(const QString& program, const QString& title, const QStringList& arguments) {
        return start(program, title, false, arguments);
    }

    // The application's window tree as it stands; a failure of the test when there is none.
    AccessibilityWindowTree tree(qint64 pid) {
        const auto tree = m_client->focusedWindowTree(pid, {});
        if (!tree || !*tree) {
            ADD_FAILURE() << "no window tree";
            return {};
        }
        return **tree;
    }

    AtSpiAccessibilityClient& client() { return *m_client; }
    // A connection of its own to the session bus, for a test that speaks AT-SPI itself.
    QDBusConnection session(const QString& name) { return m_bus.connectSession(name); }
    // A client without a window list, which finds the active window on the bus.
    std::unique_ptr<AtSpiAccessibilityClient> clientAlone() {
        return std::make_unique<AtSpiAccessibilityClient>(m_bus.connectSession(QStringLiteral("alone")));
    }
    const PrivateXServer& screen() const { return m_display; }

    DesktopServices services() const {
        DesktopServices services;
        services.accessibility = m_client;
        services.events = m_events;
        services.windows = m_windows;
        services.applications = m_catalog;
        services.running = m_running;
        return services;
    }

    const QString& display() const { return m_display.display(); }
    // What a program started beside the applications runs with to reach this desktop.
    QProcessEnvironment environment() const { return m_bus.environment(); }

private:
    qint64 start(const QString& program, const QString& title, bool inFront, const QStringList& arguments) {
        QProcess& application = m_applications.emplace_back();
        application.setProcessEnvironment(m_bus.environment());
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application.setStandardOutputFile(QProcess::nullDevice());
        application.start(program, arguments);
        if (!application.waitForStarted(5000)) return 0;
        const qint64 pid = application.processId();
        // A window that maps before the window manager manages it is never given the focus:
        // it is asked for until the window is active. A GTK application on a loaded machine
        // takes tens of seconds to show: the limit only ends a start that hangs.
        const bool shown = waitUntil(
            [&] {
                const auto tree = m_client->focusedWindowTree(pid, {.maxNodes = 1, .maxDepth = 0});
                if (!tree || !*tree || (*tree)->windowTitle != title) return false;
                const auto active = m_windows->activeWindow();
                if (active && *active && (*active)->ownerPid == pid) {
                    if (!inFront) return true;
                    const auto front = m_running->frontmostApplication();
                    return front && *front && (*front)->pid == pid;
                }
                (void)m_running->activate(pid);
                QThread::msleep(50);
                return false;
            },
            std::chrono::seconds(90));
        return shown ? pid : 0;
    }

    PrivateXServer m_display;
    PrivateAccessibilityBus m_bus;
    std::shared_ptr<X11WindowServer> m_windows;
    std::shared_ptr<DesktopEvents> m_events;
    std::shared_ptr<AtSpiAccessibilityClient> m_client;
    std::shared_ptr<StartedApplications> m_catalog = std::make_shared<StartedApplications>();
    std::shared_ptr<ProcRunningApplications> m_running;
    std::list<QProcess> m_applications;
};

}  // namespace qm::test
