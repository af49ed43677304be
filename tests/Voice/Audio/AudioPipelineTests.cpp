#include "Voice/Audio/AudioPipeline.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Voice/Audio/CaptureConverter.h"

namespace qm::audiopipelinetests {
namespace {

using namespace std::chrono_literals;

const AudioRoute kHeadphones{"mic", "headset", true};
const AudioRoute kSpeakers{"mic", "speakers", false};

QByteArray pcm16(int frames, std::int16_t value = 1000) {
    QByteArray bytes(qsizetype(frames) * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) std::memcpy(bytes.data() + 2 * i, &value, 2);
    return bytes;
}

// A 16 kHz mono capture block of `frames` frames, as the split backend delivers.
AudioBlock splitBlock(int frames, double timestamp, std::int16_t value = 1000) {
    return AudioBlock{pcm16(frames, value), AudioFormat{AudioSampleType::int16, 16000, 1}, timestamp};
}

class AudioPipelineTest : public ::testing::Test {
protected:
    AudioPipelineTest() {
        QObject::connect(&pipeline, &AudioPipeline::capturedAudio,
                         [this](const QByteArray& pcm) { toModel.append(pcm); });
        QObject::connect(&pipeline, &AudioPipeline::rawAudioCaptured,
                         [this](const QByteArray& pcm) { toRecognizer.append(pcm); });
        QObject::connect(&pipeline, &AudioPipeline::playbackActiveChanged,
                         [this](bool active) { events.append(active ? "active" : "inactive"); });
        QObject::connect(&pipeline, &AudioPipeline::playbackProgressed, [this](std::uint64_t caption, int frames) {
            events.append(QStringLiteral("progress %1 %2").arg(caption).arg(frames));
        });
        QObject::connect(&pipeline, &AudioPipeline::playbackDrained,
                         [this](std::uint64_t caption) { events.append(QStringLiteral("drained %1").arg(caption)); });
        QObject::connect(&pipeline, &AudioPipeline::configurationChanged, [this] { ++configurationChanges; });
        QObject::connect(&pipeline, &AudioPipeline::speakerIsolationStateChanged,
                         [this](const SpeakerIsolationState& state) { isolation.append(state); });
    }

    // Headphones and the split backend: capture needs no reference and no alignment delay.
    void startOnHeadphones() {
        backend.currentRoute = kHeadphones;
        backend.failNativeCapture = AudioBackendError::formatUnsupported;
        ASSERT_TRUE(pipeline.start(false));
        ASSERT_EQ(pipeline.backend(), AudioPipeline::Backend::split);
    }

    void capture(int frames = 1600) {
        backend.deliver(AudioCaptureSource::defaultInput, splitBlock(frames, seconds()));
    }

    double seconds() const { return std::chrono::duration<double>(clock.uptime()).count(); }

    qsizetype bytes(const QList<QByteArray>& buffers) const {
        qsizetype total = 0;
        for (const auto& buffer : buffers) total += buffer.size();
        return total;
    }

