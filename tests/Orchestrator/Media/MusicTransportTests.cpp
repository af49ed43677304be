// Transport commands for Spotify and the music player, against MPRIS players of our own
// on a private session bus.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include "Orchestrator/Media/MusicTransport.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/SpotifyMutationGate.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/MprisMediaPlayers.h"
#include "Platform/Linux/MprisTestPlayer.h"

namespace qm::musictransporttests {
namespace {

using test::MprisTestPlayer;

class MusicTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
        client = std::make_shared<MprisMediaPlayers>(bus.connect(QStringLiteral("client")));
    }

    // `stem` follows "org.mpris.MediaPlayer2.".
    MprisTestPlayer& addPlayer(const QString& stem, const QString& status, bool withItems = true) {
        players.push_back(std::make_unique<MprisTestPlayer>(
            bus.connect(stem), QLatin1String(MprisMediaPlayers::namePrefix) + stem, stem, status));
        MprisTestPlayer& player = *players.back();
        if (withItems) {
            player.items = {{"/org/test/item/1", "Blue River", {"North Lanterns"}, "Tides", ""},
                            {"/org/test/item/2", "Night Drive", {"Mira Vale"}, "", ""}};
            player.current = 0;
        }
        EXPECT_TRUE(player.start());
        return player;
    }
    MprisTestPlayer& addSpotify(const QString& status, bool withItems = true) {
        return addPlayer(QStringLiteral("spotify"), status, withItems);
    }

    QJsonObject control(const QString& action, const QString& service = QStringLiteral("auto"),
                        EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return QCoro::waitFor(MusicTransport::mediaControl(client, action, service, std::move(token)));
    }

    test::PrivateSessionBus bus;
    std::vector<std::unique_ptr<MprisTestPlayer>> players;
    std::shared_ptr<MprisMediaPlayers> client;
};

QString errorOf(const QJsonObject& result) { return result.value(QStringLiteral("error")).toString(); }

TEST_F(MusicTransportTest, TheVoiceReflexPausesSpotifyAndPlayerctlReadsItBack) {
    MprisTestPlayer& spotify = addSpotify(QStringLiteral("Playing"), false);
    const QJsonObject result =
        QCoro::waitFor(MusicTransport::mediaControl(client, QStringLiteral("pause"), QStringLiteral("auto"), nullptr));
    EXPECT_EQ(result, (QJsonObject{{"status", "succeeded"},
                                   {"verified", true},
                                   {"player", "Spotify"},
                                   {"action", "pause"},
                                   {"player_state", "paused"}}))
        << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(spotify.commands(), QStringList{QStringLiteral("Pause")});

    // What another MPRIS client reads of the same player.
    if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty()) return;
    QProcess playerctl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    playerctl.setProcessEnvironment(environment);
    playerctl.start(QStringLiteral("playerctl"),
                    {QStringLiteral("-p"), QStringLiteral("spotify"), QStringLiteral("status")});
    ASSERT_TRUE(playerctl.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return playerctl.state() == QProcess::NotRunning; }));
    EXPECT_EQ(QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed(), QStringLiteral("Paused"));
}

