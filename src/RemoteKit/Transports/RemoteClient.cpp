#include "RemoteKit/Transports/RemoteClient.h"

#include <utility>

#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Transports/RemoteRelayTransport.h"
#include "RemoteKit/Transports/RemoteWebSocketTransport.h"

namespace qm {
namespace {

RemoteClientFailure clientError(RemoteClientError::Kind kind) { return RemoteClientError::of(kind); }

// Hands the transport's next frame to whoever still waits for it.
QCoro::Task<void> receiveInto(std::shared_ptr<RemoteFrameTransport> from,
                              std::shared_ptr<Completion<RemoteClient::Result<RemoteFrame>>> done) {
    auto receiving = from->receive();
    RemoteTransportResult<RemoteFrame> frame = co_await receiving;
    if (frame) {
        done->complete(std::move(*frame));
    } else {
        done->complete(std::unexpected(RemoteClientFailure(frame.error())));
    }
}

// A channel error is one of the client's own failure kinds, unwrapped.
RemoteClientFailure channelFailure(const RemoteChannelError& error) {
    return std::visit([](const auto& e) { return RemoteClientFailure(e); }, error);
}

}  // namespace

QString describe(const RemoteClientError& error) {
    switch (error.kind) {
    case RemoteClientError::Kind::server: return error.text;
    case RemoteClientError::Kind::notConnected: return QStringLiteral("Not connected to your computer.");
    case RemoteClientError::Kind::timedOut: return QStringLiteral("Your computer didn't answer in time.");
    case RemoteClientError::Kind::closed: return QStringLiteral("The connection to your computer closed.");
    }
    return {};
}

QString describe(const RemoteClientFailure& failure) {
    return std::visit([](const auto& e) { return describe(e); }, failure);
}

std::shared_ptr<RemoteClient> RemoteClient::create(Clock& clock, Callbacks callbacks) {
    return std::shared_ptr<RemoteClient>(new RemoteClient(clock, std::move(callbacks)));
}

RemoteClient::RemoteClient(Clock& clock, Callbacks callbacks) : m_clock(clock), m_callbacks(std::move(callbacks)) {}

RemoteClient::~RemoteClient() {
    if (m_keepAlive) m_keepAlive->request_stop();
    for (const auto& [id, pending] : m_pending) m_clock.cancel(pending.timer);
}

bool RemoteClient::isConnected() const {
    const std::lock_guard guard(m_lock);
    return m_channel && !m_closed;
}

bool RemoteClient::viaRelay() const {
    const std::lock_guard guard(m_lock);
    return m_viaRelay;
}

QCoro::Task<RemoteClient::Result<RemoteHelloAck>> RemoteClient::connect(QUrl url, Credentials credentials,
                                                                        Nanoseconds timeout) {
    auto transport = std::make_shared<RemoteWebSocketTransport>(url);
    auto connecting = connectWith(std::move(transport), std::move(credentials), timeout, OnBadKey::closeTransport);
    co_return co_await connecting;
}

QCoro::Task<RemoteClient::Result<RemoteHelloAck>> RemoteClient::connect(std::shared_ptr<RemoteFrameTransport> transport,
                                                                        Credentials credentials, Nanoseconds timeout) {
    auto connecting = connectWith(std::move(transport), std::move(credentials), timeout, OnBadKey::keepTransport);
    co_return co_await connecting;
}

QCoro::Task<RemoteClient::Result<RemoteHelloAck>> RemoteClient::connectWith(
    std::shared_ptr<RemoteFrameTransport> transport, Credentials credentials, Nanoseconds timeout, OnBadKey onBadKey) {
    const std::shared_ptr<RemoteClient> self = shared_from_this();
    // One connection at a time: the earlier one's loops end here.
    disconnect();
    auto handshake = RemoteClientHandshake::make(credentials.identity, credentials.deviceId, credentials.deviceName,
                                                 credentials.macPublicKey, credentials.pairingToken);
    if (!handshake) {
        if (onBadKey == OnBadKey::closeTransport) transport->close();
        co_return std::unexpected(RemoteClientFailure(handshake.error()));
    }
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(m_lock);
        m_transport = transport;
        m_closed = false;
        m_viaRelay = dynamic_cast<RemoteRelayTransport*>(transport.get()) != nullptr;
        generation = ++m_generation;
    }
    auto exchanging = exchangeHello(transport, *handshake, timeout);
    Result<RemoteClientHandshake::Finished> finished = co_await exchanging;
    {
        const std::lock_guard guard(m_lock);
        // A disconnect while the hello was out ends this attempt too.
        if (finished && generation != m_generation)
            finished = std::unexpected(clientError(RemoteClientError::Kind::closed));
        if (finished) {
            m_channel = finished->channel;
        } else if (generation == m_generation) {
            m_transport.reset();
        }
    }
    if (!finished) {
        transport->close();
        co_return std::unexpected(finished.error());
    }
    auto receiving = receiveLoop(weak_from_this(), generation, transport, finished->channel);
    if (transport->needsKeepAlive()) startKeepAlive(generation);
    co_return finished->ack;
}

