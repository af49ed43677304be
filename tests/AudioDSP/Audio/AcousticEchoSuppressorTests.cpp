#include "AudioDSP/Audio/AcousticEchoSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace qm::acousticechosuppressortests {
namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;
using Source = AcousticEchoSuppressor::ReferenceSource;

// Speech-like reference: noise through a gentle low-pass, amplitude about 0.3.
std::vector<float> referenceSignal(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    std::vector<float> signal(count);
    float state = 0;
    for (float& sample : signal) {
        state = 0.6f * state + 0.4f * noise(random);
        sample = std::clamp(state, -1.0f, 1.0f);
    }
    return signal;
}

std::vector<std::int16_t> pcm(const std::vector<float>& signal, std::size_t start, std::size_t count) {
    std::vector<std::int16_t> frame(count);
    for (std::size_t i = 0; i < count; ++i)
        frame[i] = static_cast<std::int16_t>(std::lround(std::clamp(signal[start + i], -1.0f, 0.99996f) * 32767.0f));
    return frame;
}

double power(const std::vector<std::int16_t>& frame) {
    double sum = 0;
    for (const std::int16_t s : frame) sum += (s / 32768.0) * (s / 32768.0);
    return sum / static_cast<double>(frame.size());
}

// The microphone hears the reference `delay` samples late at half level, plus a
// near-end voice from `nearFrom` on.
struct EchoRoom {
    std::vector<float> reference;
    std::vector<float> nearEnd;
    int delay = 640;
    std::size_t nearFrom = SIZE_MAX;

    std::vector<float> microphone() const {
        std::vector<float> mic(reference.size(), 0.0f);
        for (std::size_t i = 0; i < mic.size(); ++i) {
            if (i >= static_cast<std::size_t>(delay)) mic[i] = 0.5f * reference[i - static_cast<std::size_t>(delay)];
            if (i >= nearFrom) mic[i] += nearEnd[i];
        }
        return mic;
    }
};

TEST(AcousticEchoSuppressor, InvalidFramesPassThroughUntouched) {
    AcousticEchoSuppressor suppressor(kRate, 2048);
    const std::vector<std::int16_t> frame{1, -2, 3};
    for (const double time : {-1.0, double(INFINITY), double(NAN)}) {
        const auto result = suppressor.processCapture(frame, time, true, true);
        EXPECT_EQ(result.samples, frame);
        EXPECT_FALSE(result.hasReference || result.farEndActive || result.referenceDominant || result.nearEndSpeech);
        EXPECT_EQ(result.residualToMicRatio, 1);
        EXPECT_EQ(result.bestResidualToMicRatio, 1);
        EXPECT_EQ(result.estimatedDelayMilliseconds, 0);
    }
    EXPECT_TRUE(suppressor.processCapture({}, 1.0, true, true).samples.empty());
}

TEST(AcousticEchoSuppressor, WithoutReferenceTheInputPassesAndTheDelayIsSixtyMilliseconds) {
    AcousticEchoSuppressor suppressor(kRate, 2048);
    EXPECT_EQ(suppressor.filterLength(), 2048);
    const auto mic = pcm(referenceSignal(kFrame, 3), 0, kFrame);
    const auto result = suppressor.processCapture(mic, 5.0, true, true);
    EXPECT_EQ(result.samples, mic);
    EXPECT_FALSE(result.hasReference);
    EXPECT_DOUBLE_EQ(result.estimatedDelayMilliseconds, 60.0);
    EXPECT_GT(result.microphoneToNoiseRatio, 0);
}

TEST(AcousticEchoSuppressor, FilterLengthsRoundUpToPowersOfTwoOfAtLeast256) {
    for (const auto& [requested, expected] :
         std::vector<std::pair<int, int>>{{0, 256}, {1, 256}, {100, 256}, {257, 512}, {2048, 2048}, {2049, 4096}})
        EXPECT_EQ(AcousticEchoSuppressor(kRate, requested).filterLength(), expected) << requested;
}

