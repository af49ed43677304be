#include "Voice/Speech/Linux/PulseWakeMicrophoneCapture.h"

#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>

#include "Voice/Speech/SpeechLog.h"

namespace qm {

namespace {

constexpr int kRate = 16000;
constexpr std::size_t kFrames = 1600;  // 100 ms

}  // namespace

PulseWakeMicrophoneCapture::~PulseWakeMicrophoneCapture() { stop(); }

void PulseWakeMicrophoneCapture::start(std::function<void(const SpeechCaptureBuffer&)> onBuffer,
                                       std::function<void()> onFailure) {
    stop();
    const std::scoped_lock lock(m_lock);
    auto running = std::make_shared<std::atomic<bool>>(true);
    m_running = running;
    m_thread = std::thread([running, onBuffer = std::move(onBuffer), onFailure = std::move(onFailure)] {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(kFrames * sizeof(std::int16_t));
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Quillmere", PA_STREAM_RECORD, nullptr, "Wake phrase", &spec,
                                          nullptr, &attributes, &error);
        if (!stream) {
            qCWarning(lcSpeech, "wake capture could not start: %s", pa_strerror(error));
            if (running->load() && onFailure) onFailure();
            return;
        }
        std::vector<std::int16_t> samples(kFrames);
        while (running->load()) {
            if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(std::int16_t), &error) < 0) {
                qCWarning(lcSpeech, "wake capture failed: %s", pa_strerror(error));
                if (running->load() && onFailure) onFailure();
                break;
            }
            if (running->load() && onBuffer) onBuffer(SpeechCaptureBuffer::fromPcm16(samples, kRate));
        }
        pa_simple_free(stream);
    });
}

void PulseWakeMicrophoneCapture::stop() {
    std::thread thread;
    {
        const std::scoped_lock lock(m_lock);
        if (m_running) m_running->store(false);
        m_running.reset();
        thread = std::move(m_thread);
    }
    // A read in flight returns within one buffer.
    if (thread.joinable()) thread.join();
}

}  // namespace qm
