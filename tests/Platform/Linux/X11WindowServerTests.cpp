#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qm::x11windowservertests {
namespace {

const QString kClient = QStringLiteral(QM_TEST_PROGRAMS_DIR "/x-window-client");

// A private X server on a free display, with real clients on it. Bare Xvfb has no
// window manager: tests that need its root properties set them as one would.
class X11WindowServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs it)";
        ASSERT_TRUE(m_server.start({640, 480})) << "Xvfb did not report its display";
        m_display = m_server.display();
    }

    void TearDown() override {
        for (auto& client : m_clients) {
            client->kill();
            client->waitForFinished(5000);
        }
        m_server.stop();
    }

    struct Client {
        qint64 pid = 0;
        quint64 window = 0;
    };

    Client startClient(const QString& title, bool focus = false) {
        auto process = std::make_unique<QProcess>();
        QStringList arguments{m_display, title};
        if (focus) arguments.append(QStringLiteral("--focus"));
        process->start(kClient, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        EXPECT_TRUE(test::waitUntil([&] { return process->canReadLine(); }))
            << process->readAllStandardError().constData();
        Client client{process->processId(), process->readLine().trimmed().toULongLong()};
        m_clients.push_back(std::move(process));
        return client;
    }

    // What a window manager keeps on the root window.
    void setRootWindows(const char* property, const QList<quint64>& windows) {
        Display* display = XOpenDisplay(m_display.toLocal8Bit().constData());
        ASSERT_NE(display, nullptr);
        std::vector<unsigned long> values(windows.cbegin(), windows.cend());
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XCloseDisplay(display);
    }

    X11WindowServer server() { return X11WindowServer({m_display, {}, {}}); }

    test::PrivateXServer m_server;
    QString m_display;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

TEST_F(X11WindowServerTest, WindowsOwnersOrderAndFocusWithoutAWindowManager) {
    const Client first = startClient(QStringLiteral("First \u202Eklat"));
    const Client second = startClient(QStringLiteral("Second"), true);
    X11WindowServer windows = server();

    const auto list = windows.windows();
    ASSERT_TRUE(list.has_value()) << describe(list.error()).toStdString();
    ASSERT_EQ(list->size(), 2);
    // The root's stacking order, front first: the later window is on top.
    EXPECT_EQ(list->at(0).id, second.window);
    EXPECT_EQ(list->at(0).ownerPid, second.pid);
    EXPECT_EQ(list->at(0).title, "Second");
    EXPECT_EQ(list->at(1).id, first.window);
    EXPECT_EQ(list->at(1).ownerPid, first.pid);
    EXPECT_EQ(list->at(1).title, "First klat");  // the override character is not shown
    EXPECT_EQ(list->at(1).ownerName, "XWindowClient");
    EXPECT_EQ(list->at(1).frame, QRect(10, 20, 200, 100));
    EXPECT_TRUE(list->at(1).onScreen);

    const auto active = windows.activeWindow();
    ASSERT_TRUE(active.has_value());
    ASSERT_TRUE(active->has_value());
    EXPECT_EQ((*active)->id, second.window);

    // Activation without a window manager raises and focuses the window itself.
    ASSERT_TRUE(windows.requestActivation(first.window).has_value());
    EXPECT_EQ(windows.windows()->first().id, first.window);
    EXPECT_EQ(windows.activeWindow().value()->ownerPid, first.pid);
}

TEST_F(X11WindowServerTest, WindowManagerPropertiesDecide) {
    const Client first = startClient(QStringLiteral("First"));
    const Client second = startClient(QStringLiteral("Second"), true);
    // Stacking is bottom to top: the manager keeps the first window in front.
    setRootWindows("_NET_CLIENT_LIST_STACKING", {second.window, first.window});
    setRootWindows("_NET_ACTIVE_WINDOW", {first.window});
    X11WindowServer windows = server();

    const auto list = windows.windows();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->at(0).ownerPid, first.pid);
    EXPECT_EQ(list->at(1).ownerPid, second.pid);
    EXPECT_EQ(windows.activeWindow().value()->id, first.window);

    setRootWindows("_NET_ACTIVE_WINDOW", {0});
    EXPECT_FALSE(windows.activeWindow().value().has_value());
}

