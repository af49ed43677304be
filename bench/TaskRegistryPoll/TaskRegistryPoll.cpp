// Time of one poll tick of the task registry with 50 live terminal sessions, each
// with an open task its agent is working on, and 10,000 finished tasks from
// earlier in the process.
#include <memory>

#include <benchmark/benchmark.h>

#include <QHash>

#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Terminal/Tasks/TerminalTaskSessions.h"

namespace {

using namespace qm;

constexpr int liveSessions = 50;
constexpr int pastRecords = 10'000;

class Sessions final : public TerminalTaskSessions {
public:
    QList<QUuid> ids() const override { return readings.keys(); }
    bool isEmpty() const override { return readings.isEmpty(); }
    std::optional<TerminalTaskSessionReading> reading(const QUuid& id) const override {
        const auto found = readings.constFind(id);
        if (found == readings.cend()) return std::nullopt;
        return *found;
    }
    bool submittedPromptStalledInComposer(const QUuid&) override { return false; }
    QString visibleOutput(const QUuid&, int) const override { return {}; }

    QHash<QUuid, TerminalTaskSessionReading> readings;
};

void BM_PollTick(benchmark::State& state) {
    ManualClock clock;
    auto owned = std::make_unique<Sessions>();
    Sessions& sessions = *owned;
    TerminalTaskRegistry registry(std::move(owned), clock);
    registry.addTransitionObserver([](const TerminalTaskTransition&) {});

    // Past records: chats and terminals of cards long closed.
    for (int i = 0; i < pastRecords / 2; ++i) {
        const TerminalTaskRegistry::ChatSessionInfo chat{QUuid::createUuid(), AgentKind::codex, QStringLiteral("Chat"),
                                                         AgentChatStatus::idle()};
        registry.recordChatDelivery(chat, QStringLiteral("an earlier request"));
        registry.recordChatSteer(chat, QStringLiteral("and a follow-up"));
        registry.chatTurnFinished(chat.id, false, QStringLiteral("the agent finished its turn"));
    }

    // Live agents working on a submitted prompt: output keeps coming.
    for (int i = 0; i < liveSessions; ++i) {
        TerminalTaskSessionReading reading;
        reading.id = QUuid::createUuid();
        reading.agent = AgentKind::claude;
        reading.title = QStringLiteral("Claude %1").arg(i + 1);
        reading.isRunning = true;
        reading.runtimeState = TerminalRuntimeState::waitingForPrompt;
        reading.activitySignal = TerminalActivitySignal::busy();
        reading.hasReachedReadyPrompt = true;
        reading.isAwaitingFreshPrompt = true;
        reading.sawNonReady = true;
        sessions.readings.insert(reading.id, reading);
        registry.recordSubmittedDelivery(reading, QStringLiteral("refactor the parser"));
    }
    clock.advance(registry.pollInterval());

    for (auto _ : state) {
        for (TerminalTaskSessionReading& reading : sessions.readings) ++reading.terminalOutputRevision;
        clock.advance(registry.pollInterval());
    }
    if (registry.tasks().size() != pastRecords + liveSessions) state.SkipWithError("unexpected record count");
    state.counters["records"] = double(registry.tasks().size());
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
