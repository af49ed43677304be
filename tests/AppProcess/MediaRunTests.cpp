// The real application playing an exact song in Spotify and pausing it, end to end: the model,
// served by the local fake of the Live service, asks for "Blue River" by "North Lanterns", then
// for a pause. The application starts the scripted Spotify from its desktop entry, searches it
// over the accessibility bus with XTEST, presses the one exact row and proves playback from the
// player's own MPRIS answers, as on a user's desktop.
#include <gtest/gtest.h>

#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kMediaRunKey[] = "AIzaMediaRunKey0000000000000000000000000";
constexpr char kSpotifyBusName[] = "org.mpris.MediaPlayer2.spotify";
constexpr char kMpvMpris[] = "/usr/lib/mpv-mpris/mpris.so";

// What playerctl reads of the Spotify player on this test's session bus; empty when nothing answered.
QString playerctlStatus() {
    QProcess playerctl;
    playerctl.start(QStringLiteral("playerctl"),
                    {QStringLiteral("-p"), QStringLiteral("spotify"), QStringLiteral("status")});
    if (!playerctl.waitForFinished(5000)) return {};
    return QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed();
}

class MediaRunTest : public RealDesktopRunTest {
protected:
    // The application starts Spotify detached: it is ended by the process that owns its player.
    ~MediaRunTest() override {
        const auto owner = QDBusConnection::sessionBus().interface()->servicePid(QString::fromLatin1(kSpotifyBusName));
        if (owner.isValid() && owner.value() > 0) ::kill(pid_t(owner.value()), SIGKILL);
    }
};

TEST_F(MediaRunTest, TheNamedSongPlaysInSpotifyAndAPauseIsReadBackFromItsPlayer) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
        GTEST_FAIL() << "needs playerctl (scripts/bootstrap installs it)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    ASSERT_NO_FATAL_FAILURE(installApplication(
        QStringLiteral("spotify"), QStringLiteral("Spotify"),
        QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-spotify --catalog=" QM_SPOTIFY_CATALOG " %U")));
    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("play blue river by north lanterns on spotify"),
                                             QString::fromLatin1(kMediaRunKey)));

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("s1"), QStringLiteral("play_on_spotify"),
                                 QJsonObject{{QStringLiteral("query"), QStringLiteral("Blue River by North Lanterns")},
                                             {QStringLiteral("title"), QStringLiteral("Blue River")},
                                             {QStringLiteral("artist"), QStringLiteral("North Lanterns")},
                                             {QStringLiteral("media_kind"), QStringLiteral("song")}}));
    const std::optional<QJsonObject> played = onlyAnswer(QStringLiteral("s1"));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*played).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(played->value(QStringLiteral("evidence")).toString().toStdString(),
              "Spotify reports player state=playing and its current track ID exactly matches the selected semantic "
              "song link.");
    EXPECT_EQ(playerctlStatus().toStdString(), "Playing");
    saveScreenshotIfAsked(screenshot(), QStringLiteral("media-run-spotify-playing"));

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("pause the music")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("s2"), QStringLiteral("system_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("pause")}}));
    const std::optional<QJsonObject> paused = onlyAnswer(QStringLiteral("s2"));
    ASSERT_TRUE(paused);
    // The pause names what it paused, as the player reports it.
    EXPECT_EQ(*paused, (QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                    {QStringLiteral("verified"), true},
                                    {QStringLiteral("player"), QStringLiteral("Spotify")},
                                    {QStringLiteral("action"), QStringLiteral("pause")},
                                    {QStringLiteral("player_state"), QStringLiteral("paused")},
                                    {QStringLiteral("now_playing"), QStringLiteral("Blue River — North Lanterns")}}))
        << compact(*paused).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(playerctlStatus().toStdString(), "Paused");
}

