#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Core/Attention/CognitionRateLimitPolicy.h"

namespace qm::cognitionratelimitpolicytests {
namespace {

using Kind = CognitionProviderBlock::Kind;

const QDateTime kNow(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);  // 04:00 in Los Angeles
const QString kModel = QStringLiteral("gemini-2.5-flash");

QJsonObject quotaFailure(QJsonArray violations) {
    return {{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.QuotaFailure")},
            {QStringLiteral("violations"), violations}};
}
QJsonObject retryInfo(const QString& delay) {
    return {{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.RetryInfo")},
            {QStringLiteral("retryDelay"), delay}};
}
QJsonObject violation(const QString& quotaId, QJsonValue value = QJsonValue(), QJsonValue model = QJsonValue()) {
    QJsonObject v{{QStringLiteral("quotaId"), quotaId}, {QStringLiteral("quotaMetric"), QStringLiteral("m")}};
    if (!value.isNull()) v.insert(QStringLiteral("quotaValue"), value);
    if (!model.isNull()) v.insert(QStringLiteral("quotaDimensions"), QJsonObject{{QStringLiteral("model"), model}});
    return v;
}
QByteArray body(QJsonArray details) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("details"), details}}}})
        .toJson();
}

TEST(CognitionRateLimitPolicy, ClassifiesTheRefusal) {
    const QDateTime midnight = CognitionRateLimitPolicy::nextPacificMidnight(kNow);
    EXPECT_EQ(midnight, QDateTime(QDate(2026, 3, 3), QTime(8, 0), Qt::UTC));
    const struct {
        const char* name;
        QByteArray data;
        std::optional<QString> retryAfter;
        Kind kind;
        QDateTime retryAt;
        bool freeTier;
        std::optional<qint64> limit;
    } cases[] = {
        {"empty", {}, std::nullopt, Kind::unspecified, kNow.addSecs(60), false, std::nullopt},
        {"header seconds", {}, QStringLiteral("120"), Kind::unspecified, kNow.addSecs(120), false, std::nullopt},
        {"zero header", {}, QStringLiteral("0"), Kind::unspecified, kNow.addSecs(60), false, std::nullopt},
        {"negative header", {}, QStringLiteral("-5"), Kind::unspecified, kNow.addSecs(60), false, std::nullopt},
        {"http date",
         {},
         QStringLiteral("Mon, 02 Mar 2026 12:10:00 GMT"),
         Kind::unspecified,
         kNow.addSecs(600),
         false,
         std::nullopt},
        {"http date in the past",
         {},
         QStringLiteral("Mon, 02 Mar 2026 11:00:00 GMT"),
         Kind::unspecified,
         kNow.addSecs(60),
         false,
         std::nullopt},
        {"largest delay wins",
         body({retryInfo(QStringLiteral("37.5s")), retryInfo(QStringLiteral("90")), retryInfo(QStringLiteral("75s"))}),
         QStringLiteral("70"), Kind::unspecified, kNow.addSecs(75), false, std::nullopt},
        {"per minute",
         body({quotaFailure({violation(QStringLiteral("GenerateRequestsPerMinute"))}),
               retryInfo(QStringLiteral("37.5s"))}),
         std::nullopt, Kind::requestRate, kNow.addSecs(60), false, std::nullopt},
        {"tokens per minute", body({quotaFailure({violation(QStringLiteral("InputTokensPerMinute"))})}),
         QStringLiteral("300"), Kind::tokenRate, kNow.addSecs(300), false, std::nullopt},
        {"daily beats per minute",
         body({quotaFailure({violation(QStringLiteral("PerMinute")),
                             violation(QStringLiteral("GenerateRequestsPerDay-FreeTier"), QStringLiteral("+20"))})}),
         std::nullopt, Kind::dailyRequests, midnight, true, 20},
        {"zero beats daily",
         body({quotaFailure({violation(QStringLiteral("PerDay")), violation(QStringLiteral("PerMinute"), 0)})}),
         std::nullopt, Kind::zeroQuota, kNow.addSecs(3600), false, 0},
        {"other model ignored",
         body({quotaFailure({violation(QStringLiteral("PerDay"), 5, QStringLiteral("gemini-3.7-flash"))})}),
         std::nullopt, Kind::unspecified, kNow.addSecs(60), false, std::nullopt},
        {"this model counts",
         body({quotaFailure({violation(QStringLiteral("TokensPerDay"), QStringLiteral("x"), kModel)})}), std::nullopt,
         Kind::dailyTokens, midnight, false, std::nullopt},
        {"fractional or huge value is no limit",
         body({quotaFailure(
             {violation(QStringLiteral("PerMinute"), 0.5), violation(QStringLiteral("PerMinute"), 1e300)})}),
         std::nullopt, Kind::requestRate, kNow.addSecs(60), false, std::nullopt},
        {"non-finite delay ignored", body({retryInfo(QStringLiteral("infs")), retryInfo(QStringLiteral("nans"))}),
         QStringLiteral("1e999"), Kind::unspecified, kNow.addSecs(60), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CognitionProviderBlock block = CognitionRateLimitPolicy::block(c.data, c.retryAfter, kModel, kNow);
        EXPECT_EQ(block.kind, c.kind);
        EXPECT_EQ(block.retryAt, c.retryAt);
        EXPECT_EQ(block.freeTier, c.freeTier);
        EXPECT_EQ(block.limit, c.limit);
        EXPECT_EQ(block.model, kModel);
        EXPECT_EQ(block.detectedAt, kNow);
    }
}

TEST(CognitionRateLimitPolicy, UserMessages) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QTimeZone utc(0);
    CognitionProviderBlock block{kModel, Kind::dailyTokens, kNow, kNow, true, 1000};
    const QString when = locale.toString(kNow.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(kNow.time(), QLocale::ShortFormat);
    EXPECT_EQ(
        block.userMessage(locale, utc),
        QStringLiteral("Gemini's daily free-tier token limit (1000) was reached for gemini-2.5-flash. Try after ") +
            when + QStringLiteral(", or check this project's billing and quota in Google AI Studio."));
    block.kind = Kind::zeroQuota;
    EXPECT_TRUE(block.userMessage(locale, utc).startsWith(QStringLiteral("Google reports zero available quota for ")));
    block.kind = Kind::unspecified;
    EXPECT_EQ(block.userMessage(locale, utc),
              QStringLiteral("Google temporarily limited requests to gemini-2.5-flash. Try after ") + when +
                  QStringLiteral(". Check this project's quota in Google AI Studio if it continues."));
}

}  // namespace
}  // namespace qm::cognitionratelimitpolicytests