// 640 samples is 40 ms, on the search's 0.5 ms grid; the others lie between grid
// points, where a delay locked to the grid would leave the echo's main path ahead of
// the filter's first tap.
TEST(AcousticEchoSuppressor, AnEchoLocksTheDelayToTheSampleAndIsRemoved) {
    for (const int delay : {640, 646, 647}) {
        SCOPED_TRACE(delay);
        EchoRoom room;
        room.delay = delay;
        room.reference = referenceSignal(kRate * 3, 7);
        const std::vector<float> mic = room.microphone();

        AcousticEchoSuppressor suppressor(kRate, 2048);
        const double start = 100.0;
        suppressor.appendReference(room.reference, Source::localPlayback, start, kRate);

        AcousticEchoSuppressor::Result last;
        double lateMicPower = 0;
        double lateResidualPower = 0;
        for (std::size_t offset = 0; offset + kFrame <= mic.size(); offset += kFrame) {
            const auto frame = pcm(mic, offset, kFrame);
            last = suppressor.processCapture(frame, start + static_cast<double>(offset) / kRate, true, true);
            ASSERT_TRUE(last.hasReference);
            if (offset >= static_cast<std::size_t>(kRate * 2)) {
                lateMicPower += power(frame);
                lateResidualPower += power(last.samples);
            }
        }
        EXPECT_DOUBLE_EQ(last.estimatedDelayMilliseconds, delay * 1000.0 / kRate);
        EXPECT_TRUE(last.farEndActive);
        EXPECT_TRUE(last.referenceDominant);
        EXPECT_FALSE(last.nearEndSpeech);
        // After two seconds the echo is down by more than 20 dB.
        EXPECT_GT(10 * std::log10(lateMicPower / lateResidualPower), 20.0);
    }
}

// A loaded sound server hands capture over in slivers of a few samples. The first delay
// search waited for a frame of 10 ms that never came: the filter stayed at 60 ms, and
// the echo, 40 ms late, was not removed.
TEST(AcousticEchoSuppressor, CaptureInSliversLocksTheDelayAsWholeFramesDo) {
    EchoRoom room;
    room.reference = referenceSignal(kRate * 3, 7);
    const std::vector<float> mic = room.microphone();

    AcousticEchoSuppressor suppressor(kRate, 2048);
    const double start = 100.0;
    suppressor.appendReference(room.reference, Source::systemOutput, start, kRate);
    std::minstd_rand random(3);
    std::uniform_int_distribution<std::size_t> sliver(1, 120);
    AcousticEchoSuppressor::Result last;
    double lateMicPower = 0;
    double lateResidualPower = 0;
    for (std::size_t offset = 0; offset + 120 <= mic.size();) {
        const std::size_t length = sliver(random);
        const auto frame = pcm(mic, offset, length);
        last = suppressor.processCapture(frame, start + static_cast<double>(offset) / kRate, false, true);
        if (offset >= static_cast<std::size_t>(kRate * 2)) {
            lateMicPower += power(frame) * static_cast<double>(length);
            lateResidualPower += power(last.samples) * static_cast<double>(length);
        }
        offset += length;
    }
    EXPECT_DOUBLE_EQ(last.estimatedDelayMilliseconds, 40.0);
    EXPECT_GT(10 * std::log10(lateMicPower / lateResidualPower), 20.0);
}

TEST(AcousticEchoSuppressor, TheUserTalkingOverTheEchoIsNearEndSpeechAndPassesThrough) {
    EchoRoom room;
    room.reference = referenceSignal(kRate * 4, 11);
    room.nearEnd = referenceSignal(kRate * 4, 99);
    room.nearFrom = kRate * 3;
    const std::vector<float> mic = room.microphone();

    AcousticEchoSuppressor suppressor(kRate, 2048);
    const double start = 50.0;
    suppressor.appendReference(room.reference, Source::systemOutput, start, kRate);
    bool nearBefore = false;
    int nearFrames = 0;
    double voicePower = 0;
    double residualPower = 0;
    for (std::size_t offset = 0; offset + kFrame <= mic.size(); offset += kFrame) {
        const auto result = suppressor.processCapture(pcm(mic, offset, kFrame),
                                                      start + static_cast<double>(offset) / kRate, true, true);
        if (offset < room.nearFrom) {
            nearBefore = nearBefore || (offset > kRate && result.nearEndSpeech);
        } else {
            nearFrames += result.nearEndSpeech ? 1 : 0;
            voicePower += power(pcm(room.nearEnd, offset, kFrame));
            residualPower += power(result.samples);
        }
    }
    EXPECT_FALSE(nearBefore);
    EXPECT_GT(nearFrames, 80);  // of 100 frames with the user talking
    // The user's voice survives: the residual keeps most of its power.
    EXPECT_GT(residualPower, voicePower * 0.5);
}

