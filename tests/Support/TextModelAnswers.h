#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace qm::test {

// A day's quota of the text model spent, as the service says it in a 429's body: the metric
// counted, the model it names (none: a quota of the whole project) and when to come back.
struct SpentQuota {
    QString metric = QStringLiteral("generativelanguage.googleapis.com/generate_content_requests");
    std::optional<QString> model;
    QString retryDelay = QStringLiteral("90000s");
};

inline QByteArray spentQuotaBody(const SpentQuota& quota = {}) {
    QJsonObject violation{
        {QStringLiteral("quotaMetric"), quota.metric},
        {QStringLiteral("quotaId"), QStringLiteral("GenerateRequestsPerDayPerProjectPerModel-FreeTier")},
        {QStringLiteral("quotaValue"), QStringLiteral("20")}};
    if (quota.model)
        violation.insert(QStringLiteral("quotaDimensions"),
                         QJsonObject{{QStringLiteral("location"), QStringLiteral("global")},
                                     {QStringLiteral("model"), *quota.model}});
    const QJsonArray details{
        QJsonObject{{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.QuotaFailure")},
                    {QStringLiteral("violations"), QJsonArray{violation}}},
        QJsonObject{{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.RetryInfo")},
                    {QStringLiteral("retryDelay"), quota.retryDelay}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("code"), 429},
                                                  {QStringLiteral("status"), QStringLiteral("RESOURCE_EXHAUSTED")},
                                                  {QStringLiteral("details"), details}}}})
        .toJson(QJsonDocument::Compact);
}

// The text model's delegation plan: send `payload` as a new prompt to the card `key` names,
// `prefix` the words that route it, submitted, with high confidence.
inline QJsonObject delegationPlan(const QString& key, const QString& payload, const QString& prefix) {
    return {{QStringLiteral("intent_surface"), QStringLiteral("terminal")},
            {QStringLiteral("terminal_reference"), QStringLiteral("named")},
            {QStringLiteral("operation"), QStringLiteral("send_new_prompt")},
            {QStringLiteral("terminal_key"), key},
            {QStringLiteral("source_key"), QStringLiteral("current")},
            {QStringLiteral("retry_key"), QStringLiteral("none")},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("routing_prefix"), prefix},
            {QStringLiteral("routing_suffix"), QString()},
            {QStringLiteral("submit"), true},
            {QStringLiteral("confidence"), QStringLiteral("high")}};
}

}  // namespace qm::test