    ManualClock clock;
    SimulatedAudioBackend backend;
    AudioPipeline pipeline{backend, clock};
    QList<QByteArray> toModel;
    QList<QByteArray> toRecognizer;
    QStringList events;
    QList<SpeakerIsolationState> isolation;
    int configurationChanges = 0;
};

TEST_F(AudioPipelineTest, StartFallsBackFromBackendToBackendAndReportsTheLastError) {
    struct Case {
        std::optional<AudioBackendError> native, converted, playback;
        AudioPipeline::Backend backendUsed;
        std::optional<int> errorCode;
        QString message;
    };
    const auto missing = AudioBackendError::deviceMissing;
    const auto refused = AudioBackendError::streamFailed;
    const auto unsupported = AudioBackendError::formatUnsupported;
    const auto noServer = AudioBackendError::serverUnavailable;
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, AudioPipeline::Backend::plainEngine, std::nullopt, {}},
        {refused, std::nullopt, std::nullopt, AudioPipeline::Backend::split, std::nullopt, {}},
        {missing, missing, std::nullopt, AudioPipeline::Backend::none, -6, "No microphone device was found."},
        {refused, refused, std::nullopt, AudioPipeline::Backend::none, -7,
         "The microphone mic can't be used right now."},
        {unsupported, unsupported, std::nullopt, AudioPipeline::Backend::none, -8,
         "Microphone capture couldn't be configured."},
        {std::nullopt, std::nullopt, refused, AudioPipeline::Backend::none, -11,
         "Speaker playback could not enter the playing state."},
        {std::nullopt, std::nullopt, noServer, AudioPipeline::Backend::none, -5, "Speaker output couldn't start."},
        {std::nullopt, std::nullopt, missing, AudioPipeline::Backend::none, -5, "Speaker output couldn't start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        SimulatedAudioBackend server;
        server.failNativeCapture = c.native;
        server.failConvertedCapture = c.converted;
        server.failPlayback = c.playback;
        AudioPipeline audio(server, clock);
        const auto started = audio.start(false);
        EXPECT_EQ(started.has_value(), !c.errorCode);
        if (c.errorCode) {
            EXPECT_EQ(started.error().code, *c.errorCode);
            EXPECT_EQ(started.error().message, c.message);
            // A failed start leaves nothing open behind it.
            EXPECT_TRUE(server.streams().empty());
            EXPECT_FALSE(audio.isRunning());
        }
        EXPECT_EQ(audio.backend(), c.backendUsed);
    }
}

TEST_F(AudioPipelineTest, PlaybackIsChunkedIntoFortyMillisecondBuffersAndOddChunksAreRefused) {
    EXPECT_FALSE(pipeline.enqueuePlayback(pcm16(1500), 1));  // not running
    ASSERT_TRUE(pipeline.start(false));
    EXPECT_FALSE(pipeline.enqueuePlayback(QByteArray(3001, 'x'), 1));
    EXPECT_FALSE(pipeline.enqueuePlayback(QByteArray(), 1));
    EXPECT_TRUE(backend.queued().empty());
    EXPECT_TRUE(events.isEmpty());

    QByteArray chunk = pcm16(1500, -16384);
    ASSERT_TRUE(pipeline.enqueuePlayback(chunk, 7));
    ASSERT_EQ(backend.queued().size(), 2u);
    EXPECT_EQ(backend.queued()[0].data.size(), 960 * 4);
    EXPECT_EQ(backend.queued()[1].data.size(), 540 * 4);
    float first;
    std::memcpy(&first, backend.queued()[0].data.constData(), 4);
    EXPECT_FLOAT_EQ(first, -0.5f);
    EXPECT_EQ(events, QStringList{"active"});
}

TEST_F(AudioPipelineTest, TurnEndsAtTheLastCompletionAfterTheTurnCompleteNotice) {
    ASSERT_TRUE(pipeline.start(false));
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(2 * 960 + 100), 3));
    pipeline.markAssistantTurnComplete();
    backend.play(2);
    EXPECT_EQ(events, (QStringList{"active", "progress 3 960", "progress 3 960"}));
    backend.play(1);
    EXPECT_EQ(events,
              (QStringList{"active", "progress 3 960", "progress 3 960", "progress 3 100", "inactive", "drained 3"}));

    // Nothing pending: the notice ends the turn at once.
    events.clear();
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(10), 4));
    backend.play(1);
    EXPECT_EQ(events, (QStringList{"active", "progress 4 10"}));
    pipeline.markAssistantTurnComplete();
    EXPECT_EQ(events, (QStringList{"active", "progress 4 10", "inactive", "drained 4"}));
}

TEST_F(AudioPipelineTest, EveryBufferOfTheTurnCountsDownWhateverItsCaptionEpoch) {
    ASSERT_TRUE(pipeline.start(false));
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(100), 5));
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(100), 6));
    pipeline.markAssistantTurnComplete();
    backend.play(2);
    EXPECT_EQ(events, (QStringList{"active", "progress 5 100", "progress 6 100", "inactive", "drained 5"}));
}

