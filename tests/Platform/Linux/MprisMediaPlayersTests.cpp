// The MPRIS side of media control against a small player of our own on a private bus.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/MprisMediaPlayers.h"

namespace qm::mprismediaplayerstests {
namespace {

// A media player as desktop players publish themselves: a name, an identity and a
// playback status that Pause changes.
class MprisTestPlayer final : public QDBusVirtualObject {
public:
    MprisTestPlayer(QDBusConnection connection, QString name, QString identity, QString status)
        : identity(std::move(identity)),
          status(std::move(status)),
          m_connection(std::move(connection)),
          m_name(std::move(name)) {}
    ~MprisTestPlayer() override {
        m_connection.unregisterService(m_name);
        m_connection.unregisterObject(QLatin1String(MprisMediaPlayers::objectPath));
    }

    bool start() {
        return m_connection.registerVirtualObject(QLatin1String(MprisMediaPlayers::objectPath), this) &&
               m_connection.registerService(m_name);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get") && args.size() == 2) {
            const QString property = args.at(1).toString();
            if (property == QLatin1String("Identity") &&
                args.at(0).toString() == QLatin1String("org.mpris.MediaPlayer2"))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(identity))));
            else if (property == QLatin1String("PlaybackStatus"))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(status))));
            else
                connection.send(message.createErrorReply(QDBusError::UnknownProperty, property));
            return true;
        }
        if (message.interface() == QLatin1String("org.mpris.MediaPlayer2.Player") &&
            message.member() == QLatin1String("Pause")) {
            ++pauses;
            if (refusesPause) {
                connection.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("cannot pause")));
                return true;
            }
            if (status == QLatin1String("Playing")) status = QStringLiteral("Paused");
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    QString identity;
    QString status;
    bool refusesPause = false;
    int pauses = 0;

private:
    QDBusConnection m_connection;
    QString m_name;
};

class MprisMediaPlayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_SKIP() << "needs dbus-daemon (package dbus)";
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

TEST_F(MprisMediaPlayersTest, ThePlayingPlayerIsFoundPausedAndReadBack) {
    addPlayer(QStringLiteral("vlc"), QStringLiteral("VLC media player"), QStringLiteral("Stopped"));
    MprisTestPlayer& music =
        addPlayer(QStringLiteral("rhythmbox"), QStringLiteral("Rhythmbox"), QStringLiteral("Playing"));
    const QList<MediaPlayers::Player> running = QCoro::waitFor(client->running());
    ASSERT_EQ(running.size(), 2);
    EXPECT_EQ(running.at(0).id, QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"));
    EXPECT_EQ(running.at(0).name, QStringLiteral("Rhythmbox"));
    EXPECT_EQ(running.at(1).name, QStringLiteral("VLC media player"));

    const QJsonObject result =
        QCoro::waitFor(MediaControl::control(client, QStringLiteral("pause"), QStringLiteral("auto")));
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(result.value(QStringLiteral("verified")), QJsonValue(true));
    EXPECT_EQ(result.value(QStringLiteral("player")).toString(), QStringLiteral("Rhythmbox"));
    EXPECT_EQ(music.status, QStringLiteral("Paused"));
    EXPECT_EQ(players.front()->pauses, 0);
}

TEST_F(MprisMediaPlayersTest, ARefusedPauseIsUncertainAndAMissingPlayerReadsNothing) {
    MprisTestPlayer& player = addPlayer(QStringLiteral("mpv"), QString(), QStringLiteral("Playing"));
    player.refusesPause = true;
    const QList<MediaPlayers::Player> running = QCoro::waitFor(client->running());
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.front().name, QStringLiteral("mpv"));  // no identity: the name on the bus
    const QJsonObject result =
        QCoro::waitFor(MediaControl::control(client, QStringLiteral("pause"), QStringLiteral("auto")));
    EXPECT_EQ(player.pauses, 1);
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(result.value(QStringLiteral("verified")), QJsonValue(false));

    EXPECT_FALSE(QCoro::waitFor(client->playbackStatus(QStringLiteral("org.mpris.MediaPlayer2.gone"))).has_value());
    EXPECT_FALSE(QCoro::waitFor(client->pause(QStringLiteral("org.mpris.MediaPlayer2.gone"))));
}

TEST(MprisMediaPlayersOfflineTest, WithoutABusNoPlayerRuns) {
    MprisMediaPlayers players(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_TRUE(QCoro::waitFor(players.running()).isEmpty());
}

}  // namespace
}  // namespace qm::mprismediaplayerstests
