#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QUrl>

#include "RemoteKit/Transports/RemoteFrameTransport.h"

class QObject;
class QThread;

namespace qm {

// One HTTP request of the relay client, as the network thread performs it.
struct RemoteRelayHttpRequest {
    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{60'000};
};

class RemoteRelaySession;

namespace RemoteRelayDetail {
struct TransferState;
}

// The waiting side of one request on the relay's network thread: the status once the
// reply's head is in, then the body piece by piece as it arrives, then the end. Belongs
// to the thread that started it, which must run an event loop; dropping it aborts the
// request.
class RemoteRelayTransfer {
public:
    struct Progress {
        std::optional<int> status;
        QByteArray data;
        bool finished = false;
        // The request failed below HTTP (or reading the body failed).
        std::optional<RemoteNetworkError> failure;
    };

    RemoteRelayTransfer(std::shared_ptr<RemoteRelayDetail::TransferState> state,
                        std::shared_ptr<RemoteRelaySession> session);
    RemoteRelayTransfer(RemoteRelayTransfer&& other) noexcept;
    RemoteRelayTransfer& operator=(RemoteRelayTransfer&&) = delete;
    ~RemoteRelayTransfer();

    // Waits until something new is known and takes the body bytes received so far.
    QCoro::Task<Progress> next();
    // Aborts the request; the transfer then ends as cancelled.
    void cancel();

private:
    struct Awaiter;
    std::shared_ptr<RemoteRelayDetail::TransferState> m_state;
    std::shared_ptr<RemoteRelaySession> m_session;
    // Where the network thread's wake-ups are delivered: the waiting thread.
    std::unique_ptr<QObject> m_home;
};

// The relay client's network session: a network access manager that keeps no cookies and
// no cache, on a thread of its own, so that no caller ever waits on the main thread's
// network. Shared by all copies of a client; the thread ends with the last of them.
class RemoteRelaySession : public std::enable_shared_from_this<RemoteRelaySession> {
public:
    static constexpr std::string_view userAgent = "QuillmereRemote/1";
    // How long a request may go without receiving anything.
    static constexpr std::chrono::milliseconds idleTimeout{45'000};

    static std::shared_ptr<RemoteRelaySession> create();
    ~RemoteRelaySession();
    RemoteRelaySession(const RemoteRelaySession&) = delete;
    RemoteRelaySession& operator=(const RemoteRelaySession&) = delete;

    // Starts the request on the network thread; call from a thread with an event loop.
    RemoteRelayTransfer start(RemoteRelayHttpRequest request);

private:
    friend class RemoteRelayTransfer;
    RemoteRelaySession();

    std::unique_ptr<QThread> m_thread;
    QObject* m_worker = nullptr;
};

}  // namespace qm
