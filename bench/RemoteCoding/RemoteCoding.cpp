// The host encodes every push on the main thread and the phone decodes it: one
// snapshot of 50 sessions (aim: encode plus decode under 1 ms) and one transcript of
// about 300,000 bytes (aim: under 5 ms), each timed as encode, decode and both.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include "RemoteKit/Protocol/RemoteMessage.h"

namespace {

using namespace qm;

RemoteSnapshot fiftySessions() {
    RemoteSnapshot snapshot;
    snapshot.mac = {QStringLiteral("5F0C6B1E-2A7D-4C3B-9E8F-1D2C3B4A5F6E"), QStringLiteral("Workstation"),
                    QStringLiteral("1.4.0"),
                    QStringList{QStringLiteral("queue"), QStringLiteral("presentation"), QStringLiteral("append"),
                                QStringLiteral("keys"), QStringLiteral("phoneView")}};
    for (int w = 0; w < 4; ++w)
        snapshot.workspaces.append({QStringLiteral("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F%1").arg(w),
                                    QStringLiteral("Project %1").arg(w),
                                    QStringLiteral("/home/user/src/project-%1").arg(w), w == 0});
    for (int i = 0; i < 50; ++i) {
        RemoteSession session{.id = QStringLiteral("9A8B7C6D-5E4F-4321-8765-%1").arg(i, 12, 10, QLatin1Char('0')),
                              .workspaceId = snapshot.workspaces[i % 4].id,
                              .title = QStringLiteral("Claude Code %1").arg(i),
                              .agent = RemoteAgentKind(i % 7),
                              .presentation = i % 2 ? RemotePresentation::chat : RemotePresentation::terminal,
                              .state = RemoteSessionState::working,
                              .statusText = QStringLiteral("Refactoring the settings store and its tests"),
                              .isRunning = true};
        if (i % 2) {
            session.contextPercent = 37;
            session.rateLimitPercent = 12;
            session.rateLimitResetsAt = 1700000000.5 + i;
            session.chatTitle = QStringLiteral("Make the settings sheet remember its tab");
        }
        snapshot.sessions.append(session);
    }
    snapshot.approvals.append(
        {QStringLiteral("toolu_01ABCDEF"),
         snapshot.sessions[1].id,
         RemoteApprovalKind::permission,
         QStringLiteral("Claude Code wants to run npm test"),
         QStringLiteral("npm test -- --watch=false"),
         {{QStringLiteral("allow"), QStringLiteral("Allow once"), QStringLiteral("allowOnce")},
          {QStringLiteral("always"), QStringLiteral("Always allow"), QStringLiteral("allowSession")},
          {QStringLiteral("deny"), QStringLiteral("Deny"), QStringLiteral("deny")}}});
    for (const RemoteAgentKind kind : allCases<RemoteAgentKind>())
        snapshot.agents.append({kind, 3, 7, 88, 1700003600.0});
    return snapshot;
}

// About 300,000 bytes of JSON: 820 chat items of some 350 characters and a full screen.
RemoteTranscript largeTranscript() {
    RemoteTranscript transcript{.sessionId = QStringLiteral("9A8B7C6D-5E4F-4321-8765-000000000001"), .items = {}};
    const QString paragraph = QStringLiteral(
        "The settings store now writes through one serial queue, so two quick edits can no longer race; "
        "the test that flaked on the slow runner waits for the queue instead of sleeping. ");
    for (int i = 0; i < 820; ++i)
        transcript.items.append({QStringLiteral("item-%1").arg(i),
                                 i % 3 == 0 ? RemoteTranscriptRole::user : RemoteTranscriptRole::assistant,
                                 paragraph + paragraph.left(80 + i % 100), std::nullopt, std::nullopt, std::nullopt});
    RemoteTerminalScreen screen{{}, 120, 40, 2};
    for (int row = 0; row < 50; ++row) screen.rows.append(QString(118, QLatin1Char('a' + row % 26)));
    transcript.screen = screen;
    transcript.view = RemotePresentation::chat;
    return transcript;
}

template <class Make>
void encodeOnly(benchmark::State& state, Make make) {
    const RemoteMessage message{RemoteEvent{make()}};
    const RemoteJsonWriter writer = RemoteCoding::encoder();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const auto text = writer.encode(message);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}

template <class Make>
void decodeOnly(benchmark::State& state, Make make) {
    const QByteArray text = *RemoteCoding::encoder().encode(RemoteMessage{RemoteEvent{make()}});
    const RemoteJsonReader reader = RemoteCoding::decoder();
    for (auto _ : state) benchmark::DoNotOptimize(reader.decode<RemoteMessage>(text));
}

template <class Make>
void encodeAndDecode(benchmark::State& state, Make make) {
    const RemoteMessage message{RemoteEvent{make()}};
    for (auto _ : state) {
        const auto text = RemoteCoding::encoder().encode(message);
        benchmark::DoNotOptimize(RemoteCoding::decoder().decode<RemoteMessage>(*text));
    }
}

RemoteEvent snapshotEvent() { return {.kind = RemoteEventKind::snapshot, .snapshot = fiftySessions()}; }

RemoteEvent transcriptEvent() { return {.kind = RemoteEventKind::transcript, .transcript = largeTranscript()}; }

void BM_SnapshotEncode(benchmark::State& state) { encodeOnly(state, snapshotEvent); }
void BM_SnapshotDecode(benchmark::State& state) { decodeOnly(state, snapshotEvent); }
void BM_SnapshotRoundTrip(benchmark::State& state) { encodeAndDecode(state, snapshotEvent); }
void BM_TranscriptEncode(benchmark::State& state) { encodeOnly(state, transcriptEvent); }
void BM_TranscriptDecode(benchmark::State& state) { decodeOnly(state, transcriptEvent); }
void BM_TranscriptRoundTrip(benchmark::State& state) { encodeAndDecode(state, transcriptEvent); }

}  // namespace

BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptRoundTrip)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
