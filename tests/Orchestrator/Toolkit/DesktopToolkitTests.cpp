#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "Orchestrator/Toolkit/DesktopToolkit.h"

namespace qm::mactoolkittests {

namespace {

BoundedProcessRunner::Result exitedWith(int status, QString out, QString err) {
    BoundedProcessRunner::Result run;
    run.processStarted = true;
    run.terminationStatus = status;
    run.standardOutput = std::move(out);
    run.standardError = std::move(err);
    return run;
}

TEST(DesktopToolkitRunTest, ReadsEachRunnerOutcomeAsTheToolkitResult) {
    struct Case {
        const char* name;
        BoundedProcessRunner::Result run;
        ProcessExecutionResult expected;
    };
    auto cancelled = exitedWith(0, "printed", "");
    cancelled.cancelled = true;
    auto timedOut = exitedWith(0, "x", "y");
    timedOut.timedOut = true;
    BoundedProcessRunner::Result unstarted;
    unstarted.launchError = QStringLiteral("No such file or directory");
    auto groupKilled = exitedWith(0, "out", "err");
    groupKilled.survivingDescendantsWereTerminated = true;
    auto readersClosed = exitedWith(0, "out", "");
    readersClosed.outputReadersWereForceClosed = true;
    const Case cases[] = {
        {"cancelled keeps no output", cancelled, {"", false, true, true}},
        {"timed out", timedOut, {"Timed out after 5s.", false, false, true}},
        {"launch error", unstarted, {"No such file or directory", false, false, false}},
        {"non-zero with standard error", exitedWith(3, "o", "e"), {"e", false, false, true}},
        {"non-zero without standard error", exitedWith(3, "o", ""), {"o", false, false, true}},
        {"clean exit", exitedWith(0, "o", "e"), {"o", true, false, true}},
        {"group had to be killed", groupKilled, {"err", false, false, true}},
        {"readers force-closed", readersClosed, {"out", false, false, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopToolkit::executionResult(c.run, 5.9), c.expected) << c.name;
}

TEST(DesktopToolkitRunTest, RunsARealChildAndReportsItsOutput) {
    const auto ok =
        QCoro::waitFor(DesktopToolkit::runProcess("/bin/sh", {"-c", "echo hi; echo no >&2; exit 2"}, 5, {}));
    EXPECT_EQ(ok, (ProcessExecutionResult{"no\n", false, false, true}));
    const auto slow = QCoro::waitFor(DesktopToolkit::runProcess("/bin/sleep", {"9"}, 1, {}));
    EXPECT_EQ(slow.output, QStringLiteral("Timed out after 1s."));
    EXPECT_FALSE(slow.succeeded);
}

TEST(DesktopToolkitOutcomeTest, CancellationAndInconclusiveRunsSayHowFarTheyGot) {
    EXPECT_FALSE(DesktopToolkit::mutationCancellationOutcome({"", false, false, true}, "Changing it"));
    const auto before = DesktopToolkit::mutationCancellationOutcome({"", false, true, false}, "Changing it");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->value("status").toString(), "cancelled");
    EXPECT_EQ(before->value("note").toString(), "The action was cancelled before it changed this computer.");
    const auto after =
        DesktopToolkit::mutationCancellationOutcome({"", false, true, true}, "Changing the output volume");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value("status").toString(), "uncertain");
    EXPECT_TRUE(after->value("side_effect_may_have_started").toBool());
    EXPECT_TRUE(after->value("note").toString().startsWith("Changing the output volume was interrupted"));

    const auto startedQuiet = DesktopToolkit::inconclusiveMutationFailure({"", false, false, true}, "Creating it");
    EXPECT_FALSE(startedQuiet.contains("adapter_error"));
    const auto startedLoud = DesktopToolkit::inconclusiveMutationFailure({QString(700, u'x'), false, false, true}, "X");
    EXPECT_EQ(startedLoud.value("adapter_error").toString().size(), 600);
    EXPECT_EQ(DesktopToolkit::inconclusiveMutationFailure({"", false, false, false}, "X"),
              (QJsonObject{{"error", "The action could not start."}}));
}

TEST(DesktopToolkitMediaPlayerTest, ChoosesOnlyAPlayerItCanProve) {
    struct Case {
        QString service;
        bool spotify, music;
        std::optional<QString> spotifyState, musicState;
        MediaPlayerSelection expected;
    };
    const auto player = [](const char* name) { return MediaPlayerSelection{QString(name), std::nullopt}; };
    const auto refusal = [](const QString& why) { return MediaPlayerSelection{std::nullopt, why}; };
    const QString both =
        "Spotify and the music player are both running and no single active player could be proven. "
        "Name the service to control.";
    const Case cases[] = {
        {"spotify", true, false, {}, {}, player("Spotify")},
        {"spotify",
         false,
         true,
         {},
         {},
         refusal("Spotify is not running; Quillmere did not substitute another "
                 "service.")},
        {"music", false, true, {}, {}, player("Music")},
        {"apple_music",
         true,
         false,
         {},
         {},
         refusal("The music player is not running; Quillmere did not substitute "
                 "another service.")},
        {"", false, false, {}, {}, refusal("Neither Spotify nor the music player is running.")},
        {"auto", false, true, {}, {}, player("Music")},
        {"auto", true, true, QString("Playing"), QString("paused"), player("Spotify")},
        {"auto", true, true, QString("playing"), QString("PLAYING"), refusal(both)},
        {"auto", true, true, std::nullopt, QString("playing"), player("Music")},
        {"Spotify", true, true, {}, {}, refusal("Unknown music service Spotify.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopToolkit::selectMediaPlayer(c.service, c.spotify, c.music, c.spotifyState, c.musicState),
                  c.expected)
            << c.service.toStdString();
    }
}

}  // namespace

}  // namespace qm::mactoolkittests
