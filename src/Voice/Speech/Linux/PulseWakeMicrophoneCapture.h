#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Voice/Speech/WakeWordListener.h"

namespace qm {

// The wake listener's own microphone: a 16 kHz mono 16-bit record stream from the
// sound server's default source, read on its own thread in 100 ms buffers.
class PulseWakeMicrophoneCapture final : public WakeMicrophoneCapture {
public:
    PulseWakeMicrophoneCapture() = default;
    ~PulseWakeMicrophoneCapture() override;

    void start(std::function<void(const SpeechCaptureBuffer&)> onBuffer, std::function<void()> onFailure) override;
    void stop() override;

private:
    std::mutex m_lock;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_running;
};

}  // namespace qm
