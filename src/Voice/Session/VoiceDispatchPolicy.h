#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace qm {

// A terminal a turn already asked to create: the same request again within the
// turn (or 30 s without a trace) is the same terminal, not a second one.
struct TurnTerminalCreateLedger {
    std::optional<QUuid> traceID;
    QString authorityKey;
    QString conversationID;
    double startedAt = 0;
    bool matches(const std::optional<QUuid>& otherTraceId, const QString& otherAuthorityKey,
                 const QString& otherConversationId, double now) const;
};

// The argument shapes the voice model's tool calls are judged by.
namespace VoiceDispatchPolicy {

// The whole-number "number" argument; none when absent or not a number.
std::optional<qint64> numberArgument(const QJsonObject& args);
QJsonObject destinationSearchArgs(qint64 number, const QString& snapshotToken, const QString& query,
                                  const QString& destination);

}  // namespace VoiceDispatchPolicy

}  // namespace qm
