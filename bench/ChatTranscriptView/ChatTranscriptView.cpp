// The chat view's share of a streaming reply on a long chat of 2,000 messages: main-thread
// time from the session's change, after one flush of ten text deltas into the last row, to
// the row models' `dataChanged` (aim: under 0.5 ms).
#include <benchmark/benchmark.h>

#include <chrono>

#include <QGuiApplication>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Foundation/Runtime/SystemClock.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"

namespace {

using namespace qm;

constexpr int kMessages = 2'000;

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

QString prose(int i) {
    return QStringLiteral(
               "I looked at the build of module %1 and the failing test in the parser; the fix is to "
               "read the length before the payload. ")
        .arg(i)
        .repeated(3);
}

// Prompts and replies in turn; the last message is the reply now streaming.
void fill(AgentChatTranscript& transcript) {
    transcript.apply(AgentChatEvent::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
    for (int i = 0; i < kMessages / 2; ++i) {
        const QString reply = QStringLiteral("reply-%1").arg(i);
        transcript.apply(
            AgentChatEvent::UserMessage{
                QStringLiteral("user-%1").arg(i), QStringLiteral("Please fix the build of module %1").arg(i), {}},
            at(i));
        transcript.apply(AgentChatEvent::AssistantTextDelta{reply, reply + QStringLiteral(".text"), prose(i)}, at(i));
        if (i + 1 < kMessages / 2) transcript.apply(AgentChatEvent::TurnCompleted{}, at(i));
    }
}

void BM_FlushOfTenDeltasIntoTheLastRow(benchmark::State& state) {
    SystemClock clock;
    AgentChatSession session(QUuid::createUuid());
    AgentChatTranscript filled;
    fill(filled);
    session.setTranscript(std::move(filled));
    AgentChatTranscriptViewModel view(session, clock, AgentChatActions({}, {}));
    const QString last = QStringLiteral("reply-%1").arg(kMessages / 2 - 1);
    AgentChatRowListModel* blocks = view.blocks(last);
    int changes = 0;
    QObject::connect(blocks, &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
    const QString streaming = session.transcript().messages.constLast().plainText();
    int flush = 0;
    for (auto _ : state) {
        const QString delta = QStringLiteral(" more%1").arg(++flush % 2);
        // The reply stays at its length, a few paragraphs, from one flush to the next.
        AgentChatTranscript reduced = session.transcript();
        reduced.apply(AgentChatEvent::AssistantText{last, last + QStringLiteral(".text"), streaming}, at(kMessages));
        // The session's flush: ten deltas reduced, then one change published.
        for (int i = 0; i < 10; ++i) {
            reduced.apply(AgentChatEvent::AssistantTextDelta{last, last + QStringLiteral(".text"), delta},
                          at(kMessages));
        }
        session.setTranscript(std::move(reduced));
        const auto start = std::chrono::steady_clock::now();
        Q_EMIT session.changed();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (changes != int(state.iterations())) state.SkipWithError("a flush did not change the streaming row");
    state.counters["rows"] = double(view.messages()->count());
}
// Only the view's part is timed: the reducer has its own benchmark.
BENCHMARK(BM_FlushOfTenDeltasIntoTheLastRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
