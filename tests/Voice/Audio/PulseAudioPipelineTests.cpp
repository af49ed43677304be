#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <future>

#include "AudioDSP/Audio/AcousticEchoSuppressor.h"
#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/Linux/PulseAudioBackend.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Audio/PrivatePulseServer.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"

namespace qm::pulseaudiopipelinetests {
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

class PulseAudioPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = test::PrivatePulseServer::unavailableReason()) GTEST_FAIL() << reason->toStdString();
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
        QObject::connect(pipeline.get(), &AudioPipeline::rawAudioCaptured, [this](const QByteArray& pcm) {
            if (processed.isEmpty()) processedStart = monotonicSeconds() - 0.2;
            processed.append({processedStart + double(processedSamples) / 16000, pcm});
            processedSamples += pcm.size() / 2;
        });
        QObject::connect(pipeline.get(), &AudioPipeline::capturedAudio, [this](const QByteArray& pcm) {
            toModel.append({monotonicSeconds(), pcm});
        });
        QObject::connect(
            pipeline.get(), &AudioPipeline::speakerIsolationStateChanged,
            [this](const SpeakerIsolationState& state) { ready = state.kind == SpeakerIsolationState::Kind::ready; });
        QObject::connect(pipeline.get(), &AudioPipeline::configurationChanged, [this] { ++configurationChanges; });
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

// Mean square of 10 ms frames, in dB, and the offset (in frames, positive when `b`
// runs late) at which two such envelopes agree best.
std::vector<double> pulseEnvelope(const std::vector<float>& samples) {
    std::vector<double> envelope;
    for (std::size_t start = 0; start + 160 <= samples.size(); start += 160) {
        double sum = 0;
        for (std::size_t i = start; i < start + 160; ++i) sum += double(samples[i]) * samples[i];
        envelope.push_back(10 * std::log10(sum / 160 + 1e-7));
    }
    return envelope;
}

int pulseEnvelopeOffset(const std::vector<double>& a, const std::vector<double>& b, int from, int to) {
    int best = from;
    double bestScore = -2;
    for (int offset = from; offset <= to; ++offset) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        int count = 0;
        for (int i = 0; i < int(a.size()); ++i) {
            const int j = i + offset;
            if (j < 0 || j >= int(b.size())) continue;
            const double x = a[std::size_t(i)], y = b[std::size_t(j)];
            sa += x;
            sb += y;
            saa += x * x;
            sbb += y * y;
            sab += x * y;
            ++count;
        }
        if (count <= int(a.size()) / 2) continue;
        const double n = count;
        const double spread = std::sqrt(std::max((saa - sa * sa / n) * (sbb - sb * sb / n), 1e-12));
        const double score = (sab - sa * sb / n) / spread;
        if (score > bestScore) {
            bestScore = score;
            best = offset;
        }
    }
    return best;
}

double pulseEnergy(const std::vector<float>& samples, std::int64_t from, std::int64_t to) {
    double sum = 0;
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min<std::int64_t>(to, std::int64_t(samples.size()));
         ++i) {
        sum += double(samples[std::size_t(i)]) * samples[std::size_t(i)];
    }
    return sum;
}

std::vector<float> pulseFloats(const std::vector<std::int16_t>& pcm) {
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = pcm[i] / 32768.0f;
    return samples;
}