// A voice-like signal: a harmonic series on a gliding pitch, opened and closed at a
// syllable rate, with bursts of noise between. Voiced speech correlates with itself
// at its pitch period, which makes a delay search harder than with noise.
std::vector<float> echoVoice(std::size_t count, double pitch, double syllablesPerSecond, double level, unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<float> signal(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2 * std::numbers::pi * pitch * (1 + 0.15 * std::sin(2 * std::numbers::pi * 0.7 * t)) / kRate;
        double voiced = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic) voiced += std::sin(harmonic * phase) / harmonic;
        const double syllable = std::sin(2 * std::numbers::pi * syllablesPerSecond * t);
        const double value = syllable > -0.3 ? voiced * (0.4 + 0.6 * syllable) / 1.5 : 0.8 * noise(random);
        signal[i] = static_cast<float>(value * level);
    }
    return signal;
}

// A sound server's echo path: the reference `delay` samples late at half level with
// a weaker reflection 2.5 ms behind; the delay becomes `movedDelay` at `movedFrom`.
// `nearEnd` is the user, heard as is.
struct EchoPath {
    std::vector<float> reference;
    std::vector<float> nearEnd;
    int delay = 1680;
    int movedDelay = 1680;
    std::size_t movedFrom = SIZE_MAX;

    std::vector<float> echo() const {
        std::vector<float> heard(reference.size(), 0.0f);
        for (std::size_t i = 0; i < heard.size(); ++i) {
            const auto lag = static_cast<std::size_t>(i >= movedFrom ? movedDelay : delay);
            if (i >= lag) heard[i] += 0.5f * reference[i - lag];
            if (i >= lag + 40) heard[i] += 0.15f * reference[i - lag - 40];
        }
        return heard;
    }
    std::vector<float> microphone() const {
        std::vector<float> heard = echo();
        for (std::size_t i = 0; i < nearEnd.size() && i < heard.size(); ++i) heard[i] += nearEnd[i];
        return heard;
    }
};

// Runs the microphone through a suppressor against the reference as system output,
// frame by frame; the cleaned signal and the delay after each frame.
struct EchoPathRun {
    std::vector<float> output;
    std::vector<double> delayMilliseconds;
};

EchoPathRun runEchoPath(const EchoPath& path) {
    const std::vector<float> mic = path.microphone();
    AcousticEchoSuppressor suppressor(kRate, 2048);
    const double start = 200.0;
    suppressor.appendReference(path.reference, Source::systemOutput, start, kRate);
    EchoPathRun run;
    run.output.assign(mic.size(), 0.0f);
    for (std::size_t offset = 0; offset + kFrame <= mic.size(); offset += kFrame) {
        const auto result = suppressor.processCapture(pcm(mic, offset, kFrame),
                                                      start + static_cast<double>(offset) / kRate, false, false);
        for (std::size_t i = 0; i < kFrame; ++i) run.output[offset + i] = result.samples[i] / 32768.0f;
        run.delayMilliseconds.push_back(result.estimatedDelayMilliseconds);
    }
    return run;
}

double echoPathEnergy(const std::vector<float>& signal, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to && i < signal.size(); ++i) sum += static_cast<double>(signal[i]) * signal[i];
    return sum;
}

