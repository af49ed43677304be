// Text typed through XTEST into another application's line edit until the edit
// holds all of it: the text goes as key events to a private Xvfb with a window
// manager, to the typing probe (a Qt Widgets window in its own process), which
// reports its text after every change. Wall time from the call to the report of
// the whole text; median and 99th percentile as counters.
//   TypeAscii/200: characters every key of a US keyboard types, Shift among them.
//   TypeMixed/200: with accents, symbols and emoji that no key has, typed on spare
//                  key codes remapped for the moment.
// Needs Xvfb and openbox (packages xvfb, openbox); skips without them.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"

#include <X11/Xlib.h>

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr quint32 keyA = 0x00;
constexpr quint32 backspace = 0x33;
constexpr quint32 control = 0x1000;
// Only a bound against a hang: each wait ends on its event, and on a machine with every core
// busy Xvfb alone can take several seconds to come up.
constexpr std::chrono::seconds kHangBound{60};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    return done();
}

struct Desktop {
    QProcess server;
    QProcess windowManager;
    QProcess probe;
    QString display;
    QString text;
    bool ready = false;
    std::unique_ptr<XTestDesktopEvents> events;

    ~Desktop() {
        // Our connections go before the server does.
        events.reset();
        for (QProcess* process : {&probe, &windowManager, &server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QString start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || openbox.isEmpty())
            return QStringLiteral("needs Xvfb and openbox (packages xvfb, openbox)");
        server.start(xvfb, {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        if (!waitUntil([this] { return server.canReadLine(); }, kHangBound)) return "Xvfb did not start";
        display = u':' + QString::fromLatin1(server.readLine().trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        windowManager.setProcessEnvironment(environment);
        windowManager.start(openbox, {"--sm-disable"});
        // The window manager manages the probe's window from its start: openbox coming up
        // beside a focused window takes the focus away again. Openbox names itself before it
        // manages windows, and loses a window mapped in between, which then never shows nor
        // takes the focus: a window of another client is mapped until openbox manages it.
        if (!waitUntil([this] { return hasWindowManager(); }, kHangBound)) return "openbox did not start";
        QProcess check;
        check.start(QStringLiteral(QM_X_WINDOW_CLIENT),
                    {display, QStringLiteral("Window manager check"), QStringLiteral("--until-managed")});
        // The client gives up after a minute of its own.
        if (!waitUntil([&] { return check.state() == QProcess::NotRunning; }, kHangBound + kHangBound)) {
            check.kill();
            check.waitForFinished(5000);
        }
        if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
            return "openbox never managed a window";
        auto connected = XTestDesktopEvents::connect({display, {}, {}});
        if (!connected) return describe(connected.error());
        events = std::move(*connected);
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(QM_TYPING_PROBE), {});
        // A probe that ended will never say so: the wait ends with it, and says why.
        if (!waitUntil([this] { return read(), ready || probe.state() == QProcess::NotRunning; }, kHangBound) ||
            !ready) {
            if (probe.state() != QProcess::NotRunning) return "the typing probe never came up focused";
            const QByteArray said = probe.readAllStandardError().trimmed().right(400);
            return "the typing probe ended before it came up focused (exit " + QString::number(probe.exitCode()) +
                   (said.isEmpty() ? QString() : ": " + QString::fromLocal8Bit(said)) + ')';
        }
        // The window manager manages it and calls it the active window.
        X11WindowServer windows({display, {}, {}});
        const bool active = waitUntil(
            [&] {
                const auto window = windows.activeWindow();
                return window && *window && (*window)->ownerPid == probe.processId();
            },
            kHangBound);
        if (!active) return "the typing probe's window never became the active one";
        return {};
    }

    bool hasWindowManager() const {
        const X11Connection x(display);
        if (x.display() == nullptr) return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x.display(), x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &remaining, &data);
        if (data != nullptr) XFree(data);
        return count > 0;
    }

    void read() {
        while (probe.canReadLine()) {
            const QByteArray line = probe.readLine().trimmed();
            if (line.startsWith("ready ")) ready = true;
            if (line == "text" || line.startsWith("text "))
                text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        }
    }

    bool clear() {
        if (!events->postKey(keyA, control) || !events->postKey(backspace, 0)) return false;
        return waitUntil([this] { return read(), text.isEmpty(); }, kHangBound);
    }

    // Milliseconds from the call to the probe's report of the whole text; negative when it never came.
    double typeAndReadBack(const QString& typed) {
        const auto start = Clock::now();
        const auto posted = events->postText(typed);
        if (!posted || *posted != typed.size()) return -1;
        if (!waitUntil([&] { return read(), text == typed; }, kHangBound)) return -1;
        return Milliseconds(Clock::now() - start).count();
    }
};

QString sample(const QString& alphabet, qsizetype units) {
    QString text;
    for (qsizetype i = 0; text.size() < units; ++i) {
        const QChar unit = alphabet[i % alphabet.size()];
        // A pair goes whole, or the text ends before it.
        if (unit.isHighSurrogate()) {
            if (text.size() + 2 > units) break;
            text.append(unit).append(alphabet[++i % alphabet.size()]);
        } else if (!unit.isLowSurrogate()) {
            text.append(unit);
        }
    }
    return text;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::min<double>(double(values.size() - 1), fraction * double(values.size() - 1)));
    return values[at];
}

void run(benchmark::State& state, const QString& alphabet) {
    Desktop desktop;
    if (const QString problem = desktop.start(); !problem.isEmpty()) {
        state.SkipWithError(problem.toUtf8().constData());
        return;
    }
    const QString text = sample(alphabet, state.range(0));
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        if (!desktop.clear()) {
            state.SkipWithError("the line edit did not clear");
            return;
        }
        state.ResumeTiming();
        const double milliseconds = desktop.typeAndReadBack(text);
        if (milliseconds < 0) {
            state.SkipWithError("the text did not read back whole");
            return;
        }
        times.push_back(milliseconds);
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["units"] = double(text.size());
}

void TypeAscii(benchmark::State& state) {
    run(state,
        QStringLiteral("The quick brown fox jumps over the lazy dog, then asks: \"Why?\" 0123456789 (#1 & #2) "));
}

void TypeMixed(benchmark::State& state) {
    run(state, QStringLiteral("Crème brûlée ✓ naïve café 😀 — “quoted” ∑ 3×4 ≠ 11 → done 🎉 "));
}

}  // namespace

BENCHMARK(TypeAscii)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qm::bench::iterations(20));
BENCHMARK(TypeMixed)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qm::bench::iterations(20));
