// Delivery of 50 prompts queued at once to a stand-in agent on a real terminal,
// from the first inject until the last is written. The settle delays and the
// prompt cycle's window run on a manual clock, so what is measured is our code and
// the agent's round trips, not the delays; the CPU figure is our process alone.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace {

using namespace qm;
using namespace std::chrono_literals;

constexpr int prompts = 50;

// Runs the session's events and moves the manual clock on until `done` holds.
template <typename Done>
bool drive(ManualClock& clock, Done&& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
        clock.advance(250ms);
    }
    return true;
}

std::unique_ptr<TerminalSession> startAgent(const QTemporaryDir& home, ManualClock& clock) {
    const QString script = home.filePath(QStringLiteral("codex"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) return nullptr;
    file.write(
        QStringLiteral("#!/bin/sh\nexec '%1' --style codex --busy-ms 0\n").arg(QStringLiteral(QM_FAKE_AGENT)).toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    TerminalSession::Services services;
    services.clock = &clock;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), home.path());
    services.environment = environment;
    services.homeDirectory = home.path();
    services.temporaryDirectory = home.path();
    services.runDiscoveryProcess = {};
    services.conversations = {};
    return std::make_unique<TerminalSession>(QUuid::createUuid(), AgentKind::codex, script, std::nullopt, std::nullopt,
                                             TerminalAgentLaunchConfiguration{}, true, services);
}

void fiftyQueuedPrompts(benchmark::State& state) {
    QTemporaryDir home;
    ManualClock clock;
    const auto session = startAgent(home, clock);
    const auto ready = [&] {
        return session->runtimeState() == TerminalRuntimeState::ready && session->queuedInjectionCount() == 0 &&
               !session->injectionDeliveryInFlight();
    };
    if (!session || !drive(clock, ready)) {
        state.SkipWithError("the agent never reached its prompt");
        return;
    }
    int failed = 0;
    for (auto _ : state) {
        int written = 0;
        for (int i = 0; i < prompts; ++i) {
            TerminalSession::InjectionRequest request;
            request.prompt = QStringLiteral("prompt %1").arg(i + 1);
            request.submit = true;
            session->inject(request).whenFinished([&](const TerminalDeliveryTicket& ended) {
                if (ended.state() == TerminalDeliveryTicket::State::written)
                    ++written;
                else
                    ++failed;
            });
        }
        if (!drive(clock, [&] { return written + failed >= prompts; })) {
            state.SkipWithError("the prompts were not all written");
            break;
        }
        state.PauseTiming();
        const bool settled = drive(clock, ready);
        state.ResumeTiming();
        if (!settled) {
            state.SkipWithError("the agent did not come back to its prompt");
            break;
        }
    }
    if (failed > 0) state.SkipWithError("a prompt was not written");
    state.counters["prompts/s"] = benchmark::Counter(double(prompts), benchmark::Counter::kIsIterationInvariantRate);
    session->terminate();
}
BENCHMARK(fiftyQueuedPrompts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(qm::bench::minTime(3));

}  // namespace
