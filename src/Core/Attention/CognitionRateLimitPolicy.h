#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "Core/Attention/CognitionProviderBlock.h"

namespace qm::CognitionRateLimitPolicy {

// The next midnight in "America/Los_Angeles" strictly after `moment`: the start
// of the Pacific day holding `moment`, plus one calendar day (23 or 25 hours
// across a daylight-saving change).
QDateTime nextPacificMidnight(const QDateTime& moment);

// What an HTTP 429 answer for `model` means: the quota that was hit (from the
// error body's QuotaFailure details), and when to try again (RetryInfo, the
// "Retry-After" header and the kind's own minimum). Never fails: a body that
// says nothing gives an unspecified block of at least 60 s.
CognitionProviderBlock block(const QByteArray& data, const std::optional<QString>& retryAfter, const QString& model,
                             const QDateTime& now);

}  // namespace qm::CognitionRateLimitPolicy
