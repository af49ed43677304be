#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QList>
#include <QString>

#include "Voice/Speech/Linux/PocketsphinxTranscriptAligner.h"
#include "Voice/Speech/SpeechRecognizer.h"

namespace qm {

// On-device recognition with pocketsphinx and its US English model: dictation with
// the general language model, or keyword spotting for the wake phrase. Decoding
// runs on the recogniser's own thread, one segment at a time.
class PocketsphinxSpeechRecognizer final : public SpeechRecognizer {
public:
    // A word to spot: its own dictionary entry and its detection threshold.
    struct Keyword {
        QString word;
        QString pronunciation;  // phones of the model's set, space separated
        double threshold = 1e-20;
    };

    struct Configuration {
        QString modelDirectory = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
        // Empty: dictation. Otherwise keyword spotting, and every hit is reported as
        // a final result reading `keywordText`.
        QList<Keyword> keywords;
        QString keywordText;
    };

    // The wake phrase as keywords: pronunciations of "hey quillmere" as the model
    // hears them, with thresholds chosen from a sweep over synthesised speech.
    static Configuration wakePhrase();
    static Configuration dictation() { return {}; }

    explicit PocketsphinxSpeechRecognizer(Configuration configuration);
    ~PocketsphinxSpeechRecognizer() override;

    QString localeIdentifier() const override { return QStringLiteral("en-US"); }
    bool isAvailable() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechRecognitionSegment> begin(const SpeechRecognitionOptions& options,
                                                    SpeechResultHandler handler) override;

    // `localText`, what this recogniser heard, is one of the text's rivals; the names of the
    // last expected phrases are others. Decided after what was posted before it.
    QFuture<TranscriptAlignment> align(std::vector<std::int16_t> pcm, const QString& text,
                                       const QString& localText = {}) override;

    // US English only: "" (the system's language falls back to it), "en", "en-US".
    static SpeechRecognizerFactory factory(Configuration configuration);
    // The languages it recognises, as locale identifiers.
    static QStringList supportedLocaleIdentifiers() { return {QStringLiteral("en-US")}; }

    // Decodes on its own thread; shared with the segments it serves.
    class Worker;

private:
    Configuration m_configuration;
    std::shared_ptr<Worker> m_worker;
};

}  // namespace qm
