// The voice session on a real sound server and the real recogniser, as on a laptop without
// headphones: the microphone hears the speakers. The assistant's own reply must not cut
// itself off, a user who talks over it must, and what the microphone hears over another
// application's music stays on the computer unless it is a short command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <QStandardPaths>

#include "AudioDSP/Audio/AcousticEchoSuppressor.h"
#include "Platform/Linux/PulseAudioBackend.h"
#include "PlatformFakes/ScriptedMediaPlayers.h"
#include "Voice/Audio/PrivatePulseServer.h"
#include "Voice/Session/VoiceSessionFixture.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"

using namespace std::chrono_literals;

namespace qm::voicesessionspeakertests {
namespace {

QByteArray bytesOf(const std::vector<std::int16_t>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

// The model's voice at 24 kHz from espeak's 16 kHz.
QByteArray modelVoice(const QString& text) {
    const auto speech = test::synthesise(text, QStringLiteral("en-us"), 165);
    std::vector<float> floats(speech.size());
    for (std::size_t i = 0; i < speech.size(); ++i) floats[i] = float(speech[i]) / 32768.0f;
    const auto resampled = AcousticEchoSuppressor::resample(floats, 16000, 24000);
    std::vector<std::int16_t> pcm(resampled.size());
    for (std::size_t i = 0; i < resampled.size(); ++i)
        pcm[i] = std::int16_t(std::lround(std::clamp(resampled[i], -1.0f, 0.99997f) * 32767));
    return bytesOf(pcm);
}

// A tune as another application plays it, 16 kHz mono int16: notes of a quarter second, each
// three harmonics over a steady hiss.
QByteArray tune(double seconds) {
    const double notes[] = {440.0, 523.25, 659.25, 587.33, 493.88, 392.0};
    std::minstd_rand random(5);
    std::uniform_real_distribution<double> hiss(-1.0, 1.0);
    std::vector<std::int16_t> pcm(std::size_t(16000 * seconds));
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / 16000;
        const double f = notes[int(t * 4) % 6];
        const double value = 0.4 * std::sin(2 * std::numbers::pi * f * t) +
                             0.15 * std::sin(4 * std::numbers::pi * f * t) +
                             0.08 * std::sin(6 * std::numbers::pi * f * t) + 0.25 * hiss(random);
        pcm[i] = std::int16_t(std::lround(value * 0.35 * 32767));
    }
    return bytesOf(pcm);
}

class VoiceSessionSpeakerFixture : public test::VoiceSessionFixture {
protected:
    void SetUp() override {
        if (const auto reason = test::PrivatePulseServer::unavailableReason()) GTEST_FAIL() << reason->toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            GTEST_FAIL() << "espeak-ng is not installed (scripts/bootstrap installs it)";
        // The room is what the microphone hears: the speakers come back into it through a
        // loopback, and the user speaks straight into it.
        ASSERT_TRUE(pulse.start(
            {"load-module module-null-sink sink_name=speakers", "load-module module-null-sink sink_name=room",
             "set-default-sink speakers", "set-default-source room.monitor",
             "load-module module-loopback source=speakers.monitor sink=room latency_msec=60 adjust_time=0"}))
            << pulse.log().toStdString();
        audio = std::make_shared<PulseAudioBackend>();
        speechAuthorized = true;
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = VoiceSessionFixture::services();
        s.clock = &Clock::system();
        s.audioBackend = audio;
        s.recognizers = PocketsphinxSpeechRecognizer::factory(PocketsphinxSpeechRecognizer::dictation());
        s.mediaPlayers = media;
        return s;
    }

    // The speakers reach the microphone `decibels` down.
    bool setEchoLevel(int decibels) {
        const auto inputs = pulse.pactl({"list", "short", "sink-inputs"});
        if (!inputs) return false;
        for (const auto& line : inputs->split('\n'))
            if (line.contains("module-loopback"))
                return pulse
                    .pactl({"set-sink-input-volume", line.section('\t', 0, 0), QStringLiteral("%1dB").arg(decibels)})
                    .has_value();
        return false;
    }

    // Audio bytes the conversation's service received so far.
    qsizetype audioSent() const {
        qsizetype bytes = 0;
        for (const QJsonObject& frame : server.framesOfLatest()) {
            const QJsonObject audio =
                frame.value(QStringLiteral("realtimeInput")).toObject().value(QStringLiteral("audio")).toObject();
            bytes += QByteArray::fromBase64(audio.value(QStringLiteral("data")).toString().toLatin1()).size();
        }
        return bytes;
    }

