#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "Voice/Speech/SpeechRecognizer.h"

namespace qm {

// On-device recognition whose final words come from a Whisper model: a streaming recogniser
// (pocketsphinx) hears the segment as it goes and gives the partials, the barge-in evidence
// and the segment's end; at the end the model transcribes the segment's audio, prompted with
// the words of coding work and the names the user may say, and its words are the final; words it is in doubt of are
// heard again (by a larger model when one is given, else by beam search), and a name it misheard where a request names
// a card is weighed back in on the same audio. Audio without speech gives an empty final: too little voice, the model's
// own no-speech verdict, or words that loop. Until the model has loaded, or when it cannot load, the streaming
// recogniser's final serves. The model is loaded on the recogniser's own thread as it is made and released when it is
// destroyed (the session's voice ends); the finals come on that thread.
class WhisperSpeechRecognizer final : public SpeechRecognizer {
public:
    // The longest audio the model hears whole: its 30 s window less the quiet it is given
    // after the words. A segment the transcriber ends sooner loses nothing to this bound.
    static constexpr double maximumHeardSeconds = 29.5;

    struct Configuration {
        QString modelFolder;
        // The language a multilingual model is told ("en" from "en-US").
        QString language = QStringLiteral("en");
        int threads = 2;
        // An utterance longer than this ends its segment (the next begins at once), so an
        // unbroken stream keeps a bounded amount of audio.
        double maximumSeconds = maximumHeardSeconds;
        // A larger model that hears again only what the first is in doubt of ("" for none):
        // most finals come at the first's pace, the doubtful ones with the larger's hearing.
        QString doubtModelFolder;
        // Told on the engine's thread of each folder once its model has loaded (problem "") or
        // failed to (the sentence saying why); a failed model leaves the streaming recogniser's
        // finals, a failed second the first model alone.
        std::function<void(const QString& folder, const QString& problem)> loadEnded;
    };

    WhisperSpeechRecognizer(std::unique_ptr<SpeechRecognizer> streaming, Configuration configuration);
    ~WhisperSpeechRecognizer() override;

    QString localeIdentifier() const override;
    bool isAvailable() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechRecognitionSegment> begin(const SpeechRecognitionOptions& options,
                                                    SpeechResultHandler handler) override;
    // The streaming recogniser's check: its aligner weighs the text against its rivals.
    QFuture<TranscriptAlignment> align(std::vector<std::int16_t> pcm, const QString& text,
                                       const QString& localText) override;

    // Blocks until the models have loaded or failed to; whether the first loaded. For tests and the
    // benchmark, which must not time the loading.
    bool waitUntilLoaded() const;

    // What the model is prompted with for these names: the glossary, then the names' sentence.
    static QString promptFor(const QStringList& writtenNames);

    class Engine;
    class Segment;

private:
    std::unique_ptr<SpeechRecognizer> m_streaming;
    std::shared_ptr<Engine> m_engine;
    Configuration m_configuration;
};

}  // namespace qm
