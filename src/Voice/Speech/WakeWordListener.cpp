#include "Voice/Speech/WakeWordListener.h"

#include <QMetaObject>
#include <QPointer>

#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/WakeWordPolicy.h"

namespace qm {

LocalWakeSpeechRecognition::LocalWakeSpeechRecognition(SpeechRecognizerFactory factory, Clock& clock)
    : m_transcriber(std::make_unique<LiveTranscriber>(std::move(factory), clock)) {
    m_transcriber->onPartial = [this](const QString& text, bool, std::int64_t) {
        if (onWakeTranscript) onWakeTranscript(text);
    };
    m_transcriber->onUnavailable = [this](LiveTranscriber::Unavailability) {
        if (onWakeUnavailable) onWakeUnavailable();
    };
    m_transcriber->onRecovering = [this] {
        if (onWakeRecovering) onWakeRecovering();
    };
}

LocalWakeSpeechRecognition::~LocalWakeSpeechRecognition() = default;

bool LocalWakeSpeechRecognition::start(const QString& localeIdentifier) {
    return m_transcriber->start(localeIdentifier);
}

void LocalWakeSpeechRecognition::stop() { m_transcriber->stop(); }

void LocalWakeSpeechRecognition::appendSampleBuffer(const SpeechCaptureBuffer& buffer) {
    // Straight to the open segment: the quiet endpoint does not cut wake audio.
    m_transcriber->appendToOpenRequest(buffer);
}

WakeWordListener::WakeWordListener(std::unique_ptr<WakeMicrophoneCapture> capture,
                                   std::unique_ptr<WakeSpeechRecognition> recognizer, Nanoseconds healthInterval,
                                   Authorize authorize, Clock& clock, QObject* parent)
    : QObject(parent),
      m_capture(std::move(capture)),
      m_recognizer(std::move(recognizer)),
      m_authorize(std::move(authorize)),
      m_clock(clock),
      m_healthInterval(healthInterval) {}

WakeWordListener::~WakeWordListener() { stop(); }

void WakeWordListener::start(const QString& localeIdentifier) {
    stop();
    m_enabled = true;
    const std::int64_t generation = m_generation;
    QPointer<WakeWordListener> self(this);
    m_recognizer->onWakeTranscript = [self, generation](const QString& text) {
        if (self) self->handleTranscript(text, generation);
    };
    m_recognizer->onWakeUnavailable = [self, generation] {
        if (self) self->giveUp(generation);
    };
    m_recognizer->onWakeRecovering = [self, generation] {
        if (self && self->isCurrent(generation) && self->onRecovering) self->onRecovering();
    };
    m_startup.start(
        m_authorize, [self, generation] { return self && self->isCurrent(generation); },
        [self, localeIdentifier, generation](bool granted) {
            if (self) self->apply(granted, localeIdentifier, generation);
        });
}

void WakeWordListener::apply(bool granted, const QString& localeIdentifier, std::int64_t generation) {
    if (!granted || !m_recognizer->start(localeIdentifier)) {
        giveUp(generation);
        return;
    }
    auto lease = std::make_shared<WakeCaptureLease>();
    m_captureLease = lease;
    QPointer<WakeWordListener> self(this);
    WakeSpeechRecognition* recognizer = m_recognizer.get();
    m_capture->start(
        [lease, recognizer, self, generation](const SpeechCaptureBuffer& buffer) {
            std::uint64_t previous = 0;
            {
                const std::scoped_lock lock(lease->lock);
                if (!lease->active) return;
                recognizer->appendSampleBuffer(buffer);
                previous = lease->buffers++;
            }
            if (previous == 0 && self) {
                QMetaObject::invokeMethod(
                    self,
                    [self, generation] {
                        if (self && self->isCurrent(generation) && self->onReady) self->onReady();
                    },
                    Qt::QueuedConnection);
            }
        },
        [self, generation] {
            if (!self) return;
            QMetaObject::invokeMethod(
                self,
                [self, generation] {
                    if (self) self->giveUp(generation);
                },
                Qt::QueuedConnection);
        });
    m_healthTask = std::make_unique<std::stop_source>();
    watchHealth(generation, lease, m_healthTask->get_token());
}

void WakeWordListener::handleTranscript(const QString& text, std::int64_t generation) {
    if (!isCurrent(generation)) return;
    if (WakeWordPolicy::isWakePhrase(text)) {
        stop();
        if (onWake) onWake();
        return;
    }
    if (!m_captureLease) return;
    std::uint64_t buffers = 0;
    {
        const std::scoped_lock lock(m_captureLease->lock);
        buffers = m_captureLease->buffers;
    }
    if (buffers > 0 && onReady) onReady();
}

void WakeWordListener::giveUp(std::int64_t generation) {
    if (!isCurrent(generation)) return;
    stop();
    if (onUnavailable) onUnavailable();
}

QCoro::Task<> WakeWordListener::watchHealth(std::int64_t generation, std::shared_ptr<WakeCaptureLease> lease,
                                            std::stop_token stop) {
    QPointer<WakeWordListener> self(this);
    Clock& clock = m_clock;
    const Nanoseconds interval = m_healthInterval;
    std::uint64_t last = 0;
    for (;;) {
        if (stop.stop_requested() || !self) co_return;
        const bool slept = co_await clock.sleep(interval, stop);
        if (!slept || !self || stop.stop_requested() || !self->isCurrent(generation)) co_return;
        std::uint64_t buffers = 0;
        {
            const std::scoped_lock lock(lease->lock);
            buffers = lease->buffers;
        }
        if (buffers > last) {
            last = buffers;
            continue;
        }
        // The microphone delivered nothing for a whole interval.
        self->giveUp(generation);
        co_return;
    }
}

void WakeWordListener::stop() {
    ++m_generation;
    m_enabled = false;
    if (m_captureLease) {
        {
            const std::scoped_lock lock(m_captureLease->lock);
            m_captureLease->active = false;
        }
        m_captureLease.reset();
    }
    m_startup.cancel();
    if (m_healthTask) {
        m_healthTask->request_stop();
        m_healthTask.reset();
    }
    m_capture->stop();
    m_recognizer->stop();
}

}  // namespace qm
