#include "Core/Update/UpdateRelease.h"

#include <limits>

#include <QDate>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QTime>

namespace qm {

std::optional<qint64> parseDecimalInteger(QStringView text) {
    qsizetype index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        index = 1;
    }
    if (index == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range is one larger, so INT64_MIN reads.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

namespace {

// The member `member` of the typed value `fields[name]`, when it is a JSON string.
std::optional<QString> releaseTypedText(const QJsonObject& fields, QLatin1StringView name, QLatin1StringView member) {
    const QJsonValue typed = fields.value(name);
    if (!typed.isObject()) return std::nullopt;
    const QJsonValue value = typed.toObject().value(member);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QString> releaseStringField(const QJsonObject& fields, QLatin1StringView name) {
    return releaseTypedText(fields, name, QLatin1StringView("stringValue"));
}

std::optional<qint64> releaseIntegerField(const QJsonObject& fields, QLatin1StringView name) {
    const std::optional<QString> text = releaseTypedText(fields, name, QLatin1StringView("integerValue"));
    if (!text) return std::nullopt;
    return parseDecimalInteger(*text);
}

std::optional<QDateTime> releaseTimestampField(const QJsonObject& fields, QLatin1StringView name) {
    const std::optional<QString> text = releaseTypedText(fields, name, QLatin1StringView("timestampValue"));
    if (!text) return std::nullopt;
    return parseInternetDateTime(*text);
}

// Only the scheme as written decides: QUrl would read "HTTPS:" as "https".
std::optional<QUrl> releaseArchiveAddress(const QString& text) {
    if (!text.startsWith(QLatin1StringView("https:"))) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1StringView("https")) return std::nullopt;
    return url;
}

// A run of exactly `count` ASCII digits at `index`, read as a number.
std::optional<int> releaseFixedDigits(QStringView text, qsizetype index, qsizetype count) {
    if (index + count > text.size()) return std::nullopt;
    int value = 0;
    for (qsizetype i = index; i < index + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool releaseHasCharacter(QStringView text, qsizetype index, char16_t expected) {
    return index < text.size() && text[index] == expected;
}

// "+hh:mm" or "-hh:mm" as seconds east of UTC, or "Z" as 0; nothing may follow.
std::optional<int> releaseZoneOffsetSeconds(QStringView zone) {
    if (zone == u"Z") return 0;
    if (zone.size() != 6 || (zone[0] != u'+' && zone[0] != u'-') || zone[3] != u':') return std::nullopt;
    const std::optional<int> hours = releaseFixedDigits(zone, 1, 2);
    const std::optional<int> minutes = releaseFixedDigits(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const int seconds = (*hours * 60 + *minutes) * 60;
    return zone[0] == u'-' ? -seconds : seconds;
}

}  // namespace

std::optional<QDateTime> parseInternetDateTime(QStringView text) {
    // yyyy-mm-ddThh:mm:ss, then an optional fraction, then the zone.
    const std::optional<int> year = releaseFixedDigits(text, 0, 4);
    const std::optional<int> month = releaseFixedDigits(text, 5, 2);
    const std::optional<int> day = releaseFixedDigits(text, 8, 2);
    const std::optional<int> hour = releaseFixedDigits(text, 11, 2);
    const std::optional<int> minute = releaseFixedDigits(text, 14, 2);
    const std::optional<int> second = releaseFixedDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !releaseHasCharacter(text, 4, u'-') ||
        !releaseHasCharacter(text, 7, u'-') || !releaseHasCharacter(text, 10, u'T') ||
        !releaseHasCharacter(text, 13, u':') || !releaseHasCharacter(text, 16, u':'))
        return std::nullopt;
    qsizetype index = 19;
    int milliseconds = 0;
    if (releaseHasCharacter(text, index, u'.')) {
        const qsizetype first = ++index;
        while (index < text.size() && text[index] >= u'0' && text[index] <= u'9') ++index;
        if (index == first) return std::nullopt;
        // Finer digits than a millisecond are dropped, as the release record keeps no more.
        for (qsizetype i = first; i < first + 3; ++i)
            milliseconds = milliseconds * 10 + (i < index ? text[i].unicode() - u'0' : 0);
    }
    const std::optional<int> offset = releaseZoneOffsetSeconds(text.sliced(index));
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, milliseconds);
    if (!offset || !date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::OffsetFromUTC, *offset).toUTC();
}

namespace UpdateReleaseDocument {

std::optional<UpdateRelease> parseFields(const QJsonObject& fields) {
    UpdateRelease release;
    const std::optional<QString> version = releaseStringField(fields, QLatin1StringView("version"));
    if (!version) return std::nullopt;
    release.version = *version;
    const std::optional<qint64> build = releaseIntegerField(fields, QLatin1StringView("build"));
    if (!build) return std::nullopt;
    release.build = *build;
    const std::optional<QString> urlText = releaseStringField(fields, QLatin1StringView("url"));
    const std::optional<QUrl> url = urlText ? releaseArchiveAddress(*urlText) : std::nullopt;
    if (!url) return std::nullopt;
    release.url = *url;
    const std::optional<QDateTime> publishedAt = releaseTimestampField(fields, QLatin1StringView("publishedAt"));
    if (!publishedAt) return std::nullopt;
    release.publishedAt = *publishedAt;
    release.notes = releaseStringField(fields, QLatin1StringView("notes")).value_or(QString());
    return release;
}

std::optional<UpdateRelease> parse(const QByteArray& body) {
    if (body.size() > maximumBytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue fields = document.object().value(QLatin1StringView("fields"));
    if (!fields.isObject()) return std::nullopt;
    return parseFields(fields.toObject());
}

}  // namespace UpdateReleaseDocument

bool isNewerRelease(const UpdateRelease& release, qint64 currentBuild) {
    return currentBuild >= 1 && currentBuild < release.build;
}

}  // namespace qm
