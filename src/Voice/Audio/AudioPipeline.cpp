#include "Voice/Audio/AudioPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QPointer>

#include "AudioDSP/Audio/AcousticEchoSuppressor.h"
#include "AudioDSP/Audio/SmallAudioPolicies.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/CaptureConverter.h"

namespace qm {

QM_LOGGING_CATEGORY(lcAudio, "audio")

namespace {

const AudioFormat kPlaybackFormat{AudioSampleType::float32, AudioPipeline::playbackSampleRate, 1};
const AudioFormat kTargetCaptureFormat{AudioSampleType::int16, AudioPipeline::captureSampleRate, 1};

constexpr qsizetype byteLimit(double seconds) { return 2 * qsizetype(AudioPipeline::captureSampleRate * seconds); }

QByteArray bytesOf(std::span<const std::int16_t> samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size_bytes()));
}

std::vector<std::int16_t> samplesOf(const QByteArray& pcm) {
    std::vector<std::int16_t> samples(std::size_t(pcm.size() / 2));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

float meanSquare(std::span<const float> samples) {
    float sum = 0;
    for (const float value : samples) sum += value * value;
    return samples.empty() ? 0.0f : sum / float(samples.size());
}

}  // namespace

QString describe(const AudioPipelineError& error) { return error.message; }

AudioPipeline::AudioPipeline(AudioBackend& backend, Clock& clock, QObject* parent)
    : QObject(parent),
      m_audio(backend),
      m_clock(clock),
      m_echoSuppressor(std::make_unique<AcousticEchoSuppressor>(captureSampleRate, echoFilterLength)),
      m_converter(std::make_unique<CaptureConverter>()),
      m_systemReferenceCapture(backend, clock) {
    m_systemReferenceCapture.onSamples = [this](std::span<const float> samples, double timestamp, int rate) {
        handleSystemReferenceSamples(samples, timestamp, rate);
    };
    m_systemReferenceCapture.onStatusChanged = [this](const SystemAudioReferenceCapture::Status& status) {
        handleSystemReferenceStatus(status);
    };
    m_audio.setRouteChangedHandler([self = QPointer(this)] {
        if (self) self->routeChanged();
    });
}

AudioPipeline::~AudioPipeline() {
    m_audio.setRouteChangedHandler({});
    m_systemReferenceCapture.onStatusChanged = {};
    m_systemReferenceCapture.stop();
    teardownEngine();
}

double AudioPipeline::now() const { return std::chrono::duration<double>(m_clock.uptime()).count(); }

// MARK: lifecycle

std::expected<void, AudioPipelineError> AudioPipeline::start(bool preserveAssistantTurn) {
    stop(!preserveAssistantTurn);
    if (auto engine = startEngine(); engine) {
        m_engine.backend = Backend::plainEngine;
    } else {
        qCInfo(lcAudio, "plain engine failed (%s) — using split capture/playback backend",
               qUtf8Printable(engine.error().message));
        if (auto split = startSplitBackend(); !split) return std::unexpected(split.error());
        m_engine.backend = Backend::split;
    }
    markRunning(preserveAssistantTurn);
    return {};
}

std::expected<AudioStreamId, AudioBackendError> AudioPipeline::openPlayer() {
    const auto generation = m_engine.generation;
    auto player = m_audio.openPlayback(kPlaybackFormat, [self = QPointer(this), generation](const QString& reason) {
        if (self) self->streamLost(generation, reason);
    });
    if (!player) return std::unexpected(player.error());
    m_audio.setVolume(*player, m_remoteRoute ? 0.0 : 1.0);
    return *player;
}

std::expected<void, AudioPipelineError> AudioPipeline::startEngine() {
    teardownEngine();
    const auto generation = m_engine.generation;
    auto capture = m_audio.openCapture(
        AudioCaptureSource::defaultInput, std::nullopt,
        [self = QPointer(this), generation](const AudioBlock& block) {
            if (self) self->handleEngineCapture(generation, block);
        },
        [self = QPointer(this), generation](const QString& reason) {
            if (self) self->streamLost(generation, reason);
        });
    if (!capture) {
        switch (capture.error()) {
        case AudioBackendError::deviceMissing:
            return std::unexpected(AudioPipelineError{-2, QStringLiteral("No usable microphone input is available.")});
        case AudioBackendError::formatUnsupported:
            return std::unexpected(
                AudioPipelineError{-10, QStringLiteral("The microphone format couldn't be converted for live voice.")});
        default:
            return std::unexpected(AudioPipelineError{
                -3,
                QStringLiteral("The audio engine rejected this configuration (%1).").arg(describe(capture.error()))});
        }
    }
    m_engine.captureStream = *capture;
    auto player = openPlayer();
    if (!player) {
        teardownEngine();
        return std::unexpected(AudioPipelineError{-4, QStringLiteral("Audio playback couldn't start.")});
    }
    m_engine.player = *player;
    m_converter->reset();
    return {};
}

