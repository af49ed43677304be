#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace qm {

// One release as the update feed and the release catalog describe it. Two releases are
// equal when all five fields are (the dates to the millisecond).
struct UpdateRelease {
    QString version;
    qint64 build = 0;
    QUrl url;  // always https
    QString notes;
    QDateTime publishedAt;
    friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

// An optional "+" or "-", then one or more ASCII digits and nothing else, within 64 bits.
// Every build number the install code reads (feed, Info.plist, listings) goes through it.
std::optional<qint64> parseDecimalInteger(QStringView text);

// An internet date-time: "yyyy-mm-ddThh:mm:ss", an optional fraction of a second, then
// "Z" or "+hh:mm"/"-hh:mm". Anything else (a space for the T, no zone, a date alone) is
// none. Kept to the millisecond, in UTC.
std::optional<QDateTime> parseInternetDateTime(QStringView text);

namespace UpdateReleaseDocument {

// The largest feed or catalog body read; a longer one is refused.
constexpr qint64 maximumBytes = 1'000'000;

// The release a "fields" object describes, or none when a required field is missing.
std::optional<UpdateRelease> parseFields(const QJsonObject& fields);
// A whole body: a JSON object whose "fields" is an object that parses.
std::optional<UpdateRelease> parse(const QByteArray& body);

}  // namespace UpdateReleaseDocument

// Newer only when the running build is known (at least 1) and below the release's.
bool isNewerRelease(const UpdateRelease& release, qint64 currentBuild);

}  // namespace qm
