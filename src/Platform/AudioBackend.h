#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

namespace qm {

enum class AudioBackendError { serverUnavailable, deviceMissing, formatUnsupported, streamFailed };
QString describe(AudioBackendError error);

enum class AudioSampleType { float32, int16 };

// Interleaved little-endian PCM.
struct AudioFormat {
    AudioSampleType sampleType = AudioSampleType::int16;
    int sampleRate = 16000;
    int channels = 1;

    int bytesPerFrame() const { return (sampleType == AudioSampleType::float32 ? 4 : 2) * channels; }
    bool isValid() const { return sampleRate > 0 && channels > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// Captured audio: whole frames in `format`, the first of them captured at
// `timestamp` seconds of the monotonic clock (the clock `Clock::uptime` reads).
struct AudioBlock {
    QByteArray data;
    AudioFormat format;
    double timestamp = 0;
};

// The default devices as the sound server names them. Empty names are unknown.
struct AudioRoute {
    QString inputDevice;
    QString outputDevice;
    // The output's active port is headphones: what it plays cannot reach the microphone.
    bool outputIsHeadphones = false;
    bool operator==(const AudioRoute&) const = default;
};

enum class AudioCaptureSource {
    defaultInput,
    // Everything the default output plays, this application's own sound included.
    defaultOutputMonitor,
};

using AudioStreamId = std::uint64_t;

// Another application's stream playing on the sound server.
struct ExternalPlaybackStream {
    // The server's own number for the stream.
    std::uint32_t index = 0;
    // The playing process as it told the server; 0 when it did not say.
    qint64 processId = 0;
    QString application;
    bool operator==(const ExternalPlaybackStream&) const = default;
};

// The sound server: capture and playback streams on the default devices, and
// notice of route changes. Main thread only; every handler runs on the main thread,
// never from inside a call to the backend.
class AudioBackend {
public:
    using BlockHandler = std::function<void(const AudioBlock& block)>;
    using FailureHandler = std::function<void(const QString& reason)>;

    virtual ~AudioBackend();

    virtual std::expected<AudioRoute, AudioBackendError> route() = 0;

    // Opens capture from `source`. Without a format the device's own rate and
    // channel count are captured as float32; with one the server converts.
    // `onFailed` runs once if the server ends the stream (its device went away).
    virtual std::expected<AudioStreamId, AudioBackendError> openCapture(AudioCaptureSource source,
                                                                        std::optional<AudioFormat> format,
                                                                        BlockHandler onBlock,
                                                                        FailureHandler onFailed) = 0;
    // Opens playback on the default output.
    virtual std::expected<AudioStreamId, AudioBackendError> openPlayback(AudioFormat format,
                                                                         FailureHandler onFailed) = 0;
    // Queues whole frames after what is queued; `played` runs once they have been
    // played out. False, and nothing queued, for an unknown stream or a partial frame.
    virtual bool write(AudioStreamId stream, const QByteArray& data, std::function<void()> played) = 0;
    // Drops everything queued on a playback stream; the dropped writes' `played` never runs.
    virtual void discard(AudioStreamId stream) = 0;
    // 0 silences the stream, 1 plays it at full level.
    virtual void setVolume(AudioStreamId stream, double volume) = 0;
    // Unknown ids are ignored; no handler of the stream runs afterwards.
    virtual void close(AudioStreamId stream) = 0;

    // Runs whenever the default input or output, or the output's port, changes.
    virtual void setRouteChangedHandler(std::function<void()> handler) = 0;

    // Other applications' playback as the server last reported it: streams that are
    // uncorked, unmuted and above silence, of processes that are neither this one nor
    // one of its children. Empty until the backend first connected.
    virtual QList<ExternalPlaybackStream> externalPlayback() const = 0;
};

}  // namespace qm
