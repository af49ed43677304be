// End of speech to final words for a 3 s command ("tell codex to run the unit tests", flite's
// slt voice, silence after it), the audio given at the microphone's pace: the Whisper
// recogniser (two threads) in each size beside pocketsphinx alone, its reference. The time
// runs from the end of the last voiced 20 ms frame to the final, with the utterance ended
// there (the recogniser's own time, the case's time) and, as a counter, with the recogniser
// left to end it itself in the silence after (the voice detector's pause included). Each
// case reports its medians, the process's resident memory while the recogniser is on and
// what turning it on added. A smoke run takes tiny only, the model the suite fetches anyway.
// Beside each model's case, one whose card's name the model mishears ("ask atlas to review
// the code", heard "Ask Catalyst…") and the recogniser weighs the name back in on the same
// audio: what putting a name back costs; and one base is in doubt of ("make atlas the main
// card"), which base+small (base first, small hearing again what base doubts) gives to small:
// the slow path beside the plain command's, which base alone hears.
// And the memory voice gives back: two sessions of the transcriber on the default model, each
// hearing the command and then stopped, the resident memory before, at the sessions' peak and
// after voice is off, beside its reference in the same run, the recogniser kept past voice off
// as the transcriber kept it until the next start. The allocator's thresholds are the
// application's; a malloc setting in GLIBC_TUNABLES stands, so that
// GLIBC_TUNABLES=glibc.malloc.tcache_count=7 (glibc's own count) runs it on glibc's own
// thresholds, raised as blocks are freed: the reference, in a run of its own. A smoke run
// hears each command once, untimed hearing left out, and gives voice back after one session.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThreadPool>

#include "Foundation/Runtime/AllocatorThresholds.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Support/ModelHubForTests.h"
#include "Support/ResidentMemory.h"
#include "Support/SmokeRun.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechModelStore.h"
#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"
#include "Voice/Speech/WhisperSpeechRecognizer.h"

using namespace qm;
using Clocked = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRate = 16000;
constexpr std::size_t kChunk = kRate / 50;
// A 20 ms frame louder than this (about -40 dBFS) holds voice, as the recogniser judges it.
constexpr double kVoiceLevel = 0.01;

enum class Command { plain, misheardName, doubtful };

struct Spoken {
    std::vector<std::int16_t> pcm;
    std::size_t end = 0;  // where the last voiced frame ends, in samples
};

// The command, silence after it to make 3 s in all.
Spoken speak(const QString& text) {
    Spoken spoken{test::fliteSpeech(text, QStringLiteral("slt")), 0};
    spoken.pcm.resize(std::max<std::size_t>(spoken.pcm.size(), 3 * kRate), 0);
    for (std::size_t start = 0; start + kChunk <= spoken.pcm.size(); start += kChunk) {
        double sum = 0;
        for (std::size_t i = start; i < start + kChunk; ++i) sum += static_cast<double>(spoken.pcm[i]) * spoken.pcm[i];
        if (std::sqrt(sum / kChunk) / 32768.0 >= kVoiceLevel) spoken.end = start + kChunk;
    }
    return spoken;
}

const Spoken& command(Command which) {
    static const Spoken plain = speak(QStringLiteral("tell codex to run the unit tests"));
    static const Spoken misheard = speak(QStringLiteral("ask atlas to review the code"));
    static const Spoken doubtful = speak(QStringLiteral("make atlas the main card"));
    switch (which) {
    case Command::plain: return plain;
    case Command::misheardName: return misheard;
    case Command::doubtful: return doubtful;
    }
    return plain;
}

struct Heard {
    QString text;
    double seconds = 0;
};

