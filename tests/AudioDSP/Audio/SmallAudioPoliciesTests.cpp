#include "AudioDSP/Audio/AssistantAudioHealthPolicy.h"
#include "AudioDSP/Audio/SmallAudioPolicies.h"

#include <gtest/gtest.h>

namespace qm::smallaudiopoliciestests {
namespace {

using Failure = AudioOutputHealthFailure;

TEST(AudioOutputHealthPolicy, FirstMatchingRuleWins) {
    struct Case {
        bool voiceProcessing, engine, player;
        std::optional<std::int32_t> error;
        std::optional<Failure> expected;
    };
    const Case cases[] = {
        {false, false, false, 5, std::nullopt},
        {true, false, true, 0, Failure{Failure::Kind::engineStopped, 0}},
        {true, false, true, 7, Failure{Failure::Kind::renderError, 7}},
        {true, true, false, std::nullopt, Failure{Failure::Kind::playerStopped, 0}},
        {true, true, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioOutputHealthPolicy::failure(c.voiceProcessing, c.engine, c.player, c.error), c.expected);
}

TEST(SmallAudioPolicies, ChunksAndAlignment) {
    EXPECT_EQ(PlaybackChunkPlan::frameCounts(2000, 960), (QList<int>{960, 960, 80}));
    EXPECT_EQ(PlaybackChunkPlan::frameCounts(960, 960), (QList<int>{960}));
    // 3,000 bytes of 16-bit audio are 1,500 frames.
    EXPECT_EQ(PlaybackChunkPlan::frameCounts(1500, 960), (QList<int>{960, 540}));
    EXPECT_TRUE(PlaybackChunkPlan::frameCounts(0, 960).isEmpty());
    EXPECT_TRUE(PlaybackChunkPlan::frameCounts(10, 0).isEmpty());
    EXPECT_EQ(CaptureAlignmentPolicy::processingDelaySeconds(true), 0.0);
    EXPECT_EQ(CaptureAlignmentPolicy::processingDelaySeconds(false), 0.16);
}

TEST(AssistantAudioHealthPolicy, RefusesOddPacketsAndTwoSecondsOfTheSameSound) {
    AssistantAudioHealthPolicy health;
    const QByteArray packet(4800, '\x11');
    const QByteArray other(4800, '\x22');

    EXPECT_FALSE(health.accepts(QByteArray(3001, '\x01'), 1));
    EXPECT_TRUE(health.accepts(QByteArray(3000, '\x01'), 1));

    for (int i = 1; i <= 20; ++i) EXPECT_TRUE(health.accepts(packet, 1)) << i;
    EXPECT_EQ(health.repeatedBytes, 91'200);
    EXPECT_FALSE(health.accepts(packet, 1));
    EXPECT_FALSE(health.accepts(packet, 1));
    // A different packet starts the count again; its repeat counts its own size.
    EXPECT_TRUE(health.accepts(other, 1));
    EXPECT_EQ(health.repeatedBytes, 0);
    EXPECT_TRUE(health.accepts(other, 1));
    EXPECT_EQ(health.repeatedBytes, 4800);
    // A new turn starts afresh.
    for (int i = 1; i <= 20; ++i) EXPECT_TRUE(health.accepts(packet, 2)) << i;

    AssistantAudioHealthPolicy silence;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(silence.accepts(QByteArray(4800, '\0'), 1));
}

TEST(AssistantAudioHealthPolicy, AnOddPacketLeavesThePreviousOneToCompareWith) {
    AssistantAudioHealthPolicy health;
    const QByteArray packet(100, '\x05');
    EXPECT_TRUE(health.accepts(packet, 1));
    EXPECT_FALSE(health.accepts(QByteArray(3, '\x05'), 1));
    EXPECT_TRUE(health.accepts(packet, 1));
    EXPECT_EQ(health.repeatedBytes, 100);
}

}  // namespace
}  // namespace qm::smallaudiopoliciestests
