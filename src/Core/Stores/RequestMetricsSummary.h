#pragma once

#include <optional>

#include <QList>

#include "Core/Stores/RequestMetricSample.h"

namespace qm {

// The figures the settings sheet shows over a list of request samples.
class RequestMetricsSummary {
public:
    explicit RequestMetricsSummary(QList<RequestMetricSample> samples) : m_samples(std::move(samples)) {}

    qsizetype count(RequestMetricOutcome outcome) const;
    qsizetype verifiedEffectRequestCount() const;
    qsizetype effectEvidenceRecordCount() const;
    // End of input to first effect, over every sample that has it.
    std::optional<qint64> firstEffectPercentile(double p) const;
    // End of input to finish, over completed samples only.
    std::optional<qint64> completionPercentile(double p) const;

    // Nearest rank; nothing for an empty list.
    static std::optional<qint64> percentile(QList<qint64> values, double p);

private:
    QList<RequestMetricSample> m_samples;
};

}  // namespace qm