QCoro::Task<RemoteClient::Result<RemoteClientHandshake::Finished>> RemoteClient::exchangeHello(
    std::shared_ptr<RemoteFrameTransport> transport, const RemoteClientHandshake& handshake, Nanoseconds timeout) {
    // The hello is plain JSON, outside the envelope.
    auto sending = transport->send(handshake.helloData());
    const RemoteTransportResult<void> sent = co_await sending;
    if (!sent) co_return std::unexpected(RemoteClientFailure(sent.error()));
    auto receiving = receiveWithin(transport, timeout);
    const Result<RemoteFrame> reply = co_await receiving;
    if (!reply) co_return std::unexpected(reply.error());
    auto finished = handshake.finish(reply->bytes);
    if (!finished) co_return std::unexpected(RemoteClientFailure(finished.error()));
    co_return std::move(*finished);
}

QCoro::Task<RemoteClient::Result<RemoteFrame>> RemoteClient::receiveWithin(
    std::shared_ptr<RemoteFrameTransport> transport, Nanoseconds timeout) {
    // The receive may ignore being abandoned; the caller's close of the transport ends it.
    auto first = std::make_shared<Completion<Result<RemoteFrame>>>();
    const TimerId timer = m_clock.schedule(
        timeout, [first] { first->complete(std::unexpected(clientError(RemoteClientError::Kind::timedOut))); });
    auto running = receiveInto(std::move(transport), first);
    // A named awaiter: g++ 12 destroys a brace-initialised temporary awaiter twice.
    Completion<Result<RemoteFrame>>::Awaiter arrival{first};
    Result<RemoteFrame> outcome = co_await arrival;
    m_clock.cancel(timer);
    co_return outcome;
}

QCoro::Task<RemoteClient::Result<RemoteResponse>> RemoteClient::request(RemoteOp op, RemoteArgs args,
                                                                        Nanoseconds timeout) {
    const std::shared_ptr<RemoteClient> self = shared_from_this();
    std::shared_ptr<RemoteFrameTransport> transport;
    std::shared_ptr<RemoteSecureChannel> channel;
    qint64 id = 0;
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(m_lock);
        if (!m_transport || !m_channel || m_closed)
            co_return std::unexpected(clientError(RemoteClientError::Kind::notConnected));
        id = m_nextId++;
        transport = m_transport;
        channel = m_channel;
        generation = m_generation;
    }
    auto done = std::make_shared<Completion<Outcome>>();
    {
        const std::lock_guard guard(m_lock);
        m_pending[id] = Pending{done, 0};
    }
    {
        const std::lock_guard guard(m_sendLock);
        auto sealed = channel->seal(RemoteMessage{RemoteRequest{id, op, std::move(args)}});
        if (!sealed) {
            const std::lock_guard state(m_lock);
            m_pending.erase(id);
            co_return std::unexpected(channelFailure(sealed.error()));
        }
        m_outgoing.push_back({id, std::move(*sealed)});
    }
    const TimerId timer = m_clock.schedule(timeout, [client = weak_from_this(), id] {
        if (const auto owner = client.lock())
            owner->resolve(id, std::unexpected(clientError(RemoteClientError::Kind::timedOut)));
    });
    {
        const std::lock_guard guard(m_lock);
        if (const auto found = m_pending.find(id); found != m_pending.end()) {
            found->second.timer = timer;
        } else {
            m_clock.cancel(timer);
        }
    }
    startSending(generation, transport);
    Completion<Outcome>::Awaiter answer{done};
    const Outcome outcome = co_await answer;
    if (!outcome) co_return std::unexpected(outcome.error());
    if (!outcome->ok)
        co_return std::unexpected(RemoteClientFailure(
            RemoteClientError::server(outcome->error.value_or(QStringLiteral("The computer couldn't do that.")))));
    co_return *outcome;
}

void RemoteClient::startSending(std::uint64_t generation, const std::shared_ptr<RemoteFrameTransport>& transport) {
    {
        const std::lock_guard guard(m_sendLock);
        if (m_sending) return;
        m_sending = true;
    }
    auto sending = sendLoop(weak_from_this(), generation, transport);
}

QCoro::Task<void> RemoteClient::sendLoop(std::weak_ptr<RemoteClient> client, std::uint64_t generation,
                                         std::shared_ptr<RemoteFrameTransport> transport) {
    while (true) {
        Outgoing next;
        {
            const std::shared_ptr<RemoteClient> self = client.lock();
            if (!self) co_return;
            const std::lock_guard guard(self->m_sendLock);
            // A newer connection has its own sender; this one just stops.
            if (self->generationNow() != generation) co_return;
            if (self->m_outgoing.empty()) {
                self->m_sending = false;
                co_return;
            }
            next = std::move(self->m_outgoing.front());
            self->m_outgoing.pop_front();
        }
        auto sending = transport->send(next.frame);
        const RemoteTransportResult<void> sent = co_await sending;
        if (sent) continue;
        if (const std::shared_ptr<RemoteClient> self = client.lock())
            self->resolve(next.id, std::unexpected(RemoteClientFailure(sent.error())));
    }
}