std::expected<void, AudioPipelineError> AudioPipeline::startSplitBackend() {
    teardownEngine();
    auto player = openPlayer();
    if (!player) {
        // The server took the stream but it failed before it could play.
        if (player.error() == AudioBackendError::streamFailed) {
            return std::unexpected(
                AudioPipelineError{-11, QStringLiteral("Speaker playback could not enter the playing state.")});
        }
        return std::unexpected(AudioPipelineError{-5, QStringLiteral("Speaker output couldn't start.")});
    }
    m_engine.player = *player;
    const auto generation = m_engine.generation;
    auto capture = m_audio.openCapture(
        AudioCaptureSource::defaultInput, kTargetCaptureFormat,
        [self = QPointer(this), generation](const AudioBlock& block) {
            if (self) self->handleSplitCapture(generation, block);
        },
        [self = QPointer(this), generation](const QString& reason) {
            if (self) self->streamLost(generation, reason);
        });
    if (!capture) {
        teardownEngine();
        if (capture.error() == AudioBackendError::deviceMissing) {
            return std::unexpected(AudioPipelineError{-6, QStringLiteral("No microphone device was found.")});
        }
        // The device is there but its stream would not open (held elsewhere, suspended).
        if (capture.error() == AudioBackendError::streamFailed) {
            const auto route = m_audio.route();
            const QString name = route ? route->inputDevice : QString();
            return std::unexpected(AudioPipelineError{
                -7, name.isEmpty()
                        ? QStringLiteral("The microphone can't be used right now.")
                        : QStringLiteral("The microphone ") + name + QStringLiteral(" can't be used right now.")});
        }
        return std::unexpected(AudioPipelineError{-8, QStringLiteral("Microphone capture couldn't be configured.")});
    }
    m_engine.captureStream = *capture;
    return {};
}

void AudioPipeline::teardownEngine() {
    // A new generation first, so that nothing the old streams still deliver is used.
    ++m_engine.generation;
    if (m_engine.captureStream) m_audio.close(*m_engine.captureStream);
    if (m_engine.player) m_audio.close(*m_engine.player);
    m_engine.captureStream.reset();
    m_engine.player.reset();
    m_engine.backend = Backend::none;
    m_externalMedia.reset();
    m_externalMediaSpeechProbeArmed = false;
    m_witnessPreRoll.clear();
}

void AudioPipeline::markRunning(bool preserveAssistantTurn) {
    const bool echoFree = outputRouteIsEchoFree();
    m_running = true;
    ++m_captureGeneration;
    m_captureTrustInvalidated = false;
    m_playback.pendingBuffers = 0;
    ++m_playback.epoch;
    m_playback.active = false;
    m_playback.assistantTurnActive = preserveAssistantTurn;
    m_playback.serverTurnComplete = false;
    m_outputEchoFree = echoFree;
    m_capturePreRoll.clear();
    m_voiceOverOutputUntil = 0;
    m_playbackQuarantine.clear();
    if (preserveAssistantTurn) m_playbackQuarantine.open();
    m_hasSystemReferenceSamples = false;
    m_logged.firstDspDecision = false;
    m_logged.farEndActive = false;
    m_logged.playbackQuarantine = false;
    forgetSystemOutput();
    m_echoSuppressor->reset();
    if (echoFree) {
        m_systemReferenceCapture.stop();
    } else {
        m_systemReferenceCapture.start();
    }
    qCInfo(lcAudio,
           "audio tier — platform echo canceller=none, echo-free output=%s, quarantined playback input=active, "
           "system-media "
           "reference=starting, backend=%s",
           echoFree ? "true" : "false", m_engine.backend == Backend::split ? "split" : "plain");
}

