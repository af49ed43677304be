#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonObject;

// Which members of a batch of terminal-create calls may run, from the call
// identifiers alone, so that exactly the number of terminals the user asked
// for is created and no member runs twice. Pure; any thread.
namespace qm::TrustedTerminalCreateBatchPolicy {

// Call identifier to its 0-based position in the batch.
using Assignments = QHash<QString, qint64>;

struct CardinalityTrim {
    // Batch order.
    QStringList keptCallIDs;
    QSet<QString> trimmedCallIDs;

    friend bool operator==(const CardinalityTrim&, const CardinalityTrim&) = default;
};

struct ReplayAwarePlan {
    Assignments assignments;
    // Ascending position.
    QStringList orderedFreshCallIDs;

    friend bool operator==(const ReplayAwarePlan&, const ReplayAwarePlan&) = default;
};

// None unless the batch holds exactly `expectedCount` (at least 1) present,
// non-empty, distinct identifiers.
std::optional<Assignments> assignments(qint64 expectedCount, const QList<std::optional<QString>>& callIDs);
// As assignments(), and none when any member was cancelled: a batch commits whole.
std::optional<Assignments> commitAssignments(qint64 expectedCount, const QList<std::optional<QString>>& callIDs,
                                             const QSet<QString>& cancelledCallIDs);
// For a batch that arrives again after some members completed: the members
// still to run. None when a member failed or the sets do not cover the batch.
std::optional<ReplayAwarePlan> replayAwarePlan(qint64 expectedCount, const QList<std::optional<QString>>& callIDs,
                                               const QSet<QString>& successfulCompletedCallIDs,
                                               const QSet<QString>& nonSuccessfulCompletedCallIDs,
                                               const QSet<QString>& freshCallIDs);
// Caps the fresh members at what the user asked for this turn; completed
// members are replays and always kept. No total (or below 1) trims nothing.
CardinalityTrim cardinalityTrim(const QStringList& orderedCallIDs, const QSet<QString>& successfulCompletedCallIDs,
                                qint64 createdEarlierThisTurn, std::optional<qint64> intendedTotal);
// Whether every member of a batch names an agent that can run: exactly `expectedCount`
// (at least 1) non-empty agent identifiers, none unavailable, and, when the user's words
// named the agents, exactly those in the same order.
bool allMembersAreMaterialized(qint64 expectedCount, const QStringList& proposedAgentIDs,
                               const QStringList& explicitTargetAgentIDs, const QSet<QString>& unavailableAgentIDs);
// A succeeded, verified result that names its terminal (or was deduplicated).
bool memberHasVerifiedTerminalReceipt(const QJsonObject& result);

}  // namespace qm::TrustedTerminalCreateBatchPolicy