TEST_F(AudioPipelineTest, CompletionsFromBeforeAFlushOrRestartAreIgnored) {
    ASSERT_TRUE(pipeline.start(false));
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(100), 1));
    // The server still reports a write it had already played out.
    auto stale = backend.queued().front().played;
    pipeline.flushPlayback(false, 0, false);
    EXPECT_TRUE(backend.queued().empty());
    stale();
    EXPECT_EQ(events, (QStringList{"active", "inactive"}));

    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(100), 2));
    stale = backend.queued().front().played;
    ASSERT_TRUE(pipeline.start(true));
    stale();
    EXPECT_EQ(events, (QStringList{"active", "inactive", "active"}));
    // The turn kept across the rebuild ends with its own caption epoch.
    pipeline.markAssistantTurnComplete();
    EXPECT_EQ(events, (QStringList{"active", "inactive", "active", "inactive", "drained 2"}));
}

TEST_F(AudioPipelineTest, CaptureGateProtectsCaptureAfterTurnsAndFlushes) {
    startOnHeadphones();
    struct Case {
        const char* name;
        std::function<void()> endTurn;
        std::optional<double> gateSeconds;
    };
    const Case cases[] = {
        {"natural end", [this] { pipeline.markAssistantTurnComplete(); }, 0.45},
        {"flush keeping a short gate", [this] { pipeline.flushPlayback(true, 0.2, false); }, 0.45},
        {"flush keeping a long gate", [this] { pipeline.flushPlayback(true, 0.9, false); }, 0.9},
        {"flush without a gate", [this] { pipeline.flushPlayback(false, 0.9, false); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(10), 1));
        backend.play(1);
        c.endTurn();
        toModel.clear();
        toRecognizer.clear();
        capture();
        if (c.gateSeconds) {
            EXPECT_TRUE(toModel.isEmpty());
            EXPECT_EQ(toRecognizer.size(), 1);
            clock.advance(
                std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(*c.gateSeconds - 0.01)));
            capture();
            EXPECT_TRUE(toModel.isEmpty());
            clock.advance(20ms);
        }
        capture();
        // Without a gate both buffers went straight to the model.
        EXPECT_EQ(toModel.size(), c.gateSeconds ? 1 : 2);
    }
}

TEST_F(AudioPipelineTest, QuarantineKeepsTheNewestCaptureAndReleasesItOnceForAConfirmedBargeIn) {
    startOnHeadphones();
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(24000), 1));
    const auto token = pipeline.playbackQuarantineToken();
    ASSERT_TRUE(token);
    // 2 s of protected capture in 0.1 s buffers: only the newest 1.8 s is kept.
    for (int i = 0; i < 20; ++i) capture(1600);
    EXPECT_TRUE(toModel.isEmpty());
    EXPECT_EQ(bytes(toRecognizer), 64000);

    pipeline.releaseQuarantinedAudioForConfirmedBargeIn(*token + 1);
    EXPECT_TRUE(toModel.isEmpty());
    pipeline.releaseQuarantinedAudioForConfirmedBargeIn(*token);
    EXPECT_EQ(bytes(toModel), 57600);
    pipeline.releaseQuarantinedAudioForConfirmedBargeIn(*token);
    EXPECT_EQ(bytes(toModel), 57600);

    // Later capture in the confirmed turn goes straight to the model.
    capture(1600);
    EXPECT_EQ(bytes(toModel), 57600 + 3200);
}

TEST_F(AudioPipelineTest, FlushKeepingQuarantinedAudioStillReleasesIt) {
    startOnHeadphones();
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(2400), 1));
    const auto token = pipeline.playbackQuarantineToken();
    ASSERT_TRUE(token);
    capture(1600);
    pipeline.flushPlayback(true, 0.45, true);
    pipeline.releaseQuarantinedAudioForConfirmedBargeIn(*token);
    EXPECT_EQ(bytes(toModel), 3200);

    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(2400), 2));
    const auto second = pipeline.playbackQuarantineToken();
    capture(1600);
    pipeline.flushPlayback(true, 0.45, false);
    pipeline.releaseQuarantinedAudioForConfirmedBargeIn(*second);
    EXPECT_EQ(bytes(toModel), 3200);
}

