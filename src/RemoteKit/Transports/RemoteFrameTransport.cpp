#include "RemoteKit/Transports/RemoteFrameTransport.h"

namespace qm {

RemoteFrameTransport::~RemoteFrameTransport() = default;

QString describe(const RemoteNetworkError& error) {
    if (!error.description.isEmpty()) return error.description;
    switch (error.kind) {
    case RemoteNetworkError::Kind::failed: return QStringLiteral("The network connection failed.");
    case RemoteNetworkError::Kind::timedOut: return QStringLiteral("The network request timed out.");
    case RemoteNetworkError::Kind::cancelled: return QStringLiteral("The network request was cancelled.");
    }
    return {};
}

QString describe(const RemoteTransportError& error) {
    return std::visit([](const auto& e) { return describe(e); }, error);
}

}  // namespace qm