// The assistant speaks (espeak-ng) through the pipeline; the microphone, the room's
// monitor, hears it back through a loopback about 0.1 s late and 6 dB down, and from
// 3 s on also a second speaker played straight into the room, which the output
// monitor (the echo reference) never carries.
TEST_F(PulseAudioPipelineTest, EchoOfOwnPlaybackIsMeasuredAndAnIndependentVoiceIsKept) {
    if (QStandardPaths::findExecutable("espeak-ng").isEmpty())
        GTEST_FAIL() << "espeak-ng is not installed (scripts/bootstrap installs it)";
    const auto assistant16k = test::synthesise(
        "Here is the weather for tomorrow. Cloudy in the morning, with rain moving in from the west by the "
        "afternoon, and a cold wind through the evening.",
        "en-us", 165);
    const auto other16k = test::synthesise("Wait, stop, I have a different question for you.", "en+f3", 175);
    ASSERT_GT(assistant16k.size(), 16000u * 6);
    ASSERT_GT(other16k.size(), 16000u * 2);

    // The speakers reach the microphone 6 dB down, the second speaker at full level.
    const auto inputs = server.pactl({"list", "short", "sink-inputs"});
    ASSERT_TRUE(inputs);
    QString loopback;
    for (const auto& line : inputs->split('\n')) {
        if (line.contains("module-loopback")) loopback = line.section('\t', 0, 0);
    }
    ASSERT_FALSE(loopback.isEmpty());
    ASSERT_TRUE(server.pactl({"set-sink-input-volume", loopback, "-6dB"}));

    ASSERT_TRUE(pipeline->start(false));
    ASSERT_TRUE(test::waitUntil([this] { return ready; }, 10s)) << "the output monitor never delivered";
    // What the microphone hears before any processing, with its capture times.
    PulseAudioBackend probe;
    std::vector<float> raw;
    double rawStart = -1;
    const auto rawStream = probe.openCapture(
        AudioCaptureSource::defaultInput, AudioFormat{AudioSampleType::int16, 16000, 1},
        [&](const AudioBlock& block) {
            if (rawStart < 0) rawStart = block.timestamp;
            const auto* samples = reinterpret_cast<const std::int16_t*>(block.data.constData());
            for (qsizetype i = 0; i < block.data.size() / 2; ++i) raw.push_back(samples[i] / 32768.0f);
        },
        [](const QString&) {});
    ASSERT_TRUE(rawStream);
    ASSERT_TRUE(test::waitUntil([&] { return rawStart > 0; }, 10s));

    const auto assistant24k = AcousticEchoSuppressor::resample(pulseFloats(assistant16k), 16000, 24000);
    QByteArray assistantPcm(qsizetype(assistant24k.size()) * 2, Qt::Uninitialized);
    for (std::size_t i = 0; i < assistant24k.size(); ++i) {
        const auto sample = std::int16_t(std::lround(std::clamp(assistant24k[i], -1.0f, 0.99997f) * 32767));
        std::memcpy(assistantPcm.data() + 2 * i, &sample, 2);
    }
    const double start = monotonicSeconds();
    ASSERT_TRUE(pipeline->enqueuePlayback(assistantPcm, 1));
    test::waitUntil([] { return false; }, 3000ms);
    const double otherStart = monotonicSeconds();
    QByteArray otherPcm(reinterpret_cast<const char*>(other16k.data()), qsizetype(other16k.size() * 2));
    ASSERT_TRUE(server.playInto("room", otherPcm, 16000));
    const double otherSeconds = double(other16k.size()) / 16000;
    // A slow build processes capture behind real time: wait until it caught up.
    ASSERT_TRUE(test::waitUntil(
        [&] { return double(processedSamples) / 16000 > otherStart - start + otherSeconds + 1.5; }, 60s));

    std::vector<float> processedSignal;
    for (const auto& arrival : processed) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(arrival.pcm.constData());
        for (qsizetype i = 0; i < arrival.pcm.size() / 2; ++i) processedSignal.push_back(samples[i] / 32768.0f);
    }
    // Where the processed stream lies on the microphone's timeline: the second voice
    // passes unchanged, so the two envelopes agree there.
    const auto rawEnvelope = pulseEnvelope(raw);
    const auto processedEnvelope = pulseEnvelope(processedSignal);
    const int shift =
        pulseEnvelopeOffset(processedEnvelope, rawEnvelope, -int(rawEnvelope.size()), int(rawEnvelope.size()));
    const auto rawIndex = [&](double time) { return std::int64_t((time - rawStart) * 16000); };
    const auto processedIndex = [&](double time) { return rawIndex(time) - std::int64_t(shift) * 160; };
    // And where the second voice lies in it.
    const auto otherEnvelope = pulseEnvelope(pulseFloats(other16k));
    const int otherFrame = int(processedIndex(otherStart) / 160);
    const int otherAt =
        otherFrame +
        pulseEnvelopeOffset(
            otherEnvelope,
            std::vector<double>(processedEnvelope.begin() + std::max(otherFrame, 0), processedEnvelope.end()), 0, 100);

    // Echo alone from 1.5 s into the reply (the filter had a second to converge) until
    // just before the second voice.
    const double echoHeard = pulseEnergy(raw, rawIndex(start + 1.5), rawIndex(otherStart));
    const double echoLeft = pulseEnergy(processedSignal, processedIndex(start + 1.5), processedIndex(otherStart));
    const double suppressionDB = 10 * std::log10(echoHeard / echoLeft);
    // The second voice, over its own length, against what the processed stream holds there.
    const std::int64_t otherFrom = std::int64_t(otherAt) * 160;
    const auto otherFloats = pulseFloats(other16k);
    const double otherLevel = pulseEnergy(otherFloats, 0, std::int64_t(otherFloats.size()));
    const double otherLeft = pulseEnergy(processedSignal, otherFrom, otherFrom + std::int64_t(otherFloats.size()));
    const double otherDB = 10 * std::log10(otherLeft / otherLevel);
    std::printf("echo suppressed by %.1f dB (heard %.1f dB, left %.1f dB); second voice passes at %+.1f dB\n",
                suppressionDB, 10 * std::log10(echoHeard), 10 * std::log10(echoLeft), otherDB);
    // Assistant playback is quarantined: none of it reaches the model.
    EXPECT_TRUE(toModel.isEmpty());
    EXPECT_GT(echoHeard, 1.0) << "the played audio did not reach the microphone";
    // The monitor's clock settles by about 10 ms once playback starts, and a loaded
    // server shifts the loopback again, so the filter locks, the path moves and the
    // delay is found again, all within the measured stretch. Measured on two loaded
    // cores, 20 runs each: 11 to 26 dB in Release, 7.5 to 25 dB in Debug with ASan.
    EXPECT_GT(suppressionDB, 5.0);
    // The second voice passes at its own level: the filter holds its taps while it
    // talks over the reply instead of learning it (measured -0.2 to +0.8 dB, once +2.7;
    // adapting on it had given +3 to +16 dB).
    EXPECT_GT(otherDB, -3.0);
    EXPECT_LT(otherDB, 4.5);
}