TEST_F(AudioPipelineTest, OnSpeakersCaptureWaitsForTheOutputMonitor) {
    backend.currentRoute = kSpeakers;
    backend.failNativeCapture = AudioBackendError::formatUnsupported;
    ASSERT_TRUE(pipeline.start(false));
    clock.advance(0ms);
    ASSERT_TRUE(backend.openStream(false, AudioCaptureSource::defaultOutputMonitor));
    EXPECT_FALSE(pipeline.voiceBargeInAvailable());

    // Captured before the first reference samples: dropped, even once they arrive.
    capture();
    clock.advance(10ms);
    const AudioBlock silence{QByteArray(8000 * 4, 0), AudioFormat{AudioSampleType::float32, 16000, 1}, seconds()};
    ASSERT_TRUE(backend.deliver(AudioCaptureSource::defaultOutputMonitor, silence));
    EXPECT_TRUE(pipeline.voiceBargeInAvailable());
    clock.advance(200ms);
    EXPECT_TRUE(toModel.isEmpty());
    EXPECT_TRUE(toRecognizer.isEmpty());

    // Afterwards capture is processed once the reference had time to catch up (0.16 s).
    capture();
    clock.advance(150ms);
    EXPECT_TRUE(toModel.isEmpty());
    clock.advance(20ms);
    EXPECT_EQ(toModel.size(), 1);
    ASSERT_GE(isolation.size(), 2);
    EXPECT_EQ(isolation.front().kind, SpeakerIsolationState::Kind::starting);
    EXPECT_EQ(isolation.back().kind, SpeakerIsolationState::Kind::ready);

    // Capture newer than anything the monitor has delivered waits for the monitor.
    clock.advance(300ms);
    capture();
    clock.advance(400ms);
    EXPECT_EQ(toModel.size(), 1);
    const AudioBlock later{QByteArray(8000 * 4, 0), AudioFormat{AudioSampleType::float32, 16000, 1}, 0.51};
    ASSERT_TRUE(backend.deliver(AudioCaptureSource::defaultOutputMonitor, later));
    EXPECT_EQ(toModel.size(), 2);

    // The monitor stream ends: trust drops until the reference recovers.
    backend.failStream(*backend.openStream(false, AudioCaptureSource::defaultOutputMonitor), "gone");
    EXPECT_EQ(isolation.back().kind, SpeakerIsolationState::Kind::recovering);
    // What the voice pill shows while it recovers.
    EXPECT_EQ(isolation.back().message, QStringLiteral("Restoring speaker isolation\u2026 (1/4)"));
    EXPECT_FALSE(pipeline.voiceBargeInAvailable());
    clock.advance(250ms);
    EXPECT_TRUE(backend.openStream(false, AudioCaptureSource::defaultOutputMonitor));
}

TEST_F(AudioPipelineTest, RouteChangesAndLostStreamsAskForARebuildWhileRunning) {
    backend.changeRoute(kHeadphones);
    EXPECT_EQ(configurationChanges, 0);

    startOnHeadphones();
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(100), 1));
    EXPECT_TRUE(pipeline.playbackQuarantineToken());
    backend.changeRoute(kSpeakers);
    EXPECT_EQ(configurationChanges, 1);
    EXPECT_FALSE(pipeline.playbackQuarantineToken());
    EXPECT_FALSE(pipeline.voiceBargeInAvailable());
    capture();
    EXPECT_TRUE(toModel.isEmpty());
    EXPECT_TRUE(toRecognizer.isEmpty());

    startOnHeadphones();
    capture();
    EXPECT_EQ(toModel.size(), 1);
    backend.failStream(*backend.openStream(false, AudioCaptureSource::defaultInput), "unplugged");
    EXPECT_EQ(configurationChanges, 2);
    pipeline.stop(true);
    backend.changeRoute(kHeadphones);
    EXPECT_EQ(configurationChanges, 2);
}

TEST_F(AudioPipelineTest, RemoteRouteSilencesPlaybackAndIgnoresTheMicrophone) {
    startOnHeadphones();
    pipeline.setRemoteRoute(true);
    EXPECT_EQ(backend.streams().at(*backend.openStream(true)).volume, 0.0);
    capture();
    EXPECT_TRUE(toModel.isEmpty());
    ASSERT_TRUE(pipeline.start(false));
    EXPECT_EQ(backend.streams().at(*backend.openStream(true)).volume, 0.0);
    pipeline.setRemoteRoute(false);
    EXPECT_EQ(backend.streams().at(*backend.openStream(true)).volume, 1.0);
}

