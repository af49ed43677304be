#include "AudioDSP/Audio/EchoDelaySearch.h"

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AudioDSP/Audio/EchoReferenceTimeline.h"

namespace qm::echodelaysearchtests {
namespace {

constexpr int kSearchRate = 16000;
constexpr int kSearchFrame = 160;
// A quarter second: one search window.
constexpr int kFramesPerWindow = kSearchRate / 4 / kSearchFrame;

std::vector<float> whiteNoise(std::size_t count, unsigned seed, float level) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-level, level);
    std::vector<float> signal(count);
    for (float& sample : signal) sample = noise(random);
    return signal;
}

// The reference on a timeline from index 0, and a microphone that hears it `lag`
// samples late at half level, plus `noiseLevel` of noise of its own.
struct SearchRoom {
    explicit SearchRoom(int lag, float noiseLevel = 0) {
        const std::size_t count = kSearchRate * 3;
        reference = whiteNoise(count, 7, 0.5f);
        timeline.append(reference, 0);
        const std::vector<float> own = whiteNoise(count, 11, noiseLevel);
        microphone.assign(count, 0.0f);
        for (std::size_t i = static_cast<std::size_t>(lag); i < count; ++i)
            microphone[i] = 0.5f * reference[i - static_cast<std::size_t>(lag)] + own[i];
    }

    // Feeds one window of frames from `frame` on and concludes it against `locked`.
    std::optional<int> window(int& frame, int locked, std::vector<std::pair<double, int>>* learnt = nullptr) {
        std::optional<int> moved;
        for (int i = 0; i < kFramesPerWindow; ++i, ++frame) {
            const auto start = static_cast<std::size_t>(frame * kSearchFrame);
            const std::span<const float> mic(microphone.data() + start, kSearchFrame);
            search.addFrame(mic, static_cast<std::int64_t>(start), timeline, 0.25);
            moved = search.concludeWindow(locked, timeline, [&](double gain, int count) {
                if (learnt) learnt->emplace_back(gain, count);
            });
            if (moved) return moved;
        }
        return moved;
    }

    std::vector<float> reference;
    std::vector<float> microphone;
    EchoReferenceTimeline timeline;
    EchoDelaySearch search{kSearchRate};
};

TEST(EchoDelaySearch, AWindowThatOneLagExplainsWhollyMovesTheDelayAtOnce) {
    SearchRoom room(800);
    int frame = 40;
    EXPECT_EQ(room.window(frame, 320), 800);
}

TEST(EchoDelaySearch, AnUnclearLagNeedsTwoWindowsInARowAndSilenceKeepsItsVotes) {
    // The microphone's own noise holds the correlation well below certain.
    SearchRoom room(800, 0.25f);
    int frame = 40;
    EXPECT_EQ(room.window(frame, 320), std::nullopt);
    EXPECT_EQ(room.window(frame, 320), 800);

    // A window of silence neither votes nor forgets: the next clear window moves.
    // Each stretch starts after a gap, so no sound of the one before reaches it.
    SearchRoom quiet(800, 0.25f);
    frame = 40;
    EXPECT_EQ(quiet.window(frame, 320), std::nullopt);
    std::vector<float> silence(kSearchFrame, 0.0f);
    frame += kFramesPerWindow;
    for (int i = 0; i < kFramesPerWindow; ++i, ++frame) {
        quiet.search.addFrame(silence, std::int64_t{frame} * kSearchFrame, quiet.timeline, std::nullopt);
        EXPECT_EQ(quiet.search.concludeWindow(320, quiet.timeline, [](double, int) {}), std::nullopt);
    }
    frame += kFramesPerWindow;
    EXPECT_EQ(quiet.window(frame, 320), 800);

    // Clearing forgets the earlier vote.
    SearchRoom cleared(800, 0.25f);
    frame = 40;
    EXPECT_EQ(cleared.window(frame, 320), std::nullopt);
    cleared.search.clear();
    EXPECT_EQ(cleared.window(frame, 320), std::nullopt);
}

TEST(EchoDelaySearch, ACleanWindowAtTheLockedDelayTeachesItsSteadyGains) {
    SearchRoom room(800);
    int frame = 40;
    std::vector<std::pair<double, int>> learnt;
    EXPECT_EQ(room.window(frame, 800, &learnt), std::nullopt);
    ASSERT_EQ(learnt.size(), std::size_t(kFramesPerWindow));
    EXPECT_EQ(learnt.front(), std::make_pair(0.25, kSearchFrame));

    // A window with the user over the echo teaches nothing.
    SearchRoom noisy(800, 0.25f);
    frame = 40;
    learnt.clear();
    noisy.window(frame, 800, &learnt);
    EXPECT_TRUE(learnt.empty());
}

TEST(EchoReferenceTimeline, HoldsOnlyWhatItsSlotsStillNameAndStoresSafeValues) {
    EchoReferenceTimeline timeline;
    EXPECT_EQ(timeline.at(10), std::nullopt);
    const float samples[] = {0.5f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()};
    timeline.append(samples, 10);
    EXPECT_EQ(timeline.at(9), std::nullopt);
    EXPECT_EQ(timeline.at(10), 0.5f);
    EXPECT_EQ(timeline.at(11), 1.0f);
    EXPECT_EQ(timeline.at(12), -1.0f);
    EXPECT_EQ(timeline.at(13), 0.0f);
    // One ring later the slot names the new index only.
    const float later[] = {0.25f};
    timeline.append(later, 10 + EchoReferenceTimeline::capacity);
    EXPECT_EQ(timeline.at(10), std::nullopt);
    EXPECT_EQ(timeline.at(10 + EchoReferenceTimeline::capacity), 0.25f);
    timeline.clear();
    EXPECT_EQ(timeline.at(11), std::nullopt);
    EXPECT_EQ(timeline.at(10 + EchoReferenceTimeline::capacity), std::nullopt);
    // Cleared, it takes audio again.
    timeline.append(samples, 20);
    EXPECT_EQ(timeline.at(20), 0.5f);
    EXPECT_EQ(timeline.at(10), std::nullopt);
}

}  // namespace
}  // namespace qm::echodelaysearchtests
