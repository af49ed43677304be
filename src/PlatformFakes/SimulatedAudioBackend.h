#pragma once

#include <deque>
#include <map>

#include "Platform/AudioBackend.h"

namespace qm {

// A sound server in memory: tests deliver capture blocks, watch what is written
// and say when writes have been played. Handlers run when the test calls, as a
// real server's would arrive later on the main thread.
class SimulatedAudioBackend final : public AudioBackend {
public:
    struct Stream {
        bool playback = false;
        AudioCaptureSource source = AudioCaptureSource::defaultInput;
        std::optional<AudioFormat> format;
        BlockHandler onBlock;
        FailureHandler onFailed;
        double volume = 1;
    };
    struct Write {
        AudioStreamId stream = 0;
        QByteArray data;
        std::function<void()> played;
    };

    std::expected<AudioRoute, AudioBackendError> route() override;
    std::expected<AudioStreamId, AudioBackendError> openCapture(AudioCaptureSource source,
                                                                std::optional<AudioFormat> format, BlockHandler onBlock,
                                                                FailureHandler onFailed) override;
    std::expected<AudioStreamId, AudioBackendError> openPlayback(AudioFormat format, FailureHandler onFailed) override;
    bool write(AudioStreamId stream, const QByteArray& data, std::function<void()> played) override;
    void discard(AudioStreamId stream) override;
    void setVolume(AudioStreamId stream, double volume) override;
    void close(AudioStreamId stream) override;
    void setRouteChangedHandler(std::function<void()> handler) override { m_routeChanged = std::move(handler); }
    QList<ExternalPlaybackStream> externalPlayback() const override { return otherPlayback; }

    // What the next calls answer.
    std::expected<AudioRoute, AudioBackendError> currentRoute = AudioRoute{"mic", "speakers", false};
    // Device opens fail with this error while set: native-format capture, converted
    // capture, monitor capture and playback apart.
    std::optional<AudioBackendError> failNativeCapture;
    std::optional<AudioBackendError> failConvertedCapture;
    std::optional<AudioBackendError> failMonitor;
    std::optional<AudioBackendError> failPlayback;
    // Other applications' streams, as the server would report them.
    QList<ExternalPlaybackStream> otherPlayback;
    // The device's own format, for capture opened without one.
    AudioFormat deviceFormat{AudioSampleType::float32, 48000, 2};

    const std::map<AudioStreamId, Stream>& streams() const { return m_streams; }
    std::optional<AudioStreamId> openStream(bool playback, AudioCaptureSource source = {}) const;
    // Delivers a block to every open capture stream on `source`; false when none is open.
    bool deliver(AudioCaptureSource source, const AudioBlock& block);
    // Writes not yet played, oldest first.
    const std::deque<Write>& queued() const { return m_queued; }
    // Plays out the oldest `count` writes and runs their handlers.
    void play(int count = 1);
    void changeRoute(const AudioRoute& route);
    // The server ends a stream, as when its device is unplugged.
    void failStream(AudioStreamId stream, const QString& reason);

private:
    std::map<AudioStreamId, Stream> m_streams;
    std::deque<Write> m_queued;
    std::function<void()> m_routeChanged;
    AudioStreamId m_nextId = 1;
};

}  // namespace qm
