#include "Support/PhoneSimulator.h"

#include <QDateTime>
#include <QUuid>

#include "RemoteKit/Transports/RemoteRelayTransport.h"

namespace qm::test {

PhoneSimulator::PhoneSimulator(Clock& clock, QString deviceName)
    : m_clock(clock),
      m_deviceId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_deviceName(std::move(deviceName)) {
    m_client = RemoteClient::create(clock, {[this](const RemoteEvent& event) {
                                                m_events.push_back(event);
                                                if (event.transcript) absorb(*event.transcript);
                                            },
                                            [this](const RemoteClientFailure& reason) { m_closes.push_back(reason); }});
}

PhoneSimulator::~PhoneSimulator() { m_client->disconnect(); }

bool PhoneSimulator::scan(const QString& linkText) {
    m_invite = RemotePairingInvite::fromText(linkText);
    if (!m_invite) return false;
    m_paired = RemotePairedMac{m_invite->macId,
                               m_invite->macName,
                               m_invite->macPublicKey,
                               m_invite->endpoints,
                               double(m_clock.now().toSecsSinceEpoch()),
                               m_invite->relay};
    return true;
}

RemoteClient::Credentials PhoneSimulator::credentials(Token token) const {
    std::optional<QByteArray> pairingToken;
    if (token == Token::send && m_invite) pairingToken = m_invite->token;
    return {m_identity, m_deviceId, m_deviceName, m_paired ? m_paired->macPublicKey : QString(), pairingToken};
}

QCoro::Task<RemoteClient::Result<RemoteHelloAck>> PhoneSimulator::connectDirect(Token token, int index,
                                                                                Nanoseconds timeout) {
    std::optional<QUrl> url;
    if (m_paired && index < m_paired->endpoints.size()) url = RemotePairedMac::webSocketURL(m_paired->endpoints[index]);
    if (!url)
        co_return std::unexpected(RemoteClientFailure(RemoteClientError::of(RemoteClientError::Kind::notConnected)));
    auto connecting = m_client->connect(*url, credentials(token), timeout);
    auto connected = co_await connecting;
    co_return co_await proven(std::move(connected), timeout);
}

QCoro::Task<RemoteClient::Result<RemoteHelloAck>> PhoneSimulator::connectViaRelay(QString connectionId, Token token,
                                                                                  Nanoseconds timeout) {
    if (!m_paired || !m_paired->relay)
        co_return std::unexpected(RemoteClientFailure(RemoteClientError::of(RemoteClientError::Kind::notConnected)));
    auto transport = std::make_shared<RemoteRelayTransport>(*m_paired->relay, std::move(connectionId), m_clock);
    auto connecting = m_client->connect(std::move(transport), credentials(token), timeout);
    auto connected = co_await connecting;
    co_return co_await proven(std::move(connected), timeout);
}

QCoro::Task<RemoteClient::Result<RemoteHelloAck>> PhoneSimulator::proven(RemoteClient::Result<RemoteHelloAck> ack,
                                                                         Nanoseconds timeout) {
    if (!ack) co_return ack;
    auto pinging = m_client->request(RemoteOp::ping, RemoteArgs{}, timeout);
    const RemoteClient::Result<RemoteResponse> pong = co_await pinging;
    if (!pong) co_return std::unexpected(pong.error());
    co_return ack;
}

QCoro::Task<RemoteClient::Result<RemoteResponse>> PhoneSimulator::request(RemoteOp op, RemoteArgs args,
                                                                          Nanoseconds timeout) {
    auto asking = m_client->request(op, std::move(args), timeout);
    RemoteClient::Result<RemoteResponse> response = co_await asking;
    if (response && response->transcript) absorb(*response->transcript);
    co_return response;
}

void PhoneSimulator::disconnect() { m_client->disconnect(); }

std::optional<RemoteTranscript> PhoneSimulator::transcript(const QString& sessionId) const {
    const auto found = m_transcripts.find(sessionId);
    if (found == m_transcripts.end()) return std::nullopt;
    return found->second;
}

void PhoneSimulator::absorb(const RemoteTranscript& incoming) {
    const auto found = m_transcripts.find(incoming.sessionId);
    RemoteTranscript merged =
        found == m_transcripts.end() ? RemoteTranscript{}.merging(incoming) : found->second.merging(incoming);
    m_transcripts[incoming.sessionId] = std::move(merged);
}

}  // namespace qm::test
