// The whole typed road to the calculator, as a user waits for it: the real application on a
// private desktop (Xvfb with openbox, a sound server, the accessibility bus, the voice
// service's local fake on loopback) beside the GTK calculator, "what's 12 plus 7 in
// calculator" typed into the voice pill's composer with XTest. Each run is timed from the
// request's submit (its Ctrl+Return) to 19 on the calculator's display, read over the
// accessibility bus; the display is cleared before each run.
//   TypedRequest:   that road, each request sent once the last one's window for a late call
//                   of the model has passed (as a person types one). Beside median, min and
//                   max: the first run's time (it opens the voice session), the time until the
//                   display first changed and the time per key after it, and the application's
//                   own latency log of the press (log_*_ms, from the request's submit).
//   TypedRequestRightAfter: the same, each request sent as soon as the composer takes it
//                   after the last, inside that window.
//   KeysStraightIn: the floor: the same keys, 1 2 + 7 =, pressed straight into the calculator
//                   with XTest and read back the same way.
//   Wayland…:       the same three on a GNOME session on Wayland (headless GNOME Shell with its
//                   own buses, accessibility bus and portals) with the calculator as its
//                   Wayland client; the application types on its own X display as in the
//                   Wayland run tests, with the session's environment, and the straight keys go
//                   through the compositor's own input. Run after the X11 ones, so that one run
//                   shows both; the aim there is 1.5 times the X11 median of the same run
//                   (x11_median_ms beside it).
// The aim is 1.5 s (aim_ms). Manual time per run, in milliseconds. Needs Xvfb, openbox,
// dbus-daemon, at-spi2-core, gnome-keyring, ImageMagick and gnome-calculator (the Wayland ones
// also gnome-shell, secret-tool and the portals), and skips without them. It runs itself again inside a private session
// bus with its own keyring, where the application keeps its key.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "AppDesktop.h"
#include "AppProcess.h"
#include "Core/AppShell/Keychain.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/GnomeWaylandSession.h"
#include "Support/FakeLiveServer.h"
#include "Support/OutsideTheUsersSession.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Support/TlsTestIdentity.h"

namespace {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr char kApiKey[] = "AIzaTypedCalculatorRoad00000000000000000";
constexpr double kAimMs = 1500;
const QString kRequest = QStringLiteral("what's 12 plus 7 in calculator");

// Why the benchmarks cannot run here, when the private keyring could not be made.
QString g_withoutKeyring;
// The X11 road's typed median, for the Wayland road's aim in the same run.
std::optional<double> g_x11TypedMedian;

// Where the calculator runs: on the application's own X display, or as a Wayland client of
// a GNOME session.
enum class Desktop { x11, gnomeWayland };

// The straight keys' X keysyms, 1 2 + 7 =, for the compositor's own input.
const QList<QList<uint>> kStraightKeysyms{{0x31}, {0x32}, {0xffab}, {0x37}, {0x3d}};

// One value the display showed, and when it first did after the run began.
struct Shown {
    double ms = 0;
    QString text;
};

// One run: its time, when the display first changed, and the time per key after that.
struct Run {
    double ms = 0;
    double firstKeyMs = 0;
    double perKeyMs = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(benchmark::State& state, const std::vector<Run>& runs) {
    std::vector<double> times, firstKeys, perKeys;
    for (const Run& run : runs) {
        times.push_back(run.ms);
        firstKeys.push_back(run.firstKeyMs);
        perKeys.push_back(run.perKeyMs);
    }
    if (times.empty()) return;
    state.counters["median_ms"] = median(times);
    state.counters["min_ms"] = *std::min_element(times.begin(), times.end());
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    state.counters["first_key_ms"] = median(firstKeys);
    state.counters["per_key_ms"] = median(perKeys);
    state.counters["aim_ms"] = kAimMs;
}

// Serves the event loop until `when`.
void pauseUntil(SteadyClock::time_point when) {
    waitUntil([&] { return SteadyClock::now() >= when; },
              std::chrono::duration_cast<std::chrono::milliseconds>(when - SteadyClock::now() + 100ms));
}

class Road {
public:
    explicit Road(Desktop desktop) : m_on(desktop) {
        if (const std::optional<QString> failed = m_on == Desktop::x11 ? start() : startOnWayland()) missing = *failed;
    }
    ~Road() {
        m_app.reset();
        if (m_calculator.state() != QProcess::NotRunning) {
            m_calculator.kill();
            m_calculator.waitForFinished(5000);
        }
    }