    // The loudness (RMS, full scale 1) of the last half second the service received.
    double recentlySentLevel() const {
        QByteArray pcm;
        const QList<QJsonObject> frames = server.framesOfLatest();
        for (auto it = frames.crbegin(); it != frames.crend() && pcm.size() < 16000; ++it) {
            const QJsonObject audio =
                it->value(QStringLiteral("realtimeInput")).toObject().value(QStringLiteral("audio")).toObject();
            pcm.prepend(QByteArray::fromBase64(audio.value(QStringLiteral("data")).toString().toLatin1()));
        }
        if (pcm.size() < 16000) return 1;
        double sum = 0;
        const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
        const qsizetype count = pcm.size() / 2;
        for (qsizetype i = count - 8000; i < count; ++i) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
        return std::sqrt(sum / 8000);
    }

    test::PrivatePulseServer pulse;
    std::shared_ptr<PulseAudioBackend> audio;
    std::shared_ptr<ScriptedMediaPlayers> media = std::make_shared<ScriptedMediaPlayers>();
};

// How one spoken reply of the model ended.
struct ReplyOutcome {
    bool drained = false;
    bool cutOff = false;
    // Microphone audio the service received while the reply played.
    qsizetype audioDuring = 0;
};

TEST_F(VoiceSessionSpeakerFixture, TheRepliesOwnEchoNeverCutsItOffAndAUserTalkingOverItDoes) {
    const QString reply = QStringLiteral(
        "Here is the weather for tomorrow. Cloudy in the morning, with rain moving in from the west by the "
        "afternoon, and a cold wind through the evening.");
    const QByteArray replyAudio = modelVoice(reply);
    const auto talker = test::synthesise(QStringLiteral("Wait, stop, I have a different question for you."),
                                         QStringLiteral("en+f3"), 175);
    ASSERT_FALSE(replyAudio.isEmpty());
    ASSERT_FALSE(talker.empty());
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->audio().playbackCaptureIsTrusted(); }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return audioSent() > 16000; }, 10s)) << "the microphone never streamed";

    const auto speak = [&](bool userTalksOver) {
        ReplyOutcome outcome;
        QObject receiver;
        QObject::connect(&session->audio(), &AudioPipeline::playbackDrained, &receiver,
                         [&](std::uint64_t) { outcome.drained = true; });
        // What the pipeline hands the service while the reply plays.
        bool playing = false;
        QObject::connect(&session->audio(), &AudioPipeline::playbackActiveChanged, &receiver,
                         [&](bool active) { playing = playing || active; });
        QObject::connect(&session->audio(), &AudioPipeline::capturedAudio, &receiver, [&](const QByteArray& pcm) {
            if (playing && !outcome.drained && !outcome.cutOff) outcome.audioDuring += pcm.size();
        });
        // Queued: a natural end reports the playback inactive just before it reports it drained.
        QObject::connect(
            &session->audio(), &AudioPipeline::playbackActiveChanged, &receiver,
            [&](bool active) {
                if (!active && !outcome.drained) outcome.cutOff = true;
            },
            Qt::QueuedConnection);
        server.sendSpeech(replyAudio);
        server.send(test::FakeLiveServer::serverContent(
            QJsonObject{{QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), reply}}}}));
        server.send(test::FakeLiveServer::serverContent(QJsonObject{{QStringLiteral("turnComplete"), true}}));
        if (userTalksOver) {
            // The user speaks two and a half seconds into the reply, once the echo is known.
            test::waitUntil([&] { return outcome.drained || outcome.cutOff; }, 2500ms);
            EXPECT_TRUE(pulse.playInto(QStringLiteral("room"), bytesOf(talker), 16000));
        }
        EXPECT_TRUE(test::waitUntil([&] { return outcome.drained || outcome.cutOff; }, 30s));
        return outcome;
    };

    for (const int decibels : {-10, -20}) {
        ASSERT_TRUE(setEchoLevel(decibels));
        const ReplyOutcome alone = speak(false);
        EXPECT_TRUE(alone.drained) << "the reply cut itself off at " << decibels << " dB";
        EXPECT_FALSE(alone.cutOff) << decibels << " dB";
        EXPECT_EQ(alone.audioDuring, 0) << "the reply's echo reached the service at " << decibels << " dB";
        EXPECT_TRUE(test::waitUntil([&] { return state.voicePhase() == VoicePhase::listening(); }, 5s));

        const ReplyOutcome interrupted = speak(true);
        EXPECT_TRUE(interrupted.cutOff) << "the user talking over the reply did not cut in at " << decibels << " dB";
        EXPECT_FALSE(interrupted.drained) << decibels << " dB";
        // Once the user cut in, the microphone streams to the service; the next reply waits
        // until what it streamed has gone quiet again, the user done.
        const qsizetype cutIn = audioSent();
        EXPECT_TRUE(test::waitUntil([&] { return audioSent() > cutIn + 32000 && recentlySentLevel() < 0.003; }, 20s));
    }
}

