#include "Voice/Speech/SpeechRecognizer.h"

#include <algorithm>
#include <cmath>

#include <QPromise>

#include "AudioDSP/Audio/AcousticEchoSuppressor.h"

namespace qm {

std::vector<std::int16_t> SpeechCaptureBuffer::monoPcm16k() const {
    std::vector<float> mono;
    if (frameCount <= 0 || sampleRate <= 0) return {};
    const auto frames = static_cast<std::size_t>(frameCount);
    const auto step = static_cast<std::size_t>(std::max(stride, 1));
    mono.reserve(frames);
    if (!int16Channels.empty()) {
        const auto& channel = int16Channels.front();
        for (std::size_t i = 0; i < frames && i * step < channel.size(); ++i)
            mono.push_back(static_cast<float>(channel[i * step]) / 32768.0f);
    } else if (!floatChannels.empty()) {
        const auto& channel = floatChannels.front();
        for (std::size_t i = 0; i < frames && i * step < channel.size(); ++i) mono.push_back(channel[i * step]);
    }
    const std::vector<float> resampled =
        AcousticEchoSuppressor::resample(mono, static_cast<int>(std::lround(sampleRate)), 16000);
    std::vector<std::int16_t> output;
    output.reserve(resampled.size());
    for (const float value : resampled)
        output.push_back(static_cast<std::int16_t>(
            std::lround(std::clamp(static_cast<double>(value), -1.0, 32767.0 / 32768.0) * 32768.0)));
    return output;
}

SpeechCaptureBuffer SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t> samples, double sampleRate) {
    SpeechCaptureBuffer buffer;
    buffer.frameCount = static_cast<std::int64_t>(samples.size());
    buffer.sampleRate = sampleRate;
    buffer.channelCount = 1;
    buffer.int16Channels.push_back(std::move(samples));
    return buffer;
}

QFuture<TranscriptAlignment> SpeechRecognizer::align(std::vector<std::int16_t>, const QString&, const QString&) {
    QPromise<TranscriptAlignment> promise;
    QFuture<TranscriptAlignment> verdict = promise.future();
    promise.start();
    promise.addResult(TranscriptAlignment{});
    promise.finish();
    return verdict;
}

}  // namespace qm
