#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Foundation/Runtime/Clock.h"
#include "Platform/Linux/PulseAudioBackend.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Audio/PrivatePulseServer.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A voice-like test signal: voiced stretches (a harmonic series on a gliding pitch)
// and unvoiced noise, opened and closed at a syllable rate. Each seed gives an
// independent voice.
QByteArray voice(int sampleRate, double seconds, double pitch, double syllablesPerSecond, double level, unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const int frames = int(sampleRate * seconds);
    QByteArray pcm(qsizetype(frames) * 2, Qt::Uninitialized);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / sampleRate;
        const double f0 = pitch * (1 + 0.15 * std::sin(2 * std::numbers::pi * 0.7 * t));
        phase += 2 * std::numbers::pi * f0 / sampleRate;
        double voiced = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic) voiced += std::sin(harmonic * phase) / harmonic;
        const double syllable = std::sin(2 * std::numbers::pi * syllablesPerSecond * t);
        const double value = syllable > -0.3 ? voiced * (0.4 + 0.6 * syllable) / 1.5 : 0.8 * noise(random);
        const auto sample = std::int16_t(std::clamp(value * level * 32767, -32768.0, 32767.0));
        std::memcpy(pcm.data() + 2 * i, &sample, 2);
    }
    return pcm;
}

// 16 kHz mono int16 audio and the monotonic time its first sample was captured.
struct Arrival {
    double at = 0;
    QByteArray pcm;
};

double rms(const QList<Arrival>& arrivals, double from, double to) {
    double sum = 0;
    qsizetype count = 0;
    for (const auto& arrival : arrivals) {
        if (arrival.at < from || arrival.at > to) continue;
        const auto* samples = reinterpret_cast<const std::int16_t*>(arrival.pcm.constData());
        for (qsizetype i = 0; i < arrival.pcm.size() / 2; ++i) sum += double(samples[i]) * samples[i];
        count += arrival.pcm.size() / 2;
    }
    return count ? std::sqrt(sum / double(count)) / 32768.0 : -1;
}

class PulseAudioPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = test::PrivatePulseServer::unavailableReason()) GTEST_SKIP() << reason->toStdString();
        // The room is what the microphone hears: the speakers' sound comes back into it
        // through a loopback (the echo path), and a second voice can be played straight into it.
        ASSERT_TRUE(server.start(
            {"load-module module-null-sink sink_name=speakers", "load-module module-null-sink sink_name=room",
             "set-default-sink speakers", "set-default-source room.monitor",
             "load-module module-loopback source=speakers.monitor sink=room latency_msec=120 adjust_time=0"}))
            << server.log().toStdString();
        backend = std::make_unique<PulseAudioBackend>();
        pipeline = std::make_unique<AudioPipeline>(*backend, Clock::system());
        // The processed stream is continuous while capture is quarantined; its capture
        // times count on from the first buffer, which left the 0.16 s alignment wait.
        pipeline->onRawBuffer = [this](const QByteArray& pcm) {
            if (processed.isEmpty()) processedStart = monotonicSeconds() - 0.2;
            processed.append({processedStart + double(processedSamples) / 16000, pcm});
            processedSamples += pcm.size() / 2;
        };
        pipeline->onCapturedAudio = [this](const QByteArray& pcm) { toModel.append({monotonicSeconds(), pcm}); };
        pipeline->onSpeakerIsolationStateChanged = [this](const SpeakerIsolationState& state) {
            ready = state.kind == SpeakerIsolationState::Kind::ready;
        };
        pipeline->onConfigurationChanged = [this] { ++configurationChanges; };
    }

    void TearDown() override {
        pipeline.reset();
        backend.reset();
    }

    test::PrivatePulseServer server;
    std::unique_ptr<PulseAudioBackend> backend;
    std::unique_ptr<AudioPipeline> pipeline;
    QList<Arrival> processed;
    double processedStart = 0;
    qsizetype processedSamples = 0;
    QList<Arrival> toModel;
    bool ready = false;
    int configurationChanges = 0;
};

