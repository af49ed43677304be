#pragma once

#include <QDateTime>

namespace qm::CognitionRateLimitPolicy {

// The next midnight in "America/Los_Angeles" strictly after `moment`: the start
// of the Pacific day holding `moment`, plus one calendar day (23 or 25 hours
// across a daylight-saving change).
QDateTime nextPacificMidnight(const QDateTime& moment);

}  // namespace qm::CognitionRateLimitPolicy
