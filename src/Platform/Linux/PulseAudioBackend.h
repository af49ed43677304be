#pragma once

#include <memory>

#include "Platform/AudioBackend.h"

namespace qm {

// The sound server through libpulse's asynchronous API: PulseAudio itself, and
// PipeWire through its Pulse layer. The server's mainloop runs on its own thread;
// what it reports reaches the main thread through queued calls. Connects on first
// use and again after the server went away. Main thread only.
class PulseAudioBackend final : public AudioBackend {
public:
    PulseAudioBackend();
    ~PulseAudioBackend() override;
    PulseAudioBackend(const PulseAudioBackend&) = delete;
    PulseAudioBackend& operator=(const PulseAudioBackend&) = delete;

    std::expected<AudioRoute, AudioBackendError> route() override;
    std::expected<AudioStreamId, AudioBackendError> openCapture(AudioCaptureSource source,
                                                                std::optional<AudioFormat> format, BlockHandler onBlock,
                                                                FailureHandler onFailed) override;
    std::expected<AudioStreamId, AudioBackendError> openPlayback(AudioFormat format, FailureHandler onFailed) override;
    bool write(AudioStreamId stream, const QByteArray& data, std::function<void()> played) override;
    void discard(AudioStreamId stream) override;
    void setVolume(AudioStreamId stream, double volume) override;
    void close(AudioStreamId stream) override;
    void setRouteChangedHandler(std::function<void()> handler) override;
    QList<ExternalPlaybackStream> externalPlayback() const override;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

}  // namespace qm