    QString missing;
    Desktop on() const { return m_on; }

    // The typed request, from its submit to 19 on the display; what failed, or none. `log`
    // holds what the application logged from the submit until it finished the press. Sent
    // `afterFollowUp`, once the last request's window for the model's late call has passed.
    std::optional<QString> typedRun(Run& run, QString& log, bool afterFollowUp) {
        if (m_turnEnded) {
            // The pill settles from working to waiting for the next request.
            pauseUntil(*m_turnEnded + 1500ms);
        }
        if (const auto failed = clearCalculator()) return failed;
        if (!m_desktop.bringToFront(m_app->pid())) return QStringLiteral("the application never came to the front");
        // Off the pill: a tooltip left over its buttons hides the microphone from the screenshot.
        if (const auto failed = m_desktop.xInput({QStringLiteral("move:1200,200")})) return failed;
        if (const auto failed = m_desktop.openComposer()) return failed;
        if (const auto failed = m_desktop.xInput(typingKeys(kRequest))) return failed;
        // The application holds a typed request while the model may still make a late call for
        // the last one: for six seconds after that turn ended.
        if (afterFollowUp && m_turnEnded) pauseUntil(*m_turnEnded + 6200ms);
        const qsizetype before = m_app->log().size();
        const auto submitted = SteadyClock::now();
        if (const auto failed = m_desktop.xInput(AppDesktop::submitKeys())) return failed;
        const std::optional<QString> failed = watchUntilSum(submitted, run);
        // What the application says of the press once it has finished it.
        waitUntil(
            [&] { return m_app->log().mid(before).contains(QStringLiteral("direct named-app control finished")); },
            10s);
        log = m_app->log().mid(before);
        if (failed) return *failed + QStringLiteral("\n") + log;
        // The model ends the turn, so that the composer takes the next request.
        m_server->send(FakeLiveServer::serverContent(QJsonObject{
            {QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Done.")}}},
            {QStringLiteral("turnComplete"), true}}));
        m_turnEnded = SteadyClock::now();
        return std::nullopt;
    }

    // The same keys pressed straight into the calculator; what failed, or none.
    std::optional<QString> straightRun(Run& run) {
        if (const auto failed = clearCalculator()) return failed;
        const auto pressed = SteadyClock::now();
        if (m_on == Desktop::gnomeWayland) {
            if (!m_gnome.pressKeys(kStraightKeysyms)) return QStringLiteral("the compositor refused the keys");
        } else if (const auto failed =
                       m_desktop.xInput({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("KP_Add"),
                                         QStringLiteral("7"), QStringLiteral("equal")})) {
            return failed;
        }
        return watchUntilSum(pressed, run);
    }

private:
    std::optional<QString> start() {
        if (!g_withoutKeyring.isEmpty()) return g_withoutKeyring;
        if (const auto missingTool = AppDesktop::missingDesktopTool()) return missingTool;
        const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
        if (calculator.isEmpty()) return QStringLiteral("needs gnome-calculator (package gnome-calculator)");
        if (!m_home.isValid()) return QStringLiteral("no temporary home");
        if (const auto failed = m_desktop.start(QSize(1280, 800))) return failed;
        // The window list and the active window are the window manager's to keep.
        if (!m_desktop.startWindowManager()) return QStringLiteral("openbox did not start");
        if (!m_accessibility.start(m_desktop.display())) return QStringLiteral("the accessibility bus did not come up");
        if (const auto failed = prepareOnboardedHome(m_home.path(), QString::fromLatin1(kApiKey))) return failed;
        const QString programs = m_home.filePath(QStringLiteral("programs"));
        const QString runtime = m_home.filePath(QStringLiteral("runtime"));
        if (!QDir().mkpath(programs) || !QDir().mkpath(runtime) ||
            !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QStringLiteral("could not make the home's folders");
        if (const auto failed = installDesktopEntry(m_home.path(), QStringLiteral("org.gnome.Calculator"),
                                                    QStringLiteral("Calculator"), calculator))
            return failed;

        // The calculator runs already, as on a user's desktop, with the user's home.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_desktop.display());
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_calculator.setProcessEnvironment(environment);
        m_calculator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_calculator.setStandardOutputFile(QProcess::nullDevice());
        m_calculator.start(calculator, {});
        if (!m_calculator.waitForStarted(5000)) return QStringLiteral("the calculator did not start");
        m_reader = std::make_unique<AtSpiAccessibilityClient>();
        // A GTK application on a loaded machine takes tens of seconds to show: the limit only
        // ends a start that hangs.
        if (!waitUntil([&] { return calculatorDisplay(*m_reader, m_calculator.processId()).has_value(); }, 90s))
            return QStringLiteral("the calculator's display is not readable over the accessibility bus");

        m_server = std::make_unique<FakeLiveServer>(m_identity);
        m_app = std::make_unique<AppProcess>(m_home.path());
        // Drawn as on a user's machine: Qt Quick's own choice.
        m_desktop.showOnDesktop(*m_app, programs, Drawing::platformDefault);
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_DESKTOP"), QStringLiteral("x11"));
        m_app->setEnvironmentVariable(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_app->useFakeLiveServer(*m_server, m_identity);
        if (!QFile::exists(m_home.filePath(QStringLiteral("fake-live-ca.pem"))))
            return QStringLiteral("the voice service's certificate could not be written");
        m_app->start({QStringLiteral("--voice-harness")});
        if (!m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s))
            return QStringLiteral("the application did not start\n") + m_app->log();
        if (!m_desktop.waitForPill()) return QStringLiteral("no voice pill on the screen\n") + m_app->log();
        return std::nullopt;
    }

    // The GNOME session with the calculator as its Wayland client, and the application on its
    // own X display with the session's environment, as the Wayland run tests start them;
    // what failed, or none.
    std::optional<QString> startOnWayland() {
        if (const auto missingTool = AppDesktop::missingDesktopTool()) return missingTool;
        for (const char* program : {"gnome-calculator", "secret-tool", "gnome-keyring-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QStringLiteral("needs %1 (scripts/bootstrap installs it)").arg(QString::fromLatin1(program));
        if (const QString failed = m_gnome.start(); !failed.isEmpty()) return failed;
        m_reader = std::make_unique<AtSpiAccessibilityClient>(m_gnome.session(QStringLiteral("reader")));
        if (!m_gnome.startKeyring()) return QStringLiteral("the session's keyring did not start");
        if (!m_gnome.runInSession(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("printf %s \"$1\" | secret-tool store --label=key service \"$2\" account \"$3\""),
                 QStringLiteral("sh"), QString::fromLatin1(kApiKey), QString::fromLatin1(Keychain::kService),
                 QString::fromLatin1(Keychain::kApiKeyAccount)}))
            return QStringLiteral("the key could not be stored in the session's keyring");
        const QString home = m_gnome.home();
        if (const auto failed = prepareOnboardedSettings(home)) return failed;
        const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
        if (const auto failed = installDesktopEntry(home, QStringLiteral("org.gnome.Calculator"),
                                                    QStringLiteral("Calculator"), calculator))
            return failed;
        const QString programs = QDir(home).filePath(QStringLiteral("programs"));
        if (!QDir().mkpath(programs)) return QStringLiteral("could not make the home's folders");
        m_calculatorPid = m_gnome.launch(calculator);
        if (m_calculatorPid == 0) return QStringLiteral("the calculator did not start");
        if (!waitUntil([&] { return calculatorDisplay(*m_reader, m_calculatorPid).has_value(); }, 90s))
            return QStringLiteral("the calculator's display is not readable over the accessibility bus");
        // Leaving the overview gives the keyboard to the window on top, the calculator: the
        // shell gives none to a window that maps later without the user's own activation.
        if (!m_gnome.leaveOverview()) return QStringLiteral("the shell's overview stayed open");

        if (const auto failed = m_desktop.start(QSize(1280, 800))) return failed;
        if (!m_desktop.startWindowManager()) return QStringLiteral("openbox did not start");
        m_server = std::make_unique<FakeLiveServer>(m_identity);
        m_app = std::make_unique<AppProcess>(home);
        m_desktop.showOnDesktop(*m_app, programs, Drawing::platformDefault);
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_DESKTOP"), QStringLiteral("x11"));
        m_gnome.lendTo(*m_app);
        // On the accessibility bus, as with assistive technology on: its walks of the desktop
        // must never wait on its own window.
        m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_app->useFakeLiveServer(*m_server, m_identity);
        m_app->start({QStringLiteral("--voice-harness")});
        if (!m_app->waitForLog(QStringLiteral("event=bootstrap"), 60s))
            return QStringLiteral("the application did not start\n") + m_app->log();
        if (!m_desktop.waitForPill()) return QStringLiteral("no voice pill on the screen\n") + m_app->log();
        return std::nullopt;
    }

    qint64 calculatorPid() const { return m_on == Desktop::x11 ? m_calculator.processId() : m_calculatorPid; }

    // The calculator in front with an empty display; what failed, or none. On Wayland the
    // calculator is the session's only window and keeps the keyboard.
    std::optional<QString> clearCalculator() {
        const qint64 pid = calculatorPid();
        const auto cleared = [&] { return calculatorDisplay(*m_reader, pid).value_or(QStringLiteral("?")).isEmpty(); };
        if (m_on == Desktop::gnomeWayland) {
            // Escape again until the display clears: a key can be lost while the calculator
            // takes a new input device, and a second Escape changes nothing.
            bool refused = false;
            const bool done = waitUntil(
                [&] {
                    if (cleared()) return true;
                    refused = !m_gnome.pressKeys({{GnomeWaylandSession::kEscape}});
                    return refused;
                },
                10s);
            if (refused) return QStringLiteral("the compositor refused the keys");
            if (done) return std::nullopt;
        } else {
            if (!m_desktop.bringToFront(pid, QStringLiteral("Calculator")))
                return QStringLiteral("the calculator never came to the front");
            if (const auto failed = m_desktop.xInput({QStringLiteral("Escape")})) return failed;
        }
        if (!waitUntil(cleared, 10s))
            return QStringLiteral("the calculator's display did not clear: ") +
                   calculatorDisplay(*m_reader, pid).value_or(QStringLiteral("(unreadable)"));
        return std::nullopt;
    }

    // Reads the display as fast as it answers until it shows 19, within 30 s of `began`, and
    // times the run by what it showed; what failed, or none.
    std::optional<QString> watchUntilSum(SteadyClock::time_point began, Run& run) {
        const qint64 pid = calculatorPid();
        std::vector<Shown> shown;
        QString last;
        while (SteadyClock::now() - began < 30s) {
            // The voice service's fake answers the application meanwhile.
            QCoreApplication::processEvents();
            const QString now = calculatorDisplay(*m_reader, pid).value_or(last).trimmed();
            const double at = Milliseconds(SteadyClock::now() - began).count();
            if (now == last) continue;
            shown.push_back({at, now});
            last = now;
            if (now != u"19") continue;
            run.ms = at;
            run.firstKeyMs = shown.front().ms;
            // Five keys: four steps after the first one showed.
            run.perKeyMs = (at - run.firstKeyMs) / 4;
            return std::nullopt;
        }
        QStringList seen;
        for (const Shown& one : shown) seen.append(QStringLiteral("%1 at %2 ms").arg(one.text).arg(one.ms, 0, 'f', 0));
        return QStringLiteral("no 19 within 30 s; the display showed: ") + seen.join(QStringLiteral(", "));
    }

    const Desktop m_on;
    // Stopped last: the application and the calculator are its clients.
    GnomeWaylandSession m_gnome;
    qint64 m_calculatorPid = 0;
    QTemporaryDir m_home;
    const TlsIdentity m_identity = TlsIdentity::selfSigned();
    AppDesktop m_desktop;
    AccessibilityBusLauncher m_accessibility;
    QProcess m_calculator;
    std::unique_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<FakeLiveServer> m_server;
    std::unique_ptr<AppProcess> m_app;
    // When the model ended the last request's turn.
    std::optional<SteadyClock::time_point> m_turnEnded;
};

std::unique_ptr<Road> g_road;

// The road on `desktop`, the other one stopped first: one desktop at a time.
Road& road(Desktop desktop = Desktop::x11) {
    if (!g_road || g_road->on() != desktop) {
        g_road.reset();
        g_road = std::make_unique<Road>(desktop);
    }
    return *g_road;
}

// The application's own trace of the press: the milliseconds `name` of its latency line,
// none when it logged no such line.
std::optional<double> traced(const QString& log, const char* name) {
    const QRegularExpression line(QStringLiteral("voice action trace [^\\n]*\\b") + QString::fromLatin1(name) +
                                  QStringLiteral("=(-?\\d+)"));
    std::optional<double> found;
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const double value = it.next().captured(1).toDouble();
        if (value >= 0) found = value;
    }
    return found;
}

// The typed road, `afterFollowUp` as in `Road::typedRun`.
void typedRequests(benchmark::State& state, bool afterFollowUp, Desktop desktop = Desktop::x11) {
    Road& rig = road(desktop);
    if (!rig.missing.isEmpty()) return state.SkipWithError(qPrintable(rig.missing));
    std::vector<Run> runs;
    std::vector<double> commits, verifies, completes;
    for (auto _ : state) {
        Run run;
        QString log;
        if (const std::optional<QString> failed = rig.typedRun(run, log, afterFollowUp))
            return state.SkipWithError(qPrintable(*failed));
        state.SetIterationTime(run.ms / 1000);
        runs.push_back(run);
        if (const auto ms = traced(log, "commit_ms")) commits.push_back(*ms);
        if (const auto ms = traced(log, "verify_ms")) verifies.push_back(*ms);
        if (const auto ms = traced(log, "complete_ms")) completes.push_back(*ms);
    }
    report(state, runs);
    if (!runs.empty()) state.counters["first_run_ms"] = runs.front().ms;
    if (afterFollowUp && desktop == Desktop::x11 && !runs.empty()) {
        std::vector<double> times;
        for (const Run& run : runs) times.push_back(run.ms);
        g_x11TypedMedian = median(times);
    }
    if (desktop == Desktop::gnomeWayland && g_x11TypedMedian) {
        state.counters["x11_median_ms"] = *g_x11TypedMedian;
        state.counters["aim_ms"] = *g_x11TypedMedian * 1.5;
    }
    state.counters["log_commit_ms"] = median(commits);
    state.counters["log_verify_ms"] = median(verifies);
    state.counters["log_complete_ms"] = median(completes);
}

void TypedRequest(benchmark::State& state) { typedRequests(state, true); }
BENCHMARK(TypedRequest)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseManualTime();

void TypedRequestRightAfter(benchmark::State& state) { typedRequests(state, false); }
BENCHMARK(TypedRequestRightAfter)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(5))->UseManualTime();

void keysStraightIn(benchmark::State& state, Desktop desktop) {
    Road& rig = road(desktop);
    if (!rig.missing.isEmpty()) return state.SkipWithError(qPrintable(rig.missing));
    std::vector<Run> runs;
    for (auto _ : state) {
        Run run;
        if (const std::optional<QString> failed = rig.straightRun(run)) return state.SkipWithError(qPrintable(*failed));
        state.SetIterationTime(run.ms / 1000);
        runs.push_back(run);
    }
    report(state, runs);
}

void KeysStraightIn(benchmark::State& state) { keysStraightIn(state, Desktop::x11); }
BENCHMARK(KeysStraightIn)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseManualTime();

void WaylandTypedRequest(benchmark::State& state) { typedRequests(state, true, Desktop::gnomeWayland); }
BENCHMARK(WaylandTypedRequest)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseManualTime();

void WaylandTypedRequestRightAfter(benchmark::State& state) { typedRequests(state, false, Desktop::gnomeWayland); }
BENCHMARK(WaylandTypedRequestRightAfter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qm::bench::iterations(5))
    ->UseManualTime();

void WaylandKeysStraightIn(benchmark::State& state) { keysStraightIn(state, Desktop::gnomeWayland); }
BENCHMARK(WaylandKeysStraightIn)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (!insidePrivateKeyring()) {
        // The desktop the benchmark starts is its own, never the user's session.
        leaveTheUsersSession();
        if (const int exitCode = rerunInsidePrivateKeyring(); exitCode >= 0) return exitCode;
        g_withoutKeyring = QStringLiteral(
            "needs dbus-run-session and gnome-keyring-daemon (packages dbus and "
            "gnome-keyring)");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_road.reset();
    return 0;
}
