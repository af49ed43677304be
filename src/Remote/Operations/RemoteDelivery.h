#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteBridgeHost;
class TerminalSession;

// Whether a delivered message is submitted or only typed.
enum class RemoteSubmit { no, yes };

// A phone's message into a card: its native chat session when it runs one, otherwise its
// terminal, typed and (when asked) submitted. Also finds cards and starts chat sessions
// for the other operations. Main thread.
class RemoteDelivery : public QObject {
    Q_OBJECT
public:
    RemoteDelivery(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent = nullptr);
    ~RemoteDelivery() override;

    TerminalSession* session(const std::optional<QString>& id) const;
    void ensureChatStarted(const QUuid& id);
    // `files` are paths of finished uploads, in the phone's order. Never fails to answer.
    QCoro::Task<RemoteResponse> send(QString text, QStringList files, RemoteSubmit submit, QUuid sessionID, qint64 id);

private:
    const RemoteBridgeServices& m_services;
    RemoteBridgeHost& m_host;
};

}  // namespace qm
