// Opening, matching and acting on applications and their windows, through the
// router, on the simulated desktop.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/WindowTools.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::applicationtoolstests {
namespace {

SimulatedApplication application(QString id, QString name, bool running, QRect frame = QRect(100, 100, 600, 400)) {
    SimulatedElement content;
    content.role = "AXWindow";
    return {.id = std::move(id),
            .name = name,
            .executable = "/usr/bin/" + name.toLower().remove(u' '),
            .running = running,
            .windows = {{.title = name, .frame = frame, .content = content}}};
}

class ApplicationToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_desktop = std::make_shared<SimulatedDesktop>(m_captures.path());
        m_desktop->setWorkArea(QRect(0, 24, 1440, 876));
    }

    ToolRouter& router() {
        if (!m_router) {
            ToolRouter::Services services;
            services.clock = &Clock::system();
            services.memory = &m_memory;
            services.toolkit.applications = m_desktop;
            services.toolkit.running = m_desktop;
            services.toolkit.windows = m_desktop;
            services.toolkit.lastExternalApplicationPid = [this] { return m_lastExternal; };
            m_router = std::make_unique<ToolRouter>(services);
        }
        return *m_router;
    }

    QJsonObject route(ToolName tool, QJsonObject args, EffectCancellationTokenPtr token = {}) {
        if (!token) token = std::make_shared<EffectCancellationToken>();
        return QCoro::waitFor(router().route(tool, std::move(args), ToolExecutionContext{}, std::move(token)));
    }

    QRect frameOf(const QString& id) {
        const auto windows = m_desktop->windows();
        for (const DesktopWindow& window : *windows)
            if (window.ownerPid == m_desktop->pidOf(id)) return window.frame;
        return {};
    }

    QTemporaryDir m_captures;
    // Its own folder: the default is the user's own, whose notes and habits a test must not read or write.
    QTemporaryDir m_support;
    MemoryStore m_memory{Clock::system(), QDateTime::currentDateTimeUtc(), m_support.path()};
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::optional<qint64> m_lastExternal;
    std::unique_ptr<ToolRouter> m_router;
};

