#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteRequest.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class AgentChatSession;
class RemoteBridgeHost;

// The phone's answers to native chats' permission requests and questions, and the two
// workspace moves the other operations make. Main thread.
class RemoteApprovals : public QObject {
    Q_OBJECT
public:
    // Splits a question's option identifier into the field's and the option's.
    static constexpr char16_t separator = u'\x1f';
    static constexpr int switchAttempts = 2;
    static constexpr auto switchPause = std::chrono::milliseconds(400);

    RemoteApprovals(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent = nullptr);
    ~RemoteApprovals() override;

    RemoteResponse respond(const RemoteArgs& args, qint64 id);
    QCoro::Task<bool> switchWorkspace(QUuid id);
    QCoro::Task<bool> bringWorkspaceForward(QUuid sessionID);

private:
    RemoteResponse answerQuestion(AgentChatSession& chat, const QString& questionID, const QString& optionID,
                                  qint64 id);

    const RemoteBridgeServices& m_services;
    RemoteBridgeHost& m_host;
};

}  // namespace qm
