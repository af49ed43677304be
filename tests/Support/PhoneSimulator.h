#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "RemoteKit/Protocol/RemoteTranscript.h"
#include "RemoteKit/Security/RemoteIdentity.h"
#include "RemoteKit/Security/RemotePairingInvite.h"
#include "RemoteKit/Transports/RemoteClient.h"

namespace qm {
class Clock;
}

namespace qm::test {

// A phone for tests of the computer's side: scans the pairing link, keeps the paired
// record, connects with the real client over a web socket to one of the computer's
// endpoints or through the relay room, and logs what the computer pushes, keeping each
// session's transcript merged as the phone would. Main thread only.
class PhoneSimulator {
public:
    enum class Token { send, omit };

    explicit PhoneSimulator(Clock& clock, QString deviceName = QStringLiteral("Test Phone"));
    ~PhoneSimulator();
    PhoneSimulator(const PhoneSimulator&) = delete;
    PhoneSimulator& operator=(const PhoneSimulator&) = delete;

    // Reads the link as the camera would; false when it is no pairing link.
    bool scan(const QString& linkText);
    const std::optional<RemotePairingInvite>& invite() const { return m_invite; }
    const std::optional<RemotePairedMac>& paired() const { return m_paired; }

    // To endpoint `index` of the paired record, over a web socket. Each connect also
    // waits for the answer to a first request, a ping: the computer counts a link as a
    // phone only once a frame sealed under its keys arrives, and a phone app asks for
    // something as soon as it is in.
    QCoro::Task<RemoteClient::Result<RemoteHelloAck>> connectDirect(Token token = Token::send, int index = 0,
                                                                    Nanoseconds timeout = std::chrono::seconds(5));
    // Through the paired record's relay room, as peer `connectionId`.
    QCoro::Task<RemoteClient::Result<RemoteHelloAck>> connectViaRelay(QString connectionId, Token token = Token::send,
                                                                      Nanoseconds timeout = std::chrono::seconds(5));
    // A request; a transcript in the answer is merged like a pushed one.
    QCoro::Task<RemoteClient::Result<RemoteResponse>> request(RemoteOp op, RemoteArgs args = {},
                                                              Nanoseconds timeout = std::chrono::seconds(5));
    void disconnect();

    RemoteClient& client() { return *m_client; }
    const RemoteIdentity& identity() const { return m_identity; }
    const QString& deviceId() const { return m_deviceId; }
    // Every event in arrival order, and every end the client reported.
    const std::vector<RemoteEvent>& events() const { return m_events; }
    const std::vector<RemoteClientFailure>& closes() const { return m_closes; }
    // The session's transcript after every full one and delta so far; none before the first.
    std::optional<RemoteTranscript> transcript(const QString& sessionId) const;

private:
    RemoteClient::Credentials credentials(Token token) const;
    QCoro::Task<RemoteClient::Result<RemoteHelloAck>> proven(RemoteClient::Result<RemoteHelloAck> ack,
                                                             Nanoseconds timeout);
    void absorb(const RemoteTranscript& incoming);

    Clock& m_clock;
    RemoteIdentity m_identity = RemoteIdentity::generate();
    QString m_deviceId;
    QString m_deviceName;
    std::optional<RemotePairingInvite> m_invite;
    std::optional<RemotePairedMac> m_paired;
    std::shared_ptr<RemoteClient> m_client;
    std::vector<RemoteEvent> m_events;
    std::vector<RemoteClientFailure> m_closes;
    std::map<QString, RemoteTranscript> m_transcripts;
};

}  // namespace qm::test
