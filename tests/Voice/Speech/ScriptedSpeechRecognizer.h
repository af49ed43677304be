#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QPromise>

#include "Voice/Speech/SpeechRecognizer.h"

namespace qm::test {

// A recogniser whose segments record their audio and report only what the test
// tells them to. Results are handed over on the calling (test) thread.
class ScriptedSpeechRecognizer final : public SpeechRecognizer {
public:
    struct Segment final : SpeechRecognitionSegment {
        SpeechResultHandler handler;
        SpeechRecognitionOptions options;
        std::int64_t appendedFrames = 0;
        bool ended = false;
        bool cancelled = false;
        void append(const SpeechCaptureBuffer& buffer) override { appendedFrames += buffer.frameCount; }
        void endAudio() override { ended = true; }
        void cancel() override { cancelled = true; }
        void result(const QString& text, bool isFinal) {
            if (!cancelled) handler(SpeechRecognitionResult{text, isFinal}, std::nullopt);
        }
        // A final beside other tellings of the same audio the recogniser set aside.
        void finalHeardTwoWays(const QString& text, const QStringList& others) {
            if (!cancelled) handler(SpeechRecognitionResult{text, true, false, others}, std::nullopt);
        }
        // A final some of whose words the recogniser was unsure of.
        void finalUnsureOf(const QString& text, const QStringList& unsure) {
            if (!cancelled) handler(SpeechRecognitionResult{text, true, false, {}, unsure}, std::nullopt);
        }
        // A final whose first words the recogniser could not make out.
        void finalLosingTheStart(const QString& text) {
            if (!cancelled) handler(SpeechRecognitionResult{text, true, true}, std::nullopt);
        }
        void fail(const QString& description, const QString& domain = QStringLiteral("Test"), qint64 code = 1) {
            if (!cancelled) handler(std::nullopt, SpeechRecognitionError{description, domain, code});
        }
    };

    // What the factory made, newest last; shared so tests can look after the fact.
    struct Record {
        std::vector<std::shared_ptr<Segment>> segments;
        bool available = true;
        bool onDevice = true;
        // What the audio says: a transcript checked against audio aligns when its words are
        // these. Empty: the recogniser cannot check.
        QString said;
        // The transcripts checked, and how much audio each was checked against.
        QList<std::pair<QString, std::size_t>> aligned;
    };

    explicit ScriptedSpeechRecognizer(std::shared_ptr<Record> record) : m_record(std::move(record)) {}

    QString localeIdentifier() const override { return QStringLiteral("en-US"); }
    bool isAvailable() const override { return m_record->available; }
    bool supportsOnDeviceRecognition() const override { return m_record->onDevice; }
    std::shared_ptr<SpeechRecognitionSegment> begin(const SpeechRecognitionOptions& options,
                                                    SpeechResultHandler handler) override {
        auto segment = std::make_shared<Segment>();
        segment->handler = std::move(handler);
        segment->options = options;
        m_record->segments.push_back(segment);
        return segment;
    }

    QFuture<TranscriptAlignment> align(std::vector<std::int16_t> pcm, const QString& text,
                                       const QString& localText) override {
        m_record->aligned.append({text, pcm.size()});
        if (m_record->said.isEmpty()) return SpeechRecognizer::align(std::move(pcm), text, localText);
        const auto words = [](const QString& phrase) {
            QString kept;
            for (const QChar c : phrase.toLower()) kept.append(c.isLetterOrNumber() || c == u'\'' ? c : u' ');
            return kept.simplified();
        };
        TranscriptAlignment verdict{!pcm.empty() && words(text) == words(m_record->said), m_record->said};
        QPromise<TranscriptAlignment> promise;
        QFuture<TranscriptAlignment> future = promise.future();
        promise.start();
        promise.addResult(verdict);
        promise.finish();
        return future;
    }

    static SpeechRecognizerFactory factory(std::shared_ptr<Record> record) {
        return [record](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
            if (locale == QLatin1String("xx")) return nullptr;
            return std::make_unique<ScriptedSpeechRecognizer>(record);
        };
    }

private:
    std::shared_ptr<Record> m_record;
};

}  // namespace qm::test
