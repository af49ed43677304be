#include "RemoteKit/Transports/RemoteRelaySession.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include "Foundation/Runtime/NetworkReplies.h"

namespace qm {
namespace RemoteRelayDetail {

// What the network thread hands over and the waiting thread takes, under one lock.
struct TransferState {
    std::mutex lock;
    std::optional<int> status;
    QByteArray data;
    bool finished = false;
    bool cancelled = false;
    bool fresh = false;
    std::optional<RemoteNetworkError> failure;
    // The waiting coroutine and the object on its thread that resumes it; cleared when
    // the waiting side goes.
    std::coroutine_handle<> waiting;
    QObject* home = nullptr;
    // Network thread only.
    QPointer<QNetworkReply> reply;

    // Under `lock`: resumes the waiter on its own thread.
    void wakeLocked() {
        fresh = true;
        if (!waiting || !home) return;
        QMetaObject::invokeMethod(
            home, [handle = std::exchange(waiting, {})] { handle.resume(); }, Qt::QueuedConnection);
    }
};

}  // namespace RemoteRelayDetail

namespace {

using RemoteRelayDetail::TransferState;

// Takes no cookie: the relay's requests carry only what the client sets.
class RelayCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

std::optional<int> statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

// Only failures below HTTP count: a reply with a status is the caller's to judge.
std::optional<RemoteNetworkError> failureOf(const QNetworkReply& reply, bool cancelled, bool hasStatus) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) return std::nullopt;
    if (hasStatus && error >= QNetworkReply::ContentAccessDenied) return std::nullopt;
    if (cancelled) return RemoteNetworkError{RemoteNetworkError::Kind::cancelled, reply.errorString()};
    // An abort we did not ask for is the transfer timeout's.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return RemoteNetworkError{RemoteNetworkError::Kind::timedOut, QStringLiteral("The request timed out.")};
    return RemoteNetworkError{RemoteNetworkError::Kind::failed, reply.errorString()};
}

// Lives on the network thread: owns the manager and runs every request there.
class RelayWorker final : public QObject {
public:
    void perform(const RemoteRelayHttpRequest& request, const std::shared_ptr<TransferState>& state) {
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
            m_network->setCookieJar(new RelayCookieJar(m_network));
            m_network->setCache(nullptr);
        }
        {
            const std::lock_guard guard(state->lock);
            if (state->cancelled) {
                state->finished = true;
                state->failure = RemoteNetworkError{RemoteNetworkError::Kind::cancelled, {}};
                state->wakeLocked();
                return;
            }
        }
        QNetworkRequest http(request.url);
        http.setRawHeader("User-Agent", QByteArray(RemoteRelaySession::userAgent.data()));
        for (const auto& [name, value] : request.headers) http.setRawHeader(name, value);
        http.setTransferTimeout(int(std::min(request.timeout, RemoteRelaySession::idleTimeout).count()));
        http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        QNetworkReply* reply = m_network->sendCustomRequest(http, request.method, request.body);
        state->reply = reply;
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state] { deliver(*reply, *state, false); });
        connect(reply, &QNetworkReply::readyRead, reply, [reply, state] { deliver(*reply, *state, false); });
        connect(reply, &QNetworkReply::finished, reply, [reply, state] {
            deliver(*reply, *state, true);
            reply->deleteLater();
        });
    }

    static void cancel(const std::shared_ptr<TransferState>& state) { NetworkReplies::abortUnlessEnding(state->reply); }

private:
    static void deliver(QNetworkReply& reply, TransferState& state, bool finished) {
        const std::optional<int> status = statusOf(reply);
        // An aborted reply is closed before it finishes: nothing is left to read.
        const QByteArray data = reply.isOpen() ? reply.readAll() : QByteArray();
        const std::lock_guard guard(state.lock);
        if (state.finished) return;
        if (!state.status && status) state.status = status;
        state.data += data;
        if (finished) {
            state.finished = true;
            state.failure = failureOf(reply, state.cancelled, state.status.has_value());
        }
        if (state.status || finished) state.wakeLocked();
    }

    QNetworkAccessManager* m_network = nullptr;
};

}  // namespace

struct RemoteRelayTransfer::Awaiter {
    TransferState& state;
    QObject* home;

    bool await_ready() const {
        const std::lock_guard guard(state.lock);
        return state.fresh;
    }
    bool await_suspend(std::coroutine_handle<> handle) {
        const std::lock_guard guard(state.lock);
        if (state.fresh) return false;
        state.waiting = handle;
        state.home = home;
        return true;
    }
    void await_resume() const {}
};

RemoteRelayTransfer::RemoteRelayTransfer(std::shared_ptr<TransferState> state,
                                         std::shared_ptr<RemoteRelaySession> session)
    : m_state(std::move(state)), m_session(std::move(session)), m_home(std::make_unique<QObject>()) {
    ++m_session->m_active;
}

RemoteRelayTransfer::RemoteRelayTransfer(RemoteRelayTransfer&& other) noexcept
    : m_state(std::move(other.m_state)), m_session(std::move(other.m_session)), m_home(std::move(other.m_home)) {}

RemoteRelayTransfer::~RemoteRelayTransfer() {
    if (!m_state) return;
    {
        // No wake-up may reach the home object once it is gone.
        const std::lock_guard guard(m_state->lock);
        m_state->home = nullptr;
        m_state->waiting = {};
    }
    cancel();
    --m_session->m_active;
}

QCoro::Task<RemoteRelayTransfer::Progress> RemoteRelayTransfer::next() {
    // A named awaiter: g++ 12 destroys a brace-initialised temporary awaiter twice.
    Awaiter news{*m_state, m_home.get()};
    co_await news;
    const std::lock_guard guard(m_state->lock);
    m_state->fresh = false;
    co_return Progress{m_state->status, std::exchange(m_state->data, {}), m_state->finished, m_state->failure};
}

void RemoteRelayTransfer::cancel() {
    {
        const std::lock_guard guard(m_state->lock);
        if (m_state->finished || m_state->cancelled) return;
        m_state->cancelled = true;
    }
    QMetaObject::invokeMethod(
        m_session->m_worker, [state = m_state] { RelayWorker::cancel(state); }, Qt::QueuedConnection);
}

std::shared_ptr<RemoteRelaySession> RemoteRelaySession::create() {
    return std::shared_ptr<RemoteRelaySession>(new RemoteRelaySession);
}

RemoteRelaySession::RemoteRelaySession() : m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(QStringLiteral("com.quillmere.remote-relay"));
    auto* worker = new RelayWorker;
    worker->moveToThread(m_thread.get());
    m_worker = worker;
    m_thread->start();
}

RemoteRelaySession::~RemoteRelaySession() {
    // The manager and its replies go on their own thread, before the thread ends.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

RemoteRelayTransfer RemoteRelaySession::start(RemoteRelayHttpRequest request) {
    auto state = std::make_shared<TransferState>();
    auto* worker = static_cast<RelayWorker*>(m_worker);
    QMetaObject::invokeMethod(
        m_worker, [worker, request = std::move(request), state] { worker->perform(request, state); },
        Qt::QueuedConnection);
    return RemoteRelayTransfer(std::move(state), shared_from_this());
}

}  // namespace qm
