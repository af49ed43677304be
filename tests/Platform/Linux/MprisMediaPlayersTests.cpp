// The MPRIS side of media control against a small player of our own on a private bus.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/MprisMediaPlayers.h"
#include "Platform/Linux/MprisTestPlayer.h"

namespace qm::mprismediaplayerstests {
namespace {

using test::MprisTestPlayer;

class MprisMediaPlayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
        client = std::make_shared<MprisMediaPlayers>(bus.connect(QStringLiteral("client")));
    }

    MprisTestPlayer& addPlayer(const QString& name, const QString& identity, const QString& status) {
        players.push_back(std::make_unique<MprisTestPlayer>(
            bus.connect(name), QLatin1String(MprisMediaPlayers::namePrefix) + name, identity, status));
        EXPECT_TRUE(players.back()->start());
        return *players.back();
    }

    test::PrivateSessionBus bus;
    std::vector<std::unique_ptr<MprisTestPlayer>> players;
    std::shared_ptr<MprisMediaPlayers> client;
};

TEST_F(MprisMediaPlayersTest, PlayersAreListedByNameAndAPauseIsReadBack) {
    addPlayer(QStringLiteral("vlc"), QStringLiteral("VLC media player"), QStringLiteral("Stopped"));
    MprisTestPlayer& music =
        addPlayer(QStringLiteral("rhythmbox"), QStringLiteral("Rhythmbox"), QStringLiteral("Playing"));
    const QList<MediaPlayers::Player> running = QCoro::waitFor(client->running());
    ASSERT_EQ(running.size(), 2);
    EXPECT_EQ(running.at(0).id, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    EXPECT_EQ(running.at(0).name, QStringLiteral("Rhythmbox"));
    EXPECT_EQ(running.at(1).name, QStringLiteral("VLC media player"));

    const QString id = running.at(0).id;
    EXPECT_EQ(QCoro::waitFor(client->playbackStatus(id)), std::optional<QString>(QStringLiteral("Playing")));
    EXPECT_TRUE(QCoro::waitFor(client->command(id, MediaPlayers::Command::pause, {})).answered);
    EXPECT_EQ(QCoro::waitFor(client->playbackStatus(id)), std::optional<QString>(QStringLiteral("Paused")));
    EXPECT_EQ(music.status, QStringLiteral("Paused"));
    EXPECT_TRUE(players.front()->commands().isEmpty());
}

TEST_F(MprisMediaPlayersTest, ARefusedPauseIsSentButUnansweredAndAMissingPlayerReadsNothing) {
    MprisTestPlayer& player = addPlayer(QStringLiteral("mpv"), QString(), QStringLiteral("Playing"));
    player.refused.insert(QStringLiteral("Pause"));
    const QList<MediaPlayers::Player> running = QCoro::waitFor(client->running());
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.front().name, QStringLiteral("mpv"));  // no identity: the name on the bus
    const MediaPlayers::Answer refused =
        QCoro::waitFor(client->command(running.front().id, MediaPlayers::Command::pause, {}));
    EXPECT_EQ(player.commands(), QStringList{QStringLiteral("Pause")});
    EXPECT_TRUE(refused.sent);
    EXPECT_FALSE(refused.answered);
    EXPECT_EQ(player.status, QStringLiteral("Playing"));

    const MediaPlayers::Answer gone = QCoro::waitFor(
        client->command(QStringLiteral("org.mpris.MediaPlayer2.gone"), MediaPlayers::Command::pause, {}));
    EXPECT_FALSE(gone.answered);
    EXPECT_FALSE(gone.sent);  // the bus said no one owns the name
    EXPECT_FALSE(QCoro::waitFor(client->currentTrack(QStringLiteral("org.mpris.MediaPlayer2.gone"))).has_value());
    EXPECT_FALSE(QCoro::waitFor(client->canSeek(QStringLiteral("org.mpris.MediaPlayer2.gone"))).has_value());
}