void AudioPipeline::stop(bool emitPlaybackState) {
    m_systemReferenceCapture.stop();
    const bool wasRunning = m_running;
    m_running = false;
    ++m_captureGeneration;
    m_captureTrustInvalidated = true;
    m_playback.pendingBuffers = 0;
    const auto epoch = ++m_playback.epoch;
    m_playback.active = m_playback.assistantTurnActive = m_playback.serverTurnComplete = false;
    m_systemReferenceActive = m_hasSystemReferenceSamples = false;
    m_logged.firstDspDecision = m_logged.farEndActive = m_logged.playbackQuarantine = false;
    m_outputEchoFree = false;
    forgetSystemOutput();
    m_capturePreRoll.clear();
    m_playbackQuarantine.clear();
    // The caption epoch survives, so that a turn kept across a rebuild still drains with it.
    m_gateReleaseTime = 0;
    m_echoSuppressor->reset();
    teardownEngine();
    if (emitPlaybackState && wasRunning && epoch == m_playback.epoch) Q_EMIT playbackActiveChanged(false);
}

// MARK: route

bool AudioPipeline::outputRouteIsEchoFree() {
    const auto route = m_audio.route();
    return route && route->outputIsHeadphones;
}

QString AudioPipeline::routeSignature(const std::expected<AudioRoute, AudioBackendError>& route) {
    const QString input = route && !route->inputDevice.isEmpty() ? route->inputDevice : QStringLiteral("unknown-input");
    const QString output =
        route && !route->outputDevice.isEmpty() ? route->outputDevice : QStringLiteral("unknown-output");
    return input + QChar(0x1F) + output;
}

std::optional<QString> AudioPipeline::routeSignature() { return routeSignature(m_audio.route()); }

void AudioPipeline::routeChanged() {
    if (!m_running) return;
    invalidateCaptureTrustForRouteChange();
    qCInfo(lcAudio, "default audio device changed — rebuilding the duplex graph");
    Q_EMIT configurationChanged();
}

void AudioPipeline::streamLost(std::uint64_t engineGeneration, const QString& reason) {
    if (engineGeneration != m_engine.generation || !m_running) return;
    invalidateCaptureTrustForRouteChange();
    qCInfo(lcAudio, "audio route changed — rebuilding the duplex graph: reason=%s", qUtf8Printable(reason));
    Q_EMIT configurationChanged();
}

void AudioPipeline::invalidateCaptureTrustForRouteChange() {
    if (!m_running) return;
    m_captureTrustInvalidated = true;
    ++m_captureGeneration;
    m_playbackQuarantine.clear();
}

bool AudioPipeline::isolationTrusted() const {
    return m_running && !m_captureTrustInvalidated && (m_outputEchoFree || systemReferenceReady());
}

bool AudioPipeline::voiceBargeInAvailable() const { return isolationTrusted(); }

void AudioPipeline::setRemoteRoute(bool remote) {
    m_remoteRoute = remote;
    if (m_engine.player) m_audio.setVolume(*m_engine.player, remote ? 0.0 : 1.0);
}

// MARK: playback

bool AudioPipeline::enqueuePlayback(const QByteArray& pcm, std::uint64_t captionEpoch) {
    if (!m_running || !m_engine.player) return false;
    if (pcm.size() % 2 != 0) return false;
    const int totalFrames = int(pcm.size() / 2);
    const auto plan = PlaybackChunkPlan::frameCounts(totalFrames, maximumPlaybackChunkFrames);
    if (plan.isEmpty()) return false;

    QList<QByteArray> buffers;
    int used = 0;
    for (const int frames : plan) {
        QByteArray buffer(qsizetype(frames) * 4, Qt::Uninitialized);
        auto* out = reinterpret_cast<float*>(buffer.data());
        for (int i = 0; i < frames; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, pcm.constData() + 2 * (used + i), 2);
            out[i] = float(sample) * (1.0f / 32768.0f);
        }
        used += frames;
        buffers.append(buffer);
    }
    if (used != totalFrames) return false;

    const bool openTurn = !m_playback.assistantTurnActive;
    const bool echoFree = openTurn ? outputRouteIsEchoFree() : m_outputEchoFree;
    m_playback.pendingBuffers += int(buffers.size());
    m_playback.active = true;
    if (openTurn) {
        ++m_playback.epoch;
        m_playback.captionEpoch = captionEpoch;
        m_playback.assistantTurnActive = true;
        m_playback.serverTurnComplete = false;
        m_outputEchoFree = echoFree;
        m_capturePreRoll.clear();
        m_playbackQuarantine.clear();
        m_playbackQuarantine.open();
        m_logged.playbackQuarantine = false;
        m_echoSuppressor->relearnWhetherTheMicrophoneHearsTheOutput();
    }
    const auto scheduleEpoch = m_playback.epoch;
    const auto player = *m_engine.player;
    for (qsizetype i = 0; i < buffers.size(); ++i) {
        const int frames = plan[i];
        const bool queued =
            m_audio.write(player, buffers[i], [self = QPointer(this), captionEpoch, frames, scheduleEpoch] {
                if (self) self->playbackBufferCompleted(captionEpoch, frames, scheduleEpoch);
            });
        // A write the server refused will never complete: count it down now.
        if (!queued) m_playback.pendingBuffers = std::max(m_playback.pendingBuffers - 1, 0);
    }
    if (openTurn && scheduleEpoch == m_playback.epoch && m_running && m_playback.assistantTurnActive)
        Q_EMIT playbackActiveChanged(true);
    return true;
}

