#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QtGlobal>

namespace qm {

// The local recogniser's final segments that make up one spoken request. Owned
// by the voice session on the main thread; times are uptime seconds passed in.
struct LocalSpeechFinalSequenceAccumulator {
    struct FinalSegment {
        qint64 id = 0;
        // Trimmed when stored; may be empty after a correcting final.
        QString text;

        friend bool operator==(const FinalSegment&, const FinalSegment&) = default;
    };

    static constexpr qsizetype maximumSegments = 256;

    std::optional<quint64> epoch;
    std::optional<qint64> generation;
    std::optional<double> startedAtUptime;
    std::optional<double> lastFinalAtUptime;
    QList<FinalSegment> segments;

    void begin(quint64 sequenceEpoch, qint64 sequenceGeneration, double now);
    // Non-empty segment texts in order, joined with one space.
    QString finalizedText() const;
    // A final for a held segment replaces its text, even with empty text; a new
    // segment is kept only when non-empty and below the cap. Returns finalizedText().
    QString recordFinal(const QString& finalText, qint64 segment, double now);
    // What the request would read with this partial in place of its segment.
    QString textIncludingCurrent(const QString& partialText, qint64 segment) const;

    friend bool operator==(const LocalSpeechFinalSequenceAccumulator&,
                           const LocalSpeechFinalSequenceAccumulator&) = default;
};

}  // namespace qm
