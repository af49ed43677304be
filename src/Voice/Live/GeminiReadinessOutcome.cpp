#include "Voice/Live/GeminiReadinessOutcome.h"

namespace qm {

QString rawValue(GeminiReadinessOutcome outcome) {
    switch (outcome) {
    case GeminiReadinessOutcome::ready: return QStringLiteral("ready");
    case GeminiReadinessOutcome::noResponse: return QStringLiteral("noResponse");
    case GeminiReadinessOutcome::quota: return QStringLiteral("quota");
    case GeminiReadinessOutcome::unauthorized: return QStringLiteral("unauthorized");
    case GeminiReadinessOutcome::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<GeminiReadinessOutcome> geminiReadinessOutcomeFromRaw(const QString& raw) {
    for (auto outcome :
         {GeminiReadinessOutcome::ready, GeminiReadinessOutcome::noResponse, GeminiReadinessOutcome::quota,
          GeminiReadinessOutcome::unauthorized, GeminiReadinessOutcome::failed})
        if (rawValue(outcome) == raw) return outcome;
    return std::nullopt;
}

}  // namespace qm
