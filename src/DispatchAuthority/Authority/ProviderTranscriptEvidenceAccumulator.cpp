#include "DispatchAuthority/Authority/ProviderTranscriptEvidenceAccumulator.h"

#include <limits>

namespace qm {

namespace {

// Each open wait is counted once; a count pinned at the top stays open rather
// than wrapping to a value that reads as "no wait".
qint64 incrementedSaturating(qint64 count) { return count < std::numeric_limits<qint64>::max() ? count + 1 : count; }

}  // namespace

void ProviderTranscriptEvidenceAccumulator::append(const QString& fragment, quint64 fragmentEpoch, double now) {
    if (fragment.isEmpty()) return;
    if (epoch != fragmentEpoch) {
        epoch = fragmentEpoch;
        text.clear();
        revision = 0;
        mediaEvidenceAwaitEpoch.reset();
        mediaEvidenceWaiterCount = 0;
    }
    text += fragment;
    // Wraps by definition; done in unsigned arithmetic so it is never signed overflow.
    revision = static_cast<qint64>(static_cast<quint64>(revision) + 1u);
    lastUpdate = now;
}

QString ProviderTranscriptEvidenceAccumulator::currentText(quint64 expectedEpoch) const {
    if (epoch != expectedEpoch) return {};
    return text.trimmed();
}

void ProviderTranscriptEvidenceAccumulator::beginMediaEvidenceWait(quint64 waitEpoch) {
    if (epoch != waitEpoch) {
        epoch = waitEpoch;
        text.clear();
        revision = 0;
        lastUpdate.reset();
        mediaEvidenceAwaitEpoch = waitEpoch;
        mediaEvidenceWaiterCount = 1;
    } else if (mediaEvidenceAwaitEpoch != waitEpoch) {
        mediaEvidenceAwaitEpoch = waitEpoch;
        mediaEvidenceWaiterCount = 1;
    } else {
        mediaEvidenceWaiterCount = incrementedSaturating(mediaEvidenceWaiterCount);
    }
}

void ProviderTranscriptEvidenceAccumulator::finishMediaEvidenceWait(quint64 waitEpoch) {
    if (mediaEvidenceAwaitEpoch != waitEpoch || mediaEvidenceWaiterCount < 1) return;
    --mediaEvidenceWaiterCount;
    if (mediaEvidenceWaiterCount == 0) mediaEvidenceAwaitEpoch.reset();
}

std::optional<quint64> ProviderTranscriptEvidenceAccumulator::retainedIngressEpochAtTurnComplete(
    quint64 currentEpoch) const {
    if (mediaEvidenceAwaitEpoch == currentEpoch && mediaEvidenceWaiterCount >= 1 &&
        !currentText(currentEpoch).isEmpty())
        return currentEpoch;
    return std::nullopt;
}

}  // namespace qm
