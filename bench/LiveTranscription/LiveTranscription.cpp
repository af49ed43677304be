// The Live service sends a transcription of 300,000 characters for the user and for the
// model in one turn, and then in several such turns one after another: the longest step
// the main thread of the real voice session takes from the first frame until half a second
// after the session has shown what followed them (aim: under 100 ms), beside its reference, the same frames
// only read as JSON on the main thread.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include "Support/LongestMainThreadStep.h"
#include "Support/VoiceSessionHarness.h"

using namespace qm;

namespace {

constexpr qsizetype kTranscriptCharacters = 300'000;

QString longWords(int turn) {
    QString said = QStringLiteral("turn %1: close all the terminals ").arg(turn);
    while (said.size() < kTranscriptCharacters) said += QStringLiteral("and then tell me about the weather today ");
    said.truncate(kTranscriptCharacters);
    return said;
}

QByteArray frame(const QJsonObject& content) {
    return QJsonDocument(test::FakeLiveServer::serverContent(content)).toJson(QJsonDocument::Compact);
}

QJsonObject transcript(const char* speaker, const QString& text) {
    return QJsonObject{{QString::fromLatin1(speaker), QJsonObject{{QStringLiteral("text"), text}}}};
}

// Each turn: the user's transcription, the model's, and the turn's end; the frames whole
// or in pieces of `piece` characters.
QList<QByteArray> turns(int count, qsizetype piece) {
    QList<QByteArray> frames;
    for (int turn = 1; turn <= count; ++turn) {
        const QString said = longWords(turn);
        for (const char* speaker : {"inputTranscription", "outputTranscription"})
            for (qsizetype at = 0; at < said.size(); at += piece)
                frames.append(frame(transcript(speaker, said.mid(at, piece))));
        frames.append(frame(QJsonObject{{QStringLiteral("turnComplete"), true}}));
    }
    return frames;
}

// The newest of the user's captions.
std::optional<QString> userCaption(const AppState& state) {
    const QList<CaptionLine>& lines = state.captions();
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->speaker == CaptionLine::Speaker::user) return line->text;
    return std::nullopt;
}

// Args: turns, characters a frame.
void BM_LongLiveTranscription(benchmark::State& bench) {
    const QList<QByteArray> frames = turns(int(bench.range(0)), bench.range(1));
    VoiceSessionHarness harness;
    if (!harness.start()) {
        bench.SkipWithError("the voice session did not start");
        return;
    }
    std::chrono::nanoseconds longest{0};
    int round = 0;
    for (auto _ : bench) {
        // A short turn after the long ones: once its words show, the session is through them.
        const QString after = QStringLiteral("and what time is it %1").arg(++round);
        const QByteArray last = frame(transcript("inputTranscription", after));
        const QByteArray end = frame(QJsonObject{{QStringLiteral("turnComplete"), true}});
        LongestMainThreadStep steps;
        for (const QByteArray& payload : frames) harness.server.sendRaw(payload);
        harness.server.sendRaw(last);
        if (!test::waitUntil([&] { return userCaption(harness.state) == after; }, std::chrono::seconds(120))) {
            bench.SkipWithError("the words after the long turns never showed");
            return;
        }
        // Half a second more, so that what the session does later with the model's long
        // caption is counted too.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        longest = std::max(longest, steps.longest());
        bench.PauseTiming();
        harness.server.sendRaw(end);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        bench.ResumeTiming();
    }
    bench.counters["longest_step_ms"] = double(longest.count()) / 1e6;
}
BENCHMARK(BM_LongLiveTranscription)
    ->Args({1, kTranscriptCharacters})
    ->Args({4, kTranscriptCharacters})
    ->Args({4, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qm::bench::iterations(3));

// The reference: the same frames read as JSON, one after another in one step.
void BM_LongLiveTranscriptionFramesRead(benchmark::State& bench) {
    const QList<QByteArray> frames = turns(int(bench.range(0)), bench.range(1));
    for (auto _ : bench)
        for (const QByteArray& payload : frames) benchmark::DoNotOptimize(QJsonDocument::fromJson(payload));
}
BENCHMARK(BM_LongLiveTranscriptionFramesRead)
    ->Args({1, kTranscriptCharacters})
    ->Args({4, kTranscriptCharacters})
    ->Args({4, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
