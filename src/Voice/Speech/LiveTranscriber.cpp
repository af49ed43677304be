#include "Voice/Speech/LiveTranscriber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <malloc.h>

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Foundation/Runtime/Clock.h"
#include "Voice/Speech/SpeechLog.h"
#include "Voice/Speech/SpeechRecognitionReadinessPolicy.h"
#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"
#include "Voice/Speech/SpokenNamePolicy.h"
#include "Voice/Speech/VoiceLevel.h"

namespace qm {

namespace {

double seconds(Nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// The audio kept for checking a transcript: a few segments, each far longer than a spoken request.
constexpr std::size_t kKeptSegments = 6;
constexpr std::size_t kKeptSamplesPerSegment = 16000 * std::size_t(LiveTranscriber::maximumSegmentSeconds);
// What is held for the next segment while a closed one gives its final: far more than that
// takes, yet bounded should the final never come.
constexpr double kCarriedOverSeconds = 5;
// A segment that heard neither words nor a sound for this long is begun afresh: a request said
// after a long quiet (the user paused, or waited for an answer) then lies well within the bound
// of its own segment instead of being cut by the bound of one that began long before it.
constexpr double kQuietOnlySeconds = 10;

// What is kept per segment, of the last `kKeptSegments` segments only: the oldest go first.
template <typename PerSegment>
void forgetOldSegments(PerSegment& kept) {
    while (kept.size() > kKeptSegments) kept.erase(kept.begin());
}

}  // namespace

QM_LOGGING_CATEGORY(lcSpeech, "speech")

bool LocalSpeechEndpointPolicy::observe(double rms, double duration) {
    if (closed || !std::isfinite(rms) || !std::isfinite(duration) || duration <= 0 || duration > 0.5) return false;
    if (rms >= kVoiceLevel) heardSound = true;
    if (!heardNothing() && rms < 0.002) {
        quietSeconds += duration;
        if (quietSeconds >= 1.2) {
            closed = true;
            return true;
        }
        return false;
    }
    quietSeconds = 0;
    return false;
}

QStringList LiveTranscriber::contextualStrings(const QStringList& canvasNames) {
    return SpokenCommandPhrasesPolicy::phrases(canvasNames);
}

struct LiveTranscriber::ResultRoute {
    std::mutex mutex;
    LiveTranscriber* owner = nullptr;
};

LiveTranscriber::LiveTranscriber(SpeechRecognizerFactory factory, Clock& clock,
                                 std::function<QStringList()> canvasNames, QObject* parent)
    : QObject(parent),
      m_factory(std::move(factory)),
      m_clock(clock),
      m_canvasNames(std::move(canvasNames)),
      m_route(std::make_shared<ResultRoute>()) {
    m_route->owner = this;
}

LiveTranscriber::~LiveTranscriber() {
    stop();
    // Waits for a result being handled now; none reaches this object after.
    const std::scoped_lock lock(m_route->mutex);
    m_route->owner = nullptr;
}

QCoro::Task<bool> LiveTranscriber::requestAuthorization() {
    qCInfo(lcSpeech, "Speech authorization status=authorized (on-device recognition needs no permission)");
    co_return true;
}

double LiveTranscriber::level(const SpeechCaptureBuffer& buffer) {
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(buffer.frameCount, 0));
    const auto step = static_cast<std::size_t>(std::max(buffer.stride, 1));
    if (buffer.channelCount <= 0 || frames == 0) return std::numeric_limits<double>::infinity();
    double loudest = 0;
    bool any = false;
    auto measure = [&](const auto& channel, double scale) {
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < frames && i * step < channel.size(); ++i) {
            const double value = static_cast<double>(channel[i * step]) * scale;
            sum += value * value;
            ++count;
        }
        if (count == 0) return;
        any = true;
        loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(count)));
    };
    for (const auto& channel : buffer.int16Channels) measure(channel, 1.0 / 32768.0);
    for (const auto& channel : buffer.floatChannels) measure(channel, 1.0);
    return any ? loudest : std::numeric_limits<double>::infinity();
}

bool LiveTranscriber::start(const QString& localeIdentifier) {
    stop();
    std::unique_ptr<SpeechRecognizer> recognizer = m_factory ? m_factory(localeIdentifier) : nullptr;
    if (!recognizer) {
        qCWarning(lcSpeech, "No Speech recognizer exists for the current locale");
        return false;
    }
    if (!recognizer->isAvailable()) {
        qCWarning(lcSpeech, "Speech recognizer is currently unavailable");
        return false;
    }
    if (!recognizer->supportsOnDeviceRecognition()) {
        qCWarning(lcSpeech, "On-device Speech recognition is unavailable for this locale");
        return false;
    }
    const QString locale = recognizer->localeIdentifier();
    {
        const std::scoped_lock lock(m_lock);
        m_recognizer = std::move(recognizer);
        m_active = true;
        m_expectation = Expectation::requests;
        m_recovery.immediateFailures = 0;
        beginSegmentLocked();
    }
    qCInfo(lcSpeech, "Speech recognizer started — locale=%s, onDevice=true", qUtf8Printable(locale));
    return true;
}

