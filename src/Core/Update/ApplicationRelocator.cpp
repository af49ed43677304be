#include "Core/Update/ApplicationRelocator.h"

#include "Core/Update/ApplicationRelocationPolicy.h"

namespace qm {

bool ApplicationRelocator::shouldOfferRelocation(const Services& services) {
    return ApplicationRelocationPolicy::shouldOfferRelocation(services.runningBundle, services.runningIdentifier,
                                                              services.locations);
}

QString ApplicationRelocator::preferredDestination(const InstallLocations& locations) {
    return locations.userDestination();
}

QCoro::Task<std::expected<QString, UpdateError>> ApplicationRelocator::installCurrentApplication(Services) {
    co_return std::unexpected(UpdateError{QStringLiteral("Not built yet.")});
}

std::expected<void, UpdateError> ApplicationRelocator::scheduleRelaunch(const Services&, const QString&) {
    return std::unexpected(UpdateError{QStringLiteral("Not built yet.")});
}

}  // namespace qm