TEST_F(AudioPipelineTest, StopNeverRunReportsNothingAndRunningStopReportsTheEndOfPlayback) {
    pipeline.stop(true);
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(pipeline.start(false));
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(100), 1));
    pipeline.stop(true);
    EXPECT_EQ(events, (QStringList{"active", "inactive"}));
    EXPECT_TRUE(backend.streams().empty());
}

TEST_F(AudioPipelineTest, DeviceRateCaptureIsConvertedToSixteenKilohertzMono) {
    backend.currentRoute = kHeadphones;
    ASSERT_TRUE(pipeline.start(false));
    ASSERT_EQ(pipeline.backend(), AudioPipeline::Backend::plainEngine);
    // 48 kHz stereo float: a 440 Hz tone in both channels.
    const int frames = 4800;
    QByteArray data(frames * 2 * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(data.data());
    for (int i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    }
    backend.deliver(AudioCaptureSource::defaultInput, AudioBlock{data, backend.deviceFormat, 0});
    backend.deliver(AudioCaptureSource::defaultInput, AudioBlock{data, backend.deviceFormat, 0.1});
    ASSERT_EQ(toModel.size(), 2);
    const qsizetype total = bytes(toModel) / 2;
    EXPECT_NEAR(double(total), 3200, 20);
    std::vector<std::int16_t> out(std::size_t(toModel[1].size() / 2));
    std::memcpy(out.data(), toModel[1].constData(), std::size_t(toModel[1].size()));
    double peak = 0;
    for (const auto value : out) peak = std::max(peak, std::abs(double(value)));
    EXPECT_NEAR(peak, 16384, 400);
}

TEST_F(AudioPipelineTest, EchoOfTheOutputMonitorIsSuppressedAndANearVoicePasses) {
    backend.currentRoute = kSpeakers;
    ASSERT_TRUE(pipeline.start(false));
    clock.advance(0ms);
    ASSERT_TRUE(backend.openStream(false, AudioCaptureSource::defaultOutputMonitor));
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(2400), 1));  // an assistant turn: capture is quarantined

    // The far end at 48 kHz: noise shaped into syllables. The monitor hears it at 16 kHz;
    // the microphone hears it 40 ms later at 0.6, plus, from 3 s on, an independent voice.
    std::minstd_rand random(7);
    std::normal_distribution<double> noise(0, 0.15);
    const int rate = 48000;
    const int total = 5 * rate;
    std::vector<float> farEnd(static_cast<std::size_t>(total)), nearEnd(static_cast<std::size_t>(total), 0.0f);
    for (int i = 0; i < total; ++i) {
        const double t = double(i) / rate;
        farEnd[std::size_t(i)] = float(noise(random) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)));
        if (t >= 3) nearEnd[std::size_t(i)] = float(0.2 * std::sin(2 * std::numbers::pi * 220 * t));
    }
    CaptureConverter monitorConverter;
    const int delay = rate * 40 / 1000;
    const int block = 2048;
    QList<double> leftByBlock;
    for (int start = 0; start + block <= total; start += block) {
        const double at = 10.0 + double(start) / rate;
        QByteArray farBytes(block * 4, Qt::Uninitialized), micBytes(block * 8, Qt::Uninitialized);
        auto* farOut = reinterpret_cast<float*>(farBytes.data());
        auto* micOut = reinterpret_cast<float*>(micBytes.data());
        for (int i = 0; i < block; ++i) {
            const int n = start + i;
            farOut[i] = farEnd[std::size_t(n)];
            const float echo = n >= delay ? 0.6f * farEnd[std::size_t(n - delay)] : 0.0f;
            micOut[2 * i] = micOut[2 * i + 1] = echo + nearEnd[std::size_t(n)];
        }
        const auto monitor = monitorConverter.convert(AudioBlock{farBytes, {AudioSampleType::float32, rate, 1}, at});
        std::vector<float> monitorFloats(monitor.samples.size());
        for (std::size_t i = 0; i < monitorFloats.size(); ++i) monitorFloats[i] = monitor.samples[i] / 32768.0f;
        QByteArray monitorBytes(reinterpret_cast<const char*>(monitorFloats.data()),
                                qsizetype(monitorFloats.size() * 4));
        backend.deliver(AudioCaptureSource::defaultOutputMonitor,
                        AudioBlock{monitorBytes, {AudioSampleType::float32, 16000, 1}, monitor.timestamp});
        backend.deliver(AudioCaptureSource::defaultInput, AudioBlock{micBytes, backend.deviceFormat, at});
        clock.advance(Nanoseconds(std::int64_t(1e9 * block / rate)));
    }
    clock.advance(200ms);
    ASSERT_FALSE(toRecognizer.isEmpty());
    EXPECT_TRUE(toModel.isEmpty());
    // 16 kHz processed audio: from 2 to 3 s only echo was heard, from 3.5 s on the near voice too.
    QByteArray all;
    for (const auto& buffer : toRecognizer) all.append(buffer);
    const auto level = [&](double from, double to) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(all.constData());
        double sum = 0;
        int count = 0;
        for (int i = int(from * 16000); i < int(to * 16000) && i < all.size() / 2; ++i, ++count) {
            sum += double(samples[i]) * samples[i];
        }
        return std::sqrt(sum / std::max(count, 1)) / 32768.0;
    };
    const double echoHeard = 0.6 * 0.15 * 0.75;
    EXPECT_LT(level(2.0, 2.9), 0.1 * echoHeard);
    EXPECT_NEAR(level(3.5, 4.5), 0.2 / std::sqrt(2.0), 0.05);
}