// The echo left in the output: the output less the user's voice, against the echo.
double echoPathSuppressionDB(const EchoPath& path, const EchoPathRun& run, std::size_t from, std::size_t to) {
    const std::vector<float> echo = path.echo();
    double left = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double residual = run.output[i] - (i < path.nearEnd.size() ? path.nearEnd[i] : 0.0f);
        left += residual * residual;
    }
    return 10 * std::log10(echoPathEnergy(echo, from, to) / left);
}

// After the filter has locked, the server's echo path moves (its clock settles when
// playback starts, a loaded server re-buffers). Locking once and never searching
// again left such an echo almost unsuppressed (about 0 dB, measured); the search that
// keeps running finds the new delay and the echo is removed again within 1.5 s.
TEST(AcousticEchoSuppressor, AnEchoPathThatMovesAfterTheLockIsFoundAgain) {
    for (const double movedMilliseconds : {10.0, -13.6, 30.0}) {
        SCOPED_TRACE(movedMilliseconds);
        EchoPath path;
        path.reference = echoVoice(kRate * 6, 120, 3.3, 0.5, 1);
        path.movedDelay = path.delay + static_cast<int>(std::lround(movedMilliseconds * kRate / 1000));
        path.movedFrom = kRate * 3;
        const EchoPathRun run = runEchoPath(path);

        EXPECT_GT(echoPathSuppressionDB(path, run, kRate * 2, kRate * 3), 18.0) << "before the move";
        const std::size_t settled = path.movedFrom + kRate * 3 / 2;
        EXPECT_GT(echoPathSuppressionDB(path, run, settled, kRate * 6), 18.0) << "1.5 s after the move";
        EXPECT_DOUBLE_EQ(run.delayMilliseconds.back(), path.movedDelay * 1000.0 / kRate);
    }
}

// `signal` late by `delay` samples, a fraction included, through a windowed-sinc interpolator:
// what a sound server's resamplers make of an echo.
std::vector<float> fractionallyDelayed(const std::vector<float>& signal, double delay, float level) {
    constexpr int kHalfWidth = 16;
    std::vector<float> delayed(signal.size(), 0.0f);
    const auto whole = static_cast<std::ptrdiff_t>(std::floor(delay));
    const double fraction = delay - static_cast<double>(whole);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(signal.size()); ++i) {
        double sum = 0;
        for (int k = -kHalfWidth + 1; k <= kHalfWidth; ++k) {
            const std::ptrdiff_t source = i - whole - k;
            if (source < 0 || source >= static_cast<std::ptrdiff_t>(signal.size())) continue;
            const double x = static_cast<double>(k) - fraction;
            const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / kHalfWidth);
            sum += sinc * window * signal[static_cast<std::size_t>(source)];
        }
        delayed[static_cast<std::size_t>(i)] = static_cast<float>(sum * level);
    }
    return delayed;
}

