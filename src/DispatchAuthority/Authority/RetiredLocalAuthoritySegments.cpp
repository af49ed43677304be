#include "DispatchAuthority/Authority/RetiredLocalAuthoritySegments.h"

namespace qm {

void RetiredLocalAuthoritySegments::retire(std::optional<qint64> segment) {
    if (!segment || members.contains(*segment)) return;
    ordered.append(*segment);
    members.insert(*segment);
    // The emptiness test keeps a capacity below zero from looping forever.
    while (!ordered.isEmpty() && ordered.size() > capacity) members.remove(ordered.takeFirst());
}

bool RetiredLocalAuthoritySegments::consumesRetiredCallback(qint64 segment, bool isFinal) {
    if (!members.contains(segment)) return false;
    if (!isFinal) return true;
    members.remove(segment);
    ordered.removeAll(segment);
    return true;
}

}  // namespace qm
