#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteRequest.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteBridgeHost;

// A new card opened from the phone: a terminal or a coding agent, in the workspace asked
// for, with an optional first prompt. Main thread.
class RemoteSessionCreator : public QObject {
    Q_OBJECT
public:
    RemoteSessionCreator(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent = nullptr);
    ~RemoteSessionCreator() override;

    QCoro::Task<RemoteResponse> create(RemoteArgs args, qint64 id);

private:
    QCoro::Task<> deliverFirstPrompt(QUuid cardID, QString prompt);

    const RemoteBridgeServices& m_services;
    RemoteBridgeHost& m_host;
};

}  // namespace qm
