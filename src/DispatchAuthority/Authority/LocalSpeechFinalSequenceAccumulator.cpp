#include "DispatchAuthority/Authority/LocalSpeechFinalSequenceAccumulator.h"

#include <QStringList>

namespace qm {

void LocalSpeechFinalSequenceAccumulator::begin(quint64 sequenceEpoch, qint64 sequenceGeneration, double now) {
    lastFinalAtUptime.reset();
    segments.clear();
    epoch = sequenceEpoch;
    generation = sequenceGeneration;
    startedAtUptime = now;
}

QString LocalSpeechFinalSequenceAccumulator::finalizedText() const {
    QStringList parts;
    for (const FinalSegment& held : segments)
        if (!held.text.isEmpty()) parts.append(held.text);
    return parts.join(u' ');
}

QString LocalSpeechFinalSequenceAccumulator::recordFinal(const QString& finalText, qint64 segment, double now) {
    const QString trimmed = finalText.trimmed();
    bool replaced = false;
    for (FinalSegment& held : segments) {
        if (held.id != segment) continue;
        held.text = trimmed;
        replaced = true;
        break;
    }
    if (!replaced && !trimmed.isEmpty() && segments.size() < maximumSegments)
        segments.append(FinalSegment{segment, trimmed});
    lastFinalAtUptime = now;
    return finalizedText();
}

QString LocalSpeechFinalSequenceAccumulator::textIncludingCurrent(const QString& partialText, qint64 segment) const {
    QStringList parts;
    for (const FinalSegment& held : segments)
        if (held.id != segment) parts.append(held.text);
    const QString trimmed = partialText.trimmed();
    if (!trimmed.isEmpty()) parts.append(trimmed);
    return parts.join(u' ');
}

}  // namespace qm
