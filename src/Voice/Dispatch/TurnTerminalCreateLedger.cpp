#include "Voice/Dispatch/TurnTerminalCreateLedger.h"

namespace qm {

QString TurnTerminalCreateLedger::authorityKeyOf(const QString& authorityText) {
    return authorityText.trimmed().toLower();
}

bool TurnTerminalCreateLedger::matches(const std::optional<QUuid>& batchTraceID, const QString& batchAuthorityKey,
                                       const QString& batchConversationID, double now) const {
    if (conversationID != batchConversationID) return false;
    if (traceID && batchTraceID) return *traceID == *batchTraceID;
    return authorityKey == batchAuthorityKey && now - startedAt < matchWindowSeconds;
}

qint64 TurnTerminalCreateLedger::createdEarlier(const QSet<QString>& batchCallIDs) const {
    qint64 count = 0;
    for (const QString& id : createdCallIDs)
        if (!batchCallIDs.contains(id)) ++count;
    return count;
}

std::optional<qint64> TurnTerminalCreateLedger::repeatedPlanTotal(const QStringList& agentPlan,
                                                                  const QSet<QString>& batchCallIDs) const {
    const qint64 earlier = createdEarlier(batchCallIDs);
    if (!lastAgentPlan || earlier < 1 || agentPlan.isEmpty() || lastCallIDs.intersects(batchCallIDs))
        return std::nullopt;
    if (*lastAgentPlan != agentPlan) return std::nullopt;
    return earlier;
}

}  // namespace qm
