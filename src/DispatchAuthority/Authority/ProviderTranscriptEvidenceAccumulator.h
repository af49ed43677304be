#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

namespace qm {

// The provider's input transcript of the current user-intent epoch, with the
// number of open waits that treat it as evidence for a media request. Owned by
// the voice session on the main thread; "now" is the caller's uptime in seconds.
struct ProviderTranscriptEvidenceAccumulator {
    std::optional<quint64> epoch;
    // Fragments concatenated as received, no separator added.
    QString text;
    // Non-empty fragments appended since the epoch began; wraps on overflow, so
    // readers compare it for change only.
    qint64 revision = 0;
    std::optional<double> lastUpdate;
    std::optional<quint64> mediaEvidenceAwaitEpoch;
    qint64 mediaEvidenceWaiterCount = 0;

    // An empty fragment changes nothing; a fragment of another epoch starts the
    // record over for that epoch.
    void append(const QString& fragment, quint64 fragmentEpoch, double now);
    // The trimmed text, or empty when the record holds another epoch.
    QString currentText(quint64 expectedEpoch) const;
    void beginMediaEvidenceWait(quint64 waitEpoch);
    // Closes one wait of that epoch; nothing happens when none is open.
    void finishMediaEvidenceWait(quint64 waitEpoch);
    // The current epoch while its transcript is still awaited as media evidence
    // and not blank; none otherwise.
    std::optional<quint64> retainedIngressEpochAtTurnComplete(quint64 currentEpoch) const;

    friend bool operator==(const ProviderTranscriptEvidenceAccumulator&,
                           const ProviderTranscriptEvidenceAccumulator&) = default;
};

}  // namespace qm