void AudioPipeline::playbackBufferCompleted(std::uint64_t captionEpoch, int playedFrames,
                                            std::uint64_t scheduledEpoch) {
    // Every buffer of the current playback epoch counts down, whatever its caption
    // epoch: otherwise the turn would never end and capture would stay quarantined.
    if (scheduledEpoch != m_playback.epoch) return;
    const int before = m_playback.pendingBuffers;
    m_playback.pendingBuffers = std::max(m_playback.pendingBuffers - 1, 0);
    if (before > 1) {
        Q_EMIT playbackProgressed(captionEpoch, playedFrames);
        return;
    }
    m_playback.active = false;
    std::optional<std::uint64_t> drainedEpoch;
    if (m_playback.assistantTurnActive && m_playback.serverTurnComplete) {
        drainedEpoch = m_playback.captionEpoch;
        endTurn();
    }
    Q_EMIT playbackProgressed(captionEpoch, playedFrames);
    if (!drainedEpoch || scheduledEpoch != m_playback.epoch) return;
    if (m_playback.active || m_playback.assistantTurnActive) return;
    Q_EMIT playbackActiveChanged(false);
    if (scheduledEpoch == m_playback.epoch && !m_playback.active && !m_playback.assistantTurnActive)
        Q_EMIT playbackDrained(*drainedEpoch);
}

void AudioPipeline::endTurn() {
    m_playback.assistantTurnActive = false;
    m_playback.serverTurnComplete = false;
    m_gateReleaseTime = now() + gateAfterPlaybackSeconds;
    m_playbackQuarantine.clear();
    m_playback.captionEpoch.reset();
}

void AudioPipeline::markAssistantTurnComplete() {
    const auto epoch = m_playback.epoch;
    const auto caption = m_playback.captionEpoch;
    m_playback.serverTurnComplete = true;
    if (!m_playback.assistantTurnActive || m_playback.pendingBuffers != 0) return;
    endTurn();
    if (epoch != m_playback.epoch || m_playback.active || m_playback.assistantTurnActive) return;
    Q_EMIT playbackActiveChanged(false);
    if (caption && epoch == m_playback.epoch && !m_playback.active && !m_playback.assistantTurnActive)
        Q_EMIT playbackDrained(*caption);
}

void AudioPipeline::flushPlayback(bool preserveCaptureGate, double captureGateDuration, bool preserveQuarantinedAudio) {
    const bool wasRunning = m_running;
    m_playback.pendingBuffers = 0;
    const auto epoch = ++m_playback.epoch;
    const bool wasActive = m_playback.active || m_playback.assistantTurnActive;
    m_playback.active = m_playback.assistantTurnActive = m_playback.serverTurnComplete = false;
    m_playback.captionEpoch.reset();
    if (!preserveQuarantinedAudio) m_playbackQuarantine.clear();
    m_gateReleaseTime = preserveCaptureGate ? now() + std::max(captureGateDuration, gateAfterPlaybackSeconds) : 0;
    if (!wasRunning || !m_engine.player) return;
    m_audio.discard(*m_engine.player);
    if (wasActive && epoch == m_playback.epoch) Q_EMIT playbackActiveChanged(false);
}

// MARK: quarantines

