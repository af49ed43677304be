// Words heard while other applications' media plays stay local; a short "stop" or
// "pause" pauses the player and retires what the recogniser heard over the music.
#include <gtest/gtest.h>

#include <cmath>

#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "PlatformFakes/ScriptedMediaPlayers.h"
#include "Voice/Session/VoiceSessionFixture.h"

using namespace std::chrono_literals;

namespace qm::voicesessionmediareflextests {
namespace {

class VoiceSessionMediaReflexFixture : public test::VoiceSessionFixture {
protected:
    VoiceSessionServices services() override {
        VoiceSessionServices s = VoiceSessionFixture::services();
        s.mediaPlayers = media;
        return s;
    }

    // A running session on speakers whose microphone hears speech over another
    // application's music.
    std::optional<std::uint64_t> startOverMusic() {
        speechAuthorized = true;
        backend->currentRoute = AudioRoute{QStringLiteral("mic"), QStringLiteral("speakers"), false};
        backend->otherPlayback = {ExternalPlaybackStream{1, 4242, QStringLiteral("music")}};
        startLive();
        if (!test::waitUntil([&] { return session->usingLocalCaptions(); })) return std::nullopt;
        // The output monitor hears the music, and the next capture arms the witness.
        advance(10ms);
        const double at = std::chrono::duration<double>(clock.uptime()).count();
        QByteArray music(1600 * 4, Qt::Uninitialized);
        auto* samples = reinterpret_cast<float*>(music.data());
        for (int i = 0; i < 1600; ++i) samples[i] = 0.2f * float(std::sin(i * 0.2));
        backend->deliver(AudioCaptureSource::defaultOutputMonitor,
                         AudioBlock{music, {AudioSampleType::float32, 16000, 1}, at});
        backend->deliver(
            AudioCaptureSource::defaultInput,
            AudioBlock{QByteArray(2048 * backend->deviceFormat.bytesPerFrame(), 0), backend->deviceFormat, at});
        advance(200ms);
        session->audio().openExternalMediaSpeechWitness();
        return session->audio().externalMediaQuarantineToken();
    }

    qint64 segment() const { return session->transcriber().currentSegmentIdentifier().value_or(-1); }

    bool hasUserCaption(const QString& text) const {
        for (const CaptionLine& line : state.captions())
            if (line.speaker == CaptionLine::Speaker::user && line.text == text) return true;
        return false;
    }

