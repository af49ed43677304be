#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <QString>

#include "Foundation/Runtime/Clock.h"
#include "Platform/AudioBackend.h"

namespace qm {

// Captures what the computer plays (the default output's monitor) as mono float
// samples with monotonic timestamps, for the echo suppressor's system-output
// reference. The monitor carries this application's own playback as well: the
// server cannot leave one client's sound out of it. Starts, retries with back-off
// and reports its status. Main thread only; callbacks run on the main thread.
class SystemAudioReferenceCapture final {
public:
    struct Status {
        enum class Kind { recovering, failed, starting, active, stopped };
        Kind kind = Kind::stopped;
        int attempt = 0;
        int maximum = 0;
        QString message;

        static Status recovering(int attempt, int maximum) { return {Kind::recovering, attempt, maximum, {}}; }
        static Status failed(QString message) { return {Kind::failed, 0, 0, std::move(message)}; }
        static Status of(Kind kind) { return {kind, 0, 0, {}}; }
        QString description() const;
        bool operator==(const Status&) const = default;
    };

    // Waits before attempts 0 to 4; the failure of the last attempt is final.
    static constexpr std::int64_t retryDelaysMilliseconds[] = {0, 250, 750, 1500, 3000};
    static constexpr int captureSampleRate = 16000;

    SystemAudioReferenceCapture(AudioBackend& backend, Clock& clock);
    ~SystemAudioReferenceCapture();
    SystemAudioReferenceCapture(const SystemAudioReferenceCapture&) = delete;
    SystemAudioReferenceCapture& operator=(const SystemAudioReferenceCapture&) = delete;

    std::function<void(std::span<const float> samples, double timestamp, int sampleRate)> onSamples;
    std::function<void(const Status& status)> onStatusChanged;

    // (Re)starts capture; a running stream is replaced.
    void start();
    void stop();
    bool isCapturing() const { return m_stream.has_value(); }

    // The mean over channels of each frame, as floats in [-1, 1].
    static std::vector<float> monoSamples(const AudioBlock& block);

private:
    void scheduleAttempt(std::uint64_t generation, int attempt);
    void performAttempt(std::uint64_t generation, int attempt);
    void finishFailure(std::uint64_t generation, int attempt, const QString& message);
    void streamStopped(std::uint64_t generation, const QString& reason);
    void deliver(std::uint64_t generation, const AudioBlock& block);
    void report(std::uint64_t generation, const Status& status);
    void closeStream();

    AudioBackend& m_backend;
    Clock& m_clock;
    ScopedTimer m_retry;
    std::optional<AudioStreamId> m_stream;
    std::uint64_t m_generation = 0;
    bool m_desiredRunning = false;
    int m_currentAttempt = 0;
};

}  // namespace qm
