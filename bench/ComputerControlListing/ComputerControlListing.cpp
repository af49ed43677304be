// One listing of another application's window of 250 buttons through the computer-use
// driver: its daemon started once as the fake control daemon program, which relays every
// request to an in-process fake over a simulated desktop; each iteration is a whole
// list_controls observation (resolution, window list, window state, numbering, the first
// page of 100 lines) on the warm session. The aim is under 20 ms.
//   ListTwoHundredFiftyControls: one observation; "controls" counts what it matched.
// Wall time per iteration; median and 99th percentile as counters.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include "Support/FakeDaemonDriver.h"

namespace {

using namespace qm;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The driver over the fake daemon, listing the editor.
struct Rig : bench::FakeDaemonDriver {
    Rig() : FakeDaemonDriver(QStringLiteral("/tmp/qm-listing-XXXXXX")) {}

    QJsonObject list() {
        ControlObservationRequest request;
        request.appName = QStringLiteral("Editor");
        auto listing = driver->observeControls(std::move(request), ComputerUseCallIdentity{}, {});
        return QCoro::waitFor(listing);
    }
};

void ListTwoHundredFiftyControls(benchmark::State& state) {
    Rig rig;
    if (!rig.prepare(test::editorWithButtons(250))) {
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

BENCHMARK(ListTwoHundredFiftyControls)->Unit(benchmark::kMillisecond)->MinTime(qm::bench::minTime(2.0))->UseRealTime();

}  // namespace
