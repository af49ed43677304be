#include <gtest/gtest.h>

#include "Voice/Audio/BoundedAudioBuffer.h"
#include "Voice/Audio/ExternalMediaQuarantine.h"
#include "Voice/Audio/PlaybackCaptureQuarantine.h"

namespace qm::capturequarantinetests {
namespace {

QByteArray chunk(char fill, qsizetype bytes) { return QByteArray(bytes, fill); }

TEST(CaptureQuarantineTests, ABoundedBufferDropsTheOldestChunksPastItsLimitAndEmptiesWhenTaken) {
    BoundedAudioBuffer buffer;
    buffer.append(chunk('a', 4), 10);
    buffer.append(chunk('b', 4), 10);
    buffer.append(chunk('c', 4), 10);
    EXPECT_EQ(buffer.bytes(), 8);
    const QList<QByteArray> taken = buffer.take();
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken.at(0), chunk('b', 4));
    EXPECT_EQ(taken.at(1), chunk('c', 4));
    EXPECT_EQ(buffer.bytes(), 0);
    EXPECT_TRUE(buffer.take().isEmpty());
}

TEST(CaptureQuarantineTests, PlaybackAudioIsReleasedOnceAndOnlyForItsOwnToken) {
    PlaybackCaptureQuarantine quarantine;
    EXPECT_FALSE(quarantine.token().has_value());
    quarantine.open();
    const auto first = quarantine.token();
    ASSERT_TRUE(first.has_value());
    quarantine.hold(chunk('a', 4), PlaybackCaptureQuarantine::Heard::voice, 0, 100, 100);
    EXPECT_FALSE(quarantine.release(*first + 1).has_value());
    const auto released = quarantine.release(*first);
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->size(), 1);
    EXPECT_TRUE(quarantine.isReleased());
    EXPECT_FALSE(quarantine.release(*first).has_value()) << "a second release would send the audio twice";

    quarantine.clear();
    EXPECT_FALSE(quarantine.token().has_value());
    EXPECT_FALSE(quarantine.isReleased());
    quarantine.open();
    EXPECT_NE(quarantine.token(), first) << "a new playback gets a new token";
}

// Over the speakers the quarantine holds the reply's echo until the user's voice is heard:
// only the voice's onset before it is kept, so a release never sends the echo.
TEST(CaptureQuarantineTests, EchoBeforeTheUsersVoiceIsNeverHeldBeyondTheVoicesOnset) {
    using Heard = PlaybackCaptureQuarantine::Heard;
    PlaybackCaptureQuarantine quarantine;
    quarantine.open();
    for (const char fill : {'a', 'b', 'c', 'd'}) quarantine.hold(chunk(fill, 4), Heard::echo, 1, 100, 4);
    EXPECT_FALSE(quarantine.heardVoiceSince(0));
    quarantine.hold(chunk('v', 4), Heard::voice, 2, 100, 4);
    quarantine.hold(chunk('w', 4), Heard::echo, 3, 100, 4);
    EXPECT_TRUE(quarantine.heardVoiceSince(2));
    EXPECT_FALSE(quarantine.heardVoiceSince(2.5)) << "the voice was heard at 2 only";
    const auto released = quarantine.release(*quarantine.token());
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(*released, (QList<QByteArray>{chunk('d', 4), chunk('v', 4), chunk('w', 4)}));

    // A new reply forgets the voice of the last.
    quarantine.open();
    EXPECT_FALSE(quarantine.heardVoiceSince(0));
}

TEST(CaptureQuarantineTests, AnExternalMediaWindowRunsOutUnlessWordsExtendItAndReplacingItRetiresTheOld) {
    ExternalMediaQuarantine quarantine;
    EXPECT_FALSE(quarantine.token(0).has_value());
    EXPECT_FALSE(quarantine.open(10).has_value());
    const auto first = quarantine.token(10);
    ASSERT_TRUE(first.has_value());
    const double end = 10 + ExternalMediaSpeechProbePolicy::initialWitnessSeconds;
    EXPECT_EQ(quarantine.token(end - 0.01), first);
    EXPECT_FALSE(quarantine.token(end).has_value());

    quarantine.extendForRecognizedWords(end - 0.1);
    EXPECT_EQ(quarantine.token(end + 1.0), first);
    EXPECT_FALSE(quarantine.expire(end + 1.0).has_value());
    EXPECT_EQ(quarantine.expire(end + 10.0), first);
    EXPECT_FALSE(quarantine.token(end + 1.0).has_value()) << "an expired window stays closed";

    // Words that come once the window ran out, before a buffer retired it, do not revive it.
    EXPECT_FALSE(quarantine.open(50).has_value());
    const double runOut = 50 + ExternalMediaSpeechProbePolicy::initialWitnessSeconds;
    quarantine.extendForRecognizedWords(runOut + 0.1);
    EXPECT_FALSE(quarantine.token(runOut + 0.2).has_value());
    EXPECT_TRUE(quarantine.expire(runOut + 0.2).has_value());

    EXPECT_FALSE(quarantine.open(100).has_value());
    const auto second = quarantine.token(100);
    EXPECT_EQ(quarantine.open(101), second);
    const auto third = quarantine.token(101);
    quarantine.retire(*second);
    EXPECT_EQ(quarantine.token(101), third) << "retiring an older token leaves the open window";
    quarantine.retire(*third);
    EXPECT_FALSE(quarantine.token(101).has_value());
}

}  // namespace
}  // namespace qm::capturequarantinetests