TEST_F(X11WindowServerTest, RunningApplicationsComeFromProcMatchedToEntries) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("applications")));
    QFile entry(data.path() + QStringLiteral("/applications/org.example.Probe.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=" + kClient.toUtf8() + " " + m_display.toUtf8() +
                " \"Probe Window\" %U\n");
    entry.close();
    auto catalog = std::make_shared<XdgApplicationCatalog>(XdgApplicationCatalog::Environment{data.path(), {}});
    auto windows = std::make_shared<X11WindowServer>(X11WindowServer::Environment{m_display, {}, {}});
    ProcRunningApplications running(catalog, windows);

    const auto pid = catalog->launch(QStringLiteral("org.example.Probe"));
    ASSERT_TRUE(pid.has_value()) << describe(pid.error()).toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
        const auto list = windows->windows();
        return list && !list->isEmpty() && list->first().ownerPid == *pid;
    }));
    const auto list = running.runningApplications();
    ASSERT_TRUE(list.has_value());
    const auto found = std::find_if(list->cbegin(), list->cend(), [&](const auto& app) { return app.pid == *pid; });
    ASSERT_NE(found, list->cend());
    EXPECT_EQ(found->id, "org.example.Probe");
    EXPECT_EQ(found->name, "Probe");

    ASSERT_TRUE(running.activate(*pid).has_value());
    EXPECT_EQ(running.frontmostApplication().value()->pid, *pid);

    ASSERT_TRUE(running.quit(*pid).has_value());
    EXPECT_TRUE(test::waitUntil(
        [&] { return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(*pid)) || ::kill(pid_t(*pid), 0) != 0; }));
    EXPECT_EQ(running.quit(::getpid()).error(), DesktopError::noSuchApplication);
}

// The same program on two displays of one user: each display's session counts its own
// process only, whether the process shows its window yet or was merely started for it.
TEST_F(X11WindowServerTest, RunningApplicationsAreThisDisplaysOnly) {
    test::PrivateXServer other;
    ASSERT_TRUE(other.start({640, 480})) << "the second Xvfb did not report its display";
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("applications")));
    QFile entry(data.path() + QStringLiteral("/applications/org.example.Probe.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=" + kClient.toUtf8() + "\n");
    entry.close();
    auto catalog = std::make_shared<XdgApplicationCatalog>(XdgApplicationCatalog::Environment{data.path(), {}});

    const Client here = startClient(QStringLiteral("Here"));
    QProcess there;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), other.display());
    there.setProcessEnvironment(environment);
    there.start(kClient, {other.display(), QStringLiteral("There")});
    ASSERT_TRUE(there.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil([&] { return there.canReadLine(); }));
    // Started for this display, its window not yet up: a sleeping process with the
    // client's program name and this display in its environment.
    const QString sleeper = data.path() + QStringLiteral("/x-window-client");
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), sleeper));
    QProcess starting;
    environment.insert(QStringLiteral("DISPLAY"), m_display + QStringLiteral(".0"));
    starting.setProcessEnvironment(environment);
    starting.start(sleeper, {QStringLiteral("60")});
    ASSERT_TRUE(starting.waitForStarted(5000));

    const auto pidsOn = [&](const QString& display) {
        ProcRunningApplications running(
            catalog, std::make_shared<X11WindowServer>(X11WindowServer::Environment{display, {}, {}}));
        QSet<qint64> pids;
        for (const RunningApplication& application :
             running.runningApplications().value_or(QList<RunningApplication>()))
            if (application.id == u"org.example.Probe") pids.insert(application.pid);
        return pids;
    };
    EXPECT_EQ(pidsOn(m_display), (QSet<qint64>{here.pid, starting.processId()}));
    EXPECT_EQ(pidsOn(other.display()), QSet<qint64>{there.processId()});

    starting.kill();
    starting.waitForFinished(5000);
    there.kill();
    there.waitForFinished(5000);
    other.stop();
}

TEST(X11WindowServer, WaylandOrNoDisplayIsReported) {
    EXPECT_EQ(X11WindowServer({{}, {}, {}}).windows().error(), DesktopError::noDisplay);
    EXPECT_EQ(X11WindowServer({QStringLiteral(":0"), QStringLiteral("wayland-0"), QStringLiteral("wayland")})
                  .windows()
                  .error(),
              DesktopError::waylandSession);
    EXPECT_EQ(X11WindowServer({{}, QStringLiteral("wayland-0"), {}}).activeWindow().error(),
              DesktopError::waylandSession);
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X64998")));
    EXPECT_EQ(X11WindowServer({QStringLiteral(":64998"), {}, {}}).windows().error(), DesktopError::noDisplay);
}

}  // namespace
}  // namespace qm::x11windowservertests
