// Capture-to-frame latency through the pipeline: the time from a device block
// (2,048 frames of 48 kHz stereo float, 42.7 ms of sound) reaching the pipeline to
// its 16 kHz frame reaching the model's callback. On headphones the frame goes out
// at once; on speakers it first waits out the 0.16 s alignment for the output
// monitor (the clock is advanced over that wait, so only the work is timed) and is
// run through the echo suppressor against a playing reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include <QByteArray>

#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Voice/Audio/AudioPipeline.h"

namespace {

using namespace std::chrono_literals;

constexpr int kDeviceRate = 48000;
constexpr int kBlock = 2048;

QByteArray deviceBlock(std::int64_t first) {
    QByteArray bytes(kBlock * 8, Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (int i = 0; i < kBlock; ++i) {
        const double t = double(first + i) / kDeviceRate;
        samples[2 * i] = samples[2 * i + 1] = float(0.2 * std::sin(2 * 3.14159265 * 300 * t) * std::sin(7 * t));
    }
    return bytes;
}

void captureToFrame(benchmark::State& state) {
    const bool speakers = state.range(0) != 0;
    qm::ManualClock clock;
    qm::SimulatedAudioBackend backend;
    backend.currentRoute = qm::AudioRoute{"mic", "out", !speakers};
    qm::AudioPipeline pipeline(backend, clock);
    int frames = 0;
    QObject::connect(&pipeline, &qm::AudioPipeline::capturedAudio,
                     [&](const QByteArray& pcm) { frames += int(pcm.size() / 2); });
    QObject::connect(&pipeline, &qm::AudioPipeline::rawAudioCaptured,
                     [&](const QByteArray& pcm) { frames += int(pcm.size() / 2); });
    if (!pipeline.start(false)) {
        state.SkipWithError("the pipeline did not start");
        return;
    }
    // A turn keeps the pre-roll out of the way: every processed frame is handed on.
    pipeline.enqueuePlayback(QByteArray(48000, 0), 1);
    clock.advance(0ms);
    std::int64_t position = 0;
    const qm::AudioFormat monitorFormat{qm::AudioSampleType::float32, 16000, 1};
    std::vector<float> monitor(682, 0.05f);
    const QByteArray monitorBytes(reinterpret_cast<const char*>(monitor.data()), qsizetype(monitor.size() * 4));
    for (auto _ : state) {
        const double at = double(position) / kDeviceRate;
        state.PauseTiming();
        if (speakers) backend.deliver(qm::AudioCaptureSource::defaultOutputMonitor, {monitorBytes, monitorFormat, at});
        state.ResumeTiming();
        backend.deliver(qm::AudioCaptureSource::defaultInput, {deviceBlock(position), backend.deviceFormat, at});
        if (speakers) clock.advance(160ms);
        position += kBlock;
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(captureToFrame)->Arg(0)->Arg(1)->ArgNames({"speakers"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
