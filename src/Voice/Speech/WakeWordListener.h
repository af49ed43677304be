#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include <QObject>
#include <QString>

#include "Foundation/Runtime/Clock.h"
#include "Voice/Speech/SpeechRecognizer.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"

namespace qm {

class LiveTranscriber;

// The wake listener's own microphone: 16 kHz mono 16-bit buffers. Both callbacks
// may come on any thread.
class WakeMicrophoneCapture {
public:
    virtual ~WakeMicrophoneCapture() = default;
    virtual void start(std::function<void(const SpeechCaptureBuffer&)> onBuffer, std::function<void()> onFailure) = 0;
    virtual void stop() = 0;
};

// The wake listener's recogniser. Its callbacks come on the main thread.
class WakeSpeechRecognition {
public:
    virtual ~WakeSpeechRecognition() = default;
    std::function<void(const QString&)> onWakeTranscript;
    std::function<void()> onWakeUnavailable;
    std::function<void()> onWakeRecovering;
    virtual bool start(const QString& localeIdentifier) = 0;
    virtual void stop() = 0;
    // Any thread.
    virtual void appendSampleBuffer(const SpeechCaptureBuffer& buffer) = 0;
};

// Counts the audio of one start; shared with the capture thread.
struct WakeCaptureLease {
    std::mutex lock;
    bool active = true;
    std::uint64_t buffers = 0;
};

// Recognition through its own keyword-spotting transcriber.
class LocalWakeSpeechRecognition final : public WakeSpeechRecognition {
public:
    LocalWakeSpeechRecognition(SpeechRecognizerFactory factory, Clock& clock);
    ~LocalWakeSpeechRecognition() override;
    bool start(const QString& localeIdentifier) override;
    void stop() override;
    void appendSampleBuffer(const SpeechCaptureBuffer& buffer) override;

private:
    std::unique_ptr<LiveTranscriber> m_transcriber;
};

// Listens on the device for "hey" and the assistant's name while no conversation
// runs; stops itself and reports `onWake` on a match. Nothing it hears leaves the
// computer. Main thread; callbacks on the main thread.
class WakeWordListener final : public QObject {
public:
    // True only when every permission is already granted; never prompts.
    using Authorize = SpeechStartupCoordinator::Authorize;

    WakeWordListener(std::unique_ptr<WakeMicrophoneCapture> capture, std::unique_ptr<WakeSpeechRecognition> recognizer,
                     Nanoseconds healthInterval, Authorize authorize, Clock& clock, QObject* parent = nullptr);
    ~WakeWordListener() override;

    std::function<void()> onWake;
    // Audio reaches the recogniser (first buffer, and every non-matching transcript).
    std::function<void()> onReady;
    std::function<void()> onRecovering;
    std::function<void()> onUnavailable;

    // Returns at once; the outcome comes through the callbacks.
    void start(const QString& localeIdentifier);
    // No callback of the stopped start runs afterwards.
    void stop();
    bool isEnabled() const { return m_enabled; }

private:
    void apply(bool granted, const QString& localeIdentifier, std::int64_t generation);
    void handleTranscript(const QString& text, std::int64_t generation);
    void giveUp(std::int64_t generation);
    bool isCurrent(std::int64_t generation) const { return m_enabled && m_generation == generation; }
    QCoro::Task<> watchHealth(std::int64_t generation, std::shared_ptr<WakeCaptureLease> lease, std::stop_token stop);

    std::unique_ptr<WakeMicrophoneCapture> m_capture;
    std::unique_ptr<WakeSpeechRecognition> m_recognizer;
    Authorize m_authorize;
    Clock& m_clock;
    SpeechStartupCoordinator m_startup;
    Nanoseconds m_healthInterval;
    std::unique_ptr<std::stop_source> m_healthTask;
    bool m_enabled = false;
    std::int64_t m_generation = 0;
    std::shared_ptr<WakeCaptureLease> m_captureLease;
};

}  // namespace qm
