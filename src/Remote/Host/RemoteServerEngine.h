#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QObject>
#include <QPointer>

#include "Remote/Host/RemoteServerStatus.h"

class QWebSocket;
class QWebSocketServer;

namespace qm {

class RemoteConnection;
class RemoteControlServer;
class RemoteDeviceStore;
class RemoteDirectLink;
class RemoteFrameLink;
class RemoteServerQueue;
class ServiceAdvertiser;
struct RemoteEvent;

// The listener's side on its queue: the web-socket listener, the links, the handshake
// and the connection table. Every member runs on the queue; what the main thread must
// see or do is handed to the server, which hops there.
class RemoteServerEngine final : public QObject {
public:
    enum class Scope { network, localOnly };

    // Links awaiting their hello beyond this are closed at once.
    static constexpr std::size_t awaitingHelloLimit = 8;
    // A larger first frame is no hello: its link is closed.
    static constexpr qsizetype largestHello = 64 * 1024;
    static constexpr qsizetype largestMessage = 32 * 1024 * 1024;

    RemoteServerEngine(RemoteControlServer& server, std::shared_ptr<RemoteDeviceStore> store, QString macName,
                       std::weak_ptr<RemoteServerQueue> queue, std::unique_ptr<ServiceAdvertiser> advertiser);
    ~RemoteServerEngine() override;

    void start(quint16 port, Scope scope);
    void stop();
    void broadcast(const RemoteEvent& event);
    // Closes every connection that proved one of these keys, whatever id it claimed.
    void disconnectKeys(const QStringList& publicKeys);
    void setRelayState(bool connected, const std::optional<QString>& error);
    void ingest(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link);
    void linkClosed(const RemoteFrameLink* link);
    // The first-frame deadline of the direct link `serial` passed.
    void firstFrameDue(std::uint64_t serial);

private:
    void accept();
    void receive(QWebSocket* socket, const QByteArray& frame);
    void socketClosed(QWebSocket* socket);
    void handshake(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link);
    void publish();

    struct DirectEntry {
        std::shared_ptr<RemoteDirectLink> link;
        std::uint64_t serial = 0;
        bool awaitingHello = true;
    };

    RemoteControlServer& m_server;
    const std::shared_ptr<RemoteDeviceStore> m_store;
    const QString m_macName;
    const std::weak_ptr<RemoteServerQueue> m_queue;
    const std::unique_ptr<ServiceAdvertiser> m_advertiser;
    QPointer<QWebSocketServer> m_listener;
    QList<std::shared_ptr<RemoteConnection>> m_connections;
    std::unordered_map<QWebSocket*, DirectEntry> m_directLinks;
    std::size_t m_awaitingHello = 0;
    std::uint64_t m_nextSerial = 1;
    RemoteServerStatus m_status;
};

}  // namespace qm
