// Time to resolve one facade call of the voice model to its internal call and to
// work out its risk profile, as the dispatcher and the gate do several times for
// every call of a batch. The tables are built before the first iteration.
#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <QString>

#include "Orchestrator/Gate/GateKeys.h"

#include "Orchestrator/Tools/ToolSurface.h"

namespace {

using namespace qm;

void resolveAndProfileSend(benchmark::State& state) {
    const QString name = QStringLiteral("terminal_tool");
    const QJsonObject args{{"action", "send"},
                           {"terminal", "Echo"},
                           {"text", "run the unit tests and tell me which ones fail"},
                           {"submit", true},
                           {GateKeys::kTerminalID, "ignored"}};
    benchmark::DoNotOptimize(ToolSurface::resolveLiveToolCall(name, args));
    for (auto _ : state) {
        auto resolved = ToolSurface::resolveLiveToolCall(name, args);
        auto profile = ToolSurface::riskProfile(name, args);
        benchmark::DoNotOptimize(resolved);
        benchmark::DoNotOptimize(profile);
    }
}
BENCHMARK(resolveAndProfileSend);

void resolveAndProfileWorkStatus(benchmark::State& state) {
    const QString name = QStringLiteral("terminal_tool");
    const QJsonObject args{{"action", "Work_Status"}, {"query", "billing export"}};
    benchmark::DoNotOptimize(ToolSurface::resolveLiveToolCall(name, args));
    for (auto _ : state) {
        auto resolved = ToolSurface::resolveLiveToolCall(name, args);
        auto profile = ToolSurface::riskProfile(name, args);
        benchmark::DoNotOptimize(resolved);
        benchmark::DoNotOptimize(profile);
    }
}
BENCHMARK(resolveAndProfileWorkStatus);

}  // namespace

BENCHMARK_MAIN();
