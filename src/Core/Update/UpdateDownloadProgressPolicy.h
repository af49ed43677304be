#pragma once

#include <optional>

namespace qm::UpdateDownloadProgressPolicy {

// Whether a download fraction is worth showing: finite, within 0…1, above the last one
// shown by at least `minimumStep`, or exactly 1.
bool shouldPublish(std::optional<double> previous, double candidate, double minimumStep);

}  // namespace qm::UpdateDownloadProgressPolicy
