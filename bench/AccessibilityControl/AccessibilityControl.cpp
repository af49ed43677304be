// Reading and typing into other applications through the real desktop layer: a private
// Xvfb with openbox, a private session bus with the accessibility bus on it, the GTK
// calculator and the Qt test window, read over AT-SPI and typed into through XTEST.
//   ListCalculator: one numbered listing of the calculator's window (its buttons and
//                   display), as the screen tools make it before a press.
//   TypeAndReadBack/200: 200 characters bound, typed into the test window's line edit and
//                   read back over AT-SPI until the edit holds all of them.
//   DeliverIntoJotter: "deliver" of 16 characters into the running note-taking program
//                   through the screen tools, from the call to its verified result: the
//                   window brought forward, its editor bound, typed into and read back.
// Wall time per iteration; median and 99th percentile as counters.
// Needs Xvfb, openbox, dbus-daemon, at-spi2-core and gnome-calculator; skips without them.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "ComputerUse/Accessibility/AXControl.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/AppTypingTools.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

class Catalog final : public ApplicationCatalog {
public:
    QList<InstalledApplication> applications;
    std::expected<QList<InstalledApplication>, DesktopError> installedApplications() override { return applications; }
    std::expected<qint64, DesktopError> launch(const QString&, const QStringList& = {},
                                               const QStringList& = {}) override {
        return std::unexpected(DesktopError::notSupported);
    }
};

// Everything the two benchmarks read from, started once.
struct Desktop {
    QTemporaryDir home;
    QProcess server;
    QProcess windowManager;
    QProcess sessionBus;
    QProcess launcher;
    QProcess calculator;
    QProcess widgets;
    QProcess jotter;
    QString display;
    QString busAddress;
    std::shared_ptr<Catalog> catalog = std::make_shared<Catalog>();
    DesktopServices services;
    std::shared_ptr<AXControl> control;
    std::unique_ptr<Orchestrator> orchestrator;
    QString failure;