// The room on speakers with no assistant turn: another application's sound (noise shaped
// into syllables) plays for `seconds`; the monitor hears it at 16 kHz, the microphone 40 ms
// later at 0.3, plus from `voiceFrom` to `voiceTo` seconds an independent, louder voice near it.
// `monitorLag` blocks of the output monitor are held and delivered at once, after the
// microphone's, as a loaded machine delivers them; `farGain` 0 is a quiet output.
void playOverOtherMedia(SimulatedAudioBackend& backend, ManualClock& clock, double seconds, double voiceFrom,
                        double voiceTo = 1e9, int monitorLag = 0, double farGain = 1, float echoGain = 0.3f) {
    std::minstd_rand random(11);
    std::normal_distribution<double> noise(0, 0.15);
    const int rate = 48000;
    const int total = int(seconds * rate);
    const int delay = rate * 40 / 1000;
    const int block = 2048;
    std::vector<float> farEnd(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        farEnd[std::size_t(i)] =
            float(farGain * noise(random) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * double(i) / rate)));
    CaptureConverter monitorConverter;
    QList<AudioBlock> lateMonitor;
    for (int start = 0; start + block <= total; start += block) {
        const double at = 10.0 + double(start) / rate;
        QByteArray farBytes(block * 4, Qt::Uninitialized), micBytes(block * 8, Qt::Uninitialized);
        auto* farOut = reinterpret_cast<float*>(farBytes.data());
        auto* micOut = reinterpret_cast<float*>(micBytes.data());
        for (int i = 0; i < block; ++i) {
            const int n = start + i;
            const double t = double(n) / rate;
            farOut[i] = farEnd[std::size_t(n)];
            const float echo = n >= delay ? echoGain * farEnd[std::size_t(n - delay)] : 0.0f;
            const float voice =
                t >= voiceFrom && t < voiceTo ? float(0.3 * std::sin(2 * std::numbers::pi * 220 * t)) : 0.0f;
            micOut[2 * i] = micOut[2 * i + 1] = echo + voice;
        }
        const auto monitor = monitorConverter.convert(AudioBlock{farBytes, {AudioSampleType::float32, rate, 1}, at});
        std::vector<float> monitorFloats(monitor.samples.size());
        for (std::size_t i = 0; i < monitorFloats.size(); ++i) monitorFloats[i] = monitor.samples[i] / 32768.0f;
        QByteArray monitorBytes(reinterpret_cast<const char*>(monitorFloats.data()),
                                qsizetype(monitorFloats.size() * 4));
        lateMonitor.append(AudioBlock{monitorBytes, {AudioSampleType::float32, 16000, 1}, monitor.timestamp});
        if (lateMonitor.size() > monitorLag) {
            for (const auto& late : std::as_const(lateMonitor))
                backend.deliver(AudioCaptureSource::defaultOutputMonitor, late);
            lateMonitor.clear();
        }
        backend.deliver(AudioCaptureSource::defaultInput, AudioBlock{micBytes, backend.deviceFormat, at});
        clock.advance(Nanoseconds(std::int64_t(1e9 * block / rate)));
    }
    for (const auto& late : std::as_const(lateMonitor)) backend.deliver(AudioCaptureSource::defaultOutputMonitor, late);
    clock.advance(200ms);
}

