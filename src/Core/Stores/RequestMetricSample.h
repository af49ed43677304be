#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace qm {

enum class RequestMetricOutcome { completed, failed, unverified, needsUser, cancelled, superseded };

QString rawValue(RequestMetricOutcome outcome);
std::optional<RequestMetricOutcome> requestMetricOutcome(const QString& rawValue);

// One finished user request; durations in whole milliseconds from its start
// (or from the end of the user's input).
struct RequestMetricSample {
    RequestMetricOutcome outcome = RequestMetricOutcome::completed;
    QString source;
    std::optional<qint64> firstEffectMilliseconds;
    std::optional<qint64> firstFeedbackMilliseconds;
    qint64 completionMilliseconds = 0;
    std::optional<qint64> endpointToEffectMilliseconds;
    std::optional<qint64> endpointToCompletionMilliseconds;
    std::optional<bool> verifiedEffectObserved;  // absent in samples of older files
    std::optional<QDateTime> recordedAt;
    std::optional<QMap<QString, qint64>> plannerSteps;

    bool operator==(const RequestMetricSample&) const = default;

    QJsonObject toJson() const;
    // Nothing when a required member is missing or a member has the wrong type.
    static std::optional<RequestMetricSample> fromJson(const QJsonValue& value);
};

}  // namespace qm