TEST_F(ApplicationToolsTest, OpenAppAnswersEachRequestAsTheBestInstalledMatchOrAsksInstead) {
    m_desktop->install(application("org.example.FooBar", "Foo Bar", false));
    m_desktop->install(application("org.example.FooBaz", "Foo Baz", false));
    m_desktop->install(application("com.visualstudio.code", "Visual Studio Code", false));
    m_desktop->install(application("org.example.Xcode", "Xcode", false));
    m_desktop->install(application("org.gnome.Calculator", "Calculator", false));
    const struct {
        const char* name;
        QJsonObject args;
        QJsonObject expected;  // the whole result, or the keys checked when "opened" is set
    } cases[] = {
        {"two equally good",
         {{"name", "Foo"}},
         {{"error", "Foo matches multiple apps: Foo Bar, Foo Baz. Please say the full app name."},
          {"matches", QJsonArray{"Foo Bar", "Foo Baz"}}}},
        {"two letters are no substring", {{"name", "ma"}}, {{"error", "I couldn't find an app called ma."}}},
        {"empty name", {{"name", ""}}, {{"error", "Which app should I open?"}}},
        {"no name", {}, {{"error", "Which app should I open?"}}},
        {"alias beats substring", {{"name", "code"}}, {{"opened", "Visual Studio Code"}}},
        {"a trailing .app", {{"name", "Calculator.APP"}}, {{"opened", "Calculator"}}},
        {"one word of the name", {{"name", "studio"}}, {{"opened", "Visual Studio Code"}}},
        {"a preferred identifier nobody has", {{"name", "Codex"}}, {{"error", "I couldn't find an app called Codex."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = route(ToolName::openApp, c.args);
        if (!c.expected.contains("opened")) {
            EXPECT_EQ(result, c.expected);
            continue;
        }
        EXPECT_EQ(result.value("status").toString(), "succeeded");
        EXPECT_EQ(result.value("verified"), true);
        EXPECT_EQ(result.value("opened"), c.expected.value("opened"));
        const QString id = result.value("bundle_identifier").toString();
        EXPECT_GT(m_desktop->pidOf(id), 0);
        EXPECT_EQ(result.value("process_id").toInteger(), m_desktop->pidOf(id));
    }
    EXPECT_TRUE(m_memory.habitSummary(5).contains("visual studio code", Qt::CaseInsensitive));
}

TEST_F(ApplicationToolsTest, OpenAppReportsWhatWasAlreadyRunningAndFrontmost) {
    m_desktop->install(application("org.gnome.TextEditor", "Text Editor", true));
    const QJsonObject result = route(ToolName::openApp, {{"name", "text editor"}});
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("already_running"), true);
    EXPECT_EQ(result.value("already_frontmost"), true);
    EXPECT_EQ(result.value("bundle_identifier").toString(), "org.gnome.TextEditor");
}

TEST_F(ApplicationToolsTest, OpeningARunningAppWithAWindowBringsThatOneForwardWithoutStartingAnother) {
    m_desktop->install(application("org.example.Jotter", "Jotter", true));
    m_desktop->install(application("org.gnome.TextEditor", "Text Editor", true));
    const qint64 jotter = m_desktop->pidOf("org.example.Jotter");
    const QJsonObject result = route(ToolName::openApp, {{"name", "jotter"}});
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("process_id").toInteger(), jotter);
    EXPECT_EQ(result.value("already_running"), true);
    EXPECT_EQ(result.value("already_frontmost"), false);
    const auto front = m_desktop->frontmostApplication();
    ASSERT_TRUE(front && *front);
    EXPECT_EQ((*front)->pid, jotter);
    for (const QString& event : m_desktop->postedEvents())
        EXPECT_FALSE(event.startsWith("launch:")) << event.toStdString();
}

TEST_F(ApplicationToolsTest, OpenAppListsAtMostFiveOfManyEqualMatches) {
    for (const QString suffix : {"A", "B", "C", "D", "E", "F", "G"})
        m_desktop->install(application("org.example.Foo" + suffix, "Foo " + suffix, false));
    const QJsonObject result = route(ToolName::openApp, {{"name", "foo"}});
    EXPECT_EQ(result.value("matches").toArray(), (QJsonArray{"Foo A", "Foo B", "Foo C", "Foo D", "Foo E"}));
}

TEST_F(ApplicationToolsTest, OpenAppCancelledBeforeTheLaunchStartsNothing) {
    m_desktop->install(application("org.gnome.Calculator", "Calculator", false));
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    const QJsonObject result = route(ToolName::openApp, {{"name", "Calculator"}}, token);
    EXPECT_EQ(result.value("status").toString(), "cancelled");
    EXPECT_EQ(m_desktop->pidOf("org.gnome.Calculator"), 0);
}

TEST(ApplicationRanking, TheSystemCopyOfAnApplicationBeatsTheUsersAndTiesSortByName) {
    const QList<InstalledApplication> installed{
        {"user.Editor", "Editor", "/home/u/editor", {}, 2},
        {"system.Editor", "Editor", "/usr/bin/editor", {}, 0},
        {"b.Tool", "Tool Beta", "/usr/bin/b", {}, 1},
        {"a.Tool", "tool alpha", "/usr/bin/a", {}, 1},
    };
    const auto editor = ApplicationTools::rankedCandidates(installed, "editor");
    ASSERT_TRUE(editor && editor->size() == 1);
    EXPECT_EQ(editor->front().application.id, "system.Editor");
    EXPECT_EQ(editor->front().score, 1000);
    const auto tools = ApplicationTools::rankedCandidates(installed, "Tool");
    ASSERT_TRUE(tools && tools->size() == 2);
    EXPECT_EQ(tools->at(0).application.id, "a.Tool");
    EXPECT_EQ(tools->at(0).score, 750);
}

// An editor is called by what it is ("Text Editor"), as its entry says; the settings dialog it
// ships beside itself is opened only when named whole or asked for as settings.
TEST(ApplicationRanking, AKindOfApplicationIsTheApplicationNeverItsSettingsDialog) {
    const QList<InstalledApplication> installed{
        {"org.xfce.mousepad", "Mousepad", "/usr/bin/mousepad", {"Utility", "TextEditor", "GTK"}, 0, "Text Editor"},
        {"org.xfce.mousepad-settings",
         "Text Editor Settings",
         "/usr/bin/mousepad",
         {"GTK", "Settings", "DesktopSettings"},
         0},
        {"org.gnome.Settings", "Settings", "/usr/bin/gnome-control-center", {"GTK", "Settings", "System"}, 0},
    };
    const struct {
        const char* request;
        QStringList ids;
    } cases[] = {
        {"Text Editor", {"org.xfce.mousepad"}},
        {"text editor", {"org.xfce.mousepad"}},
        {"Mousepad", {"org.xfce.mousepad"}},
        {"Text Editor Settings", {"org.xfce.mousepad-settings"}},
        {"text editor preferences", {}},
        {"Settings", {"org.gnome.Settings", "org.xfce.mousepad-settings"}},
        {"editor", {}},
    };
    for (const auto& c : cases) {
        const auto ranked = ApplicationTools::rankedCandidates(installed, QString::fromLatin1(c.request));
        ASSERT_TRUE(ranked);
        QStringList ids;
        for (const AppCandidate& candidate : *ranked) ids.append(candidate.application.id);
        EXPECT_EQ(ids, c.ids) << c.request;
    }
}

// "Text Editor" on a computer with several editors, as Debian installs them: gedit says what it
// is only in its categories, Mousepad and Vim in their generic names. The desktop's own editor
// is meant, GNOME's where the session names no desktop; another desktop's own where it runs.
TEST(ApplicationRanking, AKindAskedForIsTheDesktopsOwnApplicationOfIt) {
    const QList<InstalledApplication> installed{
        {"org.gnome.gedit", "gedit", "/usr/bin/gedit", {"GNOME", "GTK", "Utility", "TextEditor"}, 0},
        {"org.xfce.mousepad",
         "Mousepad",
         "/usr/bin/mousepad",
         {"Utility", "TextEditor", "GTK", "XFCE"},
         0,
         "Text Editor"},
        {"vim", "Vim", "/usr/bin/vim", {"Utility", "TextEditor"}, 0, "Text Editor"},
        {"org.gnome.Calculator", "Calculator", "/usr/bin/gnome-calculator", {"GNOME", "GTK", "Utility"}, 0},
    };
    const QByteArray previous = qgetenv("XDG_CURRENT_DESKTOP");
    const bool hadDesktop = qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP");
    const struct {
        const char* desktop;
        const char* request;
        const char* first;
        qsizetype tiedWithFirst;
    } cases[] = {
        {"", "Text Editor", "org.gnome.gedit", 1},
        {"GNOME", "text editor", "org.gnome.gedit", 1},
        {"ubuntu:GNOME", "Text Editor", "org.gnome.gedit", 1},
        {"XFCE", "Text Editor", "org.xfce.mousepad", 1},
        // A desktop none of them belongs to leaves the choice to the user.
        {"KDE", "Text Editor", "org.gnome.gedit", 3},
        // Named, each is itself.
        {"", "Vim", "vim", 1},
        {"", "Mousepad", "org.xfce.mousepad", 1},
        {"", "Calculator", "org.gnome.Calculator", 1},
    };
    for (const auto& c : cases) {
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        const auto ranked = ApplicationTools::rankedCandidates(installed, QString::fromLatin1(c.request));
        ASSERT_TRUE(ranked && !ranked->empty()) << c.request;
        EXPECT_EQ(ranked->front().application.id, c.first) << c.desktop << " " << c.request;
        const auto tied = std::ranges::count_if(
            *ranked, [&](const AppCandidate& candidate) { return candidate.score == ranked->front().score; });
        EXPECT_EQ(tied, c.tiedWithFirst) << c.desktop << " " << c.request;
    }
    if (hadDesktop)
        qputenv("XDG_CURRENT_DESKTOP", previous);
    else
        qunsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(ApplicationToolsTest, ObserveLaunchingIfNeededOpensTheAppOnlyWhenItWasNotRunning) {
    m_desktop->install(application("org.gnome.Calculator", "Calculator", false));
    ApplicationTools& tools = router().toolkit().applications();
    int observed = 0;
    const auto observe = [&]() -> QCoro::Task<QJsonObject> {
        ++observed;
        if (m_desktop->pidOf("org.gnome.Calculator") == 0)
            co_return QJsonObject{{"failure_code", "computer_control_app_not_running"}};
        co_return QJsonObject{{"status", "succeeded"}};
    };
    const QJsonObject blank = QCoro::waitFor(tools.observeLaunchingIfNeeded(QString(" \n"), {}, observe));
    EXPECT_EQ(blank.value("failure_code").toString(), "computer_control_app_not_running");
    EXPECT_EQ(m_desktop->pidOf("org.gnome.Calculator"), 0);
    const QJsonObject named = QCoro::waitFor(tools.observeLaunchingIfNeeded(QString("Calculator"), {}, observe));
    EXPECT_EQ(named.value("status").toString(), "succeeded");
    EXPECT_EQ(named.value("opened_app").toString(), "Calculator");
    EXPECT_EQ(observed, 3);
}

TEST_F(ApplicationToolsTest, AppActionsActOnTheMatchedAppAndReadTheResultBack) {
    m_desktop->install(application("org.example.Notes", "Notes", true));
    m_desktop->install(application("org.gnome.TextEditor", "Text Editor", true));
    const struct {
        const char* name;
        QJsonObject args;
        QJsonObject expected;
    } cases[] = {
        {"missing name", {{"action", "quit"}}, {{"error", "I need both an action and an app name."}}},
        {"hyphenated force quit",
         {{"action", "force-quit"}, {"name", "notes"}},
         {{"error", "Unknown app action force-quit."}}},
        {"blank name", {{"action", "quit"}, {"name", "  "}}, {{"error", "   isn't running."}}},
        {"hide",
         {{"action", "HIDE"}, {"name", "notes"}},
         {{"status", "succeeded"}, {"verified", true}, {"action", "hide"}, {"app", "Notes"}}},
        {"hide again",
         {{"action", "hide"}, {"name", "notes"}},
         {{"status", "succeeded"}, {"verified", true}, {"action", "hide"}, {"app", "Notes"}}},
        {"show",
         {{"action", "show"}, {"name", "notes"}},
         {{"status", "succeeded"}, {"verified", true}, {"action", "show"}, {"app", "Notes"}}},
        {"quit",
         {{"action", "quit"}, {"name", "text"}},
         {{"status", "succeeded"}, {"verified", true}, {"action", "quit"}, {"app", "Text Editor"}}},
        {"force quit",
         {{"action", "force_quit"}, {"name", "Notes"}},
         {{"status", "succeeded"}, {"verified", true}, {"action", "force_quit"}, {"app", "Notes"}}},
        {"gone", {{"action", "quit"}, {"name", "Notes"}}, {{"error", "Notes isn't running."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(route(ToolName::appAction, c.args), c.expected);
    }
    EXPECT_EQ(m_desktop->pidOf("org.gnome.TextEditor"), 0);
}

TEST_F(ApplicationToolsTest, AQuitTheAppDoesNotCompleteIsPendingNeverSucceeded) {
    m_desktop->install(application("org.example.Draw", "Draw", true));
    m_desktop->setQuitIgnored("org.example.Draw", true);
    const QJsonObject result = route(ToolName::appAction, {{"action", "quit"}, {"name", "Draw"}});
    EXPECT_EQ(result.value("status").toString(), "pending");
    EXPECT_EQ(
        result.value("note").toString(),
        "Draw hasn't quit yet — it may be asking to save changes. Don't claim it closed; tell the user to check.");
    EXPECT_GT(m_desktop->pidOf("org.example.Draw"), 0);
}

TEST_F(ApplicationToolsTest, MatchingPrefersTheExactNameAndTheFrontmostOfEqualCopies) {
    m_desktop->install(application("com.visualstudio.code", "Visual Studio Code", true));
    m_desktop->install(application("org.example.code", "Code", true));
    const ApplicationMatch code = ApplicationTools::matchingApp(router().toolkit().desktop(), "code");
    ASSERT_EQ(code.kind, ApplicationMatch::Kind::matched);
    EXPECT_EQ(code.applications.first().name, "Code");

    m_desktop->install(application("org.example.term1", "Term", true));
    m_desktop->install(application("org.example.term2", "Term", true));
    const ApplicationMatch front = ApplicationTools::matchingApp(router().toolkit().desktop(), "term");
    ASSERT_EQ(front.kind, ApplicationMatch::Kind::matched);
    EXPECT_EQ(front.applications.first().id, "org.example.term2");
    ASSERT_TRUE(m_desktop->activate(m_desktop->pidOf("org.example.code")));
    const QJsonObject ambiguous = route(ToolName::appAction, {{"action", "hide"}, {"name", "term"}});
    EXPECT_EQ(ambiguous.value("error").toString(),
              QStringLiteral("More than one running app matches term: Term (org.example.term1), PID %1; Term "
                             "(org.example.term2), PID %2. Bring the intended app to the front and try again.")
                  .arg(m_desktop->pidOf("org.example.term1"))
                  .arg(m_desktop->pidOf("org.example.term2")));
    EXPECT_EQ(
        route(ToolName::listRunningApps, {}),
        (QJsonObject{{"running", QJsonArray{"Code", "Term", "Term", "Visual Studio Code"}}, {"frontmost", "Code"}}));
}

TEST_F(ApplicationToolsTest, WindowActionsPlaceTheWindowInTheWorkAreaAndReadItBack) {
    m_desktop->install(application("org.example.Notes", "Notes", true, QRect(50, 60, 500, 300)));
    const struct {
        const char* action;
        QRect frame;
    } arranged[] = {
        {"left_half", QRect(0, 24, 720, 876)}, {"right_half", QRect(720, 24, 720, 876)},
        {"top_half", QRect(0, 24, 1440, 438)}, {"bottom_half", QRect(0, 462, 1440, 438)},
        {"maximize", QRect(0, 24, 1440, 876)}, {"center", QRect(0, 24, 1440, 876)},
    };
    for (const auto& c : arranged) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(route(ToolName::manageWindow, {{"action", c.action}, {"app", "notes"}}),
                  (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"action", c.action}, {"app", "Notes"}}));
        EXPECT_EQ(frameOf("org.example.Notes"), c.frame);
    }
    for (const char* action : {"fullscreen", "exit_fullscreen", "minimize", "unminimize"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(route(ToolName::manageWindow, {{"action", action}, {"app", "Notes"}}).value("status").toString(),
                  "succeeded");
    }
    EXPECT_EQ(route(ToolName::manageWindow, {{"action", "shrink"}, {"app", "Notes"}}),
              (QJsonObject{{"error", "Unknown window action shrink."}}));
    EXPECT_EQ(route(ToolName::manageWindow, {{"action", "shrink"}, {"app", "Paint"}}),
              (QJsonObject{{"error", "No running app matches Paint."}}));
}

// Wayland keeps windows' places to the compositor: the answer says that, where a desktop without
// a display says the permission is off; neither moves anything.
TEST_F(ApplicationToolsTest, AWindowActionOnWaylandSaysWhatTheDesktopDoesNotAllow) {
    m_desktop->install(application("org.example.Notes", "Notes", true, QRect(50, 60, 500, 300)));
    const struct {
        DesktopError error;
        const char* says;
    } cases[] = {
        {DesktopError::waylandSession,
         "GNOME lets no application move, resize, minimize, maximize or raise another "
         "application's window"},
        {DesktopError::noDisplay, "Accessibility permission is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        m_desktop->setUnavailable(c.error);
        const QString error =
            route(ToolName::manageWindow, {{"action", "left_half"}, {"app", "Notes"}}).value("error").toString();
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        m_desktop->setUnavailable(std::nullopt);
        EXPECT_EQ(frameOf("org.example.Notes"), QRect(50, 60, 500, 300));
    }
}

TEST_F(ApplicationToolsTest, AWindowThatLandsOffTheRequestIsUncertainBeyondThreePixels) {
    m_desktop->install(application("org.example.Notes", "Notes", true));
    for (const auto& [drift, status] : {std::pair{2, "succeeded"}, std::pair{4, "uncertain"}}) {
        SCOPED_TRACE(drift);
        m_desktop->setFrameDrift(drift);
        const QJsonObject result = route(ToolName::manageWindow, {{"action", "left_half"}});
        EXPECT_EQ(result.value("status").toString(), status);
        if (drift == 4) {
            EXPECT_EQ(result.value("note").toString(),
                      "The app accepted the window request, but its resulting state did not match on readback.");
        }
    }
}

TEST_F(ApplicationToolsTest, CenterKeepsTheWindowsSize) {
    m_desktop->install(application("org.example.Notes", "Notes", true, QRect(10, 30, 400, 300)));
    EXPECT_EQ(route(ToolName::manageWindow, {{"action", "center"}}).value("status").toString(), "succeeded");
    EXPECT_EQ(frameOf("org.example.Notes"), QRect(520, 312, 400, 300));
}

// The simulated desktop, with this process itself in front.
class OwnWindowInFront final : public RunningApplications {
public:
    explicit OwnWindowInFront(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}
    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override {
        return m_desktop->runningApplications();
    }
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override {
        return RunningApplication{QCoreApplication::applicationPid(), "org.quillmere", "Quillmere", "quillmere", true};
    }
    std::expected<void, DesktopError> activate(qint64 pid) override { return m_desktop->activate(pid); }
    std::expected<void, DesktopError> quit(qint64 pid) override { return m_desktop->quit(pid); }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

TEST_F(ApplicationToolsTest, WithThisAppInFrontAWindowRequestGoesToTheAppInFrontBeforeIt) {
    m_desktop->install(application("org.example.Notes", "Notes", true));
    m_desktop->install(application("org.example.Draw", "Draw", true));
    router();
    ToolRouter::Services services;
    services.clock = &Clock::system();
    services.toolkit.running = std::make_shared<OwnWindowInFront>(m_desktop);
    services.toolkit.windows = m_desktop;
    services.toolkit.lastExternalApplicationPid = [this] { return m_lastExternal; };
    ToolRouter own(services);
    const auto left = [&] {
        return QCoro::waitFor(own.route(ToolName::manageWindow, {{"action", "left_half"}}, ToolExecutionContext{},
                                        std::make_shared<EffectCancellationToken>()));
    };
    EXPECT_EQ(left(), (QJsonObject{{"error", "No frontmost window found."}}));
    m_lastExternal = m_desktop->pidOf("org.example.Notes");
    EXPECT_EQ(left().value("app").toString(), "Notes");
    EXPECT_EQ(frameOf("org.example.Notes"), QRect(0, 24, 720, 876));
    ASSERT_TRUE(m_desktop->quit(*m_lastExternal));
    EXPECT_EQ(left(), (QJsonObject{{"error", "No frontmost window found."}}));
}

TEST_F(ApplicationToolsTest, CancellingDuringTheWindowWaitLeavesTheAppOpenAndTheResultUncertain) {
    m_desktop->install({.id = "org.example.Daemonish", .name = "Daemonish", .executable = "/usr/bin/daemonish"});
    auto token = std::make_shared<EffectCancellationToken>();
    QTimer::singleShot(200, [token] { token->cancel(); });
    const QJsonObject result = route(ToolName::openApp, {{"name", "Daemonish"}}, token);
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("partial_changes_possible"), true);
    EXPECT_EQ(result.value("process_id").toInteger(), m_desktop->pidOf("org.example.Daemonish"));
    EXPECT_EQ(result.value("note").toString(),
              "This computer launched the requested app, but the voice turn was interrupted before Quillmere could "
              "finish its post-launch check.");
    EXPECT_GT(m_desktop->pidOf("org.example.Daemonish"), 0);
}

}  // namespace
}  // namespace qm::applicationtoolstests
