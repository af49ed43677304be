#pragma once

#include <optional>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace qm {

// The provider's quota block of one model. Kept here, below the cognition
// service, because limit notices name its kind.
struct CognitionProviderBlock {
    enum class Kind { dailyRequests, dailyTokens, requestRate, tokenRate, zeroQuota, unspecified };

    QString model;
    Kind kind = Kind::unspecified;
    QDateTime retryAt;
    QDateTime detectedAt;
    bool freeTier = false;
    std::optional<qint64> limit;

    // What the user is told, with `retryAt` in the given locale and zone.
    QString userMessage(const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    friend bool operator==(const CognitionProviderBlock&, const CognitionProviderBlock&) = default;
};

}  // namespace qm

namespace qm {

QString rawValue(CognitionProviderBlock::Kind kind);

}  // namespace qm