// Once the filter has learnt the echo, the server's path shifts by a sample or two and puts
// the echo between samples: until the filter follows, the residual is most of the microphone,
// though the microphone is no louder than the echo always was. That rise alone made the user,
// and over another application's music it opened windows for a voice nobody spoke (measured
// on a private sound server: the microphone at most 1.05 times the expected echo while the
// residual passed half of it, the user's voice 17 dB above). The user talking over the same
// shifted echo is still heard, also in capture as that server handed it over: every 20 ms two
// slivers of a few samples, too short for the energy test, and the rest.
TEST(AcousticEchoSuppressor, AnEchoPathShiftAfterLearningIsNotTheUserButAVoiceOverItIs) {
    struct Case {
        double shifted;
        bool userSpeaks;
        bool slivers;
    };
    for (const auto& [shifted, userSpeaks, slivers] :
         {Case{642.5, false, false}, Case{638.5, false, false}, Case{647.0, false, false}, Case{642.5, true, false},
          Case{638.5, true, false}, Case{647.0, true, false}, Case{642.5, false, true}, Case{642.5, true, true}}) {
        SCOPED_TRACE(testing::Message() << shifted << (userSpeaks ? " with the user" : " alone")
                                        << (slivers ? " in slivers" : ""));
        const std::vector<float> reference = referenceSignal(kRate * 5, 7);
        const std::vector<float> before = fractionallyDelayed(reference, 640, 0.5f);
        const std::vector<float> after = fractionallyDelayed(reference, shifted, 0.5f);
        const std::vector<float> voice = referenceSignal(kRate * 5, 99);
        const std::size_t shiftFrom = kRate * 5 / 2;
        const std::size_t voiceFrom = kRate * 3;
        std::vector<float> mic(reference.size());
        for (std::size_t i = 0; i < mic.size(); ++i) {
            mic[i] = i < shiftFrom ? before[i] : after[i];
            if (userSpeaks && i >= voiceFrom && i < voiceFrom + kRate) mic[i] += voice[i];
        }

        AcousticEchoSuppressor suppressor(kRate, 2048);
        const double start = 70.0;
        suppressor.appendReference(reference, Source::systemOutput, start, kRate);
        std::minstd_rand random(3);
        std::uniform_int_distribution<std::size_t> sliver(1, 12);
        std::size_t period = 0;
        std::size_t piece = 0;
        bool nearOnTheEcho = false;
        std::size_t nearWithTheUser = 0;
        for (std::size_t offset = 0; offset + 2 * kFrame <= mic.size();) {
            std::size_t length = kFrame;
            if (slivers) {
                length = piece < 2 ? sliver(random) : 2 * kFrame - period;
                period = piece < 2 ? period + length : 0;
                piece = (piece + 1) % 3;
            }
            const auto result = suppressor.processCapture(pcm(mic, offset, length),
                                                          start + static_cast<double>(offset) / kRate, false, true);
            const bool voiced = userSpeaks && offset >= voiceFrom && offset < voiceFrom + kRate;
            if (voiced) {
                nearWithTheUser += result.nearEndSpeech ? length : 0;
            } else if (offset > static_cast<std::size_t>(kRate) && offset < voiceFrom) {
                nearOnTheEcho = nearOnTheEcho || result.nearEndSpeech;
            }
            offset += length;
        }
        EXPECT_FALSE(nearOnTheEcho);
        // Most of the second the user talks.
        if (userSpeaks) {
            EXPECT_GT(nearWithTheUser, static_cast<std::size_t>(kRate) * 8 / 10);
        }
    }
}

// The user talks over the reply, at the echo's level and louder. The filter must not
// learn the user's voice: the voice comes out at its own level and the echo stays
// removed (adapting on the voice left 8 to 12 dB of echo at equal levels, measured).
// A quiet steady path must not move the delay either.
TEST(AcousticEchoSuppressor, TheUserTalkingOverTheEchoKeepsTheVoiceAndTheEchoStaysRemoved) {
    for (const double level : {0.5, 0.25}) {
        SCOPED_TRACE(level);
        EchoPath path;
        path.reference = echoVoice(kRate * 7, 120, 3.3, 0.5, 1);
        path.nearEnd = echoVoice(kRate * 7, 210, 4.1, level, 2);
        std::fill(path.nearEnd.begin(), path.nearEnd.begin() + kRate * 3, 0.0f);
        const EchoPathRun run = runEchoPath(path);

        const std::size_t from = kRate * 3;
        const std::size_t to = kRate * 7;
        const double voiceDB =
            10 * std::log10(echoPathEnergy(run.output, from, to) / echoPathEnergy(path.nearEnd, from, to));
        EXPECT_NEAR(voiceDB, 0.0, 2.0);
        EXPECT_GT(echoPathSuppressionDB(path, run, from, to), 18.0);
        EXPECT_TRUE(std::ranges::all_of(run.delayMilliseconds.begin() + kRate / kFrame, run.delayMilliseconds.end(),
                                        [&](double delay) { return delay == path.delay * 1000.0 / kRate; }));
    }
}