    ~Desktop() {
        orchestrator.reset();
        control.reset();
        services = {};
        // The launcher takes its bus and registry down with it when asked, not when killed.
        for (QProcess* process : {&jotter, &widgets, &calculator, &launcher, &sessionBus, &windowManager, &server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        for (const char* name : {"NO_AT_BRIDGE", "GTK_A11Y", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    static QString firstLine(QProcess& process) {
        if (!waitUntil([&] { return process.canReadLine(); }, std::chrono::seconds(10))) return {};
        return QString::fromLatin1(process.readLine().trimmed());
    }

    bool start() {
        const QString calculatorProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
        for (const QString& needed : {QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("dbus-daemon")})
            if (QStandardPaths::findExecutable(needed).isEmpty()) return fail(QStringLiteral("needs ") + needed);
        if (calculatorProgram.isEmpty()) return fail(QStringLiteral("needs gnome-calculator"));
        const QString launcherProgram = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFile::exists(launcherProgram)) return fail(QStringLiteral("needs at-spi2-core"));

        server.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                     {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        display = u':' + firstLine(server);
        if (display.size() < 2) return fail(QStringLiteral("Xvfb did not start"));
        sessionBus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                         {"--session", "--nofork", "--print-address=1"});
        busAddress = firstLine(sessionBus);
        if (busAddress.isEmpty()) return fail(QStringLiteral("the session bus did not start"));
        for (QProcess* process : {&windowManager, &launcher}) process->setProcessEnvironment(environment());
        windowManager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")), {"--sm-disable"});
        launcher.start(launcherProgram, {"--launch-immediately"});
        QDBusConnection session = QDBusConnection::connectToBus(busAddress, QStringLiteral("bench-session"));
        if (!waitUntil([&] { return AtSpiAccessibilityClient::enableAccessibility(session); },
                       std::chrono::seconds(10)))
            return fail(QStringLiteral("the accessibility bus did not start"));

        const X11WindowServer::Environment x11{display, {}, {}};
        auto windows = std::make_shared<X11WindowServer>(x11);
        // A window shown before the window manager runs is never made active: the apps come after it.
        if (!waitUntil([&] { return windows->hasWindowManager(); }, std::chrono::seconds(20)))
            return fail(QStringLiteral("openbox did not start"));
        auto events = XTestDesktopEvents::connect(x11);
        if (!events) return fail(QStringLiteral("no XTEST"));
        services.accessibility = std::make_shared<AtSpiAccessibilityClient>(session, windows);
        services.events = std::move(*events);
        services.windows = windows;
        services.applications = catalog;
        services.running = std::make_shared<ProcRunningApplications>(catalog, windows);
        control = std::make_shared<AXControl>(AXControl::Services{services, qint64(::getpid()), {}, {}});
        ToolRouter::Services tools;
        tools.accessibilityTrusted = [] { return true; };
        tools.computerControlEnabled = [] { return false; };
        tools.toolkit.applications = services.applications;
        tools.toolkit.running = services.running;
        tools.toolkit.windows = services.windows;
        tools.toolkit.events = services.events;
        tools.toolkit.accessibility = services.accessibility;
        Orchestrator::GateServices gate;
        gate.accessibilityControl = control;
        orchestrator = std::make_unique<Orchestrator>(std::move(tools), std::move(gate));

        if (!launch(widgets, QStringLiteral(QM_ACCESSIBLE_WIDGETS), QStringLiteral("AccessibleWidgets"),
                    QStringLiteral("Accessible Widgets")) ||
            !launch(calculator, calculatorProgram, QStringLiteral("Calculator"), QStringLiteral("Calculator")) ||
            !launch(jotter, QStringLiteral(QM_JOTTER), QStringLiteral("Jotter"), QStringLiteral("Jotter")))
            return false;
        return true;
    }

    bool launch(QProcess& process, const QString& program, const QString& name, const QString& title) {
        catalog->applications.append({QStringLiteral("org.example.") + name, name, program, {}});
        process.setProcessEnvironment(environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, {});
        if (!process.waitForStarted(5000)) return fail(QStringLiteral("could not start ") + program);
        return bringToFront(process.processId(), title) || fail(title + QStringLiteral(" did not come up"));
    }

    bool bringToFront(qint64 pid, const QString& title) {
        const auto inFront = [&] {
            const auto front = services.running->frontmostApplication();
            const auto tree = services.accessibility->focusedWindowTree(pid, {.maxNodes = 1, .maxDepth = 0});
            return front && *front && (*front)->pid == pid && tree && *tree && (*tree)->windowTitle == title;
        };
        // The window reaches the accessibility bus some time after it shows: ask again until it is in front.
        return waitUntil(
            [&] {
                if (inFront()) return true;
                (void)services.accessibility->raiseWindow(pid);
                return false;
            },
            std::chrono::seconds(20));
    }

    bool fail(const QString& why) {
        failure = why;
        return false;
    }
};

Desktop* sharedDesktop = nullptr;

// Started once for every benchmark and stopped at exit, leaving no process behind.
Desktop& desktop() {
    if (sharedDesktop == nullptr) {
        sharedDesktop = new Desktop;
        sharedDesktop->start();
        std::atexit([] {
            delete sharedDesktop;
            sharedDesktop = nullptr;
        });
    }
    return *sharedDesktop;
}

void report(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void ListCalculator(benchmark::State& state) {
    Desktop& shared = desktop();
    if (!shared.failure.isEmpty()) return state.SkipWithError(qPrintable(shared.failure));
    if (!shared.bringToFront(shared.calculator.processId(), QStringLiteral("Calculator")))
        return state.SkipWithError("the calculator is not in front");
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto listed = shared.control->snapshotFrontmostWindow();
        samples.push_back(Milliseconds(Clock::now() - started).count());
        if (!std::holds_alternative<AXControl::SnapshotSuccess>(listed))
            return state.SkipWithError(qPrintable(std::get<AXControl::SnapshotFailure>(listed).message));
        benchmark::DoNotOptimize(listed);
    }
    report(state, samples);
}

void TypeAndReadBack(benchmark::State& state) {
    Desktop& shared = desktop();
    if (!shared.failure.isEmpty()) return state.SkipWithError(qPrintable(shared.failure));
    const qint64 pid = shared.widgets.processId();
    if (!shared.bringToFront(pid, QStringLiteral("Accessible Widgets")))
        return state.SkipWithError("the test window is not in front");
    auto window = shared.services.accessibility->focusedWindowTree(pid, {});
    std::optional<AccessibilityElement> field;
    const auto find = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (!field && element.title == u"Name") field = element;
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    if (window && *window) find(find, (*window)->root);
    if (!field || !field->frame) return state.SkipWithError("no Name field");
    (void)shared.services.events->postClick(field->frame->center(), PointerButton::left);
    QString text;
    while (text.size() < state.range(0)) text += QStringLiteral("the quick brown fox jumps ");
    text.truncate(state.range(0));
    std::vector<double> samples;
    for (auto _ : state) {
        (void)shared.services.accessibility->setValue(field->id, QString());
        const auto started = Clock::now();
        const auto binding = shared.control->typingBinding();
        if (!binding) return state.SkipWithError("the Name field has no typing binding");
        AXControl::TypingRequest request;
        request.text = text;
        request.bindingToken = binding->value("_resolved_typing_token").toString();
        request.expectedPid = pid;
        request.expectedAppName = binding->value("_resolved_typing_app").toString();
        request.expectedWindowTitle = binding->value("_resolved_typing_window").toString();
        request.expectedRole = binding->value("_resolved_typing_role").toString();
        request.allowExactRepeat = true;
        const QJsonObject typed = shared.control->type(request, std::make_shared<EffectCancellationToken>());
        samples.push_back(Milliseconds(Clock::now() - started).count());
        if (typed.value("status").toString() != u"succeeded")
            return state.SkipWithError(qPrintable(typed.value("status").toString()));
    }
    report(state, samples);
}

void DeliverIntoJotter(benchmark::State& state) {
    Desktop& shared = desktop();
    if (!shared.failure.isEmpty()) return state.SkipWithError(qPrintable(shared.failure));
    const qint64 pid = shared.jotter.processId();
    // Another window in front: each delivery brings Jotter forward itself.
    if (!shared.bringToFront(shared.calculator.processId(), QStringLiteral("Calculator")))
        return state.SkipWithError("the calculator is not in front");
    auto window = shared.services.accessibility->focusedWindowTree(pid, {});
    std::optional<AccessibilityElement> editor;
    const auto find = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (!editor && element.title == u"Note") editor = element;
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    if (window && *window) find(find, (*window)->root);
    if (!editor) return state.SkipWithError("no Note editor");
    const QJsonObject args{{"name", "Jotter"}, {"text", "hello from voice"}, {"submit", false}, {"allow_repeat", true}};
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        (void)shared.services.accessibility->setValue(editor->id, QString());
        (void)shared.services.accessibility->raiseWindow(shared.calculator.processId());
        state.ResumeTiming();
        const auto started = Clock::now();
        const QJsonObject delivered = QCoro::waitFor(shared.orchestrator->screenTools().typing().deliverAppPrompt(
            args, ToolExecutionContext{}, std::make_shared<EffectCancellationToken>()));
        samples.push_back(Milliseconds(Clock::now() - started).count());
        if (delivered.value("verified") != QJsonValue(true) || delivered.value("text_complete") != QJsonValue(true))
            return state.SkipWithError(
                qPrintable(delivered.value("user_message").toString() + delivered.value("error").toString()));
    }
    report(state, samples);
}

}  // namespace

BENCHMARK(ListCalculator)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(30))->UseRealTime();
BENCHMARK(TypeAndReadBack)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qm::bench::iterations(10))
    ->UseRealTime();
BENCHMARK(DeliverIntoJotter)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseRealTime();
