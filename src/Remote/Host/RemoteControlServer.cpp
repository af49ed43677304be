#include "Remote/Host/RemoteControlServer.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include "Foundation/Runtime/Clock.h"
#include "Platform/ServiceAdvertiser.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteRequestHandling.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Protocol/RemoteMessage.h"

namespace qm {

namespace {

const QString kNotReady = QStringLiteral("Quillmere isn't ready yet.");

QCoro::Task<void> answer(QPointer<RemoteRequestHandling> handler, RemoteRequest request,
                         std::shared_ptr<RemoteConnection> connection) {
    if (!handler) {
        connection->send(RemoteMessage{RemoteResponse::failure(request.id, kNotReady)});
        co_return;
    }
    auto handling = handler->handle(request, connection);
    RemoteResponse response = co_await handling;
    connection->send(RemoteMessage{std::move(response)});
}

}  // namespace

RemoteControlServer::RemoteControlServer(std::shared_ptr<RemoteDeviceStore> store, QString macName, Clock& clock,
                                         std::unique_ptr<ServiceAdvertiser> advertiser, QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_macName(std::move(macName)),
      m_clock(clock),
      m_queue(std::make_shared<RemoteServerQueue>()) {
    qRegisterMetaType<RemoteServerStatus>();
    std::unique_ptr<ServiceAdvertiser> owned =
        advertiser ? std::move(advertiser) : std::make_unique<NullServiceAdvertiser>();
    // Made on the queue, so its sockets live there; it dies there too.
    m_queue->runAndWait([this, &owned] {
        m_engine = std::make_shared<RemoteServerEngine>(*this, m_store, m_macName, m_queue, std::move(owned));
    });
}

RemoteControlServer::~RemoteControlServer() {
    m_queue->runAndWait([this] { m_engine.reset(); });
}

void RemoteControlServer::setHandler(RemoteRequestHandling* handler) { m_handler = handler; }

void RemoteControlServer::onEngine(std::function<void(RemoteServerEngine&)> job) {
    m_queue->post([engine = std::weak_ptr<RemoteServerEngine>(m_engine), job = std::move(job)] {
        if (const std::shared_ptr<RemoteServerEngine> alive = engine.lock()) job(*alive);
    });
}

void RemoteControlServer::start(quint16 port, Scope scope) {
    onEngine([port, scope](RemoteServerEngine& engine) { engine.start(port, scope); });
}

void RemoteControlServer::stop() {
    onEngine([](RemoteServerEngine& engine) { engine.stop(); });
}

void RemoteControlServer::broadcast(const RemoteEvent& event) {
    onEngine([event](RemoteServerEngine& engine) { engine.broadcast(event); });
}

void RemoteControlServer::removeDevice(const QString& deviceId) {
    onEngine([store = m_store, deviceId](RemoteServerEngine& engine) {
        QStringList keys;
        for (const RemoteDeviceStore::Device& device : store->remove(deviceId)) keys.append(device.publicKey);
        engine.disconnectKeys(keys);
    });
}

void RemoteControlServer::setRelayState(bool connected, const std::optional<QString>& error) {
    onEngine([connected, error](RemoteServerEngine& engine) { engine.setRelayState(connected, error); });
}

void RemoteControlServer::ingest(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link) {
    Q_ASSERT(m_queue->isCurrent());
    m_engine->ingest(frame, link);
}

void RemoteControlServer::linkClosed(const RemoteFrameLink* link) {
    Q_ASSERT(m_queue->isCurrent());
    m_engine->linkClosed(link);
}

void RemoteControlServer::publishFromQueue(const Status& status) {
    QMetaObject::invokeMethod(this, [this, status] {
        m_status = status;
        Q_EMIT statusChanged(status);
    });
}

void RemoteControlServer::dispatchFromQueue(const RemoteRequest& request,
                                            const std::shared_ptr<RemoteConnection>& connection) {
    QMetaObject::invokeMethod(this, [this, request, connection] { answer(m_handler, request, connection); });
}

void RemoteControlServer::openedFromQueue(const std::shared_ptr<RemoteConnection>& connection) {
    QMetaObject::invokeMethod(this, [this, connection] {
        if (m_handler) m_handler->connectionDidOpen(connection);
    });
}

void RemoteControlServer::closedFromQueue(const std::shared_ptr<RemoteConnection>& connection) {
    QMetaObject::invokeMethod(this, [this, connection] {
        if (m_handler) m_handler->connectionDidClose(connection);
    });
}

void RemoteControlServer::armDeadlineFromQueue(std::uint64_t serial) {
    QMetaObject::invokeMethod(this, [this, serial] {
        // The clock may outlive this server.
        m_clock.schedule(firstFrameDeadline, [server = QPointer<RemoteControlServer>(this), serial] {
            if (server) server->onEngine([serial](RemoteServerEngine& engine) { engine.firstFrameDue(serial); });
        });
    });
}

QStringList RemoteControlServer::reachableEndpoints(quint16 port) {
    QList<InterfaceAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const bool isUp = interface.flags().testFlag(QNetworkInterface::IsUp);
        const bool isLoopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            addresses.append(InterfaceAddress{entry.ip(), isUp, isLoopback});
    }
    return reachableEndpoints(addresses, QHostInfo::localHostName(), port);
}

QStringList RemoteControlServer::reachableEndpoints(const QList<InterfaceAddress>& addresses, const QString& hostName,
                                                    quint16 port) {
    QStringList hosts;
    for (const InterfaceAddress& entry : addresses) {
        if (!entry.isUp || entry.isLoopback || entry.address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        const QString text = entry.address.toString();
        // Link-local addresses change with every network and rarely route.
        if (text.startsWith(QLatin1String("169.254.")) || hosts.contains(text)) continue;
        hosts.append(text);
    }
    if (hostName.endsWith(QLatin1String(".local")) && !hosts.contains(hostName)) hosts.append(hostName);
    hosts.append(QStringLiteral("127.0.0.1"));
    QStringList endpoints;
    for (const QString& host : std::as_const(hosts)) endpoints.append(host + QLatin1Char(':') + QString::number(port));
    return endpoints;
}

}  // namespace qm
