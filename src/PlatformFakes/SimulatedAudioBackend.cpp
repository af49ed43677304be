#include "PlatformFakes/SimulatedAudioBackend.h"

#include <algorithm>

namespace qm {

std::expected<AudioRoute, AudioBackendError> SimulatedAudioBackend::route() { return currentRoute; }

std::expected<AudioStreamId, AudioBackendError> SimulatedAudioBackend::openCapture(AudioCaptureSource source,
                                                                                   std::optional<AudioFormat> format,
                                                                                   BlockHandler onBlock,
                                                                                   FailureHandler onFailed) {
    const auto& failure = source == AudioCaptureSource::defaultOutputMonitor ? failMonitor
                          : format                                           ? failConvertedCapture
                                                                             : failNativeCapture;
    if (failure) return std::unexpected(*failure);
    const AudioStreamId id = m_nextId++;
    m_streams[id] = Stream{false, source, format ? format : deviceFormat, std::move(onBlock), std::move(onFailed)};
    return id;
}

std::expected<AudioStreamId, AudioBackendError> SimulatedAudioBackend::openPlayback(AudioFormat format,
                                                                                    FailureHandler onFailed) {
    if (failPlayback) return std::unexpected(*failPlayback);
    const AudioStreamId id = m_nextId++;
    m_streams[id] = Stream{true, {}, format, {}, std::move(onFailed)};
    return id;
}

bool SimulatedAudioBackend::write(AudioStreamId stream, const QByteArray& data, std::function<void()> played) {
    const auto found = m_streams.find(stream);
    if (found == m_streams.end() || !found->second.playback) return false;
    if (data.size() % found->second.format->bytesPerFrame() != 0) return false;
    m_queued.push_back(Write{stream, data, std::move(played)});
    return true;
}

void SimulatedAudioBackend::discard(AudioStreamId stream) {
    std::erase_if(m_queued, [&](const Write& write) { return write.stream == stream; });
}

void SimulatedAudioBackend::setVolume(AudioStreamId stream, double volume) {
    if (const auto found = m_streams.find(stream); found != m_streams.end()) found->second.volume = volume;
}

void SimulatedAudioBackend::close(AudioStreamId stream) {
    discard(stream);
    m_streams.erase(stream);
}

std::optional<AudioStreamId> SimulatedAudioBackend::openStream(bool playback, AudioCaptureSource source) const {
    for (const auto& [id, stream] : m_streams) {
        if (stream.playback == playback && (playback || stream.source == source)) return id;
    }
    return std::nullopt;
}

bool SimulatedAudioBackend::deliver(AudioCaptureSource source, const AudioBlock& block) {
    std::vector<BlockHandler> handlers;
    for (const auto& [id, stream] : m_streams) {
        if (!stream.playback && stream.source == source) handlers.push_back(stream.onBlock);
    }
    for (const auto& handler : handlers) handler(block);
    return !handlers.empty();
}

void SimulatedAudioBackend::play(int count) {
    for (int i = 0; i < count && !m_queued.empty(); ++i) {
        auto write = std::move(m_queued.front());
        m_queued.pop_front();
        if (write.played) write.played();
    }
}

void SimulatedAudioBackend::changeRoute(const AudioRoute& route) {
    currentRoute = route;
    if (m_routeChanged) m_routeChanged();
}

void SimulatedAudioBackend::failStream(AudioStreamId stream, const QString& reason) {
    const auto found = m_streams.find(stream);
    if (found == m_streams.end()) return;
    auto onFailed = found->second.onFailed;
    discard(stream);
    m_streams.erase(found);
    if (onFailed) onFailed(reason);
}

}  // namespace qm
