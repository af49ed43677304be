// One full tool-call cycle (begin, executing, committed, succeeded; each step
// written to disk) against a ledger already holding 512 entries. The ledger
// lives under the working directory, on the disk the application would use.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/SystemClock.h"

using namespace qm;

namespace {

QJsonObject argumentsFor(qint64 n) {
    return {
        {"command", QStringLiteral("git status --short #%1").arg(n)}, {"cwd", "/home/user/project"}, {"timeout", 30}};
}

QJsonObject receiptFor(qint64 n) {
    return {{"ok", true}, {"exitCode", 0}, {"output", QStringLiteral("M src/file%1.cpp").arg(n)}, {"durationMs", 42}};
}

bool runCycle(ActionLedger& ledger, qint64 n) {
    auto begun = ledger.begin("conversation-1", QStringLiteral("call-%1").arg(n), "run_shell", argumentsFor(n));
    if (!begun) return false;
    const ActionLedgerKey key = begun->entry.key;
    return ledger.transition(key, ActionLedgerState::executing) &&
           ledger.transition(key, ActionLedgerState::committed) &&
           ledger.transition(key, ActionLedgerState::succeeded, receiptFor(n));
}

void fullCallCycle(benchmark::State& state) {
    QTemporaryDir dir(QDir::currentPath() + "/ledger-bench-XXXXXX");
    SystemClock clock;
    auto opened = ActionLedger::open(dir.filePath("action-ledger.json"), {}, clock);
    if (!opened) {
        state.SkipWithError("cannot open the ledger");
        return;
    }
    ActionLedger& ledger = **opened;
    qint64 n = 0;
    for (; n < 512; ++n) {
        if (!runCycle(ledger, n)) {
            state.SkipWithError("cannot fill the ledger");
            return;
        }
    }
    for (auto _ : state) {
        if (!runCycle(ledger, n++)) {
            state.SkipWithError("cycle failed");
            return;
        }
    }
}

}  // namespace

BENCHMARK(fullCallCycle)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
