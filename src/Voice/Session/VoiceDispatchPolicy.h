#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

namespace qm {

// The argument shapes the voice model's tool calls are judged by.
namespace VoiceDispatchPolicy {

// The whole-number "number" argument; none when absent or not a number.
std::optional<qint64> numberArgument(const QJsonObject& args);
QJsonObject destinationSearchArgs(qint64 number, const QString& snapshotToken, const QString& query,
                                  const QString& destination);

}  // namespace VoiceDispatchPolicy

}  // namespace qm
