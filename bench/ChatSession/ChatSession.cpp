// A native chat card's streaming path on the main thread, per streamed text delta: one
// Claude Code stream-json line read as the adapter reads it, its events handed to the chat
// session, and the session's flush on the clock's 1/30 s tick that reduces them into a
// transcript (aim: under 20 µs a delta). Ten deltas come in each flush, about what an agent
// streams in 1/30 s. The same flush runs on a chat of 100 messages and on one of 100,000:
// the second must cost no more than twice the first, so a long chat streams as a short one.
//
// Reopening a saved Claude Code chat of 100,000 and 1,000,000 messages: the longest step the
// main thread takes from the start to the history shown (aim: under 100 ms), beside its
// reference, the history's events reduced in one step as the main thread once did.
//
// Closing a card that holds such a reopened chat: the longest step the main thread takes
// from the close until the session is gone (aim: under 100 ms), beside the same reference.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Session/AgentChatHistoryReaders.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/LongestMainThreadStep.h"

namespace {

using namespace qm;

constexpr int kDeltasPerFlush = 10;

// Takes stream-json lines as the Claude Code adapter takes those it does not keep books
// on: each line decoded, mapped by the parser and its events emitted in order.
class LineFedAdapter final : public AgentChatAdapter {
public:
    void feed(const QString& line) {
        if (const auto tree = AgentChatJsonTree::read(line.toUtf8())) {
            for (const AgentChatEvent& event : m_parser.events(tree->root(), AgentChatTimestamp{})) emitEvent(event);
        } else if (const auto record = AgentChatProtocolSupport::jsonObject(line)) {
            for (const AgentChatEvent& event : m_parser.events(*record, AgentChatTimestamp{})) emitEvent(event);
        }
    }