TEST(AcousticEchoSuppressor, SwitchingToTheSystemOutputStartsTheFilterAfresh) {
    const auto reference = referenceSignal(kRate, 5);
    const auto mic = pcm(reference, 0, kFrame);
    auto adapted = [&](bool addSystemOutput) {
        AcousticEchoSuppressor suppressor(kRate, 2048);
        suppressor.appendReference(reference, Source::localPlayback, 10.0, kRate);
        for (int i = 0; i < 20; ++i) suppressor.processCapture(mic, 10.2 + i * 0.01, true, true);
        if (addSystemOutput) suppressor.appendReference(reference, Source::systemOutput, 10.0, kRate);
        return suppressor.processCapture(mic, 10.5, true, true);
    };
    // Still on local playback the filter predicts something from the first sample on;
    // after the switch to the system output its taps start from zero.
    EXPECT_NE(adapted(false).samples.front(), mic.front());
    EXPECT_EQ(adapted(true).samples.front(), mic.front());
}

TEST(AcousticEchoSuppressor, SparseCoverageChoosesTheTimelineByItsShareOfProbes) {
    // About 10 % of the probe window covered in each timeline: local playback (over
    // 6 %) is used, not the system output (needs over 18 %). Only the local burst
    // lies where the frame's delayed reference is read, so the far end shows only
    // when local playback was chosen.
    AcousticEchoSuppressor suppressor(kRate, 2048);
    const std::vector<float> burst(704, 0.2f);
    const double frameTime = 20.0;
    suppressor.appendReference(burst, Source::systemOutput, frameTime - 5600.0 / kRate, kRate);
    suppressor.appendReference(burst, Source::localPlayback, frameTime - 1300.0 / kRate, kRate);
    const auto result = suppressor.processCapture(std::vector<std::int16_t>(kFrame, 100), frameTime, true, true);
    EXPECT_TRUE(result.hasReference);
    EXPECT_TRUE(result.farEndActive);
}

// A player fades its sound in, and the microphone hears it 20 dB down over a quiet room,
// 3.5 ms before the filter's first guess of the delay. Until the delay locks, the echo comes
// before its reference reaches the filter, which then holds the fade's first, faint samples
// alone: normalised by their energy, one sample's step threw the taps so far that the estimate
// came out 5 to 20 times the microphone's power and took seconds to unlearn (as a loaded
// server showed it).
TEST(AcousticEchoSuppressor, AnEchoHeardBeforeItsReferenceFillsTheFilterDoesNotThrowTheFilterOff) {
    for (const int fadeMilliseconds : {1, 5, 20}) {
        SCOPED_TRACE(fadeMilliseconds);
        // The sound starts just after a delay search over the quiet room, so the next search,
        // a quarter second later, finds the delay.
        const std::size_t silence = kRate / 2 + 600;
        std::vector<float> reference = referenceSignal(kRate * 3, 9);
        const auto fade = static_cast<double>(fadeMilliseconds * kRate / 1000);
        for (std::size_t i = 0; i < reference.size(); ++i)
            reference[i] *=
                static_cast<float>(i < silence ? 0.0 : std::min(1.0, static_cast<double>(i - silence) / fade));
        const std::size_t delay = 904;
        std::minstd_rand random(11);
        std::normal_distribution<float> room(0.0f, 3e-4f);
        std::vector<float> mic(reference.size());
        for (std::size_t i = 0; i < mic.size(); ++i)
            mic[i] = room(random) + (i >= delay ? 0.1f * reference[i - delay] : 0.0f);

        AcousticEchoSuppressor suppressor(kRate, 2048);
        const double start = 300.0;
        suppressor.appendReference(reference, Source::systemOutput, start, kRate);
        // The residual against the microphone over each 50 ms from the echo's start, and over
        // the echo's second second.
        const std::size_t echoStart = silence + delay;
        const std::size_t block = kRate / 20;
        double blockMic = 0;
        double blockResidual = 0;
        std::size_t blockFrames = 0;
        double loudestBlock = 0;
        double lateMic = 0;
        double lateResidual = 0;
        AcousticEchoSuppressor::Result last;
        for (std::size_t offset = 0; offset + kFrame <= mic.size(); offset += kFrame) {
            const auto frame = pcm(mic, offset, kFrame);
            last = suppressor.processCapture(frame, start + static_cast<double>(offset) / kRate, false, true);
            if (offset < echoStart) continue;
            blockMic += power(frame);
            blockResidual += power(last.samples);
            if (++blockFrames * kFrame == block) {
                loudestBlock = std::max(loudestBlock, blockResidual / blockMic);
                blockMic = blockResidual = 0;
                blockFrames = 0;
            }
            if (offset >= echoStart + kRate && offset < echoStart + 2 * kRate) {
                lateMic += power(frame);
                lateResidual += power(last.samples);
            }
        }
        EXPECT_DOUBLE_EQ(last.estimatedDelayMilliseconds, delay * 1000.0 / kRate);
        EXPECT_LT(loudestBlock, 1.25) << "the filter made the microphone louder";
        EXPECT_GT(10 * std::log10(lateMic / lateResidual), 10.0);
    }
}

