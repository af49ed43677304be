#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QByteArray>
#include <QList>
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

    // Direct links that have not yet proven a phone (no hello yet, or no sealed frame
    // opened since it) beyond this are closed at once.
    static constexpr std::size_t unprovenLinkLimit = 8;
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
    // The deadline of the direct link `serial` passed: cut unless it proved a phone.
    void firstFrameDue(std::uint64_t serial);

private:
    void accept();
    void receive(QWebSocket* socket, const QByteArray& frame);
    void socketClosed(QWebSocket* socket);
    void handshake(const QByteArray& frame, const std::shared_ptr<RemoteFrameLink>& link);
    void prove(const QByteArray& frame, qsizetype index);
    void rearmDeadline(const std::shared_ptr<RemoteFrameLink>& link);
    void markProven(const std::shared_ptr<RemoteFrameLink>& link);
    void publish();

    struct DirectEntry {
        std::shared_ptr<RemoteDirectLink> link;
        // Names the deadline that may cut it; a new one replaces it.
        std::uint64_t serial = 0;
        bool heard = false;
        bool unproven = true;
    };
    // A link whose hello was accepted: the keys are its, but a replayed hello earns the
    // same answer, so it counts as a phone only once a frame sealed under them opens.
    struct Proving {
        std::shared_ptr<RemoteConnection> connection;
        std::optional<QByteArray> usedToken;
    };

    RemoteControlServer& m_server;
    const std::shared_ptr<RemoteDeviceStore> m_store;
    const QString m_macName;
    const std::weak_ptr<RemoteServerQueue> m_queue;
    const std::unique_ptr<ServiceAdvertiser> m_advertiser;
    QPointer<QWebSocketServer> m_listener;
    QList<std::shared_ptr<RemoteConnection>> m_connections;
    QList<Proving> m_proving;
    std::unordered_map<QWebSocket*, DirectEntry> m_directLinks;
    std::size_t m_unproven = 0;
    std::uint64_t m_nextSerial = 1;
    RemoteServerStatus m_status;
};

}  // namespace qm
