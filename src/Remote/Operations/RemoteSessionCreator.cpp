#include "Remote/Operations/RemoteSessionCreator.h"

#include "Remote/Bridge/RemoteBridgeHost.h"

namespace qm {

RemoteSessionCreator::RemoteSessionCreator(const RemoteBridgeServices& services, RemoteBridgeHost& host,
                                           QObject* parent)
    : QObject(parent), m_services(services), m_host(host) {}

RemoteSessionCreator::~RemoteSessionCreator() = default;

QCoro::Task<RemoteResponse> RemoteSessionCreator::create(RemoteArgs args, qint64 id) {
    (void)args;
    co_return RemoteResponse::failure(id, QStringLiteral("Not built yet."));
}

}  // namespace qm
