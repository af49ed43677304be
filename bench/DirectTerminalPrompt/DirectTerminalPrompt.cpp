// From the user's final words "tell codex to …" being committed to the agent reading the
// prompt, taken by the local prompt path without waiting for the voice model: the real
// session, gate, terminal tools and pseudo-terminal, the text model's local fake answering at
// once, and the stand-in agent recording what it reads.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "Core/Ledger/ActionLedger.h"
#include "Support/IsolatedTerminals.h"
#include "Support/VoiceSessionHarness.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"
#include "Voice/Speech/LiveTranscriber.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// What the text model makes of "tell codex to <payload>" with the one Codex card as T0; the
// card carries a code name, so the open delegation question names it.
QJsonObject delegation(const QString& payload) {
    return {{QStringLiteral("intent_surface"), QStringLiteral("terminal")},
            {QStringLiteral("terminal_reference"), QStringLiteral("named")},
            {QStringLiteral("operation"), QStringLiteral("send_new_prompt")},
            {QStringLiteral("terminal_key"), QStringLiteral("T0")},
            {QStringLiteral("source_key"), QStringLiteral("current")},
            {QStringLiteral("retry_key"), QStringLiteral("none")},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("routing_prefix"), QStringLiteral("tell codex to ")},
            {QStringLiteral("routing_suffix"), QString()},
            {QStringLiteral("submit"), true},
            {QStringLiteral("confidence"), QStringLiteral("high")}};
}

int submitsIn(const QString& record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("submit ")) ++count;
    return count;
}

void finalWordsToAgentRead(benchmark::State& bench) {
    VoiceSessionHarness harness(VoiceSessionHarness::Receipts::spoken, true);
    const QString home = harness.folder.path();
    test::isolateTerminalSessions(harness.terminals, home, &harness.clock);
    harness.workspaces.replaceForTesting({}, std::nullopt);
    ToolRouter::Services router;
    router.clock = &harness.clock;
    router.canvas = &harness.canvas;
    router.workspaces = &harness.workspaces;
    router.terminals = &harness.terminals;
    router.terminalTasks = [&harness] { return &harness.registry; };
    router.homeDirectory = home;
    auto opened = ActionLedger::open(QDir(home).filePath(QStringLiteral("action-ledger.json")), {}, harness.clock);
    if (!opened) {
        bench.SkipWithError("the action ledger did not open");
        return;
    }
    std::unique_ptr<ActionLedger> ledger = std::move(*opened);
    Orchestrator::GateServices gate;
    gate.actionLedger = [&ledger] { return ledger.get(); };
    gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                        const ToolExecutionContext&) { return std::optional<QString>(); };
    harness.orchestrator = std::make_unique<Orchestrator>(router, gate);
    // The gate goes before the ledger it writes.
    const auto releaseGate = qScopeGuard([&harness] {
        harness.session.reset();
        harness.orchestrator.reset();
    });

    QString payload;
    harness.models->models = {QStringLiteral("gemini-2.5-flash")};
    harness.models->handler =
        [&](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.model().isEmpty()) return test::FakeModelServer::modelList(harness.models->models);
        const QString body = QString::fromUtf8(request.body);
        if (body.contains(QLatin1String("aggregate_status_query")))
            return test::FakeModelServer::generation({{QStringLiteral("mode"), QStringLiteral("none")},
                                                      {QStringLiteral("confidence"), QStringLiteral("high")}});
        if (body.contains(QLatin1String("Exact local terminal choices")))
            return test::FakeModelServer::generation(delegation(payload));
        return test::FakeModelServer::generation({});
    };

    const QString record = QDir(home).filePath(QStringLiteral("codex-record"));
    const QString script = QDir(home).filePath(QStringLiteral("bin/codex"));
    QDir().mkpath(QFileInfo(script).absolutePath());
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        bench.SkipWithError("the agent's launcher could not be written");
        return;
    }
    file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style codex --record '%2'\n")
                   .arg(QStringLiteral(QM_FAKE_AGENT), record)
                   .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto card = harness.canvas.addPreparedTerminal(AgentKind::codex, script, home, QStringLiteral("Codex"), {},
                                                         std::nullopt, TerminalPresentationMode::terminal);
    if (!card) {
        bench.SkipWithError("the Codex card did not open");
        return;
    }
    TerminalSession& agent = *harness.terminals.session(card->id);
    const auto agentReady = [&] {
        return agent.runtimeState() == TerminalRuntimeState::ready &&
               agent.deliveryComposerState() == TerminalComposerState::empty;
    };
    if (!harness.start() || !test::waitUntil([&] { return harness.session->usingLocalCaptions(); })) {
        bench.SkipWithError("the voice session did not start listening");
        return;
    }

    int round = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        if (!test::waitUntil([&] {
                harness.clock.advance(20ms);
                return agentReady();
            })) {
            bench.SkipWithError("the agent never came back to its prompt");
            return;
        }
        const int before = submitsIn(record);
        payload = QStringLiteral("run test %1").arg(++round);
        harness.session->transcriber().restartSegment();
        const auto segment = harness.session->transcriber().currentSegmentIdentifier();
        if (!segment) {
            bench.SkipWithError("the recogniser opened no segment");
            return;
        }
        harness.session->handleLocalSpeechRecognition(QStringLiteral("tell codex to ") + payload, true, *segment);
        bench.ResumeTiming();
        // The quiet window ends: the words are final and the local path starts.
        harness.clock.advance(2750ms);
        if (!test::waitUntil([&] { return submitsIn(record) > before; })) {
            bench.SkipWithError("the agent never read the prompt");
            return;
        }
    }
    // The last request's task ends as each round's does before the next, rather than held
    // half done when the session goes.
    test::waitUntil([&] {
        harness.clock.advance(20ms);
        return agentReady();
    });
    harness.terminals.terminateAll();
}
BENCHMARK(finalWordsToAgentRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qm::bench::iterations(30));

}  // namespace
