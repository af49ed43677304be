#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Security/RemoteHandshake.h"
#include "RemoteKit/Transports/RemoteFrameTransport.h"
#include "RemoteKit/Transports/RemoteWakeups.h"

namespace qm::test {

// The computer's side of one connection, as far as a client test needs it: the real
// handshake and channel, and a scripted answer per request.
class TestComputer {
public:
    enum class Hello { answer, ignore };

    // The frames to send back for one frame from the phone.
    std::vector<QByteArray> take(const QByteArray& frame) {
        received.push_back(frame);
        if (!channel) {
            if (hello == Hello::ignore) return {};
            const auto outcome = RemoteServerHandshake::respond(
                frame, identity, macId, macName, [this](const QString&) { return paired; }, tokens);
            if (const auto* accepted = std::get_if<RemoteServerHandshake::Accepted>(&outcome)) {
                channel = accepted->channel;
                return {accepted->reply};
            }
            return {std::get<RemoteServerHandshake::Rejected>(outcome).reply};
        }
        const auto message = channel->openMessage(frame);
        if (!message || !message->request()) return {};
        requests.push_back(*message->request());
        const std::optional<RemoteResponse> response = handler(requests.back());
        if (!response) return {};
        return {seal(RemoteMessage{*response})};
    }

    QByteArray seal(const RemoteMessage& message) { return channel->seal(message).value_or(QByteArray()); }

    RemoteIdentity identity = RemoteIdentity::generate();
    QString macId = QStringLiteral("mac-1");
    QString macName = QStringLiteral("Desk");
    bool paired = true;
    QList<QByteArray> tokens;
    Hello hello = Hello::answer;
    // The answer to each request; none leaves it unanswered.
    std::function<std::optional<RemoteResponse>(const RemoteRequest&)> handler = [](const RemoteRequest& request) {
        return std::optional<RemoteResponse>(RemoteResponse(request.id, true));
    };
    std::vector<QByteArray> received;
    std::vector<RemoteRequest> requests;
    std::shared_ptr<RemoteSecureChannel> channel;
};

// A link to a TestComputer inside the process: what the phone sends is answered at once,
// delivered from the event loop like a socket's messages.
class MemoryTransport final : public RemoteFrameTransport {
public:
    enum class KeepAlive { no, yes };

    MemoryTransport(TestComputer& computer, KeepAlive keepAlive) : m_computer(computer), m_keepAlive(keepAlive) {}

    bool needsKeepAlive() const override { return m_keepAlive == KeepAlive::yes; }

    QCoro::Task<RemoteTransportResult<void>> send(QByteArray frame) override {
        if (m_failure) co_return std::unexpected(*m_failure);
        sent.push_back(frame);
        for (QByteArray& reply : m_computer.take(frame)) push(std::move(reply));
        co_return {};
    }

    QCoro::Task<RemoteTransportResult<RemoteFrame>> receive() override {
        while (m_frames.empty() && !m_failure) co_await m_changes.wait();
        if (!m_frames.empty()) {
            RemoteFrame frame(std::move(m_frames.front()));
            m_frames.pop_front();
            co_return frame;
        }
        co_return std::unexpected(*m_failure);
    }

    void close() override {
        ++closes;
        end(RemoteNetworkError{RemoteNetworkError::Kind::cancelled, QStringLiteral("closed here")});
    }

    // The computer's side sends a frame of its own.
    void push(QByteArray frame) {
        m_frames.push_back(std::move(frame));
        m_changes.wakeAll();
    }
    // The computer's side goes away.
    void end(RemoteNetworkError error) {
        if (!m_failure) m_failure = RemoteTransportError(std::move(error));
        m_changes.wakeAll();
    }

    // Frames the phone has not taken yet.
    std::size_t unread() const { return m_frames.size(); }

    std::vector<QByteArray> sent;
    int closes = 0;

private:
    TestComputer& m_computer;
    const KeepAlive m_keepAlive;
    std::deque<QByteArray> m_frames;
    std::optional<RemoteTransportError> m_failure;
    RemoteWakeups m_changes;
};

}  // namespace qm::test