std::shared_ptr<SpeechRecognitionSegment> LiveTranscriber::takeSegmentLocked() {
    return std::exchange(m_request, nullptr);
}

void LiveTranscriber::beginSegmentLocked() {
    if (!m_active || !m_recognizer) return;
    const std::int64_t segment = ++m_segmentGeneration;
    m_segmentStartedAt = seconds(m_clock.uptime());
    m_requestIsClosing = false;
    m_endpoint = {};
    m_segmentAudioSeconds = 0;
    SpeechRecognitionOptions options;
    const QStringList names = m_canvasNames ? m_canvasNames() : QStringList();
    if (m_phrases.isEmpty() || names != m_phrasesNames) {
        m_phrasesNames = names;
        m_phrases = contextualStrings(names);
    }
    // The same list each time, so the recogniser sees at once that nothing changed.
    options.contextualStrings =
        m_expectation == Expectation::mediaCommands ? ExternalMediaControlReflex::spokenPhrases() : m_phrases;
    options.writtenNames = SpokenCommandPhrasesPolicy::writtenNames(names);
    // Results arrive on the recogniser's thread; a cancelled segment reports nothing,
    // and stop() cancels before this object can go away.
    m_request = m_recognizer->begin(options, [route = m_route, segment](std::optional<SpeechRecognitionResult> result,
                                                                        std::optional<SpeechRecognitionError> error) {
        const std::scoped_lock lock(route->mutex);
        if (route->owner) route->owner->handleResult(segment, std::move(result), std::move(error));
    });
    // A segment is at most a few seconds past its bound, so this never ends it again.
    const std::vector<SpeechCaptureBuffer> carried = std::exchange(m_carriedOver, {});
    m_carriedOverSeconds = 0;
    for (const SpeechCaptureBuffer& buffer : carried) (void)feedLocked(buffer);
}

bool LiveTranscriber::isCurrent(std::int64_t segment) const {
    const std::scoped_lock lock(m_lock);
    return m_active && m_segmentGeneration == segment;
}

void LiveTranscriber::markUnheardLocked(std::int64_t segment) {
    m_segmentAudio.erase(segment);
    m_unheardSegments.insert(segment);
    forgetOldSegments(m_unheardSegments);
}

bool LiveTranscriber::disowns(std::int64_t segment, const SpeechRecognitionResult& final) {
    // A final without words after partials that had some is one the recogniser would not stand
    // by (unsure, no speech, looping): the streaming guesses it heard first ("close atlas" of
    // "don't close atlas") must not stand in for it, nor the service's words for the same audio.
    if (final.wordsLostAtStart || !final.text.trimmed().isEmpty()) return false;
    {
        const std::scoped_lock lock(m_lock);
        if (m_segmentGeneration != segment || !m_endpoint.hasWords) return false;
        markUnheardLocked(segment);
        m_disownedSegments.insert(segment);
        forgetOldSegments(m_disownedSegments);
    }
    qCInfo(lcSpeech, "Speech disowned — no words the recogniser stands by; its partials authorise nothing");
    QMetaObject::invokeMethod(
        this,
        [this, segment] {
            if (isCurrent(segment) && onPartial) onPartial(QString(), true, segment);
        },
        Qt::QueuedConnection);
    return true;
}

bool LiveTranscriber::wasDisowned(std::int64_t segment) const {
    const std::scoped_lock lock(m_lock);
    return m_disownedSegments.contains(segment);
}

void LiveTranscriber::beginNextSegmentLater(std::int64_t segment) {
    QMetaObject::invokeMethod(
        this,
        [this, segment] {
            std::shared_ptr<SpeechRecognitionSegment> finished;
            {
                const std::scoped_lock lock(m_lock);
                if (!m_active || m_segmentGeneration != segment) return;
                finished = takeSegmentLocked();
                beginSegmentLocked();
            }
            if (finished) finished->cancel();
        },
        Qt::QueuedConnection);
}