TEST_F(PulseAudioPipelineTest, ATurnDrainsOnceItsAudioHasPlayedOut) {
    ASSERT_TRUE(pipeline->start(false));
    std::optional<double> drainedAt;
    QStringList events;
    int progressFrames = 0;
    // Declared after what it reaches, so its connections end before those go.
    QObject receiver;
    QObject::connect(pipeline.get(), &AudioPipeline::playbackActiveChanged, &receiver,
                     [&](bool active) { events.append(active ? "active" : "inactive"); });
    QObject::connect(pipeline.get(), &AudioPipeline::playbackDrained, &receiver, [&](std::uint64_t caption) {
        events.append(QStringLiteral("drained %1").arg(caption));
        drainedAt = monotonicSeconds();
    });
    QObject::connect(pipeline.get(), &AudioPipeline::playbackProgressed, &receiver,
                     [&](std::uint64_t, int frames) { progressFrames += frames; });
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

    // The session answers every configuration change with a rebuild on the output that
    // is left. The player's loss and the default sink's change are separate server
    // events, in either order: a change that arrives after the first rebuild (a loaded
    // server answers the route query late) invalidates that rebuild's capture, and the
    // session rebuilds again.
    int answered = 0;
    const auto rebuiltAndCapturing = [&] {
        if (configurationChanges > answered) {
            answered = configurationChanges;
            ready = false;
            toModel.clear();
            if (!pipeline->start(false)) return false;
        }
        return ready && !toModel.isEmpty();
    };
    ASSERT_TRUE(test::waitUntil(rebuiltAndCapturing, 10s));
    EXPECT_TRUE(pipeline->voiceBargeInAvailable());
}

