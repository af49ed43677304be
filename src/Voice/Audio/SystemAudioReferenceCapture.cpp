#include "Voice/Audio/SystemAudioReferenceCapture.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcAudioReference, "audio")

namespace {
constexpr int kAttempts = static_cast<int>(std::size(SystemAudioReferenceCapture::retryDelaysMilliseconds));
}

QString SystemAudioReferenceCapture::Status::description() const {
    switch (kind) {
    case Kind::recovering: return QStringLiteral("recovering(attempt: %1, maximum: %2)").arg(attempt).arg(maximum);
    case Kind::failed: return QStringLiteral("failed(%1)").arg(message);
    case Kind::starting: return QStringLiteral("starting");
    case Kind::active: return QStringLiteral("active");
    case Kind::stopped: return QStringLiteral("stopped");
    }
    return {};
}

SystemAudioReferenceCapture::SystemAudioReferenceCapture(AudioBackend& backend, Clock& clock)
    : m_backend(backend), m_clock(clock), m_retry(clock) {}

SystemAudioReferenceCapture::~SystemAudioReferenceCapture() { closeStream(); }

void SystemAudioReferenceCapture::start() {
    const auto generation = ++m_generation;
    m_desiredRunning = true;
    m_currentAttempt = 0;
    m_retry.cancel();
    closeStream();
    report(generation, Status::of(Status::Kind::starting));
    scheduleAttempt(generation, 0);
}

void SystemAudioReferenceCapture::stop() {
    const auto generation = ++m_generation;
    m_desiredRunning = false;
    m_retry.cancel();
    report(generation, Status::of(Status::Kind::stopped));
    closeStream();
}

void SystemAudioReferenceCapture::closeStream() {
    if (m_stream) m_backend.close(*m_stream);
    m_stream.reset();
}

void SystemAudioReferenceCapture::scheduleAttempt(std::uint64_t generation, int attempt) {
    const auto delay = std::chrono::milliseconds(retryDelaysMilliseconds[std::min(attempt, kAttempts - 1)]);
    if (generation != m_generation || !m_desiredRunning) return;
    m_retry.start(delay, [this, generation, attempt] {
        if (generation == m_generation && m_desiredRunning) performAttempt(generation, attempt);
    });
}

void SystemAudioReferenceCapture::performAttempt(std::uint64_t generation, int attempt) {
    const AudioFormat format{AudioSampleType::float32, captureSampleRate, 1};
    auto opened = m_backend.openCapture(
        AudioCaptureSource::defaultOutputMonitor, format,
        [this, generation](const AudioBlock& block) { deliver(generation, block); },
        [this, generation](const QString& reason) { streamStopped(generation, reason); });
    if (!opened) {
        const auto message = describe(opened.error());
        qCInfo(lcAudioReference, "system-audio reference unavailable: %s", qUtf8Printable(message));
        finishFailure(generation, attempt, message);
        return;
    }
    if (generation != m_generation || !m_desiredRunning || m_stream) {
        m_backend.close(*opened);
        return;
    }
    m_stream = *opened;
    m_currentAttempt = attempt;
    report(generation, Status::of(Status::Kind::active));
}

void SystemAudioReferenceCapture::finishFailure(std::uint64_t generation, int attempt, const QString& message) {
    if (generation != m_generation || !m_desiredRunning) return;
    if (attempt + 1 < kAttempts) {
        report(generation, Status::recovering(attempt + 1, kAttempts - 1));
        scheduleAttempt(generation, attempt + 1);
        return;
    }
    m_desiredRunning = false;
    m_retry.cancel();
    closeStream();
    report(generation, Status::failed(message));
}

void SystemAudioReferenceCapture::streamStopped(std::uint64_t generation, const QString& reason) {
    if (generation != m_generation || !m_desiredRunning || !m_stream) return;
    // The server already ended the stream; closing only forgets it.
    closeStream();
    report(generation, Status::recovering(1, kAttempts - 1));
    scheduleAttempt(generation, 1);
    qCInfo(lcAudioReference, "system-audio reference stopped: %s", qUtf8Printable(reason));
}

void SystemAudioReferenceCapture::deliver(std::uint64_t generation, const AudioBlock& block) {
    if (generation != m_generation || !m_stream) return;
    const auto samples = monoSamples(block);
    if (samples.empty()) return;
    const int rate = block.format.sampleRate;
    double timestamp = block.timestamp;
    if (!std::isfinite(timestamp) || timestamp < 0) {
        const double now = std::chrono::duration<double>(m_clock.uptime()).count();
        timestamp = now - double(samples.size()) / rate;
    }
    if (onSamples) onSamples(samples, timestamp, rate);
}

std::vector<float> SystemAudioReferenceCapture::monoSamples(const AudioBlock& block) {
    const auto& format = block.format;
    if (!format.isValid()) return {};
    const int channels = format.channels;
    const auto frames = block.data.size() / format.bytesPerFrame();
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const char* bytes = block.data.constData();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const qsizetype index = frame * channels + channel;
            if (format.sampleType == AudioSampleType::float32) {
                float value;
                std::memcpy(&value, bytes + index * 4, 4);
                sum += value;
            } else {
                std::int16_t value;
                std::memcpy(&value, bytes + index * 2, 2);
                sum += float(value) / 32768.0f;
            }
        }
        mono[static_cast<std::size_t>(frame)] = sum / float(channels);
    }
    return mono;
}

void SystemAudioReferenceCapture::report(std::uint64_t generation, const Status& status) {
    if (generation == m_generation && onStatusChanged) onStatusChanged(status);
}

}  // namespace qm
