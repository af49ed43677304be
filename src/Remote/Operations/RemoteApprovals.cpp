#include "Remote/Operations/RemoteApprovals.h"

#include "Remote/Bridge/RemoteBridgeHost.h"

namespace qm {

RemoteApprovals::RemoteApprovals(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent)
    : QObject(parent), m_services(services), m_host(host) {}

RemoteApprovals::~RemoteApprovals() = default;

RemoteResponse RemoteApprovals::respond(const RemoteArgs& args, qint64 id) {
    (void)args;
    return RemoteResponse::failure(id, QStringLiteral("Not built yet."));
}

QCoro::Task<bool> RemoteApprovals::switchWorkspace(QUuid id) {
    (void)id;
    co_return false;
}

QCoro::Task<bool> RemoteApprovals::bringWorkspaceForward(QUuid sessionID) {
    (void)sessionID;
    co_return true;
}

}  // namespace qm
