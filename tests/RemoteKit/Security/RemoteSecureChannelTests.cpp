#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QtEndian>

#include "RemoteKit/Security/RemoteSecureChannel.h"
#include "RemoteKit/Security/RemoteSecurityFixtures.h"

using namespace qm;
using namespace qm::RemoteSecurityFixtures;
using CryptoKind = RemoteCryptoError::Kind;

namespace {

const QByteArray kPhoneToMac = countingBytes(0x10, 32);
const QByteArray kMacToPhone = countingBytes(0x50, 32);

struct ChannelPair {
    RemoteSecureChannel phone{kPhoneToMac, kMacToPhone};
    RemoteSecureChannel mac{kMacToPhone, kPhoneToMac};
};

std::uint64_t frameNumber(const QByteArray& frame) { return qFromBigEndian<std::uint64_t>(frame.constData()); }

std::optional<CryptoKind> openFailure(RemoteSecureChannel& channel, const QByteArray& frame) {
    const auto opened = channel.open(frame);
    if (opened) return std::nullopt;
    return opened.error().kind;
}

}  // namespace

TEST(RemoteSecureChannelTest, FramesAreNumberedAndOpenOnlyOnTheOtherEnd) {
    ChannelPair channels;
    const QByteArray empty = *channels.phone.seal(QByteArray());
    EXPECT_EQ(empty.size(), RemoteSecureChannel::overhead);
    EXPECT_EQ(empty.first(8).toHex(), "0000000000000001");
    const QByteArray second = *channels.phone.seal(QByteArray("hello"));
    EXPECT_EQ(second.size(), 5 + RemoteSecureChannel::overhead);
    EXPECT_EQ(frameNumber(second), 2u);

    RemoteSecureChannel ownKeys(kPhoneToMac, kMacToPhone);
    EXPECT_EQ(openFailure(ownKeys, empty), CryptoKind::badFrame);
    EXPECT_EQ(channels.mac.open(empty), QByteArray());
    EXPECT_EQ(channels.mac.open(second), QByteArray("hello"));
    const QByteArray reply = *channels.mac.seal(QByteArray("world"));
    EXPECT_EQ(frameNumber(reply), 1u);
    EXPECT_EQ(channels.phone.open(reply), QByteArray("world"));
}

// A frame that fails, for whatever reason, leaves the channel as it was.
TEST(RemoteSecureChannelTest, RefusedFramesLeaveTheChannelWorking) {
    ChannelPair channels;
    std::vector<QByteArray> frames;
    for (int i = 1; i <= 3; ++i) frames.push_back(*channels.phone.seal(QByteArray::number(i)));

    EXPECT_EQ(channels.mac.open(frames[0]), QByteArray("1"));
    EXPECT_EQ(openFailure(channels.mac, frames[0]), CryptoKind::replayedFrame);
    EXPECT_EQ(channels.mac.open(frames[2]), QByteArray("3"));
    EXPECT_EQ(openFailure(channels.mac, frames[1]), CryptoKind::replayedFrame);

    ChannelPair fresh;
    const QByteArray first = *fresh.phone.seal(QByteArray("first"));
    const QByteArray next = *fresh.phone.seal(QByteArray("next"));
    QByteArray flipped = first;
    flipped[9] = char(flipped[9] ^ 0x01);
    EXPECT_EQ(openFailure(fresh.mac, flipped), CryptoKind::badFrame);
    QByteArray flippedTag = first;
    flippedTag[flippedTag.size() - 1] = char(flippedTag.back() ^ 0x80);
    EXPECT_EQ(openFailure(fresh.mac, flippedTag), CryptoKind::badFrame);
    EXPECT_EQ(openFailure(fresh.mac, first.first(23)), CryptoKind::badFrame);
    EXPECT_EQ(openFailure(fresh.mac, first.chopped(1)), CryptoKind::badFrame);
    EXPECT_EQ(fresh.mac.open(first), QByteArray("first"));

    // A forged high number that does not authenticate raises nothing.
    QByteArray forged = next;
    qToBigEndian<std::uint64_t>(1000, forged.data());
    EXPECT_EQ(openFailure(fresh.mac, forged), CryptoKind::badFrame);
    EXPECT_EQ(fresh.mac.open(next), QByteArray("next"));
}

TEST(RemoteSecureChannelTest, ConcurrentSealsTakeDistinctNumbers) {
    constexpr int perThread = 10'000;
    RemoteSecureChannel channel(kPhoneToMac, kMacToPhone);
    std::vector<std::uint64_t> numbers[2];
    std::vector<std::thread> threads;
    for (auto& taken : numbers)
        threads.emplace_back([&channel, &taken] {
            taken.reserve(perThread);
            for (int i = 0; i < perThread; ++i) taken.push_back(frameNumber(*channel.seal(QByteArray("x"))));
        });
    for (std::thread& thread : threads) thread.join();
    std::set<std::uint64_t> distinct(numbers[0].begin(), numbers[0].end());
    distinct.insert(numbers[1].begin(), numbers[1].end());
    EXPECT_EQ(distinct.size(), std::size_t(2 * perThread));
    EXPECT_EQ(*distinct.begin(), 1u);
    EXPECT_EQ(*distinct.rbegin(), std::uint64_t(2 * perThread));
}

TEST(RemoteSecureChannelTest, TheLastNumberIsUsedOnceAndThenSealingStops) {
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    RemoteSecureChannel sender(kPhoneToMac, kMacToPhone, {.sent = last - 1, .received = 0});
    RemoteSecureChannel receiver(kMacToPhone, kPhoneToMac, {.sent = 0, .received = last - 2});
    const QByteArray final = *sender.seal(QByteArray("end"));
    EXPECT_EQ(frameNumber(final), last);
    EXPECT_EQ(receiver.open(final), QByteArray("end"));
    const auto refused = sender.seal(QByteArray("past the end"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CryptoKind::badFrame);
    EXPECT_FALSE(sender.seal(QByteArray()));
    EXPECT_EQ(openFailure(receiver, final), CryptoKind::replayedFrame);
}

TEST(RemoteSecureChannelTest, MessagesTravelAsJsonAndABadOneStillUsesItsNumber) {
    ChannelPair channels;
    const RemoteMessage ping{RemoteRequest{.id = 7, .op = RemoteOp::ping, .args = {}}};
    const auto frame = channels.phone.seal(ping);
    ASSERT_TRUE(frame);
    EXPECT_EQ(channels.mac.openMessage(*frame), ping);

    const QByteArray notAMessage = *channels.phone.seal(QByteArray(R"({"t":"nope"})"));
    const auto failed = channels.mac.openMessage(notAMessage);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<RemoteCodingError>(failed.error()));
    const auto again = channels.mac.openMessage(notAMessage);
    ASSERT_FALSE(again);
    EXPECT_EQ(std::get<RemoteCryptoError>(again.error()).kind, CryptoKind::replayedFrame);
    EXPECT_EQ(describe(again.error()), QStringLiteral("A message arrived twice or out of order."));

    // A message the coder refuses seals nothing and takes no number.
    RemoteSnapshot snapshot;
    snapshot.agents.append(RemoteAgent{.usageLeftPercent = std::numeric_limits<double>::infinity()});
    const auto refused =
        channels.phone.seal(RemoteMessage{RemoteEvent{.kind = RemoteEventKind::snapshot, .snapshot = snapshot}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<RemoteCodingError>(refused.error()));
    EXPECT_EQ(frameNumber(*channels.phone.seal(QByteArray())), 3u);
}
