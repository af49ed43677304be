// From the model's tool call reaching the voice session to its answer queued for the
// socket: one canvas read on a typed turn, through the batch's gate, the orchestrator's
// gate and a handler that answers at once, and the world state the answer carries. The
// session runs against the local fake of the Live service on a manual clock.
#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Support/VoiceSessionHarness.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

void canvasReadOnTypedTurn(benchmark::State& bench) {
    VoiceSessionHarness harness;
    if (!harness.start()) {
        bench.SkipWithError("the voice session did not start");
        return;
    }
    harness.session->sendTypedCommand(QStringLiteral("what's on my canvas"));
    const qint64 connection = harness.session->client().currentConnectionGeneration();
    const QJsonObject state{{QStringLiteral("action"), QStringLiteral("state")}};
    std::int64_t call = 0;
    for (auto _ : bench) {
        GeminiLiveEvent::ToolCall batch;
        batch.calls.append({QStringLiteral("call-%1").arg(++call), QStringLiteral("canvas_tool"), state});
        batch.connectionGeneration = connection;
        harness.session->handle(batch);
        while (harness.session->hasToolDispatchTasks()) QCoreApplication::processEvents();
    }
    const qsizetype frames = harness.server.framesOfLatest().size();
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(canvasReadOnTypedTurn)->Unit(benchmark::kMicrosecond)->MinTime(qm::bench::minTime(2.0));

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