    bool supportsLiveModelSwitch() const override { return false; }
    bool supportsLivePermissionSwitch() const override { return false; }
    bool supportsInterrupt() const override { return false; }
    bool isRunning() const override { return true; }
    QCoro::Task<Result> start() override { co_return Result{}; }
    QCoro::Task<Result> send(QString, Attachments) override { co_return Result{}; }
    using AgentChatAdapter::send;
    void respond(const AgentPermissionRequest&, const AgentPermissionOption&) override {}
    using AgentChatAdapter::respond;
    QCoro::Task<bool> setModel(std::optional<QString>) override { co_return false; }
    QCoro::Task<bool> setPermissionMode(TerminalAgentLaunchConfiguration::PermissionMode) override { co_return false; }
    void interrupt() override {}
    void stop() override {}

private:
    ClaudeStreamJSONParser m_parser;
};

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

// Prompts and their answers, then the prompt whose answer is streaming: `messages` in all
// once that answer opens.
AgentChatTranscript chatOf(int messages) {
    AgentChatTranscript transcript;
    transcript.apply(AgentChatEvent::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
    for (int i = 0; i < messages / 2 - 1; ++i) {
        const QString reply = QStringLiteral("reply-%1").arg(i);
        transcript.apply(
            AgentChatEvent::UserMessage{
                QStringLiteral("user-%1").arg(i), QStringLiteral("Please fix the build of module %1").arg(i), {}},
            at(i));
        transcript.apply(
            AgentChatEvent::AssistantText{reply, reply + QStringLiteral(".text"),
                                          QStringLiteral("I read the parser and fixed the frame length. ").repeated(6)},
            at(i));
        transcript.apply(AgentChatEvent::TurnCompleted{QStringLiteral("end_turn")}, at(i));
    }
    transcript.apply(AgentChatEvent::UserMessage{QStringLiteral("user-live"), QStringLiteral("And the docs?"), {}},
                     at(messages));
    return transcript;
}

QString delta(int i) {
    return QStringLiteral(R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
                          R"("delta":{"type":"text_delta","text":" and one more streamed piece %1"}}})")
        .arg(i);
}

void BM_StreamedDeltaLineToFlush(benchmark::State& state) {
    const int messages = int(state.range(0));
    ManualClock clock;
    auto adapter = std::make_shared<LineFedAdapter>();
    AgentChatServices services;
    services.makeAdapter = [adapter](const AgentChatLaunchContext&) -> std::shared_ptr<AgentChatAdapter> {
        return adapter;
    };
    services.executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
        AgentChatServices::ExecutableResult found = std::optional<QString>(QStringLiteral("/bin/true"));
        co_return found;
    };
    services.clock = &clock;
    AgentChatSession session({.id = QUuid::createUuid(), .agent = AgentKind::claude, .directory = QStringLiteral("/")},
                             services);
    QCoro::waitFor(session.start());
    session.setTranscript(chatOf(messages));

    QList<QString> lines;
    for (int i = 0; i < kDeltasPerFlush; ++i) lines.append(delta(i));
    const auto openMessage = [&] {
        adapter->feed(
            QStringLiteral(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"live"}}})"));
        adapter->feed(QStringLiteral(R"({"type":"stream_event","event":{"type":"content_block_start","index":0,)"
                                     R"("content_block":{"type":"text","text":""}}})"));
        adapter->feed(delta(0));
        clock.advance(AgentChatSession::flushInterval);
    };
    openMessage();
    if (session.transcript().messages.size() != messages) state.SkipWithError("the chat has the wrong size");

    std::int64_t flushes = 0;
    for (auto _ : state) {
        for (const QString& line : lines) adapter->feed(line);
        clock.advance(AgentChatSession::flushInterval);
        benchmark::DoNotOptimize(session.transcript());
        // Keeps the streaming text from growing without end.
        if (++flushes % 200 == 0) {
            state.PauseTiming();
            AgentChatTranscript reset = session.transcript();
            const AgentChatMessage last = reset.messages.last();
            reset.apply(AgentChatEvent::AssistantText{last.id, last.blocks.first().id(), QString()}, at(messages));
            session.setTranscript(std::move(reset));
            state.ResumeTiming();
        }
    }
    // Every flush reached the transcript.
    const QString& live =
        std::get<AgentChatBlock::Text>(session.transcript().messages.last().blocks.first().value).text;
    if (flushes % 200 != 0 && !live.endsWith(QStringLiteral("piece %1").arg(kDeltasPerFlush - 1)))
        state.SkipWithError("the deltas were not flushed");
    // Seconds of main-thread time per delta.
    state.counters["per_delta"] = benchmark::Counter(
        kDeltasPerFlush, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    session.stop();
}
BENCHMARK(BM_StreamedDeltaLineToFlush)
    ->Arg(100)
    ->Arg(qm::bench::measuring(100'000, 1'000))
    ->Unit(benchmark::kMicrosecond);

// A home holding one saved Claude Code chat of `messages` messages, prompts and answers.
class SavedChat {
public:
    explicit SavedChat(int messages) : project(m_home.filePath(QStringLiteral("project"))) {
        QDir().mkpath(project);
        const QString folder = m_home.filePath(QStringLiteral(".claude/projects/") +
                                               TerminalPresentationPolicy::claudeProjectDirectoryName(project));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/saved.jsonl"));
        if (!file.open(QIODevice::WriteOnly)) return;
        for (int i = 0; i < messages / 2; ++i) {
            file.write(QStringLiteral(R"({"type":"user","uuid":"u%1","message":{"role":"user",)"
                                      R"("content":"Please fix the build of module %1"}})"
                                      "\n")
                           .arg(i)
                           .toUtf8());
            file.write(QStringLiteral(R"({"type":"assistant","uuid":"a%1","message":{"id":"m%1","content":[)"
                                      R"({"type":"text","text":"I read the parser and fixed the frame length."}]}})"
                                      "\n")
                           .arg(i)
                           .toUtf8());
        }
    }

    QString home() const { return m_home.path(); }

private:
    QTemporaryDir m_home;

public:
    const QString project;
};

// A card's services that reopen `saved` with the line-fed adapter, on a clock of the caller's.
AgentChatServices reopeningServices(const SavedChat& saved, ManualClock& clock) {
    AgentChatServices services;
    services.makeAdapter = [](const AgentChatLaunchContext&) -> std::shared_ptr<AgentChatAdapter> {
        return std::make_shared<LineFedAdapter>();
    };
    services.executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
        AgentChatServices::ExecutableResult found = std::optional<QString>(QStringLiteral("/bin/true"));
        co_return found;
    };
    services.clock = &clock;
    services.homeDirectory = saved.home();
    return services;
}

