#include "Core/Update/UpdateDownloadProgressPolicy.h"

namespace qm::UpdateDownloadProgressPolicy {

bool shouldPublish(std::optional<double>, double, double) { return false; }

}  // namespace qm::UpdateDownloadProgressPolicy