std::optional<std::uint64_t> AudioPipeline::playbackQuarantineToken() const {
    if (!isolationTrusted()) return std::nullopt;
    return m_playbackQuarantine.token();
}

bool AudioPipeline::playbackVoiceWitnessed(std::uint64_t token) const {
    // On headphones nothing the assistant says comes back: the words alone are the user's.
    return playbackQuarantineToken() == token &&
           (m_outputEchoFree || m_playbackQuarantine.heardVoiceSince(now() - playbackVoiceWitnessSeconds));
}

void AudioPipeline::releaseQuarantinedAudioForConfirmedBargeIn(std::uint64_t token) {
    if (!isolationTrusted()) return;
    const auto released = m_playbackQuarantine.release(token);
    if (!released) return;
    m_gateReleaseTime = 0;
    const QList<QByteArray>& held = *released;
    qCInfo(lcAudio, "confirmed barge-in — releasing %ld isolated microphone buffers", long(held.size()));
    for (const auto& buffer : held) Q_EMIT capturedAudio(buffer);
}

std::optional<std::uint64_t> AudioPipeline::externalMediaQuarantineToken() const {
    if (!m_running || m_captureTrustInvalidated) return std::nullopt;
    return m_externalMedia.token(now());
}

void AudioPipeline::retireExternalMediaQuarantine(std::uint64_t token) { m_externalMedia.retire(token); }

void AudioPipeline::openExternalMediaSpeechWitness() {
    const double current = now();
    if (!m_running || m_captureTrustInvalidated || !m_externalMediaSpeechProbeArmed || !systemReferenceReady() ||
        m_playback.assistantTurnActive || !systemOutputRecentlyAudible())
        return;
    const auto replaced = m_externalMedia.open(current);
    m_externalMediaSpeechProbeArmed = false;
    m_logged.externalMediaWitness = false;
    if (replaced) Q_EMIT externalMediaQuarantineRetired(*replaced);
    const std::uint64_t token = m_externalMedia.token(current).value_or(0);
    qCInfo(lcAudio, "voice activity witness opened local-only external-media quarantine token=%llu",
           static_cast<unsigned long long>(token));
    if (token) Q_EMIT externalMediaQuarantineOpened(token);
}

void AudioPipeline::updateExternalMediaSpeechProbe(bool witnessNeeded, bool witnessActive) {
    if (!witnessNeeded) {
        m_externalMedia.endWitness();
        m_logged.externalMediaWitness = false;
        m_witnessPreRoll.clear();
    }
    const bool armed = ExternalMediaSpeechProbePolicy::shouldMuteInput(witnessNeeded, witnessActive);
    if (armed == m_externalMediaSpeechProbeArmed) return;
    m_externalMediaSpeechProbeArmed = armed;
    if (armed) m_logged.externalMediaWitness = false;
    qCInfo(lcAudio, armed ? "armed speech witness for external media" : "disarmed speech witness for external media");
}

void AudioPipeline::extendExternalMediaSpeechWitnessForRecognizedWords() {
    m_externalMedia.extendForRecognizedWords(now());
}

// MARK: capture

void AudioPipeline::handleEngineCapture(std::uint64_t engineGeneration, const AudioBlock& block) {
    if (engineGeneration != m_engine.generation || !m_running || m_remoteRoute) return;
    auto converted = m_converter->convert(block);
    if (converted.samples.empty()) return;
    const bool protectedByPlayback = m_playback.assistantTurnActive || now() < m_gateReleaseTime;
    enqueueCaptured(bytesOf(converted.samples), converted.timestamp, protectedByPlayback);
}

void AudioPipeline::handleSplitCapture(std::uint64_t engineGeneration, const AudioBlock& block) {
    if (engineGeneration != m_engine.generation || m_remoteRoute) return;
    if (block.data.isEmpty() || !(block.format == kTargetCaptureFormat)) return;
    const bool protectedByPlayback = m_playback.assistantTurnActive || now() < m_gateReleaseTime;
    enqueueCaptured(block.data, block.timestamp, protectedByPlayback);
}

void AudioPipeline::enqueueCaptured(QByteArray pcm, double timestamp, bool protectedByPlayback) {
    const auto generation = m_captureGeneration;
    const double delay = CaptureAlignmentPolicy::processingDelaySeconds(m_outputEchoFree);
    if (delay <= 0) {
        processCaptured(pcm, timestamp, protectedByPlayback, generation);
        return;
    }
    const auto wait = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(delay));
    m_clock.schedule(wait, [self = QPointer(this), pcm = std::move(pcm), timestamp, protectedByPlayback, generation] {
        if (self) self->admitCaptured(pcm, timestamp, protectedByPlayback, generation);
    });
}

