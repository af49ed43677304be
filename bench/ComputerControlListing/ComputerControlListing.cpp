// One listing of another application's window of 250 buttons through the computer-use
// driver: its daemon started once as the fake control daemon program, which relays every
// request to an in-process fake over a simulated desktop; each iteration is a whole
// list_controls observation (resolution, window list, window state, numbering, the first
// page of 100 lines) on the warm session. The aim is under 20 ms.
//   ListTwoHundredFiftyControls: one observation; "controls" counts what it matched.
// Wall time per iteration; median and 99th percentile as counters.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Foundation/Runtime/Clock.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeCuaDaemon.h"

namespace {

using namespace qm;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// An application folder whose bundled daemon is the fake program, a private runtime root,
// and the in-process daemon it relays to.
struct Rig {
    QTemporaryDir root{QStringLiteral("/tmp/qm-listing-XXXXXX")};
    std::shared_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<test::FakeCuaDaemon> daemon;
    std::unique_ptr<ComputerUseDriver> driver;

    bool prepare() {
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
        desktop->install(test::editorWithButtons(250));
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
        services.ownBundleIdentifier = QStringLiteral("com.quillmere.app");
        driver = std::make_unique<ComputerUseDriver>(std::move(services));
        return true;
    }

    QJsonObject list() {
        ControlObservationRequest request;
        request.appName = QStringLiteral("Editor");
        auto listing = driver->observeControls(std::move(request), ComputerUseCallIdentity{}, {});
        return QCoro::waitFor(listing);
    }

    ~Rig() {
        if (driver) driver->stop();
        qunsetenv("QM_FAKE_CUA_RELAY");
    }
};

void ListTwoHundredFiftyControls(benchmark::State& state) {
    Rig rig;
    if (!rig.prepare()) {
        state.SkipWithError("the fake control daemon could not be set up");
        return;
    }
    // The first listing starts the daemon; the rest reuse its warm session.
    if (rig.list().value(QStringLiteral("status")).toString() != u"succeeded") {
        state.SkipWithError("the first listing failed");
        return;
    }
    std::vector<double> times;
    qint64 controls = 0;
    for (auto _ : state) {
        const auto started = SteadyClock::now();
        const QJsonObject result = rig.list();
        times.push_back(Milliseconds(SteadyClock::now() - started).count());
        controls = result.value(QStringLiteral("matching_control_count")).toInteger();
        if (result.value(QStringLiteral("status")).toString() != u"succeeded") {
            state.SkipWithError("a listing failed");
            return;
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["controls"] = double(controls);
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

BENCHMARK(ListTwoHundredFiftyControls)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
