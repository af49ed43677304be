#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// One terminal retry consumed in a conversation, so that the next turn cannot
// replay it. Written by the gate's replan state; read here.
struct ConsumedTerminalRetryTombstone {
    QString conversationID;
    qint64 sessionGeneration = 0;
    // The epoch after the failed delivery's turn.
    quint64 consumedEpoch = 0;
    QUuid terminalID;
    // The clock's monotonic uptime.
    Nanoseconds expiresAt{};

    friend bool operator==(const ConsumedTerminalRetryTombstone&, const ConsumedTerminalRetryTombstone&) = default;
};

namespace ConsumedTerminalRetryPolicy {

// True when a live tombstone of this conversation, generation and terminal was
// consumed in the epoch right before the current one (expiry inclusive).
bool blocksConversationReplay(const QList<ConsumedTerminalRetryTombstone>& tombstones, const QString& conversationID,
                              qint64 sessionGeneration, quint64 currentEpoch, const QUuid& terminalID, Nanoseconds now);

}  // namespace ConsumedTerminalRetryPolicy

}  // namespace qm