// Judging the microphone before the monitor shows what played at that moment would take
// the other application's sound for the user's voice, or the user's word for silence: a
// loaded machine delivers the monitor late, so the microphone waits for it. A monitor that
// has gone quiet (a suspended output) or is too far behind is not waited for.
void AudioPipeline::admitCaptured(QByteArray pcm, double timestamp, bool protectedByPlayback,
                                  std::uint64_t generation) {
    m_awaitingReference.push_back({std::move(pcm), timestamp, protectedByPlayback, generation, now()});
    drainAwaitingReference();
}

void AudioPipeline::drainAwaitingReference() {
    while (!m_awaitingReference.empty()) {
        const double current = now();
        const HeldCapture& front = m_awaitingReference.front();
        const double end = front.timestamp + double(front.pcm.size() / 2) / captureSampleRate;
        const bool monitorLive = systemReferenceReady() && current - m_systemReferenceHeardAt < referenceWaitSeconds;
        if (monitorLive && m_systemReferenceEnd < end && current - front.heldAt < referenceWaitSeconds) return;
        HeldCapture next = std::move(m_awaitingReference.front());
        m_awaitingReference.pop_front();
        // A callback may stop or rebuild the pipeline, which empties the queue.
        processCaptured(next.pcm, next.timestamp, next.protectedByPlayback, next.generation);
    }
}