TEST_F(MusicTransportTest, EachActionSendsItsCommandsAndIsProvenByTheReadBack) {
    MprisTestPlayer& spotify = addSpotify(QStringLiteral("Paused"));
    struct Case {
        const char* action;
        QStringList commands;
        const char* state;
        qsizetype current;
        const char* nowPlaying;
    };
    const QList<Case> cases{
        {"play", {"Play"}, "playing", 0, "Blue River \u2014 North Lanterns"},
        {"pause", {"Pause"}, "paused", 0, "Blue River \u2014 North Lanterns"},
        {"toggle", {"PlayPause"}, "playing", 0, "Blue River \u2014 North Lanterns"},
        {"next", {"Next"}, "playing", 1, "Night Drive \u2014 Mira Vale"},
        {"previous", {"SetPosition", "Previous"}, "playing", 0, "Blue River \u2014 North Lanterns"},
        {"stop", {"Pause", "SetPosition"}, "paused", 0, "Blue River \u2014 North Lanterns"},
        {"restart", {"SetPosition", "Play"}, "playing", 0, "Blue River \u2014 North Lanterns"},
    };
    for (const Case& c : cases) {
        spotify.calls.clear();
        spotify.position = 7'000'000;
        const QJsonObject result = control(QLatin1String(c.action), QStringLiteral("spotify"));
        EXPECT_EQ(spotify.commands(), c.commands) << c.action;
        EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << c.action;
        EXPECT_EQ(result.value("verified"), QJsonValue(true)) << c.action;
        EXPECT_EQ(result.value("action"), QJsonValue(QLatin1String(c.action)));
        EXPECT_EQ(result.value("player_state"), QJsonValue(QLatin1String(c.state))) << c.action;
        EXPECT_EQ(result.value("now_playing"), QJsonValue(QString::fromUtf8(c.nowPlaying))) << c.action;
        EXPECT_EQ(spotify.current, c.current) << c.action;
        if (c.commands.contains(QStringLiteral("SetPosition"))) {
            EXPECT_EQ(spotify.position, 0) << c.action;
        }
    }

    // A toggle is proven only by two state reads: one that failed before proves nothing.
    spotify.unanswered = {QStringLiteral("PlaybackStatus")};
    spotify.onCommand = [&](const QString&) { spotify.unanswered.clear(); };
    const QJsonObject blindToggle = control(QStringLiteral("play_pause"), QStringLiteral("spotify"));
    EXPECT_EQ(blindToggle.value("status").toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(spotify.commands().last(), QStringLiteral("PlayPause"));
    spotify.onCommand = nullptr;

    // A player that shows a command's effect only a while after it answered (an MPRIS player
    // publishes its state from its own loop, later on a busy machine) is still proven: here the
    // effect shows from the third read of the state after the command.
    struct Lag {
        bool armed = false;
        bool holding = false;
        QString status;
        qsizetype current = 0;
        QString realStatus;
        qsizetype realCurrent = 0;
        int reads = 0;
    } lag;
    spotify.onCommand = [&](const QString&) {
        if (lag.armed) return;
        lag = Lag{true, false, spotify.status, spotify.current, {}, 0, 0};
    };
    spotify.onRead = [&](const QString& property) {
        if (!lag.armed || property != QLatin1String("PlaybackStatus")) return;
        if (!lag.holding) {
            lag.holding = true;
            lag.realStatus = spotify.status;
            lag.realCurrent = spotify.current;
        }
        const bool shows = ++lag.reads >= 3;
        spotify.status = shows ? lag.realStatus : lag.status;
        spotify.current = shows ? lag.realCurrent : lag.current;
        lag.armed = !shows;
    };
    const struct {
        const char* action;
        const char* from;
        const char* state;
    } lagging[] = {{"pause", "Playing", "paused"}, {"play", "Paused", "playing"}, {"next", "Playing", "playing"}};
    for (const auto& c : lagging) {
        spotify.status = QLatin1String(c.from);
        spotify.current = 0;
        lag = Lag{};
        const QJsonObject result = control(QLatin1String(c.action), QStringLiteral("spotify"));
        EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << c.action;
        EXPECT_EQ(result.value("player_state"), QJsonValue(QLatin1String(c.state))) << c.action;
        EXPECT_EQ(lag.reads, 3) << c.action << ": read until the effect showed, and no more";
    }
    spotify.onCommand = nullptr;
    spotify.onRead = nullptr;

    // A command the player accepted without the effect is never a success.
    spotify.status = QStringLiteral("Playing");
    spotify.current = 1;  // the last item: "next" changes nothing
    const QJsonObject stuck = control(QStringLiteral("next"), QStringLiteral("spotify"));
    EXPECT_EQ(stuck.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(stuck.value("verified"), QJsonValue(false));
    EXPECT_EQ(stuck.value("note"),
              QJsonValue("The player accepted the command, but the requested postcondition was not verified."));
}

TEST_F(MusicTransportTest, ThePlayerIsChosenWithoutSubstitutingANamedService) {
    struct Case {
        const char* name;
        QStringList running;  // stems, "*" marks the one playing
        const char* action;
        const char* service;
        const char* commanded;  // the stem that got the command; empty: none
        const char* error;
    };
    const QList<Case> cases{
        {"only the music player runs", {"*rhythmbox"}, "pause", "auto", "rhythmbox", ""},
        {"both run, one plays", {"spotify", "*vlc"}, "pause", "auto", "vlc", ""},
        {"a browser is not the music player", {"*firefox.instance_1_8", "vlc"}, "play", "auto", "vlc", ""},
        {"Spotify named but not running",
         {"*vlc"},
         "pause",
         "spotify",
         "",
         "Spotify is not running; Quillmere did not substitute another service."},
        {"both run, neither plays, no single player for the key",
         {"spotify", "vlc"},
         "pause",
         "auto",
         "",
         "Spotify and the music player are both running and no single active player could be proven. Name the "
         "service to control."},
        {"nothing runs",
         {},
         "play",
         "music",
         "",
         "The music player is not running; Quillmere did not substitute "
         "another service."},
        {"an unknown action", {"*spotify"}, "frobnicate", "auto", "", "Unknown media action frobnicate."},
        {"no key for replay", {"*vlc"}, "replay", "now_playing", "", "Unknown music service now_playing."},
    };
    for (const Case& c : cases) {
        players.clear();
        for (QString stem : c.running) {
            const bool playing = stem.startsWith(u'*');
            if (playing) stem.remove(0, 1);
            addPlayer(stem, playing ? QStringLiteral("Playing") : QStringLiteral("Paused"));
        }
        const QJsonObject result = control(QLatin1String(c.action), QLatin1String(c.service));
        EXPECT_EQ(errorOf(result), QLatin1String(c.error)) << c.name;
        for (const auto& player : players) {
            const bool commanded = player->identity == QLatin1String(c.commanded);  // the stem
            EXPECT_EQ(!player->commands().isEmpty(), commanded) << c.name << " " << player->identity.toStdString();
        }
    }
}

TEST_F(MusicTransportTest, NowPlayingSendsTheCommandToWhateverPlaysUnverified) {
    MprisTestPlayer& browser = addPlayer(QStringLiteral("chromium.instance42"), QStringLiteral("Playing"));
    addSpotify(QStringLiteral("Paused"));
    const QJsonObject result = control(QStringLiteral("pause"), QStringLiteral("now_playing"));
    EXPECT_EQ(result, (QJsonObject{{"status", "uncertain"},
                                   {"verified", false},
                                   {"side_effect_may_have_started", true},
                                   {"player", "now_playing"},
                                   {"action", "pause"},
                                   {"note", "Sent the system media key to the app that is currently playing."}}));
    // The exact command: a pause never toggles a paused player into playing.
    EXPECT_EQ(browser.commands(), QStringList{QStringLiteral("Pause")});
    EXPECT_EQ(players.back()->commands(), QStringList{});
}

TEST_F(MusicTransportTest, ARestartIsRefusedWithNothingChangedOnlyWhenTheSeekWasRefusedBeforePlay) {
    MprisTestPlayer& spotify = addSpotify(QStringLiteral("Paused"));
    const QString refusedMessage = QStringLiteral(
        "Spotify rejected restarting the current item \u2014 nothing may be loaded, or the current stream does not "
        "allow seeking. Nothing was changed.");
    const QJsonObject refused{{"error", refusedMessage}, {"status", "failed"}, {"verified", true}};

    spotify.canSeek = false;
    EXPECT_EQ(control(QStringLiteral("restart"), QStringLiteral("spotify")), refused);
    EXPECT_TRUE(spotify.commands().isEmpty());

    spotify.canSeek = true;
    spotify.refused = {QStringLiteral("SetPosition")};
    EXPECT_EQ(control(QStringLiteral("replay"), QStringLiteral("spotify")), refused);
    EXPECT_EQ(spotify.commands(), QStringList{QStringLiteral("SetPosition")});  // Play never sent

    // The seek went through, then Play failed: something may have changed.
    spotify.calls.clear();
    spotify.refused = {QStringLiteral("Play")};
    const QJsonObject failedPlay = control(QStringLiteral("restart"), QStringLiteral("spotify"));
    EXPECT_EQ(failedPlay.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(failedPlay.value("side_effect_may_have_started"), QJsonValue(true));
    EXPECT_EQ(failedPlay.value("note"), QJsonValue("Sending restart to Spotify did not finish with conclusive readback "
                                                   "after its automation process started. Inspect the target before "
                                                   "retrying."));
    EXPECT_FALSE(failedPlay.value("adapter_error").toString().isEmpty());

    // Nothing loaded: there is no item to seek in.
    spotify.refused.clear();
    spotify.current = -1;
    EXPECT_EQ(control(QStringLiteral("restart"), QStringLiteral("spotify")), refused);
}

TEST_F(MusicTransportTest, CancellationStopsCommandsNotYetSentAndNeverHidesOneThatWas) {
    MprisTestPlayer& music = addPlayer(QStringLiteral("vlc"), QStringLiteral("Playing"));
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    EXPECT_EQ(control(QStringLiteral("pause"), QStringLiteral("music"), token),
              DesktopToolkit::cancelledBeforeEffect());

    // Cancelled while the player was read before the command: nothing is sent.
    token = std::make_shared<EffectCancellationToken>();
    music.onRead = [&](const QString& property) {
        if (property == QLatin1String("Metadata")) token->cancel();
    };
    const QJsonObject duringReadBefore = control(QStringLiteral("pause"), QStringLiteral("music"), token);
    EXPECT_EQ(duringReadBefore.value("note"),
              QJsonValue("Media control was cancelled during pre-command readback, before a command was sent."));
    EXPECT_TRUE(music.commands().isEmpty());

    // Cancelled once the command was sent: a proven pause is still reported, an unproven one never as nothing.
    music.onRead = nullptr;
    token = std::make_shared<EffectCancellationToken>();
    music.onCommand = [&](const QString&) { token->cancel(); };
    EXPECT_EQ(control(QStringLiteral("pause"), QStringLiteral("music"), token).value("status"),
              QJsonValue("succeeded"));
    token = std::make_shared<EffectCancellationToken>();
    music.status = QStringLiteral("Playing");
    const QJsonObject unproven = control(QStringLiteral("stop"), QStringLiteral("music"), token);
    EXPECT_EQ(unproven.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(unproven.value("side_effect_may_have_started"), QJsonValue(true));
    EXPECT_EQ(music.commands(), (QStringList{QStringLiteral("Pause"), QStringLiteral("Pause")}));  // no seek after
}

TEST_F(MusicTransportTest, OverlappingCallsReachThePlayerOneAtATimeInArrivalOrder) {
    MprisTestPlayer& spotify = addSpotify(QStringLiteral("Playing"));
    ToolRouter::Services services;
    services.toolkit.mediaPlayers = client;
    ToolRouter router(services);
    const auto call = [&](const char* action) {
        return router.route(ToolName::mediaControl, QJsonObject{{"action", action}, {"service", "spotify"}},
                            ToolExecutionContext{}, std::make_shared<EffectCancellationToken>());
    };
    QList<QJsonObject> results(3);
    int finished = 0;
    const auto collect = [&](QCoro::Task<QJsonObject> task, int index) -> QCoro::Task<> {
        results[index] = co_await task;
        ++finished;
    };
    // All three are under way before the first answers.
    auto pausing = collect(call("pause"), 0);
    auto playing = collect(call("play"), 1);
    auto skipping = collect(call("next"), 2);
    EXPECT_EQ(finished, 0);
    ASSERT_TRUE(test::waitUntil([&] { return finished == 3; }));
    EXPECT_EQ(spotify.commands(),
              (QStringList{QStringLiteral("Pause"), QStringLiteral("Play"), QStringLiteral("Next")}));
    // Each read back its own effect: no call's reads fell between another's command and proof.
    for (const QJsonObject& result : std::as_const(results))
        EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
            << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(results[0].value("player_state").toString(), QStringLiteral("paused"));
    EXPECT_FALSE(DesktopToolkit::spotifyMutationGate().isLocked());
}

}  // namespace
}  // namespace qm::musictransporttests
