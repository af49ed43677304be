#include "Remote/Operations/RemoteDelivery.h"

#include "Remote/Bridge/RemoteBridgeHost.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

RemoteDelivery::RemoteDelivery(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent)
    : QObject(parent), m_services(services), m_host(host) {}

RemoteDelivery::~RemoteDelivery() = default;

TerminalSession* RemoteDelivery::session(const std::optional<QString>& id) const {
    if (!id) return nullptr;
    const QUuid uuid(*id);
    if (uuid.isNull()) return nullptr;
    return m_services.terminals.session(uuid);
}

void RemoteDelivery::ensureChatStarted(const QUuid& id) { (void)id; }

QCoro::Task<RemoteResponse> RemoteDelivery::send(QString text, QStringList files, RemoteSubmit submit, QUuid sessionID,
                                                 qint64 id) {
    (void)text;
    (void)files;
    (void)submit;
    (void)sessionID;
    co_return m_host.okWithSnapshot(id);
}

}  // namespace qm
