#pragma once

#include <optional>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

#include "Core/Attention/ProviderLimitNotice.h"

// The desktop notification for a notice that blocks a whole feature. Every
// such notification shares one identifier, so a newer one replaces the older.
// Posting it belongs to the notification service; this decides what is shown.
namespace qm::ProviderLimitNotification {

inline constexpr char kRequestIdentifier[] = "quillmere.provider-limit";
inline constexpr char kKindKey[] = "quillmere.kind";
inline constexpr char kKindValue[] = "provider-limit";

struct Content {
    QString identifier;  // kRequestIdentifier
    QString title;
    QString body;
    QVariantMap userInfo;  // kKindKey -> kKindValue
};

// What to post for `notice`, or nothing for a partial one.
std::optional<Content> content(const ProviderLimitNotice& notice, const QDateTime& now,
                               const QTimeZone& zone = QTimeZone::systemTimeZone(), const QLocale& locale = QLocale());

}  // namespace qm::ProviderLimitNotification