// The audio at its own pace; the time from the end of its voice to the final. `endAtVoice`:
// the utterance is ended there; else the recogniser ends it in the silence that follows
// (or, failing that, at the end of the audio).
Heard hear(SpeechRecognizer& recognizer, bool endAtVoice, Command which) {
    auto finished = std::make_shared<std::promise<std::pair<QString, Clocked::time_point>>>();
    auto future = finished->get_future();
    auto once = std::make_shared<std::once_flag>();
    SpeechRecognitionOptions options;
    const QStringList names{QStringLiteral("Codex"), QStringLiteral("Nova"), QStringLiteral("Atlas")};
    options.contextualStrings = SpokenCommandPhrasesPolicy::phrases(names);
    options.writtenNames = SpokenCommandPhrasesPolicy::writtenNames(names);
    auto segment = recognizer.begin(options, [finished, once](std::optional<SpeechRecognitionResult> result,
                                                              std::optional<SpeechRecognitionError> error) {
        if (error || (result && result->isFinal))
            std::call_once(*once, [&] { finished->set_value({result ? result->text : QString(), Clocked::now()}); });
    });
    const std::vector<std::int16_t>& pcm = command(which).pcm;
    const std::size_t voiceEnd = command(which).end;
    const std::size_t end = endAtVoice ? voiceEnd : pcm.size();
    const auto start = Clocked::now();
    for (std::size_t offset = 0; offset < end; offset += kChunk) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(offset * 1'000'000 / kRate));
        const std::size_t count = std::min(kChunk, end - offset);
        segment->append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(end * 1'000'000 / kRate));
    const auto voiceEnded = start + std::chrono::microseconds(voiceEnd * 1'000'000 / kRate);
    segment->endAudio();
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {};
    const auto [text, at] = future.get();
    segment->cancel();
    return {text, std::chrono::duration<double>(at - voiceEnded).count()};
}

double median(std::vector<double> seconds) {
    if (seconds.empty()) return 0;
    std::ranges::sort(seconds);
    return seconds[seconds.size() / 2];
}

// Each iteration hears the command twice: ended at its voice (timed) and left to the recogniser.
void measure(benchmark::State& state, SpeechRecognizer& recognizer, double before, Command which) {
    // Once untimed: a model's weights are paged in as the network first reads them. A smoke
    // run's figures mean nothing, and its one iteration hears the same road.
    if (!bench::smokeRun()) hear(recognizer, true, which);
    std::vector<double> ended, endpointed;
    QString last;
    for (auto _ : state) {
        const Heard heard = hear(recognizer, true, which);
        state.SetIterationTime(heard.seconds);
        ended.push_back(heard.seconds);
        last = heard.text;
        endpointed.push_back(hear(recognizer, false, which).seconds);
    }
    state.counters["median_ms"] = median(ended) * 1000;
    state.counters["endpointed_median_ms"] = median(endpointed) * 1000;
    state.counters["resident_mb"] = bench::residentMegabytes();
    state.counters["voice_on_mb"] = bench::residentMegabytes() - before;
    state.SetLabel(last.toStdString());
}

// `repositories`: the model that hears first, then the one (if any) that hears what it doubts.
void whisperFinal(benchmark::State& state, const QStringList& repositories, Command which) {
    const double before = bench::residentMegabytes();
    QStringList folders;
    for (const QString& repository : repositories) folders.append(test::whisperModelFolder(repository));
    if (folders.contains(QString())) {
        state.SkipWithError("the model could not be fetched");
        return;
    }
    WhisperSpeechRecognizer::Configuration configuration{folders.front()};
    configuration.doubtModelFolder = folders.value(1);
    WhisperSpeechRecognizer recognizer(
        std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
        std::move(configuration));
    if (!recognizer.waitUntilLoaded()) {
        state.SkipWithError("the model did not load");
        return;
    }
    measure(state, recognizer, before, which);
}

void pocketsphinxFinal(benchmark::State& state) {
    const double before = bench::residentMegabytes();
    PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
    measure(state, recognizer, before, Command::plain);
}

enum class AfterVoice { released, kept };

