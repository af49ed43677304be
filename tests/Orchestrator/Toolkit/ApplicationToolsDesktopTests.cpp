// open_app, manage_window and app_action on a real desktop: a private Xvfb with
// openbox and a private session bus, the real XDG catalogue, /proc and the window
// manager, and a test program installed from a desktop entry of a temporary data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Platform/Linux/PrivateAccessibilityBus.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Support/TestSupport.h"

namespace qm::applicationtoolsdesktoptests {
namespace {

// The child's environment for the length of a test: the catalogue starts programs
// with this process's own.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QProcessEnvironment& environment) {
        for (const QString& key : environment.keys()) {
            m_saved.append({key, qEnvironmentVariableIsSet(key.toLocal8Bit().constData())
                                     ? std::optional(qgetenv(key.toLocal8Bit().constData()))
                                     : std::nullopt});
            qputenv(key.toLocal8Bit().constData(), environment.value(key).toLocal8Bit());
        }
        for (const char* name : {"WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"}) {
            if (!qEnvironmentVariableIsSet(name)) continue;
            m_saved.append({QString::fromLatin1(name), qgetenv(name)});
            qunsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [key, value] : m_saved) {
            if (value)
                qputenv(key.toLocal8Bit().constData(), *value);
            else
                qunsetenv(key.toLocal8Bit().constData());
        }
    }

private:
    QList<std::pair<QString, std::optional<QByteArray>>> m_saved;
};

// No window of the process is on screen yet.
bool windowless(const std::shared_ptr<X11WindowServer>& windows, qint64 pid) {
    const auto list = windows->windows();
    return !list || std::none_of(list->cbegin(), list->cend(),
                                 [&](const DesktopWindow& w) { return w.ownerPid == pid && w.onScreen; });
}

// The editors this computer installs (gedit, Mousepad, Vim), read from its own catalogue:
// "Text Editor" is gedit, the editor of GNOME, the desktop Debian installs by default.
TEST(ApplicationToolsDesktop, TextEditorIsTheDesktopsOwnEditor) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    XdgApplicationCatalog catalog(XdgApplicationCatalog::Environment{home.path(), {QStringLiteral("/usr/share")}});
    const auto installed = catalog.installedApplications();
    ASSERT_TRUE(installed);
    for (const char* id : {"org.gnome.gedit", "org.xfce.mousepad", "vim"})
        ASSERT_TRUE(std::ranges::any_of(*installed, [&](const InstalledApplication& a) { return a.id == id; }))
            << id << " is missing: scripts/bootstrap installs it";
    QProcessEnvironment desktops;
    desktops.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    const ScopedEnvironment session(desktops);
    for (const char* desktop : {"", "GNOME"}) {
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        const auto ranked = ApplicationTools::rankedCandidates(*installed, QStringLiteral("Text Editor"));
        ASSERT_TRUE(ranked && ranked->size() >= 3) << desktop;
        EXPECT_EQ(ranked->at(0).application.id, "org.gnome.gedit") << desktop;
        EXPECT_GT(ranked->at(0).score, ranked->at(1).score) << desktop;
    }
}

