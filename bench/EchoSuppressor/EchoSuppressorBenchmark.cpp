// Time to clean one 10 ms microphone frame at 16 kHz with the 2,048-tap filter,
// with a reference playing (the filter adapting, the delay searched again in the
// background) and without one. The slowest frame is reported too: every quarter
// second one frame also decides the background search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "AudioDSP/Audio/AcousticEchoSuppressor.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;

std::vector<float> tone(std::size_t count) {
    std::vector<float> signal(count);
    for (std::size_t i = 0; i < count; ++i)
        signal[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * std::sin(0.0007 * i));
    return signal;
}

void withReference(benchmark::State& state) {
    qm::AcousticEchoSuppressor suppressor(kRate, 2048);
    const std::vector<float> reference = tone(kRate * 16);
    suppressor.appendReference(reference, qm::AcousticEchoSuppressor::ReferenceSource::systemOutput, 1.0, kRate);
    std::vector<std::int16_t> frame(kFrame);
    std::size_t offset = kRate;
    // The delay locks within the first frames; the slowest frame is taken after that.
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < kFrame; ++j)
            frame[static_cast<std::size_t>(j)] =
                static_cast<std::int16_t>(reference[offset + static_cast<std::size_t>(j) - 640] * 16000.0f);
        suppressor.processCapture(frame, 1.0 + static_cast<double>(offset) / kRate, true, true);
        offset += kFrame;
    }
    double slowest = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrame; ++i)
            frame[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(reference[offset + static_cast<std::size_t>(i) - 640] * 16000.0f);
        const double time = 1.0 + static_cast<double>(offset) / kRate;
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(suppressor.processCapture(frame, time, true, true));
        slowest = std::max(
            slowest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        offset += kFrame;
        if (offset + kFrame >= reference.size()) offset = kRate;
    }
    state.counters["slowestFrameUs"] = slowest;
}
BENCHMARK(withReference)->Unit(benchmark::kMicrosecond);

void withoutReference(benchmark::State& state) {
    qm::AcousticEchoSuppressor suppressor(kRate, 2048);
    std::vector<std::int16_t> frame(kFrame, 100);
    double time = 1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(suppressor.processCapture(frame, time, true, true));
        time += 0.01;
    }
}
BENCHMARK(withoutReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
