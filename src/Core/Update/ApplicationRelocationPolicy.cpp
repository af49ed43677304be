#include "Core/Update/ApplicationRelocationPolicy.h"

#include "Core/Update/BundleInfo.h"

namespace qm::ApplicationRelocationPolicy {

bool shouldOfferRelocation(const std::optional<QString>& bundlePath, const std::optional<QString>& identifier,
                           const InstallLocations& locations) {
    if (!bundlePath || bundlePath->isEmpty()) return false;
    // A development build carries another identifier and is never offered the move.
    if (!identifier || *identifier != BundleInfo::productionIdentifier) return false;
    return !locations.isDestination(*bundlePath);
}

}  // namespace qm::ApplicationRelocationPolicy
