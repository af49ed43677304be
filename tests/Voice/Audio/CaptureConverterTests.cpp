#include "Voice/Audio/CaptureConverter.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace qm::captureconvertertests {
namespace {

// `seconds` of a tone at `frequency` in float32 at `rate`, both channels alike,
// converted in blocks of `block` frames; the level of the output's second half.
struct Converted {
    double level = 0;
    std::size_t frames = 0;
    double expectedFrames = 0;
    std::vector<double> timestamps;
};

Converted convertTone(int rate, int channels, double frequency, int block) {
    CaptureConverter converter;
    Converted result;
    std::vector<std::int16_t> all;
    const int total = rate;
    for (int start = 0; start < total; start += block) {
        QByteArray bytes(qsizetype(block) * channels * 4, Qt::Uninitialized);
        auto* samples = reinterpret_cast<float*>(bytes.data());
        for (int i = 0; i < block; ++i) {
            const float value = float(0.5 * std::sin(2 * std::numbers::pi * frequency * (start + i) / rate));
            for (int c = 0; c < channels; ++c) samples[i * channels + c] = value;
        }
        const auto out = converter.convert(
            AudioBlock{bytes, {AudioSampleType::float32, rate, channels}, 2.0 + double(start) / rate});
        result.timestamps.push_back(out.timestamp);
        all.insert(all.end(), out.samples.begin(), out.samples.end());
    }
    double sum = 0;
    for (std::size_t i = all.size() / 2; i < all.size(); ++i) sum += double(all[i]) * all[i];
    result.level = std::sqrt(sum / double(all.size() - all.size() / 2)) / 32768.0;
    result.frames = all.size();
    result.expectedFrames = 16000.0 * double(result.timestamps.size() * std::size_t(block)) / rate;
    return result;
}

TEST(CaptureConverter, ResamplesToSixteenKilohertzAndKeepsAliasesOut) {
    struct Case {
        int rate, channels;
        double frequency;
        double expectedLevel;
    };
    const double passed = 0.5 / std::sqrt(2.0);
    const Case cases[] = {
        {48000, 2, 440, passed}, {44100, 2, 1000, passed}, {16000, 1, 3000, passed},
        {8000, 1, 1000, passed}, {48000, 1, 12000, 0},     {44100, 2, 15000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, tone " << c.frequency);
        const auto converted = convertTone(c.rate, c.channels, c.frequency, 2048);
        EXPECT_NEAR(double(converted.frames), converted.expectedFrames, 40);
        EXPECT_NEAR(converted.level, c.expectedLevel, 0.02);
    }
}

TEST(CaptureConverter, OutputTimestampsFollowTheInputClock) {
    const auto converted = convertTone(48000, 2, 440, 2048);
    // Each block starts 2,048 / 48,000 s after the one before, less the filter's lag.
    for (std::size_t i = 2; i < converted.timestamps.size(); ++i) {
        EXPECT_NEAR(converted.timestamps[i] - converted.timestamps[i - 1], 2048.0 / 48000, 1.0 / 16000);
    }
    EXPECT_NEAR(converted.timestamps[1], 2.0 + 2048.0 / 48000, 0.002);
}

}  // namespace
}  // namespace qm::captureconvertertests