// A tune as another application plays it: notes of a quarter second, each three
// harmonics over a steady hiss. The hiss spans the band, so the echo filter learns the
// whole path at once instead of one note's frequency at a time.
QByteArray pulseTune(int sampleRate, double seconds) {
    const double notes[] = {440.0, 523.25, 659.25, 587.33, 493.88, 392.0};
    std::minstd_rand random(5);
    std::uniform_real_distribution<double> hiss(-1.0, 1.0);
    const int frames = int(sampleRate * seconds);
    QByteArray pcm(qsizetype(frames) * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / sampleRate;
        const double f = notes[int(t * 4) % 6];
        const double value = 0.4 * std::sin(2 * std::numbers::pi * f * t) +
                             0.15 * std::sin(4 * std::numbers::pi * f * t) +
                             0.08 * std::sin(6 * std::numbers::pi * f * t) + 0.25 * hiss(random);
        const auto sample = std::int16_t(std::lround(value * 0.35 * 32767));
        std::memcpy(pcm.data() + 2 * i, &sample, 2);
    }
    return pcm;
}

// What the on-device recogniser makes of 16 kHz mono int16 audio, expecting `phrases`.
QString recognisedOnDevice(const QByteArray& pcm, const QStringList& phrases) {
    PocketsphinxSpeechRecognizer recognizer(PocketsphinxSpeechRecognizer::dictation());
    SpeechRecognitionOptions options;
    options.contextualStrings = phrases;
    auto done = std::make_shared<std::promise<QString>>();
    auto future = done->get_future();
    auto once = std::make_shared<std::once_flag>();
    auto segment = recognizer.begin(
        options, [done, once](std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError>) {
            if (result && !result->isFinal) return;
            std::call_once(*once, [&] { done->set_value(result ? result->text : QString()); });
        });
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    const std::vector<std::int16_t> all(samples, samples + pcm.size() / 2);
    for (std::size_t offset = 0; offset < all.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, all.size() - offset);
        segment->append(SpeechCaptureBuffer::fromPcm16({all.begin() + offset, all.begin() + offset + count}, 16000));
    }
    segment->endAudio();
    const QString text = future.wait_for(30s) == std::future_status::ready ? future.get() : QString();
    segment->cancel();
    return text;
}

