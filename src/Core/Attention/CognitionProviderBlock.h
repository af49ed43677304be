#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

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

    friend bool operator==(const CognitionProviderBlock&, const CognitionProviderBlock&) = default;
};

}  // namespace qm
