#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/Browser/Proxy/BrowserProxyRequestPolicy.h"

class QSocketNotifier;
class QTimer;
class QUrl;

namespace qm {

class BrowserProxyTunnel;
class UpstreamConnector;

// Every connection of the pinned browser proxy, from accept to tunnel: the header phase,
// the wait for the destination verdict, the connect attempts over the verdict's own
// addresses, and the open tunnels. Lives on the proxy's thread (all its methods run there)
// and owns the listener and every socket it accepted or opened.
class BrowserProxyConnections final : public QObject {
    Q_OBJECT

public:
    // Starts the verdict for request `id` off this thread; its answer comes back through
    // `completeResolution`, queued onto this thread.
    using VerdictRunner = std::function<void(quint64 id, const QUrl& url)>;

    static constexpr int maxHeaderClients = 64;
    static constexpr qsizetype headerChunkBytes = 4096;
    static constexpr qsizetype maxHeaderBytes = 32'768;
    static constexpr std::chrono::seconds headerTimeout{5};
    static constexpr int maxResolvingRequests = 32;
    static constexpr std::chrono::seconds verdictAndConnectDeadline{8};
    static constexpr int maxUpstreamAttempts = 32;
    static constexpr qsizetype maxAddressesTried = 8;
    static constexpr std::chrono::seconds maxPerAddressTimeout{2};
    static constexpr int maxTunnels = 64;

    BrowserProxyConnections(int listenerFD, UpstreamConnector& connector, VerdictRunner runVerdict);
    ~BrowserProxyConnections() override;

    // Starts accepting; call once, on the proxy's thread.
    void listen();
    void completeResolution(quint64 id, const BrowserNavigationPolicy::Verdict& verdict);

    // The order addresses are tried in: IPv4 before IPv6, each family in ascending text
    // order, at most `maxAddressesTried`.
    static QStringList upstreamTrialOrder(QStringList addresses);
    // The time one address may take: what is left shared among the addresses still to try
    // (the current one included), at most `maxPerAddressTimeout`, at least 1 ns.
    static std::chrono::nanoseconds perAddressTimeout(std::chrono::nanoseconds remaining, qsizetype addressesLeft);

private:
    struct PendingClient {
        int fd = -1;
        QSocketNotifier* source = nullptr;
        QTimer* timeout = nullptr;
        QByteArray buffer;
    };
    struct ResolvingRequest {
        int clientFD = -1;
        BrowserProxyRequestPolicy::Request request;
        QByteArray initialPayload;
        QDeadlineTimer deadline;
        QTimer* timeout = nullptr;
    };
    struct UpstreamAttempt {
        quint64 id = 0;
        int clientFD = -1;
        QStringList addresses;
        quint16 port = 443;
        QByteArray initialPayload;
        QDeadlineTimer deadline;
        qsizetype index = 0;
        int upstreamFD = -1;
        int socketGeneration = 0;
        QSocketNotifier* source = nullptr;
        QTimer* addressTimeout = nullptr;
        QTimer* deadlineTimeout = nullptr;
        bool finished = false;
    };

    void acceptAvailableClients();
    void beginHeaderRead(int fd);
    void readHeader(int fd);
    void closePending(int fd, const QByteArray& response);
    void resolveAndConnect(const BrowserProxyRequestPolicy::Request& request, int clientFD,
                           const QByteArray& initialPayload);
    void resolutionTimedOut(quint64 id);
    void tryNextUpstream(UpstreamAttempt& attempt);
    void upstreamWritable(quint64 id, int generation, int fd);
    void finishUpstream(UpstreamAttempt& attempt);
    void failUpstream(UpstreamAttempt& attempt, int status, const char* reason);
    void tunnelClosed(quint64 id);
    UpstreamAttempt* attempt(quint64 id);
    QTimer* schedule(std::chrono::nanoseconds after, std::function<void()> work);

    int m_listenerFD;
    UpstreamConnector& m_connector;
    VerdictRunner m_runVerdict;
    QSocketNotifier* m_listenerSource = nullptr;
    quint64 m_lastID = 0;
    std::map<int, std::unique_ptr<PendingClient>> m_pendingClients;
    std::map<quint64, std::unique_ptr<ResolvingRequest>> m_resolvingRequests;
    std::map<quint64, std::unique_ptr<UpstreamAttempt>> m_upstreamAttempts;
    std::map<quint64, BrowserProxyTunnel*> m_tunnels;
};

}  // namespace qm