void AudioPipeline::processCaptured(const QByteArray& pcm, double timestamp, bool protectedByPlayback,
                                    std::uint64_t captureGeneration) {
    if (pcm.size() < 2) return;
    const double current = now();
    const bool valid =
        m_running && !m_captureTrustInvalidated && !m_remoteRoute && captureGeneration == m_captureGeneration;
    const bool gate = m_playback.assistantTurnActive || current < m_gateReleaseTime;
    const bool recent = systemOutputRecentlyAudible();
    const bool isolated = m_outputEchoFree;
    const bool referenceReady = systemReferenceReady();
    const bool allowReferenced = referenceReady && !m_playback.assistantTurnActive;
    const bool quarantineOpen = m_playbackQuarantine.token().has_value();
    const bool confirmed = m_playbackQuarantine.isReleased();

    if (const auto expired = m_externalMedia.expire(current)) {
        if (valid) Q_EMIT externalMediaQuarantineRetired(*expired);
        return;
    }
    if (!valid) return;
    // The suppressor's near-end detector stands in for a platform listener on muted input,
    // so one is always there; what arms it is another application's stream on the server.
    const bool otherMediaPlays = !m_audio.externalPlayback().isEmpty();
    const bool witnessNeeded = ExternalMediaSpeechProbePolicy::requiresAppleWitness(
        otherMediaPlays, isolated, referenceReady, m_playback.assistantTurnActive, recent,
        /*listenerInstalled=*/true);
    updateExternalMediaSpeechProbe(witnessNeeded, m_externalMedia.witnessActive(current));
    if (witnessNeeded) {
        processWitnessedCapture(pcm, timestamp, recent);
        return;
    }
    // Without headphones the microphone is used only while the output monitor works.
    if (!isolated && !referenceReady) return;

    const bool isProtected = protectedByPlayback || gate || (quarantineOpen && !confirmed);
    const bool quarantine = isProtected && !confirmed;

    const auto result =
        m_echoSuppressor->processCapture(samplesOf(pcm), timestamp, /*allowEchoFreeNearEnd=*/isolated, allowReferenced);
    const QByteArray processed = bytesOf(result.samples);

    if (m_systemReferenceActive && (!m_logged.firstDspDecision || result.farEndActive != m_logged.farEndActive)) {
        m_logged.firstDspDecision = true;
        m_logged.farEndActive = result.farEndActive;
        qCInfo(lcAudio,
               "system-reference decision — covered=%d, farEnd=%d, dominant=%d, near=%d, delayMs=%.1f, "
               "coherence=%.2f, residualToMic=%.2f, micToNoise=%.2f, residualToNoise=%.2f, bestResidual=%.2f, "
               "recentOutput=%d",
               int(result.hasReference), int(result.farEndActive), int(result.referenceDominant),
               int(result.nearEndSpeech), result.estimatedDelayMilliseconds, result.referenceCoherence,
               result.residualToMicRatio, result.microphoneToNoiseRatio, result.residualToNoiseRatio,
               result.bestResidualToMicRatio, int(recent));
    }

    const bool farEndLikely = result.farEndActive || recent;
    // Over the system output's sound (a card's, say) the filter's double-talk verdict misreads
    // an echo it has not learnt as the user, and never hears a user whose microphone does not
    // hear the output: the user is the voice louder than any echo of it could be.
    if (result.voiceOverReference) m_voiceOverOutputUntil = current + voiceOverOutputHangoverSeconds;
    const bool voiceOverOutput = result.voiceOverReference || current < m_voiceOverOutputUntil;
    if (quarantine) {
        logQuarantineOnce();
        deliverToTranscriber(processed);
        // Without headphones only the suppressor can tell the user from the reply's echo.
        const auto heard = isolated || result.voiceOverReference ? PlaybackCaptureQuarantine::Heard::voice
                                                                 : PlaybackCaptureQuarantine::Heard::echo;
        m_playbackQuarantine.hold(processed, heard, current, byteLimit(quarantineSeconds),
                                  byteLimit(playbackVoiceOnsetSeconds));
        return;
    }
    if (farEndLikely && !voiceOverOutput) {
        // What falls out of the pre-roll unclaimed was the output's sound alone: the
        // recogniser and the service hear it as the pause it was for the user, so the
        // recogniser's segment ends there and the service's own detector ends the turn (a
        // stream that just stopped would hold the turn open).
        const qsizetype dropped = m_capturePreRoll.append(processed, byteLimit(preRollSeconds));
        if (dropped > 0) {
            const QByteArray pause(dropped, '\0');
            const auto generation = m_captureGeneration;
            Q_EMIT capturedAudio(pause);
            if (generation != m_captureGeneration) return;
            deliverToTranscriber(pause);
        }
        return;
    }
    QList<QByteArray> held;
    if (farEndLikely) {
        held = m_capturePreRoll.take();
        qCInfo(lcAudio, "accepted near-end speech over external output (%.1f ms, %.1f dB, %s)",
               result.estimatedDelayMilliseconds, result.echoReturnLossEnhancementDB,
               m_systemReferenceActive ? "yes" : "no");
    } else {
        m_capturePreRoll.clear();
    }
    held.append(processed);
    const auto generation = m_captureGeneration;
    for (const auto& buffer : held) {
        // A callback may stop or rebuild the pipeline; what is left then is dropped.
        if (generation != m_captureGeneration) return;
        Q_EMIT capturedAudio(buffer);
        deliverToTranscriber(buffer);
    }
}

void AudioPipeline::processWitnessedCapture(const QByteArray& pcm, double timestamp, bool recent) {
    const auto result =
        m_echoSuppressor->processCapture(samplesOf(pcm), timestamp, /*allowEchoFreeNearEnd=*/false, true);
    double current = now();
    const QByteArray processed = bytesOf(result.samples);
    if (!m_externalMedia.witnessActive(current)) {
        // Nothing is admitted until the user's own voice is heard over the media. The
        // detector needs a moment to be sure: what it heard meanwhile is the word's start.
        m_witnessPreRoll.append(processed, byteLimit(witnessOnsetSeconds));
        if (!result.nearEndSpeech) return;
        openExternalMediaSpeechWitness();
        current = now();
        if (!m_externalMedia.witnessActive(current)) return;
        m_witnessHeardUntil = 0;
        // The newest held buffer is this one, which goes out below.
        QList<QByteArray> onset = m_witnessPreRoll.take();
        if (!onset.isEmpty() && onset.last().constData() == processed.constData()) onset.removeLast();
        for (const QByteArray& buffer : std::as_const(onset)) deliverToTranscriber(buffer);
    }
    if (!m_logged.externalMediaWitness) {
        m_logged.externalMediaWitness = true;
        qCInfo(lcAudio, "voice activity opened local-only external-media quarantine");
    }
    // The endpoint and the recogniser follow the voice.
    const bool heard = systemReferenceReady() && result.hasReference && recent && result.nearEndSpeech;
    const auto observation = m_externalMedia.observe(current, heard);
    if (observation.ended) Q_EMIT externalMediaSpeechEnded(*observation.ended);
    // Never the model: what is said over other media is for the local recogniser alone.
    if (heard) m_witnessHeardUntil = current + witnessHangoverSeconds;
    if ((heard || current < m_witnessHeardUntil) && !observation.awaitingFinal) deliverToTranscriber(processed);
}

