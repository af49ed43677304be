#pragma once

#include <optional>

#include <QJsonObject>
#include <QSet>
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

// The tool sets and argument shapes the voice model's tool calls are judged by.
namespace VoiceDispatchPolicy {

const QSet<QString>& terminalDeliveryToolNames();
const QSet<QString>& terminalReadToolNames();
const QSet<QString>& taintExemptReadAndNavigationToolNames();
const QSet<QString>& taintGroundedEffectToolNames();
// The whole-number "number" argument; none when absent or not a number.
std::optional<qint64> numberArgument(const QJsonObject& args);
QJsonObject destinationSearchArgs(qint64 number, const QString& snapshotToken, const QString& query,
                                  const QString& destination);

}  // namespace VoiceDispatchPolicy

}  // namespace qm