void LiveTranscriber::handleResult(std::int64_t segment, std::optional<SpeechRecognitionResult> result,
                                   std::optional<SpeechRecognitionError> error) {
    if (!isCurrent(segment)) return;
    if (result) {
        {
            const std::scoped_lock lock(m_lock);
            m_recovery.immediateFailures = 0;
        }
        const bool isFinal = result->isFinal;
        if (isFinal && disowns(segment, *result)) {
            beginNextSegmentLater(segment);
            return;
        }
        // Words caught after speech that was lost stand for nothing: the final takes back the
        // partials, and the segment's audio vouches for no other transcript.
        const bool lost = isFinal && result->wordsLostAtStart;
        const QString text = lost ? QString() : result->text;
        if (lost) {
            qCInfo(lcSpeech,
                   "Speech before the first recognised word was lost — the segment's words authorise nothing");
            const std::scoped_lock lock(m_lock);
            markUnheardLocked(segment);
        }
        if (!text.isEmpty() || lost) {
            {
                const std::scoped_lock lock(m_lock);
                if (m_segmentGeneration == segment) m_endpoint.hasWords = true;
                if (isFinal && !lost && !result->otherHearings.isEmpty()) {
                    m_otherHearings[segment] = result->otherHearings;
                    forgetOldSegments(m_otherHearings);
                }
                if (isFinal && !lost) keepUnsureWordsLocked(segment, text, result->unsureWords);
            }
            QMetaObject::invokeMethod(
                this,
                [this, text, isFinal, segment] {
                    if (isCurrent(segment) && onPartial) onPartial(text, isFinal, segment);
                },
                Qt::QueuedConnection);
            // A final is said once it is on its way: what the user said has been heard out.
            const long words = long(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
            if (isFinal)
                qCInfo(lcSpeech, "Speech final — words=%ld", words);
            else
                qCDebug(lcSpeech, "Speech partial — words=%ld", words);
        }
        if (isFinal) beginNextSegmentLater(segment);
        return;
    }
    if (!error) return;
    using SpeechRecognitionReadinessPolicy::FailureDisposition;
    const FailureDisposition disposition =
        SpeechRecognitionReadinessPolicy::failureDisposition(error->description, error->domain, error->code);
    qCWarning(lcSpeech, "Speech recognition error — domain=%s code=%lld detail=%s", qUtf8Printable(error->domain),
              static_cast<long long>(error->code), qUtf8Printable(error->description));
    std::optional<double> delay;
    {
        const std::scoped_lock lock(m_lock);
        const double duration = seconds(m_clock.uptime()) - m_segmentStartedAt;
        delay = m_recovery.retryDelay(duration, disposition);
    }
    if (disposition != FailureDisposition::systemSpeechDisabled && delay) {
        const auto wait = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(*delay));
        QMetaObject::invokeMethod(
            this,
            [this, segment, wait] {
                if (!isCurrent(segment)) return;
                if (onRecovering) onRecovering();
                m_clock.schedule(wait, [self = QPointer<LiveTranscriber>(this), segment] {
                    if (!self) return;
                    std::shared_ptr<SpeechRecognitionSegment> failed;
                    {
                        const std::scoped_lock lock(self->m_lock);
                        if (!self->m_active || self->m_segmentGeneration != segment) return;
                        failed = self->takeSegmentLocked();
                        self->beginSegmentLocked();
                    }
                    if (failed) failed->cancel();
                });
            },
            Qt::QueuedConnection);
        return;
    }
    std::shared_ptr<SpeechRecognitionSegment> failed;
    std::int64_t kept = 0;
    {
        const std::scoped_lock lock(m_lock);
        if (!m_active || m_segmentGeneration != segment) return;
        m_active = false;
        m_segmentGeneration = segment + 1;
        kept = m_segmentGeneration;
        failed = takeSegmentLocked();
    }
    if (failed) failed->endAudio();
    const Unavailability reason = disposition == FailureDisposition::systemSpeechDisabled
                                      ? Unavailability::systemSpeechDisabled
                                      : Unavailability::recognizerUnavailable;
    QMetaObject::invokeMethod(
        this,
        [this, kept, reason] {
            {
                const std::scoped_lock lock(m_lock);
                if (m_active || m_segmentGeneration != kept) return;
            }
            if (onUnavailable) onUnavailable(reason);
        },
        Qt::QueuedConnection);
}