// Sessions of the transcriber on the default model: each starts it, feeds the command and waits
// for its final, then stops it; resident memory before the first, once the first is on, at the
// peak and after each stop. With `kept`, each session's recogniser stays alive past its stop.
void voiceOffMemory(benchmark::State& state, AfterVoice after) {
    const QStringList folders = [] {
        QStringList found;
        for (const QString& repository : SpeechModelStore::repositoriesFor(SpeechModelStore::defaultSize()))
            found.append(test::whisperModelFolder(repository));
        return found;
    }();
    if (folders.isEmpty() || folders.contains(QString())) {
        state.SkipWithError("the model could not be fetched");
        return;
    }
    SystemClock clock;
    std::vector<std::shared_ptr<WhisperSpeechRecognizer>> kept;
    const auto factory = [&](const QString&) -> std::unique_ptr<SpeechRecognizer> {
        WhisperSpeechRecognizer::Configuration configuration{folders.front()};
        configuration.doubtModelFolder = folders.value(1);
        auto whisper = std::make_unique<WhisperSpeechRecognizer>(
            std::make_unique<PocketsphinxSpeechRecognizer>(PocketsphinxSpeechRecognizer::dictation()),
            std::move(configuration));
        whisper->waitUntilLoaded();
        if (after == AfterVoice::released) return whisper;
        // The transcriber's own share of it goes at the stop; this one stays.
        auto shared = std::shared_ptr<WhisperSpeechRecognizer>(std::move(whisper));
        kept.push_back(shared);
        struct Borrowed final : SpeechRecognizer {
            std::shared_ptr<WhisperSpeechRecognizer> whisper;
            QString localeIdentifier() const override { return whisper->localeIdentifier(); }
            bool isAvailable() const override { return whisper->isAvailable(); }
            bool supportsOnDeviceRecognition() const override { return true; }
            std::shared_ptr<SpeechRecognitionSegment> begin(const SpeechRecognitionOptions& options,
                                                            SpeechResultHandler handler) override {
                return whisper->begin(options, std::move(handler));
            }
        };
        auto borrowed = std::make_unique<Borrowed>();
        borrowed->whisper = shared;
        return borrowed;
    };
    const double before = bench::residentMegabytes();
    double peak = before;
    double on = 0;
    std::vector<double> voiceOff;
    for (auto _ : state) {
        LiveTranscriber transcriber(factory, clock);
        bool heard = false;
        transcriber.onPartial = [&](const QString&, bool isFinal, std::int64_t) { heard = heard || isFinal; };
        if (!transcriber.start(QStringLiteral("en-US"))) {
            state.SkipWithError("the transcriber did not start");
            return;
        }
        if (voiceOff.empty()) on = bench::residentMegabytes();
        const std::vector<std::int16_t>& pcm = command(Command::plain).pcm;
        for (std::size_t offset = 0; offset < pcm.size(); offset += kChunk)
            transcriber.append(SpeechCaptureBuffer::fromPcm16(
                {pcm.begin() + offset, pcm.begin() + offset + std::min(kChunk, pcm.size() - offset)}, 16000));
        (void)transcriber.finalizeCurrentSegment();
        const auto deadline = Clocked::now() + std::chrono::seconds(120);
        while (!heard && Clocked::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        peak = std::max(peak, bench::residentMegabytes());
        transcriber.stop();
        // The release runs on the pool; voice is off once it has ended.
        QThreadPool::globalInstance()->waitForDone();
        voiceOff.push_back(bench::residentMegabytes());
        state.SetIterationTime(1);
    }
    state.counters["before_mb"] = before;
    state.counters["voice_on_mb"] = on;
    state.counters["peak_mb"] = peak;
    state.counters["voice_off_after_one_mb"] = voiceOff.front();
    state.counters["voice_off_after_two_mb"] = voiceOff.back();
    state.counters["left_after_voice_off_mb"] = voiceOff.back() - before;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application's main does, so that voice off gives back what it would there.
    AllocatorThresholds::fix();
    QCoreApplication application(argc, argv);
    const int iterations = bench::iterations(9);
    benchmark::RegisterBenchmark("pocketsphinxFinal", pocketsphinxFinal)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    // The models each size hears English with, as the application fetches them.
    QList<QStringList> models{SpeechModelStore::repositoriesFor(QStringLiteral("tiny"))};
    if (!bench::smokeRun())
        for (const char* size : {"base", "small", "base+small"})
            models << SpeechModelStore::repositoriesFor(QLatin1String(size));
    for (const QStringList& model : models) {
        QStringList sizes;
        for (const QString& repository : model) sizes.append(repository.section(u'-', -1));
        for (const Command which : {Command::plain, Command::misheardName, Command::doubtful}) {
            const std::string name = "whisperFinal/" + sizes.join(u'+').toStdString() +
                                     (which == Command::plain          ? ""
                                      : which == Command::misheardName ? "/misheardName"
                                                                       : "/doubtful");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [model, which](benchmark::State& state) { whisperFinal(state, model, which); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
    }
    // Released first: what the kept reference leaves would count against it otherwise.
    for (const auto& [name, after] : {std::pair{"voiceOffMemory/released", AfterVoice::released},
                                      std::pair{"voiceOffMemory/kept", AfterVoice::kept}})
        benchmark::RegisterBenchmark(name, [after](benchmark::State& state) { voiceOffMemory(state, after); })
            ->UseManualTime()
            ->Iterations(bench::iterations(2));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
