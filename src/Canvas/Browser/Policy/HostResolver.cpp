#include "Canvas/Browser/Policy/HostResolver.h"

#include <atomic>

namespace qm {

namespace {

// Stands in until the system's resolver is built: every lookup fails.
class UnbuiltHostResolver final : public HostResolver {
public:
    HostResolution resolve(const QString&) override {
        return HostResolution{{}, QStringLiteral("DNS resolver did not provide a socket.")};
    }
};

std::atomic<HostResolver*> gInstalledHostResolver{nullptr};

}  // namespace

HostResolver& HostResolver::installed() {
    if (HostResolver* resolver = gInstalledHostResolver.load()) return *resolver;
    static UnbuiltHostResolver system;
    return system;
}

void HostResolver::install(HostResolver* resolver) { gInstalledHostResolver.store(resolver); }

}  // namespace qm