TEST_F(AudioPipelineTest, SpeechOverAnotherApplicationsMediaStaysLocalOnceWitnessed) {
    backend.currentRoute = kSpeakers;
    backend.otherPlayback = {ExternalPlaybackStream{7, 4242, QStringLiteral("music")}};
    std::vector<std::uint64_t> ended;
    QObject::connect(&pipeline, &AudioPipeline::externalMediaSpeechEnded,
                     [&](std::uint64_t token) { ended.push_back(token); });
    ASSERT_TRUE(pipeline.start(false));
    clock.advance(0ms);

    // Media alone: nothing is witnessed, nothing goes anywhere.
    playOverOtherMedia(backend, clock, 2.0, 99);
    EXPECT_TRUE(toModel.isEmpty());
    EXPECT_TRUE(toRecognizer.isEmpty());
    EXPECT_FALSE(pipeline.externalMediaQuarantineToken());

    // The user speaks over it: the witness opens a local-only window; the recogniser hears
    // the voice and the model nothing.
    playOverOtherMedia(backend, clock, 2.0, 0.5, 1.4);
    const auto token = pipeline.externalMediaQuarantineToken();
    ASSERT_TRUE(token);
    EXPECT_GT(bytes(toRecognizer), 16000);
    EXPECT_TRUE(toModel.isEmpty());

    // The speech ended: the endpoint says so under the window's token, which then runs out.
    playOverOtherMedia(backend, clock, 1.5, 99);
    EXPECT_EQ(ended, std::vector<std::uint64_t>{*token});
    playOverOtherMedia(backend, clock, 3.0, 99);
    EXPECT_FALSE(pipeline.externalMediaQuarantineToken());
    EXPECT_TRUE(toModel.isEmpty());

    // The other application stops: the same voice over the same sound goes to the model.
    backend.otherPlayback.clear();
    toRecognizer.clear();
    playOverOtherMedia(backend, clock, 2.0, 0.5);
    EXPECT_FALSE(pipeline.externalMediaQuarantineToken());
    EXPECT_GT(bytes(toModel), 16000);
}