// A tune as another application plays it: notes of a quarter second, three harmonics each
// over a hiss.
std::vector<float> tune(std::size_t count) {
    const double notes[] = {440.0, 523.25, 659.25, 587.33, 493.88, 392.0};
    std::minstd_rand random(5);
    std::uniform_real_distribution<double> hiss(-1.0, 1.0);
    std::vector<float> signal(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = notes[static_cast<int>(t * 4) % 6];
        const double value = 0.4 * std::sin(2 * std::numbers::pi * f * t) +
                             0.15 * std::sin(4 * std::numbers::pi * f * t) +
                             0.08 * std::sin(6 * std::numbers::pi * f * t) + 0.25 * hiss(random);
        signal[i] = static_cast<float>(value * 0.35);
    }
    return signal;
}

// The hiss's correlation peak is a sample wide and falls between the first search's grid
// lags, where the notes score at their periods: the first lock took a period 100 ms or more
// past the echo (2536 samples for an echo at 900, measured), and until the search while
// locked moved it, the filter could not model the echo at all.
TEST(AcousticEchoSuppressor, ATuneLocksTheDelayOnItsEchoRatherThanAtItsNotesPeriods) {
    for (const std::size_t delay : {900, 963, 1180}) {
        SCOPED_TRACE(delay);
        const std::vector<float> reference = tune(kRate * 2);
        std::vector<float> mic(reference.size(), 0.0f);
        for (std::size_t i = delay; i < mic.size(); ++i) mic[i] = 0.1f * reference[i - delay];
        AcousticEchoSuppressor suppressor(kRate, 2048);
        const double start = 400.0;
        suppressor.appendReference(reference, Source::systemOutput, start, kRate);
        std::optional<double> firstLock;
        for (std::size_t offset = 0; offset + kFrame <= mic.size() && !firstLock; offset += kFrame) {
            const auto result = suppressor.processCapture(pcm(mic, offset, kFrame),
                                                          start + static_cast<double>(offset) / kRate, false, true);
            if (result.estimatedDelayMilliseconds != 60.0) firstLock = result.estimatedDelayMilliseconds;
        }
        ASSERT_TRUE(firstLock);
        EXPECT_DOUBLE_EQ(*firstLock, static_cast<double>(delay) * 1000.0 / kRate);
    }
}

TEST(AcousticEchoSuppressor, ResamplingKeepsTheRatioAndRepeatsASingleSample) {
    EXPECT_EQ(AcousticEchoSuppressor::resample(std::vector<float>(480, 0.1f), 48000, 16000).size(), 160u);
    EXPECT_EQ(AcousticEchoSuppressor::resample(std::vector<float>{0.5f}, 48000, 16000), (std::vector<float>{0.5f}));
    EXPECT_EQ(AcousticEchoSuppressor::resample(std::vector<float>{0.5f}, 16000, 48000),
              (std::vector<float>{0.5f, 0.5f, 0.5f}));
    const auto ramp = AcousticEchoSuppressor::resample(std::vector<float>{0.0f, 1.0f}, 1, 4);
    ASSERT_EQ(ramp.size(), 8u);
    EXPECT_FLOAT_EQ(ramp[1], 0.25f);
    EXPECT_FLOAT_EQ(ramp[7], 1.0f);
}

}  // namespace
}  // namespace qm::acousticechosuppressortests