TEST(ApplicationToolsDesktop, AnInstalledEntryOpensGoesToTheLeftHalfAndQuits) {
    if (!test::PrivateXServer::isInstalled() || !test::PrivateXServer::hasWindowManager() ||
        !test::PrivateAccessibilityBus::isInstalled())
        GTEST_FAIL() << "needs Xvfb, openbox and at-spi2-core (scripts/bootstrap installs them)";
    test::PrivateXServer display;
    ASSERT_TRUE(display.start(QSize(1280, 800)) && display.startWindowManager());
    test::PrivateAccessibilityBus bus;
    ASSERT_TRUE(bus.start(display.display()));
    const ScopedEnvironment environment(bus.environment());

    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath("applications"));
    QFile entry(data.filePath("applications/org.example.WidgetsProbe.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Widgets Probe\nExec=" QM_TEST_PROGRAMS_DIR
                "/accessible-widgets\n");
    entry.close();

    const X11WindowServer::Environment x11{display.display(), {}, {}};
    auto windows = std::make_shared<X11WindowServer>(x11);
    ASSERT_TRUE(test::waitUntil([&] { return windows->hasWindowManager(); }));
    auto catalog = std::make_shared<XdgApplicationCatalog>(XdgApplicationCatalog::Environment{data.path(), {}});
    auto running = std::make_shared<ProcRunningApplications>(catalog, windows);

    ToolRouter::Services services;
    services.clock = &Clock::system();
    services.toolkit.applications = catalog;
    services.toolkit.running = running;
    services.toolkit.windows = windows;
    ToolRouter router(services);
    const auto route = [&](ToolName tool, QJsonObject args) {
        return QCoro::waitFor(
            router.route(tool, std::move(args), ToolExecutionContext{}, std::make_shared<EffectCancellationToken>()));
    };

    const QJsonObject opened = route(ToolName::openApp, {{"name", "widgets probe"}});
    ASSERT_EQ(opened.value("status").toString(), "succeeded") << QJsonDocument(opened).toJson().toStdString();
    EXPECT_EQ(opened.value("opened").toString(), "Widgets Probe");
    EXPECT_EQ(opened.value("bundle_identifier").toString(), "org.example.WidgetsProbe");
    const qint64 pid = opened.value("process_id").toInteger();
    ASSERT_GT(pid, 0);
    // A slow start may show its window after the open's own wait.
    ASSERT_TRUE(test::waitUntil([&] { return !windowless(windows, pid); }));

    const QJsonObject placed = route(ToolName::manageWindow, {{"action", "left_half"}, {"app", "Widgets Probe"}});
    EXPECT_EQ(placed.value("status").toString(), "succeeded") << QJsonDocument(placed).toJson().toStdString();
    const auto area = windows->workArea();
    ASSERT_TRUE(area);
    std::optional<QRect> frame;
    if (const auto list = windows->windows()) {
        for (const DesktopWindow& window : *list)
            if (window.ownerPid == pid) frame = windows->placement(window.id).value_or(WindowPlacement{}).frame;
    }
    ASSERT_TRUE(frame);
    const QRect wanted(area->x(), area->y(), area->width() / 2, area->height());
    EXPECT_LE(std::abs(frame->x() - wanted.x()), 3);
    EXPECT_LE(std::abs(frame->y() - wanted.y()), 3);
    EXPECT_LE(std::abs(frame->width() - wanted.width()), 3);
    EXPECT_LE(std::abs(frame->height() - wanted.height()), 3);

    const QJsonObject minimized = route(ToolName::manageWindow, {{"action", "minimize"}, {"app", "Widgets Probe"}});
    EXPECT_EQ(minimized.value("status").toString(), "succeeded") << QJsonDocument(minimized).toJson().toStdString();
    const QJsonObject shown = route(ToolName::appAction, {{"action", "show"}, {"name", "Widgets Probe"}});
    EXPECT_EQ(shown.value("status").toString(), "succeeded") << QJsonDocument(shown).toJson().toStdString();

    const QJsonObject quit = route(ToolName::appAction, {{"action", "quit"}, {"name", "Widgets Probe"}});
    EXPECT_EQ(quit.value("status").toString(), "succeeded") << QJsonDocument(quit).toJson().toStdString();
    EXPECT_FALSE(running->isAlive(pid));
    if (running->isAlive(pid)) ::kill(pid_t(pid), SIGKILL);

    const QJsonObject again = route(ToolName::openApp, {{"name", "Widgets Probe"}});
    ASSERT_EQ(again.value("status").toString(), "succeeded") << QJsonDocument(again).toJson().toStdString();
    const qint64 second = again.value("process_id").toInteger();
    ASSERT_TRUE(test::waitUntil([&] { return !windowless(windows, second); }));
    const QJsonObject killed = route(ToolName::appAction, {{"action", "force_quit"}, {"name", "widgets"}});
    EXPECT_EQ(killed.value("status").toString(), "succeeded") << QJsonDocument(killed).toJson().toStdString();
    EXPECT_FALSE(running->isAlive(second));
    if (running->isAlive(second)) ::kill(pid_t(second), SIGKILL);
}

}  // namespace
}  // namespace qm::applicationtoolsdesktoptests
