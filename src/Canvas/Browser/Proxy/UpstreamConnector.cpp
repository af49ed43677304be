#include "Canvas/Browser/Proxy/UpstreamConnector.h"

#include <atomic>
#include <cerrno>

namespace qm {

namespace {

// Stands in until the system's sockets are built: nothing connects.
class UnbuiltUpstreamConnector final : public UpstreamConnector {
public:
    int beginConnect(const QString&, quint16) override {
        errno = ENETUNREACH;
        return -1;
    }
};

std::atomic<UpstreamConnector*> gInstalledUpstreamConnector{nullptr};

}  // namespace

UpstreamConnector& UpstreamConnector::installed() {
    if (UpstreamConnector* connector = gInstalledUpstreamConnector.load()) return *connector;
    static UnbuiltUpstreamConnector system;
    return system;
}

void UpstreamConnector::install(UpstreamConnector* connector) { gInstalledUpstreamConnector.store(connector); }

}  // namespace qm
