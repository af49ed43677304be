// A native chat card's two hot paths on a long chat of 2,000 messages: one flush of ten
// streamed text deltas through the reducer (aim: under 0.5 ms), applied in place and as a
// session that publishes a copy applies them, and the view's search over all messages (aim:
// under 50 ms). A published copy shares the message list, so the next event's first write
// copies all 2,000 messages: publishing after every event costs that copy ten times.
#include <benchmark/benchmark.h>

#include <QString>

#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"

namespace {

using namespace qm;

constexpr int kMessages = 2'000;

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

QString prose(int i) {
    QString text = QStringLiteral(
                       "I looked at the build of module %1 and the failing test in the parser; the fix is to "
                       "read the length before the payload and to keep the buffer until the frame is whole. ")
                       .arg(i);
    // Every tenth reply holds accents, a dash and an emoji, which take the folding path.
    if (i % 10 == 0) text += QStringLiteral("Résumé of the café change — naïve retry removed 👍🏽. ");
    return text.repeated(3);
}

// 1,000 user prompts, each answered by the agent with text, and with thinking, tool calls
// and plans here and there, built through the reducer like a replayed conversation; the
// last message is the reply now streaming.
AgentChatTranscript longChat() {
    AgentChatTranscript transcript;
    transcript.apply(AgentChatEvent::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
    for (int i = 0; i < kMessages / 2 - 1; ++i) {
        const QString reply = QStringLiteral("reply-%1").arg(i);
        transcript.apply(
            AgentChatEvent::UserMessage{
                QStringLiteral("user-%1").arg(i), QStringLiteral("Please fix the build of module %1").arg(i), {}},
            at(i));
        if (i % 5 == 0)
            transcript.apply(AgentChatEvent::ThinkingText{reply, reply + QStringLiteral(".thinking"),
                                                          QStringLiteral("Which test fails first? ").repeated(8)},
                             at(i));
        if (i % 3 == 0) {
            const QString call = QStringLiteral("call-%1").arg(i);
            transcript.apply(
                AgentChatEvent::ToolCallStarted{reply, AgentToolCall{.id = call,
                                                                     .kind = AgentToolKind::command,
                                                                     .title = QStringLiteral("make test"),
                                                                     .detail = QStringLiteral("Bash"),
                                                                     .status = AgentToolCallStatus::running,
                                                                     .output = std::nullopt,
                                                                     .diff = std::nullopt,
                                                                     .locations = {QStringLiteral("src/")},
                                                                     .startedAt = at(i),
                                                                     .finishedAt = std::nullopt}},
                at(i));
            transcript.apply(AgentChatEvent::ToolCallUpdated{.id = call,
                                                             .status = AgentToolCallStatus::succeeded,
                                                             .output = QStringLiteral("ok 1 build\n").repeated(40),
                                                             .appendOutput = false,
                                                             .diff = std::nullopt,
                                                             .title = std::nullopt,
                                                             .finishedAt = std::nullopt},
                             at(i));
        }
        if (i % 7 == 0)
            transcript.apply(
                AgentChatEvent::PlanUpdated{
                    reply,
                    {AgentPlanEntry{QStringLiteral("1"), QStringLiteral("Find the failing build"),
                                    AgentPlanEntryStatus::done},
                     AgentPlanEntry{QStringLiteral("2"), QStringLiteral("Fix the parser"),
                                    AgentPlanEntryStatus::inProgress}}},
                at(i));
        transcript.apply(AgentChatEvent::AssistantText{reply, reply + QStringLiteral(".text"), prose(i)}, at(i));
        transcript.apply(AgentChatEvent::TurnCompleted{QStringLiteral("end_turn")}, at(i));
    }
    transcript.apply(AgentChatEvent::UserMessage{QStringLiteral("user-live"), QStringLiteral("And the docs?"), {}},
                     at(kMessages));
    transcript.apply(AgentChatEvent::AssistantTextDelta{QStringLiteral("live"), QStringLiteral("live.text"),
                                                        QStringLiteral("Looking at the docs")},
                     at(kMessages));
    return transcript;
}

const QList<AgentChatEvent>& tenDeltas() {
    static const QList<AgentChatEvent> deltas = [] {
        QList<AgentChatEvent> events;
        for (int i = 0; i < 10; ++i)
            events.append(AgentChatEvent::AssistantTextDelta{QStringLiteral("live"), QStringLiteral("live.text"),
                                                             QStringLiteral(" and one more streamed piece %1").arg(i)});
        return events;
    }();
    return deltas;
}

const QString& liveText(const AgentChatTranscript& transcript) {
    return std::get<AgentChatBlock::Text>(transcript.messages.last().blocks.first().value).text;
}

// Puts the streaming reply back to `text`, as a whole text from the agent would.
void resetLiveText(AgentChatTranscript& transcript, const QString& text) {
    transcript.apply(AgentChatEvent::AssistantText{QStringLiteral("live"), QStringLiteral("live.text"), text},
                     at(kMessages + 1));
}

// Ten deltas applied in place to a transcript that nobody else holds.
void BM_FlushTenDeltas(benchmark::State& state) {
    AgentChatTranscript transcript = longChat();
    if (transcript.messages.size() != kMessages) state.SkipWithError("expected 2,000 messages");
    const QString start = liveText(transcript);
    for (auto _ : state) {
        for (const AgentChatEvent& event : tenDeltas()) transcript.apply(event, at(kMessages + 1));
        benchmark::DoNotOptimize(transcript);
        state.PauseTiming();
        resetLiveText(transcript, start);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FlushTenDeltas)->Unit(benchmark::kMicrosecond);

// As the chat session does it: each event applied to the card's transcript, which is then
// published (copied) to its readers, so the next event finds its messages shared.
void BM_FlushTenDeltasPublishingEach(benchmark::State& state) {
    AgentChatTranscript transcript = longChat();
    const QString start = liveText(transcript);
    AgentChatTranscript published;
    for (auto _ : state) {
        for (const AgentChatEvent& event : tenDeltas()) {
            transcript.apply(event, at(kMessages + 1));
            published = transcript;
        }
        benchmark::DoNotOptimize(published);
        state.PauseTiming();
        published = {};
        resetLiveText(transcript, start);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FlushTenDeltasPublishingEach)->Unit(benchmark::kMicrosecond);

// The same flush published once, after its last event: the shared message list is copied
// once instead of ten times.
void BM_FlushTenDeltasPublishingOnce(benchmark::State& state) {
    AgentChatTranscript transcript = longChat();
    const QString start = liveText(transcript);
    AgentChatTranscript published = transcript;
    for (auto _ : state) {
        for (const AgentChatEvent& event : tenDeltas()) transcript.apply(event, at(kMessages + 1));
        published = transcript;
        benchmark::DoNotOptimize(published);
        state.PauseTiming();
        resetLiveText(published, start);
        transcript = published;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FlushTenDeltasPublishingOnce)->Unit(benchmark::kMicrosecond);

void search(benchmark::State& state, const QString& query) {
    const QList<AgentChatMessage> messages = longChat().messages;
    qsizetype total = 0;
    for (auto _ : state) {
        const AgentChatSearchResults results =
            AgentChatSearchPolicy::search(messages, query, AgentChatSearchPolicy::viewStoredMatchLimit);
        total = results.totalCount;
        benchmark::DoNotOptimize(results);
    }
    state.counters["matches"] = double(total);
}

// A common word: thousands of matches in text, thinking, plans and tool output.
void BM_SearchCommonWord(benchmark::State& state) { search(state, QStringLiteral("build")); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

// An accented query, found only in the replies that hold accents.
void BM_SearchAccentedWord(benchmark::State& state) { search(state, QStringLiteral("resume")); }
BENCHMARK(BM_SearchAccentedWord)->Unit(benchmark::kMillisecond);

// A word that occurs nowhere: every text is read to its end.
void BM_SearchAbsentWord(benchmark::State& state) { search(state, QStringLiteral("kubernetes")); }
BENCHMARK(BM_SearchAbsentWord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
