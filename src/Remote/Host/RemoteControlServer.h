#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "Remote/Host/RemoteServerEngine.h"
#include "Remote/Host/RemoteServerStatus.h"
#include "RemoteKit/Protocol/RemoteEvent.h"
#include "RemoteKit/Protocol/RemoteRequest.h"

namespace qm {

class Clock;
class RemoteConnection;
class RemoteDeviceStore;
class RemoteFrameLink;
class RemoteRequestHandling;
class RemoteServerQueue;
class ServiceAdvertiser;

// This computer's end of every phone connection: a web-socket listener, and the relay
// links fed in by the relay host, all answered with the same handshake, connection
// table and request handler. Lives on the main thread; the listener, links and table
// live on its own queue (see RemoteServerQueue), and the handler is called on the
// main thread.
class RemoteControlServer : public QObject {
    Q_OBJECT
public:
    using Status = RemoteServerStatus;
    using Scope = RemoteServerEngine::Scope;

    static constexpr quint16 defaultPort = 47821;
    // A link that says nothing for this long after connecting is cut.
    static constexpr auto firstFrameDeadline = std::chrono::seconds(10);

    // `advertiser` announces the listener once it listens (a null one for none). The
    // clock times the first-frame deadline.
    RemoteControlServer(std::shared_ptr<RemoteDeviceStore> store, QString macName, Clock& clock,
                        std::unique_ptr<ServiceAdvertiser> advertiser, QObject* parent = nullptr);
    ~RemoteControlServer() override;

    const Status& status() const { return m_status; }
    const std::shared_ptr<RemoteDeviceStore>& store() const { return m_store; }
    const QString& macName() const { return m_macName; }
    // Held weakly; requests while none is set are answered "Quillmere isn't ready yet.".
    void setHandler(RemoteRequestHandling* handler);

    // `localOnly` binds 127.0.0.1 only; port 0 takes any free port. A second start
    // while listening changes nothing.
    void start(quint16 port, Scope scope);
    void stop();
    void broadcast(const RemoteEvent& event);
    // Forgets the phone and closes every connection that proved its key.
    void removeDevice(const QString& deviceId);
    void setRelayState(bool connected, const std::optional<QString>& error);

    // The queue the relay host works on; `ingest` and `linkClosed` run there only.
    const std::shared_ptr<RemoteServerQueue>& queue() const { return m_queue; }
    void ingest(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link);
    void linkClosed(const RemoteFrameLink* link);

    struct InterfaceAddress {
        QHostAddress address;
        bool isUp = false;
        bool isLoopback = false;
    };
    // The "host:port" texts a phone may try, for pairing codes.
    static QStringList reachableEndpoints(quint16 port);
    static QStringList reachableEndpoints(const QList<InterfaceAddress>& addresses, const QString& hostName,
                                          quint16 port);

Q_SIGNALS:
    void statusChanged(const qm::RemoteServerStatus& status);

private:
    friend class RemoteServerEngine;

    // Called by the engine on the queue; each hops to the main thread.
    void publishFromQueue(const Status& status);
    void dispatchFromQueue(const RemoteRequest& request, const std::shared_ptr<RemoteConnection>& connection);
    void openedFromQueue(const std::shared_ptr<RemoteConnection>& connection);
    void closedFromQueue(const std::shared_ptr<RemoteConnection>& connection);
    void armDeadlineFromQueue(std::uint64_t serial);

    void onEngine(std::function<void(RemoteServerEngine&)> job);

    const std::shared_ptr<RemoteDeviceStore> m_store;
    const QString m_macName;
    Clock& m_clock;
    std::shared_ptr<RemoteServerQueue> m_queue;
    std::shared_ptr<RemoteServerEngine> m_engine;
    QPointer<RemoteRequestHandling> m_handler;
    Status m_status;
};

}  // namespace qm
