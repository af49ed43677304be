#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

namespace qm {

// Reveals the assistant's transcript word by word at the pace its audio actually
// plays, so the caption never runs ahead of the voice and ends with it. A plain
// value the voice session owns; main thread.
class AssistantCaptionTimeline {
public:
    struct Configuration {
        int sampleRate = 24000;
        // Reveal pace while the answer is still arriving.
        double wordsPerSecond = 3.0;
        // Cap on the caption, in user-perceived characters.
        int maxCharacters = 8192;
        bool operator==(const Configuration&) const = default;
    };

    // The configuration must have a positive rate, pace and cap.
    explicit AssistantCaptionTimeline(Configuration configuration);

    // Each returns whether the call was accepted; a refused call changes nothing.
    // Epochs only move forward.
    bool begin(std::uint64_t epoch);
    bool appendTranscript(const QString& text, std::uint64_t epoch);
    bool scheduleAudio(std::int64_t frames, std::uint64_t epoch);
    bool presentAudio(std::int64_t frames, std::uint64_t epoch);
    bool markGenerationComplete(std::uint64_t epoch);
    bool markTurnComplete(std::uint64_t epoch);
    bool markPlaybackDrained(std::uint64_t epoch);
    bool interrupt(std::uint64_t epoch);

    const Configuration& configuration() const { return m_configuration; }
    std::optional<std::uint64_t> epoch() const { return m_epoch; }
    QString canonicalText() const { return m_characters.join(QString()); }
    const QString& visibleText() const { return m_visibleText; }
    std::int64_t scheduledFrames() const { return m_scheduledFrames; }
    std::int64_t presentedFrames() const { return m_presentedFrames; }
    bool isGenerationComplete() const { return m_isGenerationComplete; }
    bool isTurnComplete() const { return m_isTurnComplete; }
    bool isPlaybackDrained() const { return m_isPlaybackDrained; }
    bool isInterrupted() const { return m_isInterrupted; }

    // Reveal weights: a word 1, sentence ends 0.34, clause marks 0.18, symbols 0.8,
    // other punctuation 0.08, white space nothing.
    static double totalRevealWeight(const QStringList& characters);
    // How many characters a weight credit reveals; white space only comes with the
    // unit after it.
    static int revealCharacterCount(const QStringList& characters, double weightCredit);
    static double punctuationWeight(const QString& character);

private:
    bool isCurrent(std::uint64_t epoch) const { return m_epoch && *m_epoch == epoch; }
    void updateVisiblePrefix();

    Configuration m_configuration;
    std::optional<std::uint64_t> m_epoch;
    // The canonical text, one user-perceived character per entry.
    QStringList m_characters;
    QString m_visibleText;
    std::int64_t m_scheduledFrames = 0;
    std::int64_t m_presentedFrames = 0;
    bool m_isGenerationComplete = false;
    bool m_isTurnComplete = false;
    bool m_isPlaybackDrained = false;
    bool m_isInterrupted = false;
    std::optional<std::uint64_t> m_newestEpoch;
    std::int64_t m_reportedPresentedFrames = 0;
    int m_visibleCharacterCount = 0;
};

// Holds assistant transcript fragments that arrive after an interruption or a user
// boundary until new assistant audio starts, so an abandoned answer's words do not
// leak into the next caption. A plain value; main thread.
class AssistantTranscriptIngressGate {
public:
    // `maxBufferedCharacters` must be positive.
    explicit AssistantTranscriptIngressGate(int maxBufferedCharacters);

    bool isAwaitingNewAssistantAudio() const { return m_awaitingNewAssistantAudio; }
    static bool allowsTranscriptEvent(bool batchInterrupted, bool turnWasInterrupted);
    // The fragments to show now.
    QStringList ingestTranscript(const QString& text, bool batchContainsAudio);
    // Releases what was held, in arrival order.
    QStringList markAssistantAudioStarted();
    // Start holding again, dropping what is held.
    void markInterrupted() { reset(); }
    void markUserBoundary() { reset(); }
    void reset();

private:
    int m_maxBufferedCharacters;
    bool m_awaitingNewAssistantAudio = true;
    QStringList m_bufferedFragments;
    int m_bufferedCharacterCount = 0;
};

}  // namespace qm