void RemoteClient::resolve(qint64 id, Outcome outcome) {
    std::optional<Pending> pending;
    {
        const std::lock_guard guard(m_lock);
        const auto found = m_pending.find(id);
        if (found == m_pending.end()) return;
        pending = std::move(found->second);
        m_pending.erase(found);
    }
    m_clock.cancel(pending->timer);
    pending->done->complete(std::move(outcome));
}

void RemoteClient::failAll(std::map<qint64, Pending> pending) {
    for (auto& [id, waiting] : pending) {
        m_clock.cancel(waiting.timer);
        waiting.done->complete(std::unexpected(clientError(RemoteClientError::Kind::closed)));
    }
}

QCoro::Task<void> RemoteClient::receiveLoop(std::weak_ptr<RemoteClient> client, std::uint64_t generation,
                                            std::shared_ptr<RemoteFrameTransport> transport,
                                            std::shared_ptr<RemoteSecureChannel> channel) {
    while (true) {
        auto receiving = transport->receive();
        const RemoteTransportResult<RemoteFrame> frame = co_await receiving;
        const std::shared_ptr<RemoteClient> self = client.lock();
        if (self && self->generationNow() != generation) co_return;
        if (!frame) {
            if (self) self->handleClose(generation, frame.error());
            transport->close();
            co_return;
        }
        const auto message = channel->openMessage(frame->bytes);
        if (message) {
            if (self) self->deliver(generation, *message);
            continue;
        }
        // A refusal after the handshake comes unsealed; anything else unreadable is dropped.
        const auto reject = RemoteCoding::decoder().decode<RemoteReject>(frame->bytes);
        if (!reject || reject->t != QLatin1String("reject")) continue;
        if (self) self->handleClose(generation, RemoteCryptoError::rejectedWith(reject->reason));
        transport->close();
        co_return;
    }
}

void RemoteClient::deliver(std::uint64_t generation, const RemoteMessage& message) {
    if (const RemoteResponse* response = message.response()) {
        resolve(response->id, *response);
    } else if (const RemoteEvent* event = message.event()) {
        if (m_callbacks.onEvent && generationNow() == generation) m_callbacks.onEvent(*event);
    }
    // A request from the computer means nothing to the phone.
}

void RemoteClient::handleClose(std::uint64_t generation, const RemoteClientFailure& reason) {
    bool wasClosed = false;
    std::map<qint64, Pending> pending;
    {
        const std::lock_guard guard(m_lock);
        if (generation != m_generation) return;
        wasClosed = std::exchange(m_closed, true);
        m_channel.reset();
        pending = std::exchange(m_pending, {});
    }
    if (m_keepAlive) m_keepAlive->request_stop();
    failAll(std::move(pending));
    if (!wasClosed && m_callbacks.onClose) m_callbacks.onClose(reason);
}

void RemoteClient::disconnect() {
    std::shared_ptr<RemoteFrameTransport> transport;
    std::map<qint64, Pending> pending;
    {
        const std::lock_guard guard(m_lock);
        transport = std::exchange(m_transport, nullptr);
        m_channel.reset();
        m_closed = true;
        ++m_generation;
        pending = std::exchange(m_pending, {});
    }
    {
        const std::lock_guard guard(m_sendLock);
        m_outgoing.clear();
        m_sending = false;
    }
    if (m_keepAlive) m_keepAlive->request_stop();
    m_keepAlive.reset();
    if (transport) transport->close();
    failAll(std::move(pending));
}

void RemoteClient::startKeepAlive(std::uint64_t generation) {
    if (m_keepAlive) m_keepAlive->request_stop();
    m_keepAlive.emplace();
    auto pinging = keepAliveLoop(weak_from_this(), generation, m_clock, m_keepAlive->get_token());
}

QCoro::Task<void> RemoteClient::keepAliveLoop(std::weak_ptr<RemoteClient> client, std::uint64_t generation,
                                              Clock& clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto sleeping = clock.sleep(keepAliveInterval, stop);
        (void)co_await sleeping;
        const std::shared_ptr<RemoteClient> self = client.lock();
        if (!self || self->generationNow() != generation || !self->isConnected()) co_return;
        auto checking = self->checkAlive(keepAliveTimeout);
        if (!co_await checking || stop.stop_requested()) co_return;
    }
}

QCoro::Task<bool> RemoteClient::checkAlive(Nanoseconds timeout) {
    const std::shared_ptr<RemoteClient> self = shared_from_this();
    const std::uint64_t generation = generationNow();
    auto pinging = request(RemoteOp::ping, RemoteArgs{}, timeout);
    const Result<RemoteResponse> pong = co_await pinging;
    if (pong) co_return true;
    std::shared_ptr<RemoteFrameTransport> transport;
    {
        const std::lock_guard guard(m_lock);
        if (generation == m_generation) transport = m_transport;
    }
    handleClose(generation, pong.error());
    if (transport) transport->close();
    co_return false;
}

}  // namespace qm
