#include "DispatchAuthority/Authority/ConsumedTerminalRetryPolicy.h"

#include <limits>

namespace qm::ConsumedTerminalRetryPolicy {

bool blocksConversationReplay(const QList<ConsumedTerminalRetryTombstone>& tombstones, const QString& conversationID,
                              qint64 sessionGeneration, quint64 currentEpoch, const QUuid& terminalID,
                              Nanoseconds now) {
    for (const ConsumedTerminalRetryTombstone& tombstone : tombstones) {
        // The top epoch has no successor: adding one would wrap to 0 and match a fresh epoch.
        if (now <= tombstone.expiresAt && tombstone.conversationID == conversationID &&
            tombstone.sessionGeneration == sessionGeneration &&
            tombstone.consumedEpoch != std::numeric_limits<quint64>::max() &&
            tombstone.consumedEpoch + 1 == currentEpoch && tombstone.terminalID == terminalID)
            return true;
    }
    return false;
}

}  // namespace qm::ConsumedTerminalRetryPolicy