TEST_F(PulseAudioPipelineTest, OwnPlaybackIsSuppressedWhileAnIndependentVoicePasses) {
    ASSERT_TRUE(pipeline->start(false));
    EXPECT_EQ(pipeline->backend(), AudioPipeline::Backend::plainEngine);
    ASSERT_TRUE(test::waitUntil([this] { return ready; }, 10s)) << "the output monitor never delivered";

    // What the microphone hears without any processing, for comparison.
    PulseAudioBackend probe;
    QList<Arrival> raw;
    const auto rawStream = probe.openCapture(
        AudioCaptureSource::defaultInput, AudioFormat{AudioSampleType::int16, 16000, 1},
        [&](const AudioBlock& block) {
            raw.append({monotonicSeconds(), block.data});
        },
        [](const QString&) {});
    ASSERT_TRUE(rawStream);

    const double start = monotonicSeconds();
    const QByteArray assistant = voice(24000, 6.5, 130, 3.5, 0.5, 1);
    ASSERT_TRUE(pipeline->enqueuePlayback(assistant, 1));
    test::waitUntil([] { return false; }, 3600ms);
    const double nearStart = monotonicSeconds();
    const QByteArray other = voice(16000, 1.8, 230, 2.5, 0.5, 2);
    ASSERT_TRUE(server.playInto("room", other, 16000));
    test::waitUntil([] { return false; }, 2500ms);
    // A slow build may process capture behind real time: wait until it caught up.
    ASSERT_TRUE(
        test::waitUntil([&] { return processedStart + double(processedSamples) / 16000 > nearStart + 2.0; }, 20s));

    // Echo alone, window by window once the filter had time to adapt; then both voices.
    std::vector<double> echoRatios;
    for (double t = start + 0.6; t + 0.4 <= nearStart; t += 0.2) {
        const double heard = rms(raw, t, t + 0.2);
        const double left = rms(processed, t, t + 0.2);
        if (heard > 0.05 && left >= 0) echoRatios.push_back(left / heard);
    }
    ASSERT_GE(echoRatios.size(), 4u) << "the played audio did not reach the microphone";
    std::sort(echoRatios.begin(), echoRatios.end());
    const double echoRaw = rms(raw, start + 0.6, nearStart);
    const double echoLeft = rms(processed, start + 0.6, nearStart);
    const double nearRaw = rms({{0, other}}, -1, 1);
    const double nearLeft = rms(processed, nearStart + 0.5, nearStart + 1.4);
    std::printf("echo: raw %.4f left %.4f (%.1f dB), best quarter of windows %.1f dB; second voice %.4f, left %.4f\n",
                echoRaw, echoLeft, 20 * std::log10(echoLeft / echoRaw),
                20 * std::log10(echoRatios[echoRatios.size() / 4]), nearRaw, nearLeft);
    // Assistant playback is quarantined: none of it reaches the model.
    EXPECT_TRUE(toModel.isEmpty());
    // The deterministic suppression figure is AudioPipelineTest's. Against a real server
    // on a busy machine the figure varies from run to run (the loopback's delay moves when
    // it underruns and the filter adapts again), so here the echo is required to come out
    // weaker than it went in where the filter had settled, and the other voice to pass.
    EXPECT_LT(echoRatios[echoRatios.size() / 4], 0.9);
    EXPECT_GT(nearLeft, 0.6 * nearRaw);
}

TEST_F(PulseAudioPipelineTest, ATurnDrainsOnceItsAudioHasPlayedOut) {
    ASSERT_TRUE(pipeline->start(false));
    std::optional<double> drainedAt;
    QStringList events;
    pipeline->onPlaybackActive = [&](bool active) { events.append(active ? "active" : "inactive"); };
    pipeline->onPlaybackDrained = [&](std::uint64_t caption) {
        events.append(QStringLiteral("drained %1").arg(caption));
        drainedAt = monotonicSeconds();
    };
    int progressFrames = 0;
    pipeline->onPlaybackProgress = [&](std::uint64_t, int frames) { progressFrames += frames; };
    const double start = monotonicSeconds();
    ASSERT_TRUE(pipeline->enqueuePlayback(voice(24000, 0.6, 150, 3, 0.3, 3), 9));
    pipeline->markAssistantTurnComplete();
    ASSERT_TRUE(test::waitUntil([&] { return drainedAt.has_value(); }, 10s));
    EXPECT_EQ(events, (QStringList{"active", "inactive", "drained 9"}));
    EXPECT_EQ(progressFrames, 24000 * 6 / 10);
    // Played in real time, not merely handed to the server.
    EXPECT_GT(*drainedAt - start, 0.5);
}

TEST_F(PulseAudioPipelineTest, UnloadingTheOutputIsARouteChangeAndCaptureRecoversAfterTheRebuild) {
    ASSERT_TRUE(pipeline->start(false));
    ASSERT_TRUE(test::waitUntil([this] { return ready; }, 10s)) << "the output monitor never delivered";
    ASSERT_TRUE(test::waitUntil([this] { return !toModel.isEmpty(); }, 5s));

    const auto modules = server.pactl({"list", "short", "modules"});
    ASSERT_TRUE(modules);
    QString speakersModule;
    for (const auto& line : modules->split('\n')) {
        if (line.contains("sink_name=speakers")) speakersModule = line.section('\t', 0, 0);
    }
    ASSERT_FALSE(speakersModule.isEmpty());
    ASSERT_TRUE(server.pactl({"unload-module", speakersModule}));
    ASSERT_TRUE(test::waitUntil([this] { return configurationChanges > 0; }, 5s));
    EXPECT_FALSE(pipeline->voiceBargeInAvailable());

    // The session answers with a rebuild on the output that is left.
    ready = false;
    toModel.clear();
    ASSERT_TRUE(pipeline->start(false));
    ASSERT_TRUE(test::waitUntil([this] { return ready && !toModel.isEmpty(); }, 10s));
    EXPECT_TRUE(pipeline->voiceBargeInAvailable());
}

TEST(PulseAudioPipeline, NoSoundServerIsAnErrorTheSessionCanReport) {
    QTemporaryDir folder;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + folder.filePath("missing")).toUtf8());
    {
        PulseAudioBackend backend;
        const auto route = backend.route();
        ASSERT_FALSE(route);
        EXPECT_EQ(route.error(), AudioBackendError::serverUnavailable);
        AudioPipeline pipeline(backend, Clock::system());
        const auto started = pipeline.start(false);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, -5);
        EXPECT_FALSE(pipeline.isRunning());
        EXPECT_FALSE(pipeline.enqueuePlayback(QByteArray(4, 0), 1));
    }
    qputenv("PULSE_SERVER", saved);
}

}  // namespace
}  // namespace qm