TEST_F(MprisMediaPlayersTest, TheCurrentItemIsReadFromItsMetadata) {
    MprisTestPlayer& player = addPlayer(QStringLiteral("spotify"), QStringLiteral("Spotify"), QStringLiteral("Paused"));
    const QString id = QStringLiteral("org.mpris.MediaPlayer2.spotify");
    // Nothing loaded: the player answers with empty metadata.
    EXPECT_EQ(QCoro::waitFor(client->currentTrack(id)), MediaPlayers::Track{});
    player.items = {{"/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC",
                     "Blue River",
                     {"North Lanterns", "Mira Vale"},
                     "Tides",
                     "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"},
                    {"/org/example/item/2", "Night Drive", {"Mira Vale"}, "", ""}};
    player.current = 0;
    const std::optional<MediaPlayers::Track> first = QCoro::waitFor(client->currentTrack(id));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->title, QStringLiteral("Blue River"));
    EXPECT_EQ(first->artist, QStringLiteral("North Lanterns, Mira Vale"));
    EXPECT_EQ(first->album, QStringLiteral("Tides"));
    EXPECT_EQ(first->trackId, QStringLiteral("/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC"));
    EXPECT_EQ(first->link(), QStringLiteral("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"));
    player.current = 1;
    // Without a URL the link is the player's own handle of the item.
    EXPECT_EQ(QCoro::waitFor(client->currentTrack(id))->link(), QStringLiteral("/org/example/item/2"));
    player.unanswered.insert(QStringLiteral("Metadata"));
    EXPECT_FALSE(QCoro::waitFor(client->currentTrack(id)).has_value());

    EXPECT_EQ(QCoro::waitFor(client->canSeek(id)), std::optional<bool>(true));
    player.canSeek = false;
    EXPECT_EQ(QCoro::waitFor(client->canSeek(id)), std::optional<bool>(false));
}

TEST_F(MprisMediaPlayersTest, EachCommandReachesThePlayerAndItsAnswerKeepsTheRunFlags) {
    MprisTestPlayer& player = addPlayer(QStringLiteral("vlc"), QStringLiteral("VLC"), QStringLiteral("Paused"));
    player.items = {{"/org/vlc/1", "One", {"A"}, "", ""}, {"/org/vlc/2", "Two", {"B"}, "", ""}};
    player.current = 0;
    const QString id = QStringLiteral("org.mpris.MediaPlayer2.vlc");
    using C = MediaPlayers::Command;
    struct Case {
        C command;
        const char* member;
        const char* status;
        qsizetype current;
    };
    const QList<Case> cases{{C::play, "Play", "Playing", 0},
                            {C::pause, "Pause", "Paused", 0},
                            {C::playPause, "PlayPause", "Playing", 0},
                            {C::next, "Next", "Playing", 1},
                            {C::previous, "Previous", "Playing", 0}};
    for (const Case& c : cases) {
        player.calls.clear();
        const MediaPlayers::Answer answer = QCoro::waitFor(client->command(id, c.command, {}));
        EXPECT_EQ(answer, (MediaPlayers::Answer{.sent = true, .answered = true})) << c.member;
        EXPECT_EQ(player.commands(), QStringList{QLatin1String(c.member)});
        EXPECT_EQ(player.status, QLatin1String(c.status)) << c.member;
        EXPECT_EQ(player.current, c.current) << c.member;
    }

    player.position = 5'000'000;
    EXPECT_TRUE(QCoro::waitFor(client->setPosition(id, QStringLiteral("/org/vlc/1"), 0, {})).answered);
    EXPECT_EQ(player.position, 0);

    // A refusal was sent and not answered; a withdrawn command never reaches the player.
    player.refused.insert(QStringLiteral("Next"));
    const MediaPlayers::Answer refused = QCoro::waitFor(client->command(id, C::next, {}));
    EXPECT_TRUE(refused.sent);
    EXPECT_FALSE(refused.answered);
    EXPECT_FALSE(refused.error.isEmpty());
    player.calls.clear();
    const MediaPlayers::Answer withdrawn =
        QCoro::waitFor(client->command(id, C::play, [](const std::function<void()>&) { return false; }));
    EXPECT_TRUE(withdrawn.cancelled);
    EXPECT_FALSE(withdrawn.sent);
    bool ranSection = false;
    const MediaPlayers::Answer admitted =
        QCoro::waitFor(client->command(id, C::pause, [&](const std::function<void()>& send) {
            ranSection = true;
            send();
            return true;
        }));
    EXPECT_TRUE(ranSection);
    EXPECT_TRUE(admitted.answered);
    EXPECT_EQ(player.commands(), QStringList{QStringLiteral("Pause")});
    // A handle that is no object path is never put on the bus.
    const MediaPlayers::Answer badHandle = QCoro::waitFor(client->setPosition(id, QStringLiteral("spotify:x"), 0, {}));
    EXPECT_FALSE(badHandle.sent);
    EXPECT_EQ(player.commands(), QStringList{QStringLiteral("Pause")});
}

TEST(MprisMediaPlayersOfflineTest, WithoutABusNoPlayerRuns) {
    MprisMediaPlayers players(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_TRUE(QCoro::waitFor(players.running()).isEmpty());
}

}  // namespace
}  // namespace qm::mprismediaplayerstests
