#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteRequest.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteBridgeHost;

// The phone's answers to native chats' permission requests and questions, and the two
// workspace moves the other operations make. Main thread.
class RemoteApprovals : public QObject {
    Q_OBJECT
public:
    RemoteApprovals(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent = nullptr);
    ~RemoteApprovals() override;

    RemoteResponse respond(const RemoteArgs& args, qint64 id);
    QCoro::Task<bool> switchWorkspace(QUuid id);
    QCoro::Task<bool> bringWorkspaceForward(QUuid sessionID);

private:
    const RemoteBridgeServices& m_services;
    RemoteBridgeHost& m_host;
};

}  // namespace qm
