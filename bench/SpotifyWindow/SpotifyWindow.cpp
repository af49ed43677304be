// One reading of a Spotify window of about 2,000 elements over the real desktop layer: a
// private Xvfb with openbox, a private session bus with the accessibility bus on it, and the
// tests' scripted Spotify showing 400 result rows, read whole over AT-SPI as the play flow
// reads it before each candidate choice.
//   ReadWindow: one reading; "elements" counts what it held. The aim is under 250 ms.
// Wall time per iteration; median and 99th percentile as counters, the aim beside them.
// Needs Xvfb, openbox, dbus-daemon and at-spi2-core; skips without them.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Media/SpotifyAccessibility.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/X11WindowServer.h"

namespace {

using namespace qm;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kRows = 400;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (!done() && SteadyClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

struct Desktop {
    QTemporaryDir home;
    QProcess server;
    QProcess windowManager;
    QProcess sessionBus;
    QProcess launcher;
    QProcess spotify;
    QString display;
    QString busAddress;
    std::shared_ptr<AtSpiAccessibilityClient> accessibility;
    QString failure;

    ~Desktop() {
        accessibility.reset();
        for (QProcess* process : {&spotify, &launcher, &sessionBus, &windowManager, &server}) {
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
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* name : {"NO_AT_BRIDGE", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    static QString firstLine(QProcess& process) {
        if (!waitUntil([&] { return process.canReadLine(); }, std::chrono::seconds(10))) return {};
        return QString::fromLatin1(process.readLine().trimmed());
    }

    // A catalog whose every track the start-up search "Bench" lists.
    QString writeCatalog() {
        QJsonArray tracks;
        for (int i = 0; i < kRows; ++i) {
            const QString id = (QStringLiteral("Bench%1").arg(i) + QString(22, u'0')).left(22);
            tracks.append(QJsonObject{{"id", id},
                                      {"title", QStringLiteral("Bench Song %1").arg(i)},
                                      {"artist", QStringLiteral("Artist %1").arg(i % 20)},
                                      {"album", QStringLiteral("Album %1").arg(i % 40)}});
        }
        const QString path = home.filePath(QStringLiteral("catalog.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(QJsonDocument(tracks).toJson(QJsonDocument::Compact));
        return path;
    }

    bool start() {
        for (const QString& needed : {QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("dbus-daemon")})
            if (QStandardPaths::findExecutable(needed).isEmpty()) return fail(QStringLiteral("needs ") + needed);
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
        auto windows = std::make_shared<X11WindowServer>(X11WindowServer::Environment{display, {}, {}});
        accessibility = std::make_shared<AtSpiAccessibilityClient>(session, windows);

        const QString catalog = writeCatalog();
        spotify.setProcessEnvironment(environment());
        spotify.setStandardOutputFile(QProcess::nullDevice());
        spotify.setStandardErrorFile(QProcess::nullDevice());
        spotify.start(QStringLiteral(QM_SCRIPTED_SPOTIFY),
                      {QStringLiteral("--catalog=") + catalog, QStringLiteral("--search=Bench")});
        if (!spotify.waitForStarted(5000)) return fail(QStringLiteral("the scripted Spotify did not start"));
        const bool readable = waitUntil(
            [&] {
                const auto tree = accessibility->focusedWindowTree(spotify.processId(), {.maxNodes = 1, .maxDepth = 0});
                return tree && *tree && (*tree)->windowTitle == u"Spotify";
            },
            std::chrono::seconds(20));
        return readable || fail(QStringLiteral("the scripted Spotify's window did not come up"));
    }

    bool fail(const QString& why) {
        failure = why;
        return false;
    }
};

Desktop* sharedDesktop = nullptr;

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

void ReadWindow(benchmark::State& state) {
    Desktop& shared = desktop();
    if (!shared.failure.isEmpty()) return state.SkipWithError(qPrintable(shared.failure));
    const SpotifyAccessibility spotify({.accessibility = shared.accessibility,
                                        .events = {},
                                        .running = {},
                                        .windows = {},
                                        .timing = SpotifyTiming::of(Clock::system()),
                                        .identity = {}});
    const qint64 pid = shared.spotify.processId();
    std::vector<double> samples;
    qsizetype elements = 0;
    for (auto _ : state) {
        const auto started = SteadyClock::now();
        const SpotifyTree tree = spotify.read(pid);
        samples.push_back(Milliseconds(SteadyClock::now() - started).count());
        elements = tree.size();
        benchmark::DoNotOptimize(elements);
    }
    if (elements < 2000) return state.SkipWithError("the window held fewer than 2,000 elements");
    std::sort(samples.begin(), samples.end());
    state.counters["elements"] = double(elements);
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["aim_ms"] = 250;
}

}  // namespace

BENCHMARK(ReadWindow)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(20))->UseRealTime();
