#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QFuture>
#include <QString>
#include <QStringList>

namespace qm {

// One capture buffer as the recogniser and the quiet endpoint see it: per-channel
// samples as 16-bit integers or floats (or neither), `stride` apart.
struct SpeechCaptureBuffer {
    std::int64_t frameCount = 0;
    double sampleRate = 0;
    int channelCount = 0;
    int stride = 1;
    std::vector<std::vector<std::int16_t>> int16Channels;
    std::vector<std::vector<float>> floatChannels;

    double durationSeconds() const { return sampleRate > 0 ? static_cast<double>(frameCount) / sampleRate : 0; }
    // 16 kHz mono 16-bit PCM from the first channel.
    std::vector<std::int16_t> monoPcm16k() const;
    static SpeechCaptureBuffer fromPcm16(std::vector<std::int16_t> samples, double sampleRate);
};

struct SpeechRecognitionResult {
    QString text;
    bool isFinal = false;
    // The recogniser heard speech before its first word that it could not put into words: what
    // it did catch may lack a "don't" or a name, so the utterance authorises nothing.
    bool wordsLostAtStart = false;
    // Other tellings of the same audio the recogniser weighed and set aside (a larger model's
    // over the first's, a beam's over a greedy guess), as it writes them: where one differs in
    // a word that decides an effect, the user is asked what they meant.
    QStringList otherHearings;
    // The final's words the recogniser heard but was unsure of, lower case: where one decides
    // an effect, the user is asked what they meant.
    QStringList unsureWords;
};

struct SpeechRecognitionError {
    QString description;
    QString domain;
    qint64 code = 0;
};

struct SpeechRecognitionOptions {
    bool reportsPartialResults = true;
    QStringList contextualStrings;
    // The names the user may say, spelled as the product writes them ("Codex", "Nova", a
    // card's title): a recogniser that writes free text is told them.
    QStringList writtenNames;
    bool requiresOnDeviceRecognition = true;
};

// One segment of streaming recognition: audio goes in until `endAudio`, results
// come out through the handler on the recogniser's own thread. Any thread.
class SpeechRecognitionSegment {
public:
    virtual ~SpeechRecognitionSegment() = default;
    virtual void append(const SpeechCaptureBuffer& buffer) = 0;
    // No more audio: the final result follows soon.
    virtual void endAudio() = 0;
    // Abandons the segment: no further result reaches the handler.
    virtual void cancel() = 0;
};

// Exactly one of the two is set.
using SpeechResultHandler =
    std::function<void(std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError> error)>;

// Whether a given text is what the audio says, as the recogniser judges it.
struct TranscriptAlignment {
    // The text won over every rival: the words the audio best fits are exactly its words.
    bool aligned = false;
    // What the audio fits best among the text and its rivals (empty when nothing fit).
    QString heard;
};

// An on-device speech recogniser for one language. Nothing it hears leaves the
// computer.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual QString localeIdentifier() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::shared_ptr<SpeechRecognitionSegment> begin(const SpeechRecognitionOptions& options,
                                                            SpeechResultHandler handler) = 0;
    // Whether `text` is what was said in `pcm` (16 kHz mono), word by word: the check that
    // lets a transcript from elsewhere stand for the user's words. `localText` is what this
    // recogniser heard. The future finishes on the recogniser's thread; a recogniser that
    // cannot check answers that the text does not align.
    virtual QFuture<TranscriptAlignment> align(std::vector<std::int16_t> pcm, const QString& text,
                                               const QString& localText);
};

// Makes the recogniser for a locale ("" is the system's language); none when no
// recogniser exists for it.
using SpeechRecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>(const QString& localeIdentifier)>;

}  // namespace qm
