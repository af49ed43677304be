#include "Core/Attention/CognitionRateLimitPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

namespace qm::CognitionRateLimitPolicy {
namespace {

QTimeZone pacificZone() {
    static const QTimeZone zone = [] {
        QTimeZone named(QByteArrayLiteral("America/Los_Angeles"));
        // Without tzdata, standard time is the closer guess than UTC.
        return named.isValid() ? named : QTimeZone(-8 * 3600);
    }();
    return zone;
}

constexpr char kQuotaFailureType[] = "type.googleapis.com/google.rpc.QuotaFailure";
constexpr char kRetryInfoType[] = "type.googleapis.com/google.rpc.RetryInfo";

using Kind = CognitionProviderBlock::Kind;

struct Violation {
    Kind kind = Kind::unspecified;
    bool freeTier = false;
    std::optional<qint64> limit;
};

// "Mon, 02 Mar 2026 12:10:00 GMT", English names, read as GMT; invalid otherwise.
QDateTime httpDate(const QString& text) {
    for (const char* zone : {" GMT", " UTC"}) {
        if (!text.endsWith(QLatin1String(zone))) continue;
        QDateTime date = QLocale::c().toDateTime(text.chopped(4), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        if (!date.isValid()) return {};
        date.setTimeZone(QTimeZone::utc());
        return date;
    }
    return {};
}

// An array whose elements are all objects; any other shape is empty.
QJsonArray objects(const QJsonValue& value) {
    if (!value.isArray()) return {};
    for (const QJsonValue& element : value.toArray())
        if (!element.isObject()) return {};
    return value.toArray();
}

// A positive finite number of seconds written as the whole text.
std::optional<double> positiveSeconds(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

std::optional<qint64> limitOf(const QJsonValue& value) {
    if (value.isString()) {
        QString text = value.toString();
        bool ok = false;
        const qint64 parsed = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok, 10);
        if (ok && !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace()) return parsed;
    }
    if (!value.isDouble()) return std::nullopt;
    // Only an exact integer in range; a fraction or a huge value is no limit.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.0e18) return std::nullopt;
    return static_cast<qint64>(number);
}

Violation classify(const QJsonObject& violation) {
    const QJsonValue id = violation.value(QLatin1String("quotaId"));
    const QJsonValue metric = violation.value(QLatin1String("quotaMetric"));
    const QString quotaId = id.isString() ? id.toString().toLower() : QString();
    const QString quotaMetric = metric.isString() ? metric.toString().toLower() : QString();
    Violation result;
    result.limit = limitOf(violation.value(QLatin1String("quotaValue")));
    result.freeTier = quotaId.contains(QLatin1String("freetier")) || quotaMetric.contains(QLatin1String("free_tier"));
    const bool tokens = quotaId.contains(QLatin1String("token"));
    if (result.limit == 0)
        result.kind = Kind::zeroQuota;
    else if (quotaId.contains(QLatin1String("perday")))
        result.kind = tokens ? Kind::dailyTokens : Kind::dailyRequests;
    else if (quotaId.contains(QLatin1String("perminute")))
        result.kind = tokens ? Kind::tokenRate : Kind::requestRate;
    return result;
}

// Whether the violation's dimensions name another model than `model`.
bool namesAnotherModel(const QJsonObject& violation, const QString& model) {
    const QJsonValue dimensions = violation.value(QLatin1String("quotaDimensions"));
    if (!dimensions.isObject()) return false;
    const QJsonObject object = dimensions.toObject();
    for (const QJsonValue& value : object)
        if (!value.isString()) return false;
    return object.contains(QLatin1String("model")) && object.value(QLatin1String("model")).toString() != model;
}

}  // namespace

CognitionProviderBlock block(const QByteArray& data, const std::optional<QString>& retryAfter, const QString& model,
                             const QDateTime& now) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonArray details =
        objects(document.object().value(QLatin1String("error")).toObject().value(QLatin1String("details")));

    double delay = 0;
    for (const QJsonValue& entry : details) {
        const QJsonObject detail = entry.toObject();
        if (detail.value(QLatin1String("@type")).toString() != QLatin1String(kRetryInfoType)) continue;
        const QJsonValue text = detail.value(QLatin1String("retryDelay"));
        if (!text.isString() || !text.toString().endsWith(QLatin1Char('s'))) continue;
        if (const auto seconds = positiveSeconds(text.toString().chopped(1))) delay = std::max(delay, *seconds);
    }
    if (retryAfter) {
        if (const auto seconds = positiveSeconds(*retryAfter)) {
            delay = std::max(delay, *seconds);
        } else {
            const QDateTime date = httpDate(*retryAfter);
            if (date.isValid()) delay = std::max(delay, now.msecsTo(date) / 1000.0);
        }
    }

    std::vector<Violation> violations;
    for (const QJsonValue& entry : details) {
        const QJsonObject detail = entry.toObject();
        if (detail.value(QLatin1String("@type")).toString() != QLatin1String(kQuotaFailureType)) continue;
        for (const QJsonValue& violation : objects(detail.value(QLatin1String("violations"))))
            if (!namesAnotherModel(violation.toObject(), model)) violations.push_back(classify(violation.toObject()));
    }

    auto first = [&violations](auto matches) -> const Violation* {
        for (const Violation& v : violations)
            if (matches(v.kind)) return &v;
        return nullptr;
    };
    // Held below the largest span a date can take, so a huge stated delay cannot wrap.
    auto after = [&now](double seconds) {
        return now.addMSecs(static_cast<qint64>(std::min(seconds, 1.0e12) * 1000.0));
    };
    CognitionProviderBlock result;
    result.model = model;
    result.detectedAt = now;
    const Violation* chosen = nullptr;
    if ((chosen = first([](Kind k) { return k == Kind::zeroQuota; }))) {
        result.retryAt = after(std::max(delay, 3600.0));
    } else if ((chosen = first([](Kind k) { return k == Kind::dailyRequests || k == Kind::dailyTokens; }))) {
        result.retryAt = std::max(after(delay), nextPacificMidnight(now));
    } else if ((chosen = first([](Kind k) { return k != Kind::unspecified; }))) {
        result.retryAt = after(std::max(delay, 60.0));
    } else {
        result.retryAt = after(std::max(delay, 60.0));
        return result;
    }
    result.kind = chosen->kind;
    result.freeTier = chosen->freeTier;
    result.limit = chosen->limit;
    return result;
}

QDateTime nextPacificMidnight(const QDateTime& moment) {
    const QTimeZone zone = pacificZone();
    const QDate day = moment.toTimeZone(zone).date();
    return day.addDays(1).startOfDay(zone).toUTC();
}

}  // namespace qm::CognitionRateLimitPolicy