void LiveTranscriber::stop() {
    std::shared_ptr<SpeechRecognitionSegment> segment;
    std::shared_ptr<SpeechRecognizer> released;
    {
        const std::scoped_lock lock(m_lock);
        m_active = false;
        ++m_segmentGeneration;
        segment = takeSegmentLocked();
        m_carriedOver.clear();
        m_carriedOverSeconds = 0;
        released = std::move(m_recognizer);
    }
    // Outside the lock: a result handler running now takes the lock itself.
    if (segment) {
        segment->endAudio();
        segment->cancel();
    }
    // The next start makes a recogniser of its own, so nothing is kept for it; the segment's
    // reference, dropped here, no longer holds the model either.
    segment.reset();
    // The streaming recogniser's decoders go after the model's engine has trimmed the heap, so
    // the allocator is trimmed again once the whole recogniser is gone.
    if (released)
        QThreadPool::globalInstance()->start([released = std::move(released)]() mutable {
            released.reset();
            malloc_trim(0);
        });
}

void LiveTranscriber::restartSegment(Expectation expectation) {
    std::shared_ptr<SpeechRecognitionSegment> old;
    {
        const std::scoped_lock lock(m_lock);
        if (!m_active) return;
        m_expectation = expectation;
        ++m_segmentGeneration;
        old = takeSegmentLocked();
        // The restart abandons what the old segment heard, and what came while it closed.
        m_carriedOver.clear();
        m_carriedOverSeconds = 0;
        beginSegmentLocked();
    }
    if (old) {
        old->endAudio();
        old->cancel();
    }
}

LiveTranscriber::Expectation LiveTranscriber::expectation() const {
    const std::scoped_lock lock(m_lock);
    return m_expectation;
}

void LiveTranscriber::append(const SpeechCaptureBuffer& buffer) {
    if (buffer.frameCount <= 0 || !(buffer.sampleRate > 0)) return;
    const double rms = level(buffer);
    std::shared_ptr<SpeechRecognitionSegment> closing;
    std::shared_ptr<SpeechRecognitionSegment> quiet;
    {
        const std::scoped_lock lock(m_lock);
        if (!m_active || !m_request) return;
        if (m_requestIsClosing) {
            // What comes while the closed segment gives its final (a model's final takes a
            // moment) is the start of the next one, never dropped.
            if (m_carriedOverSeconds < kCarriedOverSeconds) {
                m_carriedOver.push_back(buffer);
                m_carriedOverSeconds += buffer.durationSeconds();
            }
            return;
        }
        closing = feedLocked(buffer);
        if (!closing && m_endpoint.observe(rms, buffer.durationSeconds())) {
            m_requestIsClosing = true;
            m_quietClosedSegment = m_segmentGeneration;
            closing = m_request;
        } else if (!closing && m_endpoint.heardNothing() && m_segmentAudioSeconds + 1e-6 >= kQuietOnlySeconds) {
            // Nothing it heard is lost: the new segment begins with this buffer.
            quiet = takeSegmentLocked();
            m_carriedOver = {buffer};
            m_carriedOverSeconds = buffer.durationSeconds();
            beginSegmentLocked();
        }
    }
    if (closing) closing->endAudio();
    if (quiet) quiet->cancel();
}

bool LiveTranscriber::appendToOpenRequest(const SpeechCaptureBuffer& buffer) {
    std::shared_ptr<SpeechRecognitionSegment> closing;
    {
        const std::scoped_lock lock(m_lock);
        if (!m_active || m_requestIsClosing || !m_request) return false;
        closing = feedLocked(buffer);
    }
    if (closing) closing->endAudio();
    return true;
}

std::shared_ptr<SpeechRecognitionSegment> LiveTranscriber::feedLocked(const SpeechCaptureBuffer& buffer) {
    m_request->append(buffer);
    keepAudioLocked(buffer);
    m_segmentAudioSeconds += buffer.durationSeconds();
    // A microsecond's slack: tenths of a second never add up to the bound exactly.
    if (m_segmentAudioSeconds + 1e-6 < maximumSegmentSeconds || m_requestIsClosing) return nullptr;
    qCInfo(lcSpeech, "Speech segment reached %.0f s without a pause — it ends here and the next begins",
           maximumSegmentSeconds);
    m_requestIsClosing = true;
    return m_request;
}

void LiveTranscriber::keepAudioLocked(const SpeechCaptureBuffer& buffer) {
    std::vector<std::int16_t>& kept = m_segmentAudio[m_segmentGeneration];
    if (kept.size() < kKeptSamplesPerSegment) {
        const std::vector<std::int16_t> pcm = buffer.monoPcm16k();
        kept.insert(kept.end(), pcm.begin(),
                    pcm.begin() + std::ptrdiff_t(std::min(pcm.size(), kKeptSamplesPerSegment - kept.size())));
    }
    forgetOldSegments(m_segmentAudio);
}