// Another application plays a tune through the speakers, which the microphone hears
// through the room; the user says "stop" over it. The sound server reports the tune's
// stream (and neither this process's nor its children's), the user's voice opens a
// local-only window, and what is said there reaches the recogniser, never the model.
TEST_F(PulseAudioPipelineTest, StopSaidOverAnotherApplicationsTuneReachesTheRecogniserOnly) {
    for (const char* tool : {"espeak-ng", "flite", "paplay"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_FAIL() << tool << " is not installed (scripts/bootstrap installs it)";
    // Another application, not a child of this one; long enough to outlast every try on a
    // loaded machine.
    const test::OtherApplicationPlayback tune(pulseTune(16000, 150));
    ASSERT_TRUE(tune.isStarted());

    // The speakers are across the room: the microphone hears them 20 dB down, the user at full level.
    const auto inputs = server.pactl({"list", "short", "sink-inputs"});
    ASSERT_TRUE(inputs);
    for (const auto& line : inputs->split('\n')) {
        if (line.contains("module-loopback")) {
            ASSERT_TRUE(server.pactl({"set-sink-input-volume", line.section('\t', 0, 0), "-20dB"}));
        }
    }

    ASSERT_TRUE(pipeline->start(false));
    ASSERT_TRUE(test::waitUntil([this] { return ready; }, 10s)) << "the output monitor never delivered";
    const auto tuneReported = [&] {
        const auto streams = backend->externalPlayback();
        return std::any_of(streams.begin(), streams.end(),
                           [&](const ExternalPlaybackStream& stream) { return stream.processId == tune.pid(); });
    };
    ASSERT_TRUE(test::waitUntil(tuneReported, 10s)) << "the tune's stream was not reported";
    // A child of this process playing is none of the witness's business.
    ASSERT_TRUE(server.playInto("speakers", QByteArray(16000 * 2 * 3, 0), 16000));

    // The tune alone, long enough for the suppressor to learn its echo: nothing reaches the
    // model. A window the tune's echo opened while the filter learnt is let run out first.
    test::waitUntil([] { return false; }, 2500ms);
    for (const auto& stream : backend->externalPlayback()) EXPECT_EQ(stream.processId, tune.pid());
    const bool openedByTheTune = pipeline->externalMediaQuarantineToken().has_value();
    ASSERT_TRUE(test::waitUntil([&] { return !pipeline->externalMediaQuarantineToken(); }, 10s));
    EXPECT_TRUE(toModel.isEmpty());
    processed.clear();

    std::optional<std::uint64_t> ended;
    QObject receiver;
    QObject::connect(pipeline.get(), &AudioPipeline::externalMediaSpeechEnded, &receiver,
                     [&](std::uint64_t token) { ended = token; });
    // "Stop", said again in another voice should the recogniser mishear it over the tune. The
    // recogniser hears the tune's residue as a word of its own ("if stop") about one time in
    // three, and on a loaded machine several times running, so the voices alternate between
    // the two synthesisers, whose words it hears differently.
    struct Voice {
        bool flite;
        QString name;
        double stretch = 1.0;
    };
    const QList<Voice> voices{{false, QStringLiteral("en-us")},      {true, QStringLiteral("slt")},
                              {false, QStringLiteral("en")},         {true, QStringLiteral("rms")},
                              {false, QStringLiteral("en-us+m3")},   {true, QStringLiteral("slt"), 1.3},
                              {false, QStringLiteral("en-gb-x-rp")}, {true, QStringLiteral("rms"), 1.3},
                              {false, QStringLiteral("en-us+m1")}};
    QStringList misheard;
    for (const Voice& voice : voices) {
        ASSERT_TRUE(tuneReported()) << "the tune ended before the user was done";
        processed.clear();
        ended.reset();
        const auto stop = voice.flite ? test::synthesiseWithFlite(QStringLiteral("stop"), voice.name, voice.stretch)
                                      : test::synthesise(QStringLiteral("stop"), voice.name, 150);
        ASSERT_FALSE(stop.empty()) << "no speech from " << (voice.flite ? "flite " : "espeak-ng ")
                                   << voice.name.toStdString();
        ASSERT_TRUE(server.playInto(
            "room", QByteArray(reinterpret_cast<const char*>(stop.data()), qsizetype(stop.size() * 2)), 16000));
        ASSERT_TRUE(test::waitUntil([&] { return pipeline->externalMediaQuarantineToken().has_value(); }, 10s))
            << "the user's voice over the tune was never witnessed";
        const auto token = *pipeline->externalMediaQuarantineToken();
        // A window the tune's echo opened just before may give way to the voice's own, later one;
        // an earlier window's end may still arrive first on a loaded machine.
        ASSERT_TRUE(test::waitUntil([&] { return ended.has_value() && *ended >= token; }, 10s))
            << "the spoken command never ended";
        EXPECT_TRUE(toModel.isEmpty()) << "speech over the tune reached the model";
        QByteArray heard;
        for (const auto& arrival : processed) heard.append(arrival.pcm);
        EXPECT_GT(heard.size(), 16000 * 2 / 5) << "the recogniser got too little of the word";
        // Padded with silence as the recogniser would hear the quiet around a word, and heard
        // as the application hears a window over music: expecting only the commands that act there.
        const QByteArray quiet(16000, 0);
        const QString text = recognisedOnDevice(quiet + heard + quiet, ExternalMediaControlReflex::spokenPhrases());
        std::printf("heard over the tune: \"%s\" (%lld ms of audio)%s\n", qPrintable(text),
                    static_cast<long long>(heard.size() / 32),
                    openedByTheTune ? "; the tune's echo had opened a window while the filter learnt" : "");
        if (ExternalMediaControlReflex::action(text) == ExternalMediaControlReflex::Action::pause) break;
        misheard.append(voice.name + QStringLiteral(": ") + text);
        // The next attempt waits for this window to run out, as a user would start again.
        ASSERT_TRUE(test::waitUntil([&] { return !pipeline->externalMediaQuarantineToken(); }, 10s));
    }
    EXPECT_LT(misheard.size(), voices.size()) << "every \"stop\" was misheard: " << misheard.join(", ").toStdString();
    EXPECT_TRUE(toModel.isEmpty());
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
}  // namespace qm::pulseaudiopipelinetests
