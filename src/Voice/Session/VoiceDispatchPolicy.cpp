#include "Voice/Session/VoiceDispatchPolicy.h"

namespace qm {

std::optional<qint64> VoiceDispatchPolicy::numberArgument(const QJsonObject& args) {
    const QJsonValue value = args.value(QStringLiteral("number"));
    if (!value.isDouble()) return std::nullopt;
    return value.toInteger();
}

QJsonObject VoiceDispatchPolicy::destinationSearchArgs(qint64 number, const QString& snapshotToken,
                                                       const QString& query, const QString& destination) {
    return QJsonObject{{QStringLiteral("number"), number}, {QStringLiteral("snapshot_token"), snapshotToken},
                       {QStringLiteral("text"), query},    {QStringLiteral("replace"), true},
                       {QStringLiteral("submit"), false},  {QStringLiteral("context"), destination}};
}

}  // namespace qm
