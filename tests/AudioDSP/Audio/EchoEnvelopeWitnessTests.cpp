#include "AudioDSP/Audio/EchoEnvelopeWitness.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace qm::echoenvelopewitnesstests {
namespace {

constexpr int kRate = 16000;

// Speech-like: low-passed noise opened and closed in syllables four times a second, with a
// quarter second's pause each second. Each seed is another talker.
std::vector<float> speech(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> signal(count);
    float state = 0;
    const double phase = seed * 0.37;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        state = 0.7f * state + 0.3f * noise(random);
        const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 4 * t + phase));
        const bool pause = std::fmod(t + phase, 1.0) > 0.75;
        signal[i] = pause ? 0.0f : float(state * syllable);
    }
    return signal;
}

// A card's tune: steady notes with no pause in them.
std::vector<float> tune(std::size_t count) {
    std::vector<float> signal(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        const double notes[] = {440.0, 523.25, 659.25, 587.33};
        signal[i] = float(0.2 * std::sin(2 * std::numbers::pi * notes[int(t * 4) % 4] * t));
    }
    return signal;
}

struct Room {
    // What plays: a reply with pauses, or a tune without.
    bool tune = false;
    double echoGain = 0.32;
    int delayMilliseconds = 60;
    // A room's tail: the echo again, weaker and later.
    bool tail = false;
    // The output monitor never delivered the reference from 2 s to 2.3 s, which the
    // microphone still heard.
    bool monitorGap = false;
    double userGain = 0;
    double userFrom = 3.0;
};

// The first time the witness heard a voice, fed in slivers of uneven length as a loaded
// sound server hands them over; none when it never did.
std::optional<double> firstVoice(const Room& room, double seconds) {
    const auto count = std::size_t(seconds * kRate);
    const auto reply = room.tune ? tune(count) : speech(count, 11);
    const auto user = speech(count, 29);
    EchoReferenceTimeline timeline;
    if (room.monitorGap) {
        timeline.append(std::span(reply).first(2 * kRate), 0);
        timeline.append(std::span(reply).subspan(std::size_t(2.3 * kRate)), std::int64_t(2.3 * kRate));
    } else {
        timeline.append(reply, 0);
    }
    const auto delay = std::size_t(room.delayMilliseconds * kRate / 1000);
    const auto tailDelay = delay + std::size_t(kRate / 25);
    std::vector<float> microphone(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= delay) microphone[i] += float(room.echoGain) * reply[i - delay];
        if (room.tail && i >= tailDelay) microphone[i] += float(room.echoGain * 0.5) * reply[i - tailDelay];
        if (room.userGain > 0 && double(i) / kRate >= room.userFrom) microphone[i] += float(room.userGain) * user[i];
    }
    EchoEnvelopeWitness witness(kRate);
    const std::size_t slivers[] = {97, 160, 13, 320, 211};
    std::size_t next = 0;
    for (std::size_t start = 0; start < count; ++next) {
        const std::size_t length = std::min(slivers[next % 5], count - start);
        if (witness.observe(std::span(microphone).subspan(start, length), std::int64_t(start), timeline))
            return double(start + length) / kRate;
        start += length;
    }
    return std::nullopt;
}

TEST(EchoEnvelopeWitness, TheRepliesOwnEchoIsNeverAVoiceWhateverItsLevelDelayOrTail) {
    for (const bool tune : {false, true})
        for (const double gain : {1.0, 0.32, 0.1})
            for (const int delay : {20, 60, 250})
                for (const bool tail : {false, true}) {
                    const auto heard =
                        firstVoice({.tune = tune, .echoGain = gain, .delayMilliseconds = delay, .tail = tail}, 8.0);
                    EXPECT_FALSE(heard.has_value())
                        << (tune ? "tune" : "reply") << ", gain " << gain << ", delay " << delay << " ms, tail " << tail
                        << ": a voice at " << heard.value_or(0) << " s";
                }
    EXPECT_FALSE(firstVoice({.echoGain = 0.32, .monitorGap = true}, 4.0).has_value())
        << "reference the monitor had not delivered was taken for silence";
}

TEST(EchoEnvelopeWitness, AUserTalkingOverTheEchoIsAVoiceWithinAFewSyllables) {
    for (const double gain : {0.32, 0.1})
        for (const bool tail : {false, true}) {
            const Room room{.echoGain = gain, .tail = tail, .userGain = 1.0};
            const auto heard = firstVoice(room, 6.0);
            ASSERT_TRUE(heard.has_value()) << "gain " << gain << ", tail " << tail;
            EXPECT_GE(*heard, room.userFrom) << "gain " << gain << ", tail " << tail;
            EXPECT_LT(*heard, room.userFrom + 0.5) << "gain " << gain << ", tail " << tail;
        }
}

// Headphones the sound server does not call so, or speakers the microphone cannot hear: the
// reply never comes back, and the user is heard over it as soon as they speak.
TEST(EchoEnvelopeWitness, AMicrophoneThatNeverHearsTheReplyHearsTheUserOverIt) {
    for (const bool tune : {false, true}) {
        const Room room{.tune = tune, .echoGain = 0, .userGain = 1.0};
        const auto heard = firstVoice(room, 6.0);
        ASSERT_TRUE(heard.has_value()) << (tune ? "tune" : "reply");
        EXPECT_GE(*heard, room.userFrom) << (tune ? "tune" : "reply");
        EXPECT_LT(*heard, room.userFrom + 0.5) << (tune ? "tune" : "reply");
    }
}

TEST(EchoEnvelopeWitness, NothingIsJudgedBeforeTheEchoIsKnownUnlessNothingPlays) {
    // The user from the first moment of the reply: the echo's level is not yet known.
    EXPECT_FALSE(firstVoice({.userGain = 1.0, .userFrom = 0.0}, 0.4).has_value());
    // No reply at all: any sound in the room is the room's own.
    EchoEnvelopeWitness witness(kRate);
    const auto user = speech(kRate, 29);
    EchoReferenceTimeline silent;
    silent.append(std::vector<float>(user.size(), 0.0f), 0);
    bool heard = false;
    for (std::size_t start = 0; start + 160 <= user.size(); start += 160)
        heard = heard || witness.observe(std::span(user).subspan(start, 160), std::int64_t(start), silent);
    EXPECT_TRUE(heard);
}

}  // namespace
}  // namespace qm::echoenvelopewitnesstests
