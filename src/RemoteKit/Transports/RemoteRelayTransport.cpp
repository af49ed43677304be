#include "RemoteKit/Transports/RemoteRelayTransport.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Completion.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Transports/RemoteWakeups.h"

namespace qm {
namespace {

using SendOutcome = RemoteTransportResult<void>;

QString macPeerName() {
    return QString::fromLatin1(RemoteRelayTransport::macPeer.data(), qsizetype(RemoteRelayTransport::macPeer.size()));
}

bool endsTheTransport(const RemoteTransportError& error) {
    const auto* relay = std::get_if<RemoteRelayError>(&error);
    return relay && relay->kind == RemoteRelayError::Kind::rejected && (relay->status == 401 || relay->status == 404);
}

}  // namespace

// What the computer sent and whether more can come.
struct RemoteRelayTransport::State {
    std::deque<QByteArray> frames;
    bool closed = false;
    std::optional<RemoteTransportError> failure;
    RemoteWakeups changes;

    void end(std::optional<RemoteTransportError> error) {
        if (!closed && error) failure = std::move(error);
        closed = true;
        changes.wakeAll();
    }
};

// Frames waiting to leave, each with its sender; one flush at a time.
struct RemoteRelayTransport::Outbox {
    struct Entry {
        QByteArray frame;
        std::shared_ptr<Completion<SendOutcome>> done;
    };

    explicit Outbox(RemoteRelayAPI relay, QString sender) : api(std::move(relay)), from(std::move(sender)) {}

    RemoteRelayAPI api;
    QString from;
    std::deque<Entry> queue;
    bool flushing = false;
    qint64 sequence = 0;
    // The flush starts from the event loop, so that frames queued together leave together.
    QObject context;
};

RemoteRelayTransport::RemoteRelayTransport(const RemoteRelayAddress& address, QString connectionId, Clock& clock,
                                           std::shared_ptr<RemoteRelaySession> session)
    : m_connectionId(std::move(connectionId)),
      m_clock(clock),
      m_api(address, std::move(session)),
      m_state(std::make_shared<State>()),
      m_outbox(std::make_shared<Outbox>(m_api, m_connectionId)) {}

RemoteRelayTransport::~RemoteRelayTransport() {
    if (m_listener) m_listener->request_stop();
}

std::chrono::milliseconds RemoteRelayTransport::pauseAfter(int failures) {
    return std::chrono::milliseconds(500) * std::min(failures, 4);
}

void RemoteRelayTransport::startListening() {
    if (m_listener || m_state->closed) return;
    m_listener.emplace();
    // The reader holds the state, not the transport: a dropped transport stops it.
    auto reader = listen(m_state, m_api, m_connectionId, m_clock, m_listener->get_token());
}

QCoro::Task<void> RemoteRelayTransport::listen(std::shared_ptr<State> state, RemoteRelayAPI api, QString peer,
                                               Clock& clock, std::stop_token stop) {
    int failures = 0;
    while (!stop.stop_requested() && !state->closed) {
        RemoteRelayStream stream = api.streamMessages(peer, idleIntervalMilliseconds);
        const std::stop_callback abort(stop, [&stream] { stream.cancel(); });
        auto reading = readStream(state, stream, failures, stop);
        const std::optional<RemoteTransportError> error = co_await reading;
        if (stop.stop_requested()) co_return;
        // A stream that ended is reopened at once.
        if (!error) continue;
        if (endsTheTransport(*error) || ++failures > toleratedStreamFailures) {
            state->end(error);
            co_return;
        }
        auto pause = clock.sleep(pauseAfter(failures), stop);
        if (!co_await pause) co_return;
    }
}

QCoro::Task<std::optional<RemoteTransportError>> RemoteRelayTransport::readStream(std::shared_ptr<State> state,
                                                                                  RemoteRelayStream& stream,
                                                                                  int& failures, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto next = stream.next();
        RemoteTransportResult<std::optional<RemoteRelayAPI::Message>> step = co_await next;
        if (!step) co_return step.error();
        if (!*step) co_return std::nullopt;
        const RemoteRelayAPI::Message& message = **step;
        // Appended, closed and woken in one step: no receiver sees the bye before its frames.
        for (const QString& text : message.frames)
            if (std::optional<QByteArray> frame = RemoteEncodings::base64URLDecoded(text))
                state->frames.push_back(std::move(*frame));
        if (message.bye) state->closed = true;
        state->changes.wakeAll();
        failures = 0;
    }
    co_return std::nullopt;
}

QCoro::Task<RemoteTransportResult<void>> RemoteRelayTransport::send(QByteArray frame) {
    startListening();
    if (m_state->closed) co_return std::unexpected(RemoteTransportError(RemoteRelayError::closed()));
    const std::shared_ptr<Outbox> outbox = m_outbox;
    auto done = std::make_shared<Completion<SendOutcome>>();
    outbox->queue.push_back({std::move(frame), done});
    if (!outbox->flushing) {
        outbox->flushing = true;
        QMetaObject::invokeMethod(
            &outbox->context, [outbox] { auto flushing = flush(outbox); }, Qt::QueuedConnection);
    }
    // A named awaiter: g++ 12 destroys a brace-initialised temporary awaiter twice.
    Completion<SendOutcome>::Awaiter accepted{done};
    co_return co_await accepted;
}

QCoro::Task<void> RemoteRelayTransport::flush(std::shared_ptr<Outbox> outbox) {
    while (!outbox->queue.empty()) {
        std::vector<Outbox::Entry> batch;
        QList<QByteArray> frames;
        qsizetype bytes = 0;
        while (!outbox->queue.empty() && int(batch.size()) < maximumBatchFrames) {
            const qsizetype size = outbox->queue.front().frame.size();
            if (!batch.empty() && bytes + size > maximumBatchBytes) break;
            bytes += size;
            frames.append(outbox->queue.front().frame);
            batch.push_back(std::move(outbox->queue.front()));
            outbox->queue.pop_front();
        }
        ++outbox->sequence;
        auto sending =
            outbox->api.send(macPeerName(), outbox->from, outbox->sequence, frames, RemoteRelayAPI::Leaving::no);
        const SendOutcome outcome = co_await sending;
        for (const Outbox::Entry& entry : batch) entry.done->complete(outcome);
    }
    outbox->flushing = false;
}

QCoro::Task<RemoteTransportResult<RemoteFrame>> RemoteRelayTransport::receive() {
    startListening();
    const std::shared_ptr<State> state = m_state;
    while (true) {
        if (!state->frames.empty()) {
            RemoteFrame frame(std::move(state->frames.front()));
            state->frames.pop_front();
            co_return frame;
        }
        if (state->closed) co_return std::unexpected(state->failure.value_or(RemoteRelayError::closed()));
        co_await state->changes.wait();
    }
}

void RemoteRelayTransport::close() {
    if (m_listener) m_listener->request_stop();
    m_listener.reset();
    const bool wasClosed = std::exchange(m_state->closed, true);
    m_state->changes.wakeAll();
    if (wasClosed) return;
    auto goodbye = sayGoodbye(m_api, m_connectionId, m_clock.now().toMSecsSinceEpoch());
}

QCoro::Task<void> RemoteRelayTransport::sayGoodbye(RemoteRelayAPI api, QString from, qint64 seq) {
    // Best effort: the computer also sweeps a silent link.
    auto sending = api.send(macPeerName(), from, seq, {}, RemoteRelayAPI::Leaving::yes);
    (void)co_await sending;
}

}  // namespace qm
