#include "Core/Update/UpdateDownloadProgressPolicy.h"

namespace qm::UpdateDownloadProgressPolicy {

bool shouldPublish(std::optional<double> previous, double candidate, double minimumStep) {
    // Written so that a NaN candidate or step fails each comparison.
    if (!(candidate >= 0.0 && candidate <= 1.0) || !(minimumStep >= 0.0)) return false;
    if (!previous) return true;
    if (!(candidate > *previous)) return false;
    if (candidate == 1.0) return true;
    return candidate - *previous >= minimumStep;
}

}  // namespace qm::UpdateDownloadProgressPolicy
