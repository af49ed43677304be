// Choosing the player to pause and proving the pause by reading the player back.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "Platform/MediaPlayers.h"
#include "PlatformFakes/ScriptedMediaPlayers.h"

namespace qm::mediacontroltests {
namespace {

QJsonObject mediaControlResult(std::shared_ptr<MediaPlayers> players, const QString& action = QStringLiteral("pause"),
                               const QString& service = QStringLiteral("auto")) {
    return QCoro::waitFor(MediaControl::control(std::move(players), action, service));
}

ScriptedMediaPlayers::Scripted mediaControlPlayer(const QString& name, std::optional<QString> status) {
    return {{QStringLiteral("org.mpris.MediaPlayer2.") + name, name}, std::move(status)};
}

TEST(MediaControlTest, TheOnlyPlayerOrTheOnlyPlayingOneIsPausedAndProvenByItsState) {
    struct Case {
        const char* name;
        QList<ScriptedMediaPlayers::Scripted> players;
        QStringList paused;
        QString status;
        QString player;
    };
    const QList<Case> cases{
        {"one player, whatever it reads",
         {mediaControlPlayer("vlc", std::nullopt)},
         {"org.mpris.MediaPlayer2.vlc"},
         "succeeded",
         "vlc"},
        {"two players, one playing",
         {mediaControlPlayer("vlc", QStringLiteral("Paused")),
          mediaControlPlayer("spotify", QStringLiteral("Playing"))},
         {"org.mpris.MediaPlayer2.spotify"},
         "succeeded",
         "spotify"},
        {"two players, both playing",
         {mediaControlPlayer("vlc", QStringLiteral("Playing")),
          mediaControlPlayer("spotify", QStringLiteral("Playing"))},
         {},
         "failed",
         ""},
        {"two players, none playing",
         {mediaControlPlayer("vlc", QStringLiteral("Stopped")), mediaControlPlayer("spotify", std::nullopt)},
         {},
         "failed",
         ""},
        {"no player", {}, {}, "failed", ""},
    };
    for (const Case& c : cases) {
        auto players = std::make_shared<ScriptedMediaPlayers>();
        players->players = c.players;
        const QJsonObject result = mediaControlResult(players);
        EXPECT_EQ(players->paused, c.paused) << c.name;
        EXPECT_EQ(result.value(QStringLiteral("status")).toString(), c.status) << c.name;
        if (c.status == QStringLiteral("failed")) {
            EXPECT_FALSE(result.value(QStringLiteral("error")).toString().isEmpty()) << c.name;
            EXPECT_FALSE(result.value(QStringLiteral("verified")).toBool()) << c.name;
        } else {
            EXPECT_EQ(result.value(QStringLiteral("player")).toString(), c.player) << c.name;
            EXPECT_EQ(result.value(QStringLiteral("player_state")).toString(), QStringLiteral("paused")) << c.name;
            EXPECT_EQ(result.value(QStringLiteral("verified")), QJsonValue(true)) << c.name;
        }
    }
}

TEST(MediaControlTest, APauseThatIsNotReadBackOrNotConfirmedIsNeverASuccess) {
    auto players = std::make_shared<ScriptedMediaPlayers>();
    players->players = {mediaControlPlayer("vlc", QStringLiteral("Playing"))};
    players->players[0].pauseTakesEffect = false;
    QJsonObject result = mediaControlResult(players);
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(result.value(QStringLiteral("verified")), QJsonValue(false));
    EXPECT_EQ(result.value(QStringLiteral("player_state")).toString(), QStringLiteral("playing"));

    players->players[0].acceptsPause = false;
    result = mediaControlResult(players);
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(result.value(QStringLiteral("verified")), QJsonValue(false));
    EXPECT_EQ(result.value(QStringLiteral("side_effect_may_have_started")), QJsonValue(true));
}

TEST(MediaControlTest, UnknownActionsServicesAndNoDesktopAreRefusedBeforeAnythingIsSent) {
    auto players = std::make_shared<ScriptedMediaPlayers>();
    players->players = {mediaControlPlayer("vlc", QStringLiteral("Playing"))};
    EXPECT_EQ(mediaControlResult(players, QStringLiteral("next")).value(QStringLiteral("error")).toString(),
              QStringLiteral("Unknown media action next."));
    EXPECT_EQ(mediaControlResult(players, QStringLiteral("pause"), QStringLiteral("spotify"))
                  .value(QStringLiteral("error"))
                  .toString(),
              QStringLiteral("Unknown music service spotify."));
    EXPECT_TRUE(players->paused.isEmpty());
    EXPECT_EQ(mediaControlResult(nullptr).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
}

}  // namespace
}  // namespace qm::mediacontroltests
