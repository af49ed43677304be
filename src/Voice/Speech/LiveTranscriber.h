#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "Voice/Speech/SpeechRecognitionRecoveryPolicy.h"
#include "Voice/Speech/SpeechRecognizer.h"

namespace qm {

class Clock;

// Closes a segment after 1.2 s of continuous quiet that follows recognised words.
struct LocalSpeechEndpointPolicy {
    bool hasWords = false;
    // A sound as loud as a voice was heard, words or not: a noise that stopped ends its
    // segment too, so the words said after it begin one of their own.
    bool heardSound = false;
    double quietSeconds = 0;
    bool closed = false;

    // True exactly when the segment should close now. `rms` is a linear level in
    // full scale.
    bool observe(double rms, double duration);
    // Neither words nor a voice-loud sound yet: all the segment holds is quiet.
    bool heardNothing() const { return !hasWords && !heardSound; }
};

// Turns microphone audio into text on the device, one segment at a time, without
// gaps until stopped; failures are retried or reported. Any thread; callbacks on
// the main thread.
class LiveTranscriber final : public QObject {
public:
    enum class Unavailability { systemSpeechDisabled, recognizerUnavailable };
    // What a segment is told to expect: a request of any kind, or, over another
    // application's media, where nothing but a short command can act, that command.
    enum class Expectation { requests, mediaCommands };

    // The longest stretch of audio one segment takes, far longer than any spoken request:
    // past it the segment ends with its final and the next begins with what follows, so a
    // voice that never pauses keeps what the recogniser holds for one utterance bounded. Within
    // what a Whisper model hears whole, so that its final covers all of the segment.
    static constexpr double maximumSegmentSeconds = 29;

    // The words a request is told to expect, over the canvas's own names (its cards'
    // titles and its workspaces' names).
    static QStringList contextualStrings(const QStringList& canvasNames = {});

    // `canvasNames`: the canvas's names as they stand, read on the main thread as each
    // segment begins; none leaves the product's own.
    LiveTranscriber(SpeechRecognizerFactory factory, Clock& clock, std::function<QStringList()> canvasNames = {},
                    QObject* parent = nullptr);
    ~LiveTranscriber() override;

    std::function<void(const QString& text, bool isFinal, std::int64_t segment)> onPartial;
    std::function<void(Unavailability)> onUnavailable;
    std::function<void()> onRecovering;

    // On-device recognition needs no system permission here.
    static QCoro::Task<bool> requestAuthorization();

    // Stops any running recognition and begins the first segment; false when no
    // usable on-device recogniser exists for the locale ("" is the system's).
    bool start(const QString& localeIdentifier);
    // Stops recognition and gives the recogniser back (a Whisper model's hundreds of
    // megabytes): it ends on a worker thread, as its end waits for a hearing in flight.
    void stop();
    // Abandons the current segment and begins a new one expecting `expectation`; the
    // segments after it expect the same until the next restart or start.
    void restartSegment(Expectation expectation = Expectation::requests);
    Expectation expectation() const;
    // Feeds one capture buffer to the open segment and the quiet endpoint.
    void append(const SpeechCaptureBuffer& buffer);
    // Hands the buffer to the open segment only (no quiet endpoint); false when no
    // segment is open.
    bool appendToOpenRequest(const SpeechCaptureBuffer& buffer);
    // Ends the open segment's audio so its final result comes soon.
    std::optional<std::int64_t> finalizeCurrentSegment();
    std::optional<std::int64_t> currentSegmentIdentifier() const;
    // Whether `segment` is still to give its final: open, or closed with its final on the way.
    bool awaitsFinal(std::int64_t segment) const;
    // The segment already closed (by the quiet endpoint or a call) whose final is still to come.
    std::optional<std::int64_t> closingSegment() const;

    bool isActive() const;
    std::optional<std::int64_t> quietClosedSegment() const;
    // Whether the segment's final held no words the recogniser stands by, after partials that
    // had some: its empty final took them back and opens no turn of its own.
    bool wasDisowned(std::int64_t segment) const;

