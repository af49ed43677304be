#pragma once

#include <optional>

#include <QString>

namespace qm {

// How a Live model answered the spoken readiness check.
enum class GeminiReadinessOutcome { ready, noResponse, quota, unauthorized, failed };

QString rawValue(GeminiReadinessOutcome outcome);
std::optional<GeminiReadinessOutcome> geminiReadinessOutcomeFromRaw(const QString& raw);

}  // namespace qm
