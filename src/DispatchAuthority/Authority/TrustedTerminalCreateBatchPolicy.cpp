#include "DispatchAuthority/Authority/TrustedTerminalCreateBatchPolicy.h"

#include <algorithm>
#include <limits>

#include <QJsonObject>
#include <QJsonValue>

namespace qm::TrustedTerminalCreateBatchPolicy {

namespace {

// Signed subtraction that pins at the ends of the range instead of overflowing.
qint64 saturatingSubtract(qint64 a, qint64 b) {
    qint64 result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return result;
}

}  // namespace

std::optional<Assignments> assignments(qint64 expectedCount, const QList<std::optional<QString>>& callIDs) {
    if (expectedCount < 1 || expectedCount != callIDs.size()) return std::nullopt;
    Assignments map;
    for (qsizetype i = 0; i < callIDs.size(); ++i) {
        const std::optional<QString>& id = callIDs[i];
        if (!id || id->isEmpty() || map.contains(*id)) return std::nullopt;
        map.insert(*id, i);
    }
    return map;
}

std::optional<Assignments> commitAssignments(qint64 expectedCount, const QList<std::optional<QString>>& callIDs,
                                             const QSet<QString>& cancelledCallIDs) {
    std::optional<Assignments> map = assignments(expectedCount, callIDs);
    if (!map) return std::nullopt;
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        if (cancelledCallIDs.contains(it.key())) return std::nullopt;
    return map;
}

std::optional<ReplayAwarePlan> replayAwarePlan(qint64 expectedCount, const QList<std::optional<QString>>& callIDs,
                                               const QSet<QString>& successfulCompletedCallIDs,
                                               const QSet<QString>& nonSuccessfulCompletedCallIDs,
                                               const QSet<QString>& freshCallIDs) {
    if (!nonSuccessfulCompletedCallIDs.isEmpty()) return std::nullopt;
    std::optional<Assignments> map = assignments(expectedCount, callIDs);
    if (!map) return std::nullopt;
    if (freshCallIDs.intersects(successfulCompletedCallIDs)) return std::nullopt;
    const QSet<QString> covered = freshCallIDs + successfulCompletedCallIDs;
    const QList<QString> assigned = map->keys();
    if (covered != QSet<QString>(assigned.cbegin(), assigned.cend())) return std::nullopt;

    QStringList fresh;
    for (const QString& id : assigned)
        if (freshCallIDs.contains(id)) fresh.append(id);
    std::ranges::sort(fresh, [&](const QString& a, const QString& b) { return map->value(a) < map->value(b); });
    return ReplayAwarePlan{*map, fresh};
}

CardinalityTrim cardinalityTrim(const QStringList& orderedCallIDs, const QSet<QString>& successfulCompletedCallIDs,
                                qint64 createdEarlierThisTurn, std::optional<qint64> intendedTotal) {
    if (!intendedTotal || *intendedTotal < 1) return CardinalityTrim{orderedCallIDs, {}};
    const qint64 remaining = saturatingSubtract(*intendedTotal, createdEarlierThisTurn);
    const qint64 alreadyDone = std::ranges::count_if(
        orderedCallIDs, [&](const QString& id) { return successfulCompletedCallIDs.contains(id); });
    qint64 budget = std::max<qint64>(saturatingSubtract(remaining, alreadyDone), 0);

    CardinalityTrim trim;
    for (const QString& id : orderedCallIDs) {
        if (successfulCompletedCallIDs.contains(id)) {
            trim.keptCallIDs.append(id);
        } else if (budget >= 1) {
            trim.keptCallIDs.append(id);
            --budget;
        } else {
            trim.trimmedCallIDs.insert(id);
        }
    }
    return trim;
}

bool allMembersAreMaterialized(qint64 expectedCount, const QStringList& proposedAgentIDs,
                               const QStringList& explicitTargetAgentIDs, const QSet<QString>& unavailableAgentIDs) {
    if (expectedCount < 1 || proposedAgentIDs.size() != expectedCount) return false;
    for (const QString& agent : proposedAgentIDs)
        if (agent.isEmpty() || unavailableAgentIDs.contains(agent)) return false;
    return explicitTargetAgentIDs.isEmpty() || explicitTargetAgentIDs == proposedAgentIDs;
}

bool memberHasVerifiedTerminalReceipt(const QJsonObject& result) {
    const QJsonValue status = result.value(QStringLiteral("status"));
    const QJsonValue verified = result.value(QStringLiteral("verified"));
    if (!status.isString() || status.toString() != u"succeeded") return false;
    if (!verified.isBool() || !verified.toBool()) return false;
    if (result.value(QStringLiteral("terminal_id")).isString()) return true;
    const QJsonValue deduplicated = result.value(QStringLiteral("deduplicated"));
    return deduplicated.isBool() && deduplicated.toBool();
}

}  // namespace qm::TrustedTerminalCreateBatchPolicy