    // Whether `text`, a transcript from elsewhere, is what the user said in the segments
    // `first` to `last`, checked against their audio by the recogniser (`localText`: what it
    // heard there). Not aligned when that audio is no longer kept, the recogniser stopped or
    // it cannot check. Main thread.
    QCoro::Task<TranscriptAlignment> checkTranscript(std::int64_t first, std::int64_t last, QString text,
                                                     QString localText);
    // Whether the kept audio of the segments `first` to `last` holds voice enough to have said
    // `text`: a cough or a click bears out no sentence, whatever an aligner makes of it. False
    // when that audio is no longer kept. Any thread.
    bool holdsSpeechFor(std::int64_t first, std::int64_t last, const QString& text) const;
    // The other tellings the recogniser gave with the finals of the segments `first` to `last`
    // (`SpeechRecognitionResult::otherHearings`); none for segments no longer kept. Any thread.
    QStringList otherHearings(std::int64_t first, std::int64_t last) const;
    // The words of the finals of the segments `first` to `last` whose hearing is in doubt: those
    // the recogniser was unsure of (`SpeechRecognitionResult::unsureWords`) and a name that
    // sounds like another name on the canvas. None for segments no longer kept. Any thread.
    QStringList unsureWords(std::int64_t first, std::int64_t last) const;
    // The least voice a spoken word takes, far below any speaker's pace.
    static constexpr double leastVoicedSecondsPerWord = 0.1;

    // The level the quiet endpoint uses: the loudest channel's RMS; infinite for a
    // buffer without samples or channels.
    static double level(const SpeechCaptureBuffer& buffer);

private:
    void beginSegmentLocked();
    void keepAudioLocked(const SpeechCaptureBuffer& buffer);
    // Hands the buffer to the open segment; ends that segment once it holds
    // `maximumSegmentSeconds`, returning it to be closed outside the lock.
    std::shared_ptr<SpeechRecognitionSegment> feedLocked(const SpeechCaptureBuffer& buffer);
    void handleResult(std::int64_t segment, std::optional<SpeechRecognitionResult> result,
                      std::optional<SpeechRecognitionError> error);
    std::shared_ptr<SpeechRecognitionSegment> takeSegmentLocked();
    // Keeps a final's words in doubt: the recogniser's unsure ones and its names that sound
    // like another name on the canvas.
    void keepUnsureWordsLocked(std::int64_t segment, const QString& text, QStringList unsure);
    bool isCurrent(std::int64_t segment) const;
    void markUnheardLocked(std::int64_t segment);
    // Takes back the partials of a final without words; false where it is no such final.
    bool disowns(std::int64_t segment, const SpeechRecognitionResult& final);
    void beginNextSegmentLater(std::int64_t segment);

    SpeechRecognizerFactory m_factory;
    Clock& m_clock;
    std::function<QStringList()> m_canvasNames;
    // Where the recognisers' results go: to this transcriber while it lives. A recogniser
    // released at a stop ends off the main thread and may still report; no one hears it then.
    struct ResultRoute;
    std::shared_ptr<ResultRoute> m_route;
    // The phrases of the names last read, kept while the names stay the same.
    QStringList m_phrasesNames;
    QStringList m_phrases;
    Expectation m_expectation = Expectation::requests;

    mutable std::mutex m_lock;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<SpeechRecognitionSegment> m_request;
    bool m_requestIsClosing = false;
    LocalSpeechEndpointPolicy m_endpoint;
    std::optional<std::int64_t> m_quietClosedSegment;
    bool m_active = false;
    std::int64_t m_segmentGeneration = 0;
    SpeechRecognitionRecoveryPolicy m_recovery;
    double m_segmentStartedAt = 0;
    // The audio the open segment took, and what came while a segment that reached its
    // bound was closing: speech goes on, so the next segment begins with it.
    double m_segmentAudioSeconds = 0;
    std::vector<SpeechCaptureBuffer> m_carriedOver;
    double m_carriedOverSeconds = 0;
    // The last segments' audio, 16 kHz mono, each cut at its first stretch of the bound.
    std::map<std::int64_t, std::vector<std::int16_t>> m_segmentAudio;
    // The last segments whose final lost speech at its start.
    std::set<std::int64_t> m_unheardSegments;
    std::set<std::int64_t> m_disownedSegments;
    // The last segments' other tellings, of those whose final gave any.
    std::map<std::int64_t, QStringList> m_otherHearings;
    // The last segments' words in doubt, of those whose final had any.
    std::map<std::int64_t, QStringList> m_unsureWords;
};

}  // namespace qm