// A card's own sound on the speakers (no other application's stream), heard 10 dB down or not
// at all: nothing of it reaches the model, and the recogniser hears it as the silence it is
// for the user; the user's voice over it reaches both.
TEST_F(AudioPipelineTest, ACardsSoundIsNeverTheUsersWhileTheUserOverItIsHeard) {
    backend.currentRoute = kSpeakers;
    const auto loudest = [](const QList<QByteArray>& buffers) {
        int peak = 0;
        for (const QByteArray& buffer : buffers)
            for (qsizetype i = 0; i + 1 < buffer.size(); i += 2) {
                std::int16_t sample;
                std::memcpy(&sample, buffer.constData() + i, 2);
                peak = std::max(peak, std::abs(int(sample)));
            }
        return peak;
    };
    for (const float echo : {0.3f, 0.0f}) {
        SCOPED_TRACE(echo > 0 ? "heard 10 dB down" : "not heard");
        ASSERT_TRUE(pipeline.start(false));
        clock.advance(0ms);
        toModel.clear();
        toRecognizer.clear();
        // The card alone: the recogniser and the service hear a pause, nothing of the sound.
        playOverOtherMedia(backend, clock, 3.0, 99, 1e9, 0, 1, echo);
        EXPECT_GT(bytes(toModel), 16000) << "the service heard no pause";
        EXPECT_EQ(loudest(toModel), 0) << "the card's sound reached the model";
        EXPECT_GT(bytes(toRecognizer), 16000) << "the recogniser heard no pause";
        EXPECT_EQ(loudest(toRecognizer), 0);

        toModel.clear();
        toRecognizer.clear();
        playOverOtherMedia(backend, clock, 2.5, 0.5, 1.5, 0, 1, echo);
        EXPECT_GT(loudest(toModel), 0.2 * 32768);
        EXPECT_GT(loudest(toRecognizer), 0.2 * 32768);
        const qsizetype afterWords = toModel.size();
        const qsizetype afterWordsHeard = toRecognizer.size();

        playOverOtherMedia(backend, clock, 3.0, 99, 1e9, 0, 1, echo);
        EXPECT_EQ(loudest(toModel.mid(afterWords)), 0) << "the card's sound reached the model";
        EXPECT_EQ(loudest(toRecognizer.mid(afterWordsHeard)), 0);
        // The service's own detector ends the turn: the pause after the words reaches it as the
        // quiet it was, as long as it reaches the recogniser.
        const QByteArray streamed = toModel.join();
        EXPECT_EQ(streamed.size(), toRecognizer.join().size());
        qsizetype quiet = 0;
        while (quiet < streamed.size() && streamed.at(streamed.size() - 1 - quiet) == 0) ++quiet;
        EXPECT_GT(quiet, 2 * 16000 * 2) << "the service heard no pause after the words";
        pipeline.stop(false);
    }
}

// The output monitor half a second late, as on a loaded machine: the microphone waits for
// it, and until it shows the output quiet, the output still plays and the voice stays local.
TEST_F(AudioPipelineTest, SpeechOverMediaStaysLocalWhileTheOutputMonitorRunsLate) {
    backend.currentRoute = kSpeakers;
    backend.otherPlayback = {ExternalPlaybackStream{7, 4242, QStringLiteral("music")}};
    ASSERT_TRUE(pipeline.start(false));
    clock.advance(0ms);
    playOverOtherMedia(backend, clock, 2.0, 99);
    playOverOtherMedia(backend, clock, 4.0, 0.5, 3.5, 12);
    EXPECT_TRUE(toModel.isEmpty());
    // And the recogniser hears the voice whole, not just what fell where the monitor was on time.
    EXPECT_GT(bytes(toRecognizer), 3 * 32000 * 9 / 10);

    // Its twin: once the other application has stopped and the late monitor shows the
    // output quiet, the same voice goes to the model.
    backend.otherPlayback.clear();
    playOverOtherMedia(backend, clock, 3.0, 0.5, 1e9, 12, 0);
    EXPECT_GT(bytes(toModel), 16000);
}

TEST_F(AudioPipelineTest, NoWitnessIsArmedOnHeadphonesOrDuringTheAssistantsTurn) {
    backend.otherPlayback = {ExternalPlaybackStream{7, 4242, QStringLiteral("music")}};
    // On speakers, but the assistant is speaking: its quarantine holds capture, not the witness.
    backend.currentRoute = kSpeakers;
    ASSERT_TRUE(pipeline.start(false));
    clock.advance(0ms);
    ASSERT_TRUE(pipeline.enqueuePlayback(pcm16(2400), 1));
    playOverOtherMedia(backend, clock, 2.0, 0.5);
    EXPECT_FALSE(pipeline.externalMediaQuarantineToken());
    EXPECT_FALSE(toRecognizer.isEmpty());
    ASSERT_TRUE(pipeline.playbackQuarantineToken());
    // Opening the witness by hand does nothing while it is not armed.
    pipeline.openExternalMediaSpeechWitness();
    EXPECT_FALSE(pipeline.externalMediaQuarantineToken());
    pipeline.stop(false);

    // Headphones: what the microphone hears goes to the model as always.
    toModel.clear();
    startOnHeadphones();
    capture();
    EXPECT_EQ(toModel.size(), 1);
    EXPECT_FALSE(pipeline.externalMediaQuarantineToken());
}

}  // namespace
}  // namespace qm::audiopipelinetests
