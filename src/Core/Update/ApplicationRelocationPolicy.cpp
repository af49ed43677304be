#include "Core/Update/ApplicationRelocationPolicy.h"

namespace qm::ApplicationRelocationPolicy {

bool shouldOfferRelocation(const std::optional<QString>&, const std::optional<QString>&, const InstallLocations&) {
    return false;
}

}  // namespace qm::ApplicationRelocationPolicy
