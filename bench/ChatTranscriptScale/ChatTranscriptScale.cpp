// A chat transcript's cost as it grows: a live chat of up to 100,000 messages built event
// by event through the reducer, one flush into such a chat, a search of such a
// chat as the search bar runs it, and of one whose replies are as long as an agent's
// (about 650 characters, a fifth with typographic quotes, dashes or arrows; aim: under
// 100 ms), and a saved Gemini chat of 20,000
// exchanges replayed into a reopened card the way the session hydrates it.
// Each event's work must not grow with the messages before it, so the time per message of a
// build stays flat from 10,000 to 100,000.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Chat/Transcript/GeminiChatHydration.h"

namespace {

using namespace qm;
using E = AgentChatEvent;

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

// One exchange of a live chat: the prompt, a turn that streams its reply in pieces, with
// thinking, a command and, now and then, a permission on the way, and the turn's end.
void exchange(AgentChatTranscript& transcript, int i) {
    const AgentChatTimestamp now = at(i);
    const QString reply = QStringLiteral("reply-%1").arg(i);
    const QString text = reply + QStringLiteral(".text");
    transcript.apply(E::UserMessage{QStringLiteral("user-%1").arg(i), QStringLiteral("Fix module %1").arg(i), {}}, now);
    transcript.apply(E::TurnStarted{}, now);
    if (i % 4 == 0) {
        transcript.apply(E::ThinkingDelta{reply, reply + QStringLiteral(".thinking"), QStringLiteral("Which test")},
                         now);
        transcript.apply(E::ThinkingDelta{reply, reply + QStringLiteral(".thinking"), QStringLiteral(" fails?")}, now);
    }
    for (int piece = 0; piece < 4; ++piece)
        transcript.apply(E::AssistantTextDelta{reply, text, QStringLiteral("I read the parser, piece %1. ").arg(piece)},
                         now);
    if (i % 3 == 0) {
        const QString call = QStringLiteral("call-%1").arg(i);
        transcript.apply(E::ToolCallStarted{reply, AgentToolCall{.id = call,
                                                                 .kind = AgentToolKind::command,
                                                                 .title = QStringLiteral("make test"),
                                                                 .detail = std::nullopt,
                                                                 .status = AgentToolCallStatus::running,
                                                                 .output = std::nullopt,
                                                                 .diff = std::nullopt,
                                                                 .locations = {},
                                                                 .startedAt = now,
                                                                 .finishedAt = std::nullopt}},
                         now);
        transcript.apply(E::ToolCallUpdated{.id = call,
                                            .status = AgentToolCallStatus::succeeded,
                                            .output = QStringLiteral("ok 1 build\n"),
                                            .appendOutput = false,
                                            .diff = std::nullopt,
                                            .title = std::nullopt,
                                            .finishedAt = std::nullopt},
                         now);
    }
    if (i % 50 == 0) {
        const QString request = QStringLiteral("permission-%1").arg(i);
        transcript.apply(E::PermissionRequested{reply, AgentPermissionRequest{.id = request,
                                                                              .title = QStringLiteral("Run make"),
                                                                              .detail = std::nullopt,
                                                                              .description = std::nullopt,
                                                                              .options = {},
                                                                              .toolCallID = std::nullopt,
                                                                              .requestedAt = now,
                                                                              .resolution = std::nullopt,
                                                                              .resolvedAt = std::nullopt}},
                         now);
        transcript.apply(E::PermissionResolved{request, QStringLiteral("allow")}, now);
    }
    transcript.apply(E::AssistantText{reply, text, QStringLiteral("The parser reads the length first now.")}, now);
    transcript.apply(E::TurnCompleted{QStringLiteral("end_turn")}, now);
}

// A live chat built from nothing to `range(0)` messages, two per exchange.
void BM_BuildLiveChat(benchmark::State& state) {
    const auto messages = state.range(0);
    for (auto _ : state) {
        AgentChatTranscript transcript;
        transcript.apply(E::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
        for (int i = 0; i < messages / 2; ++i) exchange(transcript, i);
        if (transcript.messages.size() != messages) state.SkipWithError("the chat has the wrong number of messages");
        benchmark::DoNotOptimize(transcript);
    }
    state.counters["messages/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildLiveChat)->Arg(10'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 100,000 messages. Built once: each benchmark runs more than once to settle its
// iteration count.
const AgentChatTranscript& longChat() {
    static const AgentChatTranscript chat = [] {
        AgentChatTranscript built;
        built.apply(E::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
        for (int i = 0; i < 50'000; ++i) exchange(built, i);
        return built;
    }();
    return chat;
}

// One flush on a chat of 100,000 messages as the session makes it: a streamed piece applied
// to the transcript in place, which costs what it costs on a short chat.
void BM_FlushIntoALongChat(benchmark::State& state) {
    AgentChatTranscript chat = longChat();
    chat.apply(E::UserMessage{QStringLiteral("user-live"), QStringLiteral("And the docs?"), {}}, at(50'000));
    for (auto _ : state) {
        chat.apply(E::AssistantTextDelta{QStringLiteral("live"), QStringLiteral("live.text"), QStringLiteral("Yes")},
                   at(50'000));
        benchmark::DoNotOptimize(chat);
    }
}
BENCHMARK(BM_FlushIntoALongChat)->Unit(benchmark::kMicrosecond);

// A word in every reply (the search stops storing matches at the bar's limit but counts
// them all), and one in none, so that every text is read to its end.
void searchChat(benchmark::State& state, const QList<AgentChatMessage>& messages, const QString& query) {
    qsizetype total = 0;
    for (auto _ : state) {
        const AgentChatSearchResults results =
            AgentChatSearchPolicy::search(messages, query, AgentChatSearchPolicy::viewStoredMatchLimit);
        total = results.totalCount;
        benchmark::DoNotOptimize(results);
    }
    state.counters["matches"] = double(total);
}
void BM_SearchLongChatCommonWord(benchmark::State& state) {
    searchChat(state, longChat().messages, QStringLiteral("parser"));
}
BENCHMARK(BM_SearchLongChatCommonWord)->Unit(benchmark::kMillisecond);
void BM_SearchLongChatAbsentWord(benchmark::State& state) {
    searchChat(state, longChat().messages, QStringLiteral("kubernetes"));
}
BENCHMARK(BM_SearchLongChatAbsentWord)->Unit(benchmark::kMillisecond);

// A reply as an agent writes one: about 650 characters of prose with code spans, paths and a
// list, a fifth of them with typographic punctuation beyond ASCII.
QString longReply(int i) {
    static const QString sentences[] = {
        QStringLiteral("I read `src/Core/Range.cpp` and the tests around it before changing anything. "),
        QStringLiteral("The failing case is the empty range: the loop reads one element past the end. "),
        QStringLiteral("The guard now sits before the first read, so an empty list returns at once. "),
        QStringLiteral("I added a test that holds the empty list and a list of one element. "),
        QStringLiteral("`ctest -R Range` passes now, and the other suites are unchanged. "),
        QStringLiteral("The build prints no warning with the release flags either. "),
        QStringLiteral("One thing to check: the caller in `Loader::read` still assumes a non-empty range. "),
        QStringLiteral("If you want, I can make that caller say which part of the line was wrong. "),
    };
    static const QString typographic[] = {QStringLiteral("That’s the whole change — small, but it was the crash. "),
                                          QStringLiteral("Next step → run the full suite on two cores. "),
                                          QStringLiteral("The message now reads “range is empty” as asked. ")};
    QString reply;
    reply.reserve(700);
    reply += QStringLiteral("Module %1: ").arg(i);
    for (int k = 0; reply.size() < 560; ++k) reply += sentences[(i + k * 3) % 8];
    reply += QStringLiteral("\n\n- `Range::parse` returns nothing for \"\"\n- two tests added\n");
    if (i % 5 == 0) reply += typographic[i % 3];
    return reply;
}

// 100,000 messages whose replies are `longReply`s (a thousand in a smoke run, which only
// shows that the search runs).
const AgentChatTranscript& longReplyChat() {
    static const AgentChatTranscript chat = [] {
        AgentChatTranscript built;
        built.apply(E::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
        for (int i = 0; i < qm::bench::measuring(50'000, 500); ++i) {
            const QString reply = QStringLiteral("reply-%1").arg(i);
            built.apply(E::UserMessage{QStringLiteral("user-%1").arg(i), QStringLiteral("Fix module %1").arg(i), {}},
                        at(i));
            built.apply(E::TurnStarted{}, at(i));
            built.apply(E::AssistantText{reply, reply + QStringLiteral(".text"), longReply(i)}, at(i));
            built.apply(E::TurnCompleted{QStringLiteral("end_turn")}, at(i));
        }
        return built;
    }();
    return chat;
}

void BM_SearchLongRepliesCommonWord(benchmark::State& state) {
    searchChat(state, longReplyChat().messages, QStringLiteral("range"));
}
BENCHMARK(BM_SearchLongRepliesCommonWord)->Unit(benchmark::kMillisecond);
void BM_SearchLongRepliesAbsentWord(benchmark::State& state) {
    searchChat(state, longReplyChat().messages, QStringLiteral("kubernetes"));
}
BENCHMARK(BM_SearchLongRepliesAbsentWord)->Unit(benchmark::kMillisecond);

// A saved Gemini chat of `exchanges` prompts and answers, as its file holds it.
QJsonObject savedChat(int exchanges) {
    QJsonArray messages;
    for (int i = 0; i < exchanges; ++i) {
        messages.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                                    {QStringLiteral("content"), QStringLiteral("Please fix module %1").arg(i)}});
        messages.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("gemini")},
                                    {QStringLiteral("content"), QStringLiteral("Module %1 builds again.").arg(i)}});
    }
    return QJsonObject{{QStringLiteral("messages"), messages}};
}

// The main thread's part of reopening that chat: its events (read on a worker) applied
// before the card's own first messages, as the session merges them.
void BM_ReplaySavedChat(benchmark::State& state) {
    const QList<AgentChatEvent> events = GeminiChatHydration::events(savedChat(int(state.range(0))));
    AgentChatTranscript current;
    current.apply(E::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
    current.apply(E::UserMessage{QStringLiteral("user-live"), QStringLiteral("And the docs?"), {}}, at(1));
    for (auto _ : state) {
        AgentChatTranscript merged = current;
        merged.messages.clear();
        for (const AgentChatEvent& event : events) merged.apply(event, at(2));
        merged.messages.append(current.messages);
        if (merged.messages.size() != 2 * state.range(0) + 1) state.SkipWithError("the replay lost messages");
        benchmark::DoNotOptimize(merged);
    }
    state.counters["messages/s"] =
        benchmark::Counter(double(2 * state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReplaySavedChat)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
