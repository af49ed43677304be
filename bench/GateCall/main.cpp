// One tool call through the whole safety gate to a handler that does nothing: a read
// (no ledger) and an effect (planned, executing, committed, verifying and succeeded in
// the ledger file, each step written to disk, against a ledger already full). And a file
// read bound by device and inode through the gate to the real file handler, beside that
// handler alone: the difference is the gate's part.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Execution/BoundFilesystemRead.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

using namespace qm;

namespace {

QCoro::Task<QJsonObject> nothing(QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
    co_return ToolResults::succeeded(true);
}

ToolExecutionContext contextFor(qint64 n) {
    ToolExecutionContext context;
    context.userIntent = QStringLiteral("copy that");
    context.authorityIsFinal = true;
    context.conversationID = QStringLiteral("conversation-1");
    context.callID = QStringLiteral("call-%1").arg(n);
    context.sessionGeneration = 1;
    context.userIntentEpoch = static_cast<quint64>(n);
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
    return context;
}

struct Gate {
    QTemporaryDir dir{QDir::currentPath() + "/gate-bench-XXXXXX"};
    SystemClock clock;
    std::unique_ptr<ActionLedger> ledger;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    VoiceActionTraceStore traces{clock};
    std::unique_ptr<Orchestrator> orchestrator;

    Gate() {
        if (auto opened = ActionLedger::open(dir.filePath("action-ledger.json"), {}, clock))
            ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                            const ToolExecutionContext&) { return std::optional<QString>(); };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        orchestrator->router().setHandler(ToolName::listTerminals, nothing);
        orchestrator->router().setHandler(ToolName::setClipboard, nothing);
    }

    QJsonObject call(const QString& name, const QJsonObject& args, qint64 n) {
        return QCoro::waitFor(orchestrator->execute(name, args, contextFor(n)));
    }
};

void readCall(benchmark::State& state) {
    Gate gate;
    qint64 n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(gate.call(QStringLiteral("list_terminals"), {}, n++));
}

void effectfulCall(benchmark::State& state) {
    Gate gate;
    if (!gate.ledger) {
        state.SkipWithError("cannot open the ledger");
        return;
    }
    const QJsonObject args{{QStringLiteral("text"), QStringLiteral("hello")}};
    qint64 n = 0;
    for (; n < 512; ++n) gate.call(QStringLiteral("set_clipboard"), args, n);
    for (auto _ : state) {
        const QJsonObject result = gate.call(QStringLiteral("set_clipboard"), args, n++);
        if (result.contains(QStringLiteral("ledger_warning")) || result.contains(QStringLiteral("error"))) {
            state.SkipWithError("call failed");
            return;
        }
    }
}

// A short note beside the ledger, and the read of it the model asks for.
QString writeNote(const Gate& gate) {
    QFile note(gate.dir.filePath("note.txt"));
    if (!note.open(QIODevice::WriteOnly)) return {};
    note.write("Buy milk, eggs and a loaf of rye on the way home.\n");
    return note.fileName();
}

void boundFileRead(benchmark::State& state) {
    Gate gate;
    const QString note = writeNote(gate);
    if (!gate.ledger || note.isEmpty()) {
        state.SkipWithError("cannot prepare the folder");
        return;
    }
    const QJsonObject args{{QStringLiteral("path"), note}};
    qint64 n = 0;
    for (auto _ : state) {
        const QJsonObject result = gate.call(QStringLiteral("read_file"), args, n++);
        if (!result.contains(QStringLiteral("content"))) {
            state.SkipWithError("read failed");
            return;
        }
    }
}

void fileHandlerAlone(benchmark::State& state) {
    Gate gate;
    const QString note = writeNote(gate);
    GateBindings bindings;
    bindings.fileEntry = BoundFilesystemRead::bind(note, BoundFilesystemEntry::Kind::regularFile);
    if (!bindings.fileEntry) {
        state.SkipWithError("cannot prepare the folder");
        return;
    }
    const QJsonObject args{{QStringLiteral("path"), note}};
    qint64 n = 0;
    for (auto _ : state) {
        const QJsonObject result = QCoro::waitFor(gate.orchestrator->router().route(
            ToolName::readFile, args, bindings, contextFor(n++), std::make_shared<EffectCancellationToken>()));
        if (!result.contains(QStringLiteral("content"))) {
            state.SkipWithError("read failed");
            return;
        }
    }
}

}  // namespace

BENCHMARK(readCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(effectfulCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(boundFileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(fileHandlerAlone)->Unit(benchmark::kMicrosecond);
