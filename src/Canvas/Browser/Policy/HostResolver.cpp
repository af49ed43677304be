#include "Canvas/Browser/Policy/HostResolver.h"

#include <atomic>

#include "Canvas/Browser/Policy/CAresHostResolver.h"

namespace qm {

namespace {

std::atomic<HostResolver*> gInstalledHostResolver{nullptr};

}  // namespace

HostResolver& HostResolver::installed() {
    if (HostResolver* resolver = gInstalledHostResolver.load()) return *resolver;
    static CAresHostResolver system;
    return system;
}

void HostResolver::install(HostResolver* resolver) { gInstalledHostResolver.store(resolver); }

}  // namespace qm