void AudioPipeline::forgetSystemOutput() {
    m_systemOutputGuardUntil = m_systemReferenceHeardAt = m_systemReferenceEnd = 0;
    m_awaitingReference.clear();
}

// Judged on the monitor's own timeline: a loaded machine delivers it late, and until it
// shows the output quiet for the guard's length, the output is taken to be still playing.
bool AudioPipeline::systemOutputRecentlyAudible() const {
    return m_systemOutputGuardUntil > 0 && m_systemReferenceHeardAt < m_systemOutputGuardUntil;
}

void AudioPipeline::logQuarantineOnce() {
    if (m_logged.playbackQuarantine) return;
    m_logged.playbackQuarantine = true;
    qCInfo(lcAudio, "playback quarantine engaged — microphone is local-transcription-only");
}

void AudioPipeline::deliverToTranscriber(const QByteArray& pcm) {
    if (pcm.size() >= 2) Q_EMIT rawAudioCaptured(pcm.left(pcm.size() & ~qsizetype(1)));
}

// MARK: system-audio reference

void AudioPipeline::handleSystemReferenceSamples(std::span<const float> samples, double timestamp, int sampleRate) {
    if (!m_running || !m_systemReferenceActive) return;
    m_echoSuppressor->appendReference(samples, AcousticEchoSuppressor::ReferenceSource::systemOutput, timestamp,
                                      sampleRate);
    const bool first = !m_hasSystemReferenceSamples;
    if (first) {
        ++m_captureGeneration;
        m_capturePreRoll.clear();
        m_playbackQuarantine.clear();
        if (m_playback.assistantTurnActive) m_playbackQuarantine.open();
    }
    m_hasSystemReferenceSamples = true;
    m_systemReferenceHeardAt = now();
    if (sampleRate > 0)
        m_systemReferenceEnd = std::max(m_systemReferenceEnd, timestamp + double(samples.size()) / sampleRate);
    if (!samples.empty() && meanSquare(samples) > 1e-8f)
        m_systemOutputGuardUntil = m_systemReferenceHeardAt + systemOutputGuardSeconds;
    if (first) {
        qCInfo(lcAudio, "first system-audio reference samples received");
        reportIsolation({SpeakerIsolationState::Kind::ready, {}});
    }
    drainAwaitingReference();
}

void AudioPipeline::handleSystemReferenceStatus(const SystemAudioReferenceCapture::Status& status) {
    qCInfo(lcAudio, "system-audio source isolation status %s", qUtf8Printable(status.description()));
    if (!m_running || m_outputEchoFree) return;
    using Kind = SystemAudioReferenceCapture::Status::Kind;
    switch (status.kind) {
    case Kind::starting:
        invalidateSystemReferenceTrust();
        reportIsolation({SpeakerIsolationState::Kind::starting, {}});
        break;
    case Kind::active:
        m_systemReferenceActive = true;
        m_hasSystemReferenceSamples = false;
        reportIsolation({SpeakerIsolationState::Kind::starting, {}});
        break;
    case Kind::recovering:
        invalidateSystemReferenceTrust();
        reportIsolation(
            {SpeakerIsolationState::Kind::recovering,
             QStringLiteral("Restoring speaker isolation\u2026 (%1/%2)").arg(status.attempt).arg(status.maximum)});
        break;
    case Kind::failed:
        invalidateSystemReferenceTrust();
        reportIsolation({SpeakerIsolationState::Kind::failed, status.message});
        break;
    case Kind::stopped: break;
    }
}

void AudioPipeline::invalidateSystemReferenceTrust() {
    m_systemReferenceActive = m_hasSystemReferenceSamples = false;
    forgetSystemOutput();
    ++m_captureGeneration;
    m_capturePreRoll.clear();
    m_playbackQuarantine.clear();
    m_externalMedia.close();
    m_echoSuppressor->reset();
}

void AudioPipeline::reportIsolation(const SpeakerIsolationState& state) { Q_EMIT speakerIsolationStateChanged(state); }

}  // namespace qm
