#pragma once

#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace qm {

// What one user request has created so far, so that a later batch of the same request
// (after a reconnect, a tool response or a plain repeat) knows how many terminals were
// already opened and what the previous batch asked for. One per session; only the
// terminal-create stage of a batch reads and writes it.
struct TurnTerminalCreateLedger {
    // How long a ledger without a trace identifier stays its request's.
    static constexpr double matchWindowSeconds = 30.0;

    std::optional<QUuid> traceID;
    QString authorityKey;
    QString conversationID;
    // Uptime in seconds when the ledger was started.
    double startedAt = 0;
    // The number of terminals the user asked for, once the text model answered.
    std::optional<qint64> intendedTotal;
    // Members that produced a verified terminal in this request.
    QSet<QString> createdCallIDs;
    std::optional<QStringList> lastAgentPlan;
    QSet<QString> lastCallIDs;

    // The key a request's words are compared under: trimmed and lower-cased.
    static QString authorityKeyOf(const QString& authorityText);

    // Whether the ledger belongs to the request of a batch with these values: never across
    // conversations; by trace when both have one, however old; otherwise by the same words
    // within the window.
    bool matches(const std::optional<QUuid>& batchTraceID, const QString& batchAuthorityKey,
                 const QString& batchConversationID, double now) const;

    // Terminals this request created in other batches than the one with these call ids.
    qint64 createdEarlier(const QSet<QString>& batchCallIDs) const;

    // The intended total a batch that repeats the last batch's agent plan under new call ids,
    // after terminals were created, is held to: the terminals already created. None when the
    // batch is no such repeat.
    std::optional<qint64> repeatedPlanTotal(const QStringList& agentPlan, const QSet<QString>& batchCallIDs) const;
};

}  // namespace qm
