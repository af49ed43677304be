#include "Core/Stores/RequestMetricSample.h"

#include <utility>

#include "Core/Stores/StoreFiles.h"

namespace qm {
namespace {

const std::pair<RequestMetricOutcome, const char*> outcomeNames[] = {
    {RequestMetricOutcome::completed, "completed"},   {RequestMetricOutcome::failed, "failed"},
    {RequestMetricOutcome::unverified, "unverified"}, {RequestMetricOutcome::needsUser, "needsUser"},
    {RequestMetricOutcome::cancelled, "cancelled"},   {RequestMetricOutcome::superseded, "superseded"},
};

// An absent or null member is no value; any other non-integer fails the sample.
bool readOptionalInteger(const QJsonObject& object, const char* name, std::optional<qint64>& out) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) return true;
    out = StoreFiles::wholeNumber(value);
    return out.has_value();
}

void writeOptionalInteger(QJsonObject& object, const char* name, const std::optional<qint64>& value) {
    if (value) object.insert(QLatin1String(name), *value);
}

}  // namespace

QString rawValue(RequestMetricOutcome outcome) {
    for (const auto& [value, name] : outcomeNames) {
        if (value == outcome) return QLatin1String(name);
    }
    return QStringLiteral("unverified");
}

std::optional<RequestMetricOutcome> requestMetricOutcome(const QString& text) {
    for (const auto& [value, name] : outcomeNames) {
        if (text == QLatin1String(name)) return value;
    }
    return std::nullopt;
}

QJsonObject RequestMetricSample::toJson() const {
    QJsonObject object{
        {QStringLiteral("outcome"), rawValue(outcome)},
        {QStringLiteral("source"), source},
        {QStringLiteral("completionMilliseconds"), completionMilliseconds},
    };
    writeOptionalInteger(object, "firstEffectMilliseconds", firstEffectMilliseconds);
    writeOptionalInteger(object, "firstFeedbackMilliseconds", firstFeedbackMilliseconds);
    writeOptionalInteger(object, "endpointToEffectMilliseconds", endpointToEffectMilliseconds);
    writeOptionalInteger(object, "endpointToCompletionMilliseconds", endpointToCompletionMilliseconds);
    if (verifiedEffectObserved) object.insert(QStringLiteral("verifiedEffectObserved"), *verifiedEffectObserved);
    if (recordedAt) object.insert(QStringLiteral("recordedAt"), StoreFiles::storedSeconds(*recordedAt));
    if (plannerSteps) {
        QJsonObject steps;
        for (auto it = plannerSteps->cbegin(); it != plannerSteps->cend(); ++it) steps.insert(it.key(), it.value());
        object.insert(QStringLiteral("plannerSteps"), steps);
    }
    return object;
}

std::optional<RequestMetricSample> RequestMetricSample::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    RequestMetricSample sample;
    const QJsonValue outcome = object.value(QLatin1String("outcome"));
    const QJsonValue source = object.value(QLatin1String("source"));
    if (!outcome.isString() || !source.isString()) return std::nullopt;
    const auto decodedOutcome = requestMetricOutcome(outcome.toString());
    const auto completion = StoreFiles::wholeNumber(object.value(QLatin1String("completionMilliseconds")));
    if (!decodedOutcome || !completion) return std::nullopt;
    sample.outcome = *decodedOutcome;
    sample.source = source.toString();
    sample.completionMilliseconds = *completion;
    if (!readOptionalInteger(object, "firstEffectMilliseconds", sample.firstEffectMilliseconds) ||
        !readOptionalInteger(object, "firstFeedbackMilliseconds", sample.firstFeedbackMilliseconds) ||
        !readOptionalInteger(object, "endpointToEffectMilliseconds", sample.endpointToEffectMilliseconds) ||
        !readOptionalInteger(object, "endpointToCompletionMilliseconds", sample.endpointToCompletionMilliseconds))
        return std::nullopt;
    const QJsonValue verified = object.value(QLatin1String("verifiedEffectObserved"));
    if (verified.isBool()) {
        sample.verifiedEffectObserved = verified.toBool();
    } else if (!verified.isUndefined() && !verified.isNull()) {
        return std::nullopt;
    }
    const QJsonValue recorded = object.value(QLatin1String("recordedAt"));
    if (!recorded.isUndefined() && !recorded.isNull()) {
        sample.recordedAt = StoreFiles::dateFromStoredSeconds(recorded);
        if (!sample.recordedAt) return std::nullopt;
    }
    const QJsonValue steps = object.value(QLatin1String("plannerSteps"));
    if (steps.isObject()) {
        QMap<QString, qint64> counts;
        const QJsonObject stepObject = steps.toObject();
        for (auto it = stepObject.constBegin(); it != stepObject.constEnd(); ++it) {
            const auto count = StoreFiles::wholeNumber(it.value());
            if (!count) return std::nullopt;
            counts.insert(it.key(), *count);
        }
        sample.plannerSteps = std::move(counts);
    } else if (!steps.isUndefined() && !steps.isNull()) {
        return std::nullopt;
    }
    return sample;
}

}  // namespace qm
