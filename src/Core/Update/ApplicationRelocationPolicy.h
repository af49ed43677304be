#pragma once

#include <optional>

#include <QString>

#include "Core/Update/InstallLocations.h"

namespace qm::ApplicationRelocationPolicy {

// Whether a bundle should offer to move itself: a production bundle outside both
// destinations. A build tree (no bundle) is never offered it.
bool shouldOfferRelocation(const std::optional<QString>& bundlePath, const std::optional<QString>& identifier,
                           const InstallLocations& locations);

}  // namespace qm::ApplicationRelocationPolicy