    std::shared_ptr<ScriptedMediaPlayers> media = std::make_shared<ScriptedMediaPlayers>();
};

TEST_F(VoiceSessionMediaReflexFixture, ASpokenPauseOverMusicPausesThePlayerOnceAndRetiresTheWords) {
    media->players = {
        {{QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"), QStringLiteral("Rhythmbox")}, QStringLiteral("Playing")}};
    const auto token = startOverMusic();
    ASSERT_TRUE(token.has_value());
    const quint64 epoch = session->userIntentEpoch();
    const qint64 heard = segment();

    session->handleLocalSpeechRecognition(QStringLiteral("pause"), false, heard);
    EXPECT_TRUE(hasUserCaption(QStringLiteral("pause")));
    ASSERT_TRUE(test::waitUntil([&] { return state.activityHint() == QStringLiteral("Music paused"); }));
    EXPECT_EQ(media->paused, QStringList{QStringLiteral("org.mpris.MediaPlayer2.rhythmbox")});
    EXPECT_FALSE(session->audio().externalMediaQuarantineToken().has_value());
    // The words opened no turn of their own and carry no authority.
    EXPECT_EQ(session->userIntentEpoch(), epoch);
    EXPECT_TRUE(textsOfLatest().isEmpty());

    // The late final of the same words is swallowed: nothing is paused twice.
    session->handleLocalSpeechRecognition(QStringLiteral("pause"), true, heard);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(media->paused.size(), 1);
    EXPECT_EQ(session->userIntentEpoch(), epoch);
}

TEST_F(VoiceSessionMediaReflexFixture, APauseThePlayerDoesNotConfirmSaysSo) {
    media->players = {{{QStringLiteral("org.mpris.MediaPlayer2.vlc"), QStringLiteral("VLC")},
                       QStringLiteral("Playing"),
                       true,
                       false}};
    ASSERT_TRUE(startOverMusic().has_value());
    session->handleLocalSpeechRecognition(QStringLiteral("stop"), true, segment());
    ASSERT_TRUE(
        test::waitUntil([&] { return state.activityHint() == QStringLiteral("Music pause was not verified"); }));
    EXPECT_FALSE(session->audio().externalMediaQuarantineToken().has_value());
}

// However clearly the words stood out of the music, only a short command acts on them: what
// is heard over music may be the music's own words, and it never reaches the model.
TEST_F(VoiceSessionMediaReflexFixture, OtherWordsOverMusicAreDiscardedAndNothingIsPaused) {
    media->players = {
        {{QStringLiteral("org.mpris.MediaPlayer2.vlc"), QStringLiteral("VLC")}, QStringLiteral("Playing")}};
    ASSERT_TRUE(startOverMusic().has_value());
    const quint64 epoch = session->userIntentEpoch();
    session->handleLocalSpeechRecognition(QStringLiteral("open the terminal"), false, segment());
    EXPECT_TRUE(session->audio().externalMediaQuarantineToken().has_value());
    session->handleLocalSpeechRecognition(QStringLiteral("open the terminal"), true, segment());
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(media->paused.isEmpty());
    EXPECT_FALSE(session->audio().externalMediaQuarantineToken().has_value());
    EXPECT_EQ(session->userIntentEpoch(), epoch);
    EXPECT_TRUE(textsOfLatest().isEmpty());
    EXPECT_TRUE(state.activityHint().isEmpty());
}

// How a window over the music ends: with words heard (a command or not), or with nothing
// heard when it runs out.
struct WindowEnd {
    const char* name;
    const char* heard;
};

class TheRecogniserOverMusic : public VoiceSessionMediaReflexFixture,
                               public ::testing::WithParamInterface<WindowEnd> {};

// Over the music the recogniser listens for the short commands, the only words that can act
// there; however the window ends, the next words are a request again, heard as one.
TEST_P(TheRecogniserOverMusic, ExpectsTheShortCommandsOnlyWhileTheWindowIsOpen) {
    media->players = {
        {{QStringLiteral("org.mpris.MediaPlayer2.vlc"), QStringLiteral("VLC")}, QStringLiteral("Playing")}};
    ASSERT_TRUE(startOverMusic().has_value());
    EXPECT_EQ(speech->segments.back()->options.contextualStrings, ExternalMediaControlReflex::spokenPhrases());
    EXPECT_EQ(session->transcriber().expectation(), LiveTranscriber::Expectation::mediaCommands);
    const QString heard = QString::fromLatin1(GetParam().heard);
    if (heard.isEmpty()) {
        // Quiet capture goes on until the window runs out.
        const auto capture = [&] {
            advance(100ms);
            const double at = std::chrono::duration<double>(clock.uptime()).count();
            backend->deliver(
                AudioCaptureSource::defaultInput,
                AudioBlock{QByteArray(1600 * backend->deviceFormat.bytesPerFrame(), 0), backend->deviceFormat, at});
            return session->transcriber().expectation() == LiveTranscriber::Expectation::requests;
        };
        ASSERT_TRUE(test::waitUntil(capture));
    } else {
        session->handleLocalSpeechRecognition(heard, true, segment());
    }
    ASSERT_TRUE(test::waitUntil([&] { return !session->audio().externalMediaQuarantineToken(); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return session->transcriber().expectation() == LiveTranscriber::Expectation::requests; }));
    EXPECT_TRUE(
        speech->segments.back()->options.contextualStrings.contains(QStringLiteral("tell codex to run the tests")));
}

INSTANTIATE_TEST_SUITE_P(Ends, TheRecogniserOverMusic,
                         ::testing::Values(WindowEnd{"PauseActedOn", "pause"},
                                           WindowEnd{"OtherWordsSetAside", "open the terminal"},
                                           WindowEnd{"NothingHeard", ""}),
                         [](const ::testing::TestParamInfo<WindowEnd>& end) { return std::string(end.param.name); });

}  // namespace
}  // namespace qm::voicesessionmediareflextests
