#include "Remote/Host/RemoteServerEngine.h"

#include <variant>

#include <QWebSocket>
#include <QWebSocketServer>

#include "Foundation/Runtime/Logging.h"
#include "Platform/ServiceAdvertiser.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteDirectLink.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Protocol/RemoteProtocol.h"
#include "RemoteKit/Security/RemoteHandshake.h"

namespace qm {

QM_LOGGING_CATEGORY(lcRemoteServer, "remote-server")

RemoteServerEngine::RemoteServerEngine(RemoteControlServer& server, std::shared_ptr<RemoteDeviceStore> store,
                                       QString macName, std::weak_ptr<RemoteServerQueue> queue,
                                       std::unique_ptr<ServiceAdvertiser> advertiser)
    : m_server(server),
      m_store(std::move(store)),
      m_macName(std::move(macName)),
      m_queue(std::move(queue)),
      m_advertiser(std::move(advertiser)) {}

RemoteServerEngine::~RemoteServerEngine() {
    if (m_listener) m_advertiser->withdraw();
    // The sockets go with this object; none of them may call back into it.
    for (auto& [socket, entry] : m_directLinks) socket->disconnect(this);
}

void RemoteServerEngine::start(quint16 port, Scope scope) {
    if (m_listener) return;
    auto* listener = new QWebSocketServer(QStringLiteral("Quillmere"), QWebSocketServer::NonSecureMode, this);
    const QHostAddress address = scope == Scope::localOnly ? QHostAddress(QHostAddress::LocalHost) : QHostAddress::Any;
    if (!listener->listen(address, port)) {
        m_status.isListening = false;
        m_status.lastError = QStringLiteral("Couldn't start: ") + listener->errorString();
        delete listener;
        qCWarning(lcRemoteServer, "event=listen_failed port=%u", unsigned(port));
        publish();
        return;
    }
    m_listener = listener;
    connect(listener, &QWebSocketServer::newConnection, this, &RemoteServerEngine::accept);
    m_status.isListening = true;
    m_status.port = listener->serverPort();
    m_status.lastError.reset();
    qCInfo(lcRemoteServer, "event=listening port=%u local_only=%d", unsigned(listener->serverPort()),
           scope == Scope::localOnly ? 1 : 0);
    // An announcement that fails leaves the listener as it is; the status says so. The
    // announcer stops its thread in withdraw(), before this object goes.
    auto report = [this](bool announced) {
        QMetaObject::invokeMethod(
            this,
            [this, announced] {
                if (!m_listener || m_status.announcementMissing == !announced) return;
                m_status.announcementMissing = !announced;
                publish();
            },
            Qt::QueuedConnection);
    };
    m_advertiser->advertise(
        m_macName,
        QString::fromLatin1(RemoteProtocol::bonjourType.data(), qsizetype(RemoteProtocol::bonjourType.size())),
        listener->serverPort(), std::move(report));
    publish();
}

void RemoteServerEngine::stop() {
    // Taken first: the listener's sockets end with it, and their closing must find no
    // connection to report.
    const QList<std::shared_ptr<RemoteConnection>> connections = std::exchange(m_connections, {});
    for (const std::shared_ptr<RemoteConnection>& connection : connections) connection->link()->close();
    const QList<Proving> proving = std::exchange(m_proving, {});
    for (const Proving& unproven : proving) unproven.connection->link()->close();
    // Links that proved nothing yet belonged to the listener too.
    for (auto& [socket, entry] : m_directLinks)
        if (entry.unproven) socket->abort();
    if (m_listener) {
        m_advertiser->withdraw();
        m_listener->close();
        delete m_listener;
    }
    m_status = RemoteServerStatus{};
    publish();
}

void RemoteServerEngine::accept() {
    while (m_listener && m_listener->hasPendingConnections()) {
        QWebSocket* socket = m_listener->nextPendingConnection();
        if (!socket) return;
        socket->setParent(this);
        if (m_unproven >= unprovenLinkLimit) {
            qCWarning(lcRemoteServer, "event=link_refused reason=too_many_unproven");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Until its hello a link is nobody's: its frames stay small.
        socket->setMaxAllowedIncomingMessageSize(quint64(largestHello));
        socket->setMaxAllowedIncomingFrameSize(quint64(largestHello));
        const std::uint64_t serial = m_nextSerial++;
        m_directLinks.emplace(socket, DirectEntry{std::make_shared<RemoteDirectLink>(socket), serial});
        ++m_unproven;
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& frame) { receive(socket, frame); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { receive(socket, text.toUtf8()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { socketClosed(socket); });
        m_server.armDeadlineFromQueue(serial);
    }
}

void RemoteServerEngine::firstFrameDue(std::uint64_t serial) {
    for (auto& [socket, entry] : m_directLinks) {
        if (entry.serial != serial) continue;
        if (entry.unproven) {
            qCInfo(lcRemoteServer, "event=link_cut reason=%s", entry.heard ? "unproven" : "silent");
            socket->abort();
        }
        return;
    }
}

void RemoteServerEngine::receive(QWebSocket* socket, const QByteArray& frame) {
    const auto found = m_directLinks.find(socket);
    if (found == m_directLinks.end()) return;
    const std::shared_ptr<RemoteDirectLink> link = found->second.link;
    if (!found->second.heard) {
        found->second.heard = true;
        socket->setMaxAllowedIncomingMessageSize(quint64(largestMessage));
        socket->setMaxAllowedIncomingFrameSize(quint64(largestMessage));
    }
    ingest(frame, link);
}

void RemoteServerEngine::socketClosed(QWebSocket* socket) {
    const auto found = m_directLinks.find(socket);
    if (found == m_directLinks.end()) return;
    const std::shared_ptr<RemoteDirectLink> link = found->second.link;
    if (found->second.unproven) --m_unproven;
    m_directLinks.erase(found);
    socket->deleteLater();
    linkClosed(link.get());
}

void RemoteServerEngine::ingest(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link) {
    const auto found = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                    [&](const auto& connection) { return connection->link() == link; });
    if (found == m_connections.cend()) {
        const auto proving = std::find_if(m_proving.cbegin(), m_proving.cend(),
                                          [&](const Proving& entry) { return entry.connection->link() == link; });
        if (proving != m_proving.cend()) return prove(frame, proving - m_proving.cbegin());
        return handshake(frame, link);
    }
    const std::shared_ptr<RemoteConnection> connection = *found;
    std::expected<RemoteMessage, RemoteChannelError> message = connection->channel()->openMessage(frame);
    // A frame that does not open is dropped; the link stays.
    if (!message) return;
    // Responses and events travel the other way; the phone's are ignored.
    if (const RemoteRequest* request = message->request()) m_server.dispatchFromQueue(*request, connection);
}

void RemoteServerEngine::handshake(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link) {
    if (frame.size() > largestHello) {
        qCWarning(lcRemoteServer, "event=link_cut reason=hello_too_large bytes=%lld", qlonglong(frame.size()));
        link->close();
        return;
    }
    const QList<QByteArray> tokens = m_store->activeTokens();
    const std::shared_ptr<RemoteDeviceStore> store = m_store;
    RemoteServerHandshake::Outcome outcome = RemoteServerHandshake::respond(
        frame, store->identity(), store->macId(), m_macName,
        [store](const QString& publicKey) { return store->isPaired(publicKey); }, tokens);
    if (auto* rejected = std::get_if<RemoteServerHandshake::Rejected>(&outcome)) {
        qCInfo(lcRemoteServer, "event=hello_rejected");
        std::weak_ptr<RemoteFrameLink> weakLink = link;
        link->sendFrame(rejected->reply, [weakLink] {
            if (const std::shared_ptr<RemoteFrameLink> closing = weakLink.lock()) closing->close();
        });
        return;
    }
    auto& accepted = std::get<RemoteServerHandshake::Accepted>(outcome);
    // Nothing is recorded, shown or sent to the phone yet: see Proving.
    auto connection = std::make_shared<RemoteConnection>(accepted.device, link, accepted.channel, m_queue);
    m_proving.append(Proving{connection, accepted.usedToken});
    qCInfo(lcRemoteServer, "event=hello_accepted pairing=%d", accepted.usedToken ? 1 : 0);
    link->sendFrame(accepted.reply, {});
    rearmDeadline(link);
}

void RemoteServerEngine::prove(const QByteArray& frame, qsizetype index) {
    const Proving proving = m_proving.takeAt(index);
    const std::shared_ptr<RemoteConnection>& connection = proving.connection;
    std::expected<RemoteMessage, RemoteChannelError> message = connection->channel()->openMessage(frame);
    if (!message && std::holds_alternative<RemoteCryptoError>(message.error())) {
        // The phone that said this hello seals its first frame under its keys; whoever
        // cannot has only replayed it.
        qCInfo(lcRemoteServer, "event=link_cut reason=unproven");
        connection->link()->close();
        return;
    }
    // A frame that opened proves the keys even when what it holds is no message: that
    // frame is dropped as any other would be, and the link stays.
    if (!message) qCInfo(lcRemoteServer, "event=first_frame_dropped reason=undecodable");
    if (proving.usedToken)
        m_store->completePairing(connection->device, *proving.usedToken);
    else
        m_store->markSeen(connection->device.publicKey);
    m_connections.append(connection);
    markProven(connection->link());
    qCInfo(lcRemoteServer, "event=link_proven paired_now=%d", proving.usedToken ? 1 : 0);
    publish();
    m_server.openedFromQueue(connection);
    if (!message) return;
    if (const RemoteRequest* request = message->request()) m_server.dispatchFromQueue(*request, connection);
}

void RemoteServerEngine::rearmDeadline(const std::shared_ptr<RemoteFrameLink>& link) {
    for (auto& [socket, entry] : m_directLinks) {
        if (entry.link != link) continue;
        // The deadline armed at its start no longer names it.
        entry.serial = m_nextSerial++;
        m_server.armDeadlineFromQueue(entry.serial);
        return;
    }
}

void RemoteServerEngine::markProven(const std::shared_ptr<RemoteFrameLink>& link) {
    for (auto& [socket, entry] : m_directLinks) {
        if (entry.link != link || !entry.unproven) continue;
        entry.unproven = false;
        --m_unproven;
        return;
    }
}

void RemoteServerEngine::linkClosed(const RemoteFrameLink* link) {
    m_proving.removeIf([&](const Proving& entry) { return entry.connection->link().get() == link; });
    const auto found = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                    [&](const auto& connection) { return connection->link().get() == link; });
    if (found == m_connections.cend()) return;
    const std::shared_ptr<RemoteConnection> connection = *found;
    m_connections.erase(found);
    publish();
    m_server.closedFromQueue(connection);
}

void RemoteServerEngine::broadcast(const RemoteEvent& event) {
    const RemoteMessage message{event};
    for (const std::shared_ptr<RemoteConnection>& connection : std::as_const(m_connections))
        connection->sendNow(message);
}

void RemoteServerEngine::disconnectKeys(const QStringList& publicKeys) {
    QList<std::shared_ptr<RemoteConnection>> closing;
    for (const std::shared_ptr<RemoteConnection>& connection : std::as_const(m_connections))
        if (publicKeys.contains(connection->device.publicKey)) closing.append(connection);
    for (const Proving& entry : std::as_const(m_proving))
        if (publicKeys.contains(entry.connection->device.publicKey)) closing.append(entry.connection);
    // The table changes as the links report their closing.
    for (const std::shared_ptr<RemoteConnection>& connection : std::as_const(closing)) connection->link()->close();
}

void RemoteServerEngine::setRelayState(bool connected, const std::optional<QString>& error) {
    if (m_status.relayConnected == connected && m_status.relayError == error) return;
    m_status.relayConnected = connected;
    m_status.relayError = error;
    publish();
}

void RemoteServerEngine::publish() {
    m_status.connectedDeviceIds.clear();
    for (const std::shared_ptr<RemoteConnection>& connection : std::as_const(m_connections))
        m_status.connectedDeviceIds.append(connection->device.id);
    m_server.publishFromQueue(m_status);
}

}  // namespace qm