// "stop the music" with a desktop player playing: mpv with its MPRIS script plays a generated
// tone, the model's stop reaches it over the session bus and its player reads back paused.
TEST_F(MediaRunTest, StopTheMusicPausesTheDesktopsPlayer) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
        GTEST_FAIL() << "needs playerctl (scripts/bootstrap installs it)";
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty() ||
        !QFile::exists(QString::fromLatin1(kMpvMpris)))
        GTEST_FAIL() << "needs mpv and mpv-mpris (scripts/bootstrap installs them)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    QProcess mpv;
    mpv.start(QStringLiteral("mpv"),
              {QStringLiteral("--no-config"), QStringLiteral("--script=") + QString::fromLatin1(kMpvMpris),
               QStringLiteral("--ao=null"), QStringLiteral("--no-video"), QStringLiteral("--loop=inf"),
               QStringLiteral("--really-quiet"), QStringLiteral("av://lavfi:sine=frequency=440:duration=600")});
    ASSERT_TRUE(mpv.waitForStarted(5000));
    const auto status = [] {
        QProcess playerctl;
        playerctl.start(QStringLiteral("playerctl"),
                        {QStringLiteral("-p"), QStringLiteral("mpv"), QStringLiteral("status")});
        if (!playerctl.waitForFinished(5000)) return QString();
        return QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed();
    };
    ASSERT_TRUE(waitUntil([&] { return status() == u"Playing"; })) << status().toStdString();

    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("stop the music"), QString::fromLatin1(kMediaRunKey)));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("m1"), QStringLiteral("system_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("stop")}}));
    const std::optional<QJsonObject> stopped = onlyAnswer(QStringLiteral("m1"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*stopped).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return status() == u"Paused"; })) << status().toStdString();

    mpv.kill();
    mpv.waitForFinished(5000);
}

// "next track" typed with a desktop player playing a list of two tones: the model's next
// reaches mpv over the session bus and its player reads back the second track. Asked not to,
// the player stays on it.
TEST_F(MediaRunTest, NextTrackMovesTheDesktopsPlayerOn) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
        GTEST_FAIL() << "needs playerctl (scripts/bootstrap installs it)";
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty() ||
        !QFile::exists(QString::fromLatin1(kMpvMpris)))
        GTEST_FAIL() << "needs mpv and mpv-mpris (scripts/bootstrap installs them)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    const QString first = QStringLiteral("av://lavfi:sine=frequency=440:duration=600");
    const QString second = QStringLiteral("av://lavfi:sine=frequency=880:duration=600");
    QProcess mpv;
    mpv.start(
        QStringLiteral("mpv"),
        {QStringLiteral("--no-config"), QStringLiteral("--script=") + QString::fromLatin1(kMpvMpris),
         QStringLiteral("--ao=null"), QStringLiteral("--no-video"), QStringLiteral("--really-quiet"), first, second});
    ASSERT_TRUE(mpv.waitForStarted(5000));
    const auto playing = [] {
        QProcess playerctl;
        playerctl.start(QStringLiteral("playerctl"), {QStringLiteral("-p"), QStringLiteral("mpv"),
                                                      QStringLiteral("metadata"), QStringLiteral("xesam:url")});
        if (!playerctl.waitForFinished(5000)) return QString();
        return QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed();
    };
    ASSERT_TRUE(waitUntil([&] { return playing() == first; })) << playing().toStdString();

    ASSERT_NO_FATAL_FAILURE(
        startWithRequest(QStringLiteral("don't skip to the next track"), QString::fromLatin1(kMediaRunKey)));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("n0"), QStringLiteral("system_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("next")}}));
    const std::optional<QJsonObject> refused = onlyAnswer(QStringLiteral("n0"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("status")).toString().toStdString(), "denied")
        << compact(*refused).toStdString();
    EXPECT_EQ(playing().toStdString(), first.toStdString());

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("next track")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("n1"), QStringLiteral("system_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("next")}}));
    const std::optional<QJsonObject> skipped = onlyAnswer(QStringLiteral("n1"));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*skipped).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return playing() == second; })) << playing().toStdString();

    mpv.kill();
    mpv.waitForFinished(5000);
}

}  // namespace
}  // namespace qm::test