// The launch that resumes the conversation `SavedChat` wrote.
TerminalAgentLaunchConfiguration resumingSaved() {
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
    exact.sessionSelector = QStringLiteral("saved");
    return exact;
}

// From the start of a card that reopens the saved chat until its messages show, with the
// main thread ticking every millisecond: the longest gap between two ticks is its longest
// step.
void BM_ReopenSavedChat(benchmark::State& state) {
    const int messages = int(state.range(0));
    const SavedChat saved(messages);
    ManualClock clock;
    const AgentChatServices services = reopeningServices(saved, clock);
    const TerminalAgentLaunchConfiguration exact = resumingSaved();
    std::chrono::nanoseconds longest{0};
    for (auto _ : state) {
        AgentChatSession session({.id = QUuid::createUuid(),
                                  .agent = AgentKind::claude,
                                  .directory = saved.project,
                                  .launchConfiguration = exact},
                                 services);
        LongestMainThreadStep steps;
        QCoro::waitFor(session.start());
        while (session.transcript().messages.size() < messages)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        longest = std::max(longest, steps.longest());
        session.stop();
    }
    state.counters["longest_step_ms"] = double(longest.count()) / 1e6;
}
BENCHMARK(BM_ReopenSavedChat)
    ->Arg(qm::bench::measuring(100'000, 100))
    ->Arg(qm::bench::measuring(1'000'000, 1'000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qm::bench::iterations(2));

// The card holding the reopened chat closes as the canvas closes it; the main thread ticks
// every millisecond from the close until the session is destroyed.
void BM_CloseReopenedChat(benchmark::State& state) {
    const int messages = int(state.range(0));
    const SavedChat saved(messages);
    ManualClock clock;
    const AgentChatServices services = reopeningServices(saved, clock);
    const TerminalAgentLaunchConfiguration exact = resumingSaved();
    AgentChatManager manager(services);
    std::chrono::nanoseconds longest{0};
    for (auto _ : state) {
        state.PauseTiming();
        AgentChatSession* session = manager.makeSession({.id = QUuid::createUuid(),
                                                         .agent = AgentKind::claude,
                                                         .directory = saved.project,
                                                         .launchConfiguration = exact});
        QCoro::waitFor(session->start());
        while (session->transcript().messages.size() < messages)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // As in the application, the session is deleted once its close returns to the loop.
        QEventLoop loop;
        QObject::connect(session, &QObject::destroyed, &loop,
                         [&loop] { QTimer::singleShot(20, &loop, &QEventLoop::quit); });
        state.ResumeTiming();

        LongestMainThreadStep steps;
        manager.close(session->id());
        // Runs on for 20 ms after, so that work handed on from the close is counted too.
        loop.exec();
        longest = std::max(longest, steps.longest());
    }
    state.counters["longest_step_ms"] = double(longest.count()) / 1e6;
}
BENCHMARK(BM_CloseReopenedChat)
    ->Arg(qm::bench::measuring(100'000, 100))
    ->Arg(qm::bench::measuring(1'000'000, 1'000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qm::bench::iterations(2));

// The reference: the same history's events (read beforehand) reduced into the card's
// transcript in one step, as the main thread did.
void BM_ReopenSavedChatReducedInOneStep(benchmark::State& state) {
    const int messages = int(state.range(0));
    const SavedChat saved(messages);
    const QList<AgentChatEvent> events = AgentChatHistoryReaders::read(AgentKind::claude, saved.home(), saved.project,
                                                                       QStringLiteral("saved"), AgentChatTimestamp{});
    for (auto _ : state) {
        AgentChatTranscript merged;
        for (const AgentChatEvent& event : events) merged.apply(event, AgentChatTimestamp{});
        if (merged.messages.size() != messages) state.SkipWithError("the replay lost messages");
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_ReopenSavedChatReducedInOneStep)
    ->Arg(qm::bench::measuring(100'000, 100))
    ->Arg(qm::bench::measuring(1'000'000, 1'000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qm::bench::iterations(2));

}  // namespace