bool LiveTranscriber::holdsSpeechFor(std::int64_t first, std::int64_t last, const QString& text) const {
    const auto words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    double voiced = 0;
    bool kept = false;
    const std::scoped_lock lock(m_lock);
    for (auto it = m_segmentAudio.lower_bound(first); it != m_segmentAudio.end() && it->first <= last; ++it) {
        kept = true;
        const std::vector<std::int16_t>& pcm = it->second;
        for (std::size_t start = 0; start + kVoiceFrameSamples <= pcm.size(); start += kVoiceFrameSamples)
            if (voicedFrame(pcm.data() + start)) voiced += kVoiceFrameSeconds;
    }
    return kept && words > 0 && voiced + 1e-9 >= double(words) * leastVoicedSecondsPerWord;
}

QStringList LiveTranscriber::otherHearings(std::int64_t first, std::int64_t last) const {
    QStringList hearings;
    const std::scoped_lock lock(m_lock);
    for (auto it = m_otherHearings.lower_bound(first); it != m_otherHearings.end() && it->first <= last; ++it)
        hearings += it->second;
    return hearings;
}

void LiveTranscriber::keepUnsureWordsLocked(std::int64_t segment, const QString& text, QStringList unsure) {
    for (const QString& word :
         SpokenNamePolicy::alikeNamesSaid(text, SpokenCommandPhrasesPolicy::writtenNames(m_phrasesNames)))
        if (!unsure.contains(word)) unsure.append(word);
    if (unsure.isEmpty()) return;
    qCInfo(lcSpeech, "Speech final heard in doubt — words=%lld", static_cast<long long>(unsure.size()));
    m_unsureWords[segment] = std::move(unsure);
    forgetOldSegments(m_unsureWords);
}

QStringList LiveTranscriber::unsureWords(std::int64_t first, std::int64_t last) const {
    QStringList words;
    const std::scoped_lock lock(m_lock);
    for (auto it = m_unsureWords.lower_bound(first); it != m_unsureWords.end() && it->first <= last; ++it)
        words += it->second;
    return words;
}

QCoro::Task<TranscriptAlignment> LiveTranscriber::checkTranscript(std::int64_t first, std::int64_t last, QString text,
                                                                  QString localText) {
    if (!holdsSpeechFor(first, last, text)) {
        qCInfo(lcSpeech, "transcript from elsewhere: the audio holds too little voice for its words");
        co_return TranscriptAlignment{};
    }
    QFuture<TranscriptAlignment> verdict;
    {
        const std::scoped_lock lock(m_lock);
        const auto unheard = m_unheardSegments.lower_bound(first);
        if (unheard != m_unheardSegments.end() && *unheard <= last) co_return TranscriptAlignment{};
        std::vector<std::int16_t> pcm;
        for (auto it = m_segmentAudio.lower_bound(first); it != m_segmentAudio.end() && it->first <= last; ++it)
            pcm.insert(pcm.end(), it->second.begin(), it->second.end());
        if (!m_recognizer || pcm.empty()) co_return TranscriptAlignment{};
        verdict = m_recognizer->align(std::move(pcm), text, localText);
    }
    co_return co_await verdict;
}

std::optional<std::int64_t> LiveTranscriber::finalizeCurrentSegment() {
    std::shared_ptr<SpeechRecognitionSegment> closing;
    std::int64_t segment = 0;
    {
        const std::scoped_lock lock(m_lock);
        if (!m_active || m_requestIsClosing || !m_request) return std::nullopt;
        m_requestIsClosing = true;
        closing = m_request;
        segment = m_segmentGeneration;
    }
    closing->endAudio();
    return segment;
}

std::optional<std::int64_t> LiveTranscriber::currentSegmentIdentifier() const {
    const std::scoped_lock lock(m_lock);
    if (!m_active || m_requestIsClosing || !m_request) return std::nullopt;
    return m_segmentGeneration;
}

bool LiveTranscriber::awaitsFinal(std::int64_t segment) const {
    const std::scoped_lock lock(m_lock);
    return m_active && m_request && m_segmentGeneration == segment;
}

std::optional<std::int64_t> LiveTranscriber::closingSegment() const {
    const std::scoped_lock lock(m_lock);
    if (!m_active || !m_requestIsClosing || !m_request) return std::nullopt;
    return m_segmentGeneration;
}

bool LiveTranscriber::isActive() const {
    const std::scoped_lock lock(m_lock);
    return m_active;
}

std::optional<std::int64_t> LiveTranscriber::quietClosedSegment() const {
    const std::scoped_lock lock(m_lock);
    return m_quietClosedSegment;
}

}  // namespace qm
