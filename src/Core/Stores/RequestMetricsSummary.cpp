#include "Core/Stores/RequestMetricsSummary.h"

#include <algorithm>
#include <cmath>

namespace qm {

qsizetype RequestMetricsSummary::count(RequestMetricOutcome outcome) const {
    return std::count_if(m_samples.cbegin(), m_samples.cend(), [&](const auto& s) { return s.outcome == outcome; });
}

qsizetype RequestMetricsSummary::verifiedEffectRequestCount() const {
    return std::count_if(m_samples.cbegin(), m_samples.cend(),
                         [](const auto& s) { return s.verifiedEffectObserved.value_or(false); });
}

qsizetype RequestMetricsSummary::effectEvidenceRecordCount() const {
    return std::count_if(m_samples.cbegin(), m_samples.cend(),
                         [](const auto& s) { return s.verifiedEffectObserved.has_value(); });
}

std::optional<qint64> RequestMetricsSummary::firstEffectPercentile(double p) const {
    QList<qint64> values;
    for (const auto& sample : m_samples) {
        if (sample.endpointToEffectMilliseconds) values.append(*sample.endpointToEffectMilliseconds);
    }
    return percentile(std::move(values), p);
}

std::optional<qint64> RequestMetricsSummary::completionPercentile(double p) const {
    QList<qint64> values;
    for (const auto& sample : m_samples) {
        if (sample.outcome == RequestMetricOutcome::completed && sample.endpointToCompletionMilliseconds)
            values.append(*sample.endpointToCompletionMilliseconds);
    }
    return percentile(std::move(values), p);
}

std::optional<qint64> RequestMetricsSummary::percentile(QList<qint64> values, double p) {
    if (values.isEmpty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    if (!(p >= 0.0)) p = 0.0;  // also NaN
    if (p > 1.0) p = 1.0;
    const auto rank = static_cast<qsizetype>(std::ceil(p * static_cast<double>(values.size())));
    const qsizetype index = std::max<qsizetype>(rank - 1, 0);
    return values.at(index);
}

}  // namespace qm
