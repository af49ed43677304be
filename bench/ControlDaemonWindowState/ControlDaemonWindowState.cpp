// One read of the GTK calculator's window through the control daemon, on a private Xvfb
// with openbox and a private accessibility bus.
//   ThroughTheSocket: the daemon's own program, started as the application starts it
//                     (unrestricted), asked "get_window_state" over its socket: connect,
//                     one request line, one answer line. The aim is under 100 ms.
//   InProcess: the same read through the daemon's tools in this process.
// Wall time per iteration; median and 99th percentile as counters.
// Needs Xvfb, openbox, dbus-daemon, at-spi2-core and gnome-calculator; skips without them.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "ControlDaemon/DaemonTools.h"
#include "Platform/Linux/CalculatorDesktop.h"

namespace {

using namespace qm;
using ControlDaemon::DaemonTools;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// One request line and its answer over a new connection; none when the daemon did not answer.
std::optional<QJsonObject> exchange(const QString& socket, const QJsonObject& request) {
    QLocalSocket connection;
    connection.connectToServer(socket);
    if (!connection.waitForConnected(2000)) return std::nullopt;
    connection.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QByteArray answer;
    while (!answer.contains('\n') && connection.waitForReadyRead(5000)) answer += connection.readAll();
    if (!answer.contains('\n')) return std::nullopt;
    return QJsonDocument::fromJson(answer.left(answer.indexOf('\n'))).object();
}

// The desktop, the calculator and the daemon, started once for both benchmarks.
struct Rig {
    test::RealDesktop desktop;
    qint64 pid = 0;
    qint64 window = 0;
    QTemporaryDir runtime;
    QProcess daemon;
    QString socket;
    QString missing;        // what the desktop lacks
    QString daemonMissing;  // why the daemon's program is not serving

    Rig() {
        const auto started = test::startCalculator(desktop);
        if (!started) {
            missing = started.error();
            return;
        }
        pid = *started;
        DaemonTools tools(desktop.services());
        const QJsonArray windows =
            tools.call("list_windows", {{"pid", pid}}).value("structuredContent")["windows"].toArray();
        if (pid <= 0 || windows.isEmpty()) {
            missing = QStringLiteral("the calculator's window did not come up");
            return;
        }
        window = windows.first()["window_id"].toInteger();
        startDaemon();
    }
    ~Rig() {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            if (!daemon.waitForFinished(2000)) daemon.kill();
        }
    }

    void startDaemon() {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socket = QDir(runtime.path()).filePath(QStringLiteral("driver.sock"));
        daemon.setProcessEnvironment(desktop.environment());
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral(QM_CUA_DRIVER),
                     {"serve", "--embedded", "--socket", socket, "--pid-file",
                      QDir(runtime.path()).filePath(QStringLiteral("driver.pid")), "--host-bundle-id",
                      "com.quillmere.app", "--no-permissions-gate", "--glide-ms", "0", "--dwell-ms", "0",
                      "--permission-mode", "unrestricted", "--dangerously-bypass-approvals"});
        const auto deadline = SteadyClock::now() + std::chrono::seconds(8);
        while (SteadyClock::now() < deadline) {
            const auto ready = exchange(socket, {{"method", "metadata"}});
            if (ready && ready->value("ok").toBool()) return;
            QThread::msleep(50);
        }
        daemonMissing = QStringLiteral("the daemon did not come up");
    }

    QJsonObject request() const {
        return {{"method", "call"},
                {"name", "get_window_state"},
                {"args", QJsonObject{{"pid", pid}, {"window_id", window}}}};
    }
};

Rig& rig() {
    static Rig shared;
    return shared;
}

void report(benchmark::State& state, std::vector<double>& times, qint64 elements) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["elements"] = double(elements);
}

void ThroughTheSocket(benchmark::State& state) {
    Rig& shared = rig();
    if (const QString missing = shared.missing + shared.daemonMissing; !missing.isEmpty()) {
        state.SkipWithError(qPrintable(missing));
        return;
    }
    std::vector<double> times;
    qint64 elements = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const auto answer = exchange(shared.socket, shared.request());
        times.push_back(Milliseconds(SteadyClock::now() - start).count());
        if (!answer || !answer->value("ok").toBool() || answer->value("result")["isError"].toBool()) {
            state.SkipWithError("the read failed");
            return;
        }
        elements = answer->value("result")["structuredContent"]["returned_element_count"].toInteger();
    }
    report(state, times, elements);
}

void InProcess(benchmark::State& state) {
    Rig& shared = rig();
    if (!shared.missing.isEmpty()) {
        state.SkipWithError(qPrintable(shared.missing));
        return;
    }
    DaemonTools tools(shared.desktop.services());
    const QJsonObject args{{"pid", shared.pid}, {"window_id", shared.window}};
    std::vector<double> times;
    qint64 elements = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const QJsonObject result = tools.call("get_window_state", args);
        times.push_back(Milliseconds(SteadyClock::now() - start).count());
        if (result["isError"].toBool()) {
            state.SkipWithError("the read failed");
            return;
        }
        elements = result["structuredContent"]["returned_element_count"].toInteger();
    }
    report(state, times, elements);
}

BENCHMARK(ThroughTheSocket)->Unit(benchmark::kMillisecond)->MinTime(qm::bench::minTime(2.0))->UseRealTime();
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->MinTime(qm::bench::minTime(2.0))->UseRealTime();

}  // namespace