// Another application's music on the speakers, which the microphone hears 20 dB down: what is
// said over it never reaches the service, as audio or as text, and a sentence pauses nothing.
TEST_F(VoiceSessionSpeakerFixture, WhatIsSaidOverAnotherApplicationsMusicNeverLeavesTheComputer) {
    if (QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
        GTEST_FAIL() << "paplay is not installed (scripts/bootstrap installs it)";
    media->players = {
        {{QStringLiteral("org.mpris.MediaPlayer2.rhythmbox"), QStringLiteral("Rhythmbox")}, QStringLiteral("Playing")}};
    ASSERT_TRUE(setEchoLevel(-20));
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->audio().playbackCaptureIsTrusted(); }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }, 10s));
    const test::OtherApplicationPlayback music(tune(60));
    ASSERT_TRUE(music.isStarted());
    // Started detached, the player may still hang below this process when the server first
    // lists it; a later stream of this process's own has the streams listed again.
    const auto reported = [&] { return !audio->externalPlayback().isEmpty(); };
    if (!test::waitUntil(reported, 3s)) {
        ASSERT_TRUE(pulse.playInto(QStringLiteral("speakers"), QByteArray(3200, 0), 16000));
    }
    ASSERT_TRUE(test::waitUntil(reported, 10s)) << "the music's stream was not reported";
    // The output monitor's first samples can come seconds after the stream is listed on a
    // loaded machine, and the microphone is not used before them: the user speaks once the
    // monitor hears the music.
    ASSERT_TRUE(test::waitUntil(
        [&] { return session->audio().systemReferenceReady() && session->audio().systemOutputRecentlyAudible(); }, 30s))
        << "the output monitor never heard the music";
    // The suppressor learns the music's echo; a window its echo opened meanwhile runs out.
    test::waitUntil([] { return false; }, 2500ms);
    ASSERT_TRUE(test::waitUntil([&] { return !session->audio().externalMediaQuarantineToken(); }, 10s));
    const qsizetype sentAudio = audioSent();
    // Counted as they open: the window can open and close again before the player returns.
    int windowsOpened = 0;
    QObject receiver;
    QObject::connect(&session->audio(), &AudioPipeline::externalMediaQuarantineOpened, &receiver,
                     [&](std::uint64_t) { ++windowsOpened; });
    // Whether the words opened a window. The next words are said once these have been said
    // whole: a window can end before its words do, and the rest opens one of its own.
    const auto say = [&](const QString& words, const QString& voice) {
        const auto speech = test::synthesise(words, voice, 150);
        const int before = windowsOpened;
        EXPECT_TRUE(pulse.playInto(QStringLiteral("room"), bytesOf(speech), 16000));
        const bool heard = test::waitUntil([&] { return windowsOpened > before; }, 10s);
        EXPECT_TRUE(test::waitUntil([&] { return !pulse.playing(); }, 20s));
        // The recogniser's final ends the window.
        EXPECT_TRUE(test::waitUntil([&] { return !session->audio().externalMediaQuarantineToken(); }, 15s));
        return heard;
    };

    // Said again when it was not heard, as a user would: on a loaded machine the suppressor
    // can take a while to cancel the music's echo, and until then a voice over it can pass
    // unnoticed.
    const QString sentence = QStringLiteral("what is the weather like in paris today");
    if (!say(sentence, QStringLiteral("en-us"))) {
        std::printf("the sentence over the music was not heard at its first telling\n");
        EXPECT_TRUE(say(sentence, QStringLiteral("en-us"))) << "the voice over the music was never heard";
    }
    EXPECT_TRUE(textsOfLatest().isEmpty()) << textsOfLatest().join(u'|').toStdString();
    EXPECT_TRUE(media->paused.isEmpty());

    // "Stop", said again in another voice should the recogniser mishear it. Over the music's
    // residue it hears "stop" in some runs and "top", "thought" or "oh" in others, so what
    // this run made of it is reported rather than held to; every other word stays local.
    const QStringList voices{QStringLiteral("en-us"), QStringLiteral("en")};
    int tries = 0;
    for (const QString& voice : voices) {
        ++tries;
        say(QStringLiteral("stop"), voice);
        if (test::waitUntil([&] { return !media->paused.isEmpty(); }, 3s)) break;
    }
    std::printf("\"stop\" over the music: %s after %d tries\n", media->paused.isEmpty() ? "not heard" : "paused",
                tries);
    EXPECT_TRUE(textsOfLatest().isEmpty()) << textsOfLatest().join(u'|').toStdString();
    EXPECT_EQ(audioSent(), sentAudio) << "what was said over the music reached the service";
}

}  // namespace
}  // namespace qm::voicesessionspeakertests
