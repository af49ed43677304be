#include "RemoteKit/Security/RemoteHandshake.h"

#include "RemoteKit/Protocol/RemoteProtocol.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteKeySchedule.h"
#include "RemoteKit/Security/RemotePrimitives.h"

using namespace Qt::StringLiterals;

namespace qm {

void RemoteHello::encode(RemoteObjectWriter& writer) const {
    writer.text("t"_L1, t);
    writer.integer("v"_L1, v);
    writer.text("deviceId"_L1, deviceId);
    writer.text("deviceName"_L1, deviceName);
    writer.text("devicePublicKey"_L1, devicePublicKey);
    writer.text("ephemeralPublicKey"_L1, ephemeralPublicKey);
    writer.text("pairingProof"_L1, pairingProof);
}

RemoteHello RemoteHello::decode(RemoteObjectReader& reader) {
    RemoteHello hello;
    hello.t = reader.text("t"_L1);
    hello.v = reader.integer("v"_L1);
    hello.deviceId = reader.text("deviceId"_L1);
    hello.deviceName = reader.text("deviceName"_L1);
    hello.devicePublicKey = reader.text("devicePublicKey"_L1);
    hello.ephemeralPublicKey = reader.text("ephemeralPublicKey"_L1);
    hello.pairingProof = reader.optionalText("pairingProof"_L1);
    return hello;
}

void RemoteHelloAck::encode(RemoteObjectWriter& writer) const {
    writer.text("t"_L1, t);
    writer.integer("v"_L1, v);
    writer.text("macId"_L1, macId);
    writer.text("macName"_L1, macName);
    writer.text("macPublicKey"_L1, macPublicKey);
    writer.text("ephemeralPublicKey"_L1, ephemeralPublicKey);
}

RemoteHelloAck RemoteHelloAck::decode(RemoteObjectReader& reader) {
    RemoteHelloAck ack;
    ack.t = reader.text("t"_L1);
    ack.v = reader.integer("v"_L1);
    ack.macId = reader.text("macId"_L1);
    ack.macName = reader.text("macName"_L1);
    ack.macPublicKey = reader.text("macPublicKey"_L1);
    ack.ephemeralPublicKey = reader.text("ephemeralPublicKey"_L1);
    return ack;
}

void RemoteReject::encode(RemoteObjectWriter& writer) const {
    writer.text("t"_L1, t);
    writer.text("reason"_L1, reason);
}

RemoteReject RemoteReject::decode(RemoteObjectReader& reader) {
    RemoteReject reject;
    reject.t = reader.text("t"_L1);
    reject.reason = reader.text("reason"_L1);
    return reject;
}

QByteArray RemotePairingProof::compute(const QByteArray& token, const QByteArray& devicePublicKey,
                                       const QByteArray& deviceEphemeral, const QByteArray& macPublicKey) {
    const QByteArray message = RemoteKeySchedule::label() + devicePublicKey + deviceEphemeral + macPublicKey;
    // Empty only when libcrypto fails: an empty proof matches no token.
    return RemotePrimitives::hmacSha256(token, message).value_or(QByteArray());
}

RemoteClientHandshake::RemoteClientHandshake(RemoteHello hello, RemoteIdentity ephemeral, RemoteIdentity identity,
                                             QByteArray pinnedMacKey, std::optional<QByteArray> token)
    : m_hello(std::move(hello)),
      m_ephemeral(std::move(ephemeral)),
      m_identity(std::move(identity)),
      m_pinnedMacKey(std::move(pinnedMacKey)),
      m_token(std::move(token)) {}

std::expected<RemoteClientHandshake, RemoteCryptoError> RemoteClientHandshake::make(
    const RemoteIdentity& identity, const QString& deviceId, const QString& deviceName, const QString& macPublicKey,
    const std::optional<QByteArray>& pairingToken) {
    return make(identity, deviceId, deviceName, macPublicKey, pairingToken, RemoteIdentity::generate());
}

std::expected<RemoteClientHandshake, RemoteCryptoError> RemoteClientHandshake::make(
    const RemoteIdentity& identity, const QString& deviceId, const QString& deviceName, const QString& macPublicKey,
    const std::optional<QByteArray>& pairingToken, const RemoteIdentity& ephemeralForTests) {
    const std::optional<QByteArray> pinned = RemoteEncodings::base64URLDecoded(macPublicKey);
    if (!pinned || pinned->size() != RemoteIdentity::keySize)
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badKey});
    RemoteHello hello{.t = u"hello"_s,
                      .v = RemoteProtocol::version,
                      .deviceId = deviceId,
                      .deviceName = deviceName,
                      .devicePublicKey = identity.publicKeyBase64(),
                      .ephemeralPublicKey = ephemeralForTests.publicKeyBase64(),
                      .pairingProof = std::nullopt};
    if (pairingToken)
        hello.pairingProof = RemoteEncodings::base64URLEncoded(RemotePairingProof::compute(
            *pairingToken, identity.publicKeyData(), ephemeralForTests.publicKeyData(), *pinned));
    return RemoteClientHandshake(std::move(hello), ephemeralForTests, identity, *pinned, pairingToken);
}

QByteArray RemoteClientHandshake::helloData() const {
    // Only text and a small integer: the writer cannot refuse them.
    return RemoteCoding::encoder().encode(m_hello).value_or(QByteArray());
}

std::expected<RemoteClientHandshake::Finished, RemoteCryptoError> RemoteClientHandshake::finish(
    const QByteArray& reply) const {
    const RemoteJsonReader reader = RemoteCoding::decoder();
    if (const std::expected<RemoteReject, RemoteCodingError> reject = reader.decode<RemoteReject>(reply);
        reject && reject->t == u"reject"_s)
        return std::unexpected(RemoteCryptoError::rejectedWith(reject->reason));
    // The acknowledgement's "v" is not examined: a newer computer may still speak this one.
    std::expected<RemoteHelloAck, RemoteCodingError> ack = reader.decode<RemoteHelloAck>(reply);
    if (!ack || ack->t != u"helloAck"_s)
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::unexpectedMessage});
    const std::optional<QByteArray> macKey = RemoteEncodings::base64URLDecoded(ack->macPublicKey);
    if (!macKey || *macKey != m_pinnedMacKey)
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::macKeyMismatch});
    const std::optional<QByteArray> macEphemeral = RemoteEncodings::base64URLDecoded(ack->ephemeralPublicKey);
    if (!macEphemeral || macEphemeral->size() != RemoteIdentity::keySize)
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badKey});
    const std::expected<QByteArray, RemoteCryptoError> ephemeralSecret = m_ephemeral.sharedSecret(*macEphemeral);
    if (!ephemeralSecret) return std::unexpected(ephemeralSecret.error());
    const std::expected<QByteArray, RemoteCryptoError> identitySecret = m_identity.sharedSecret(*macKey);
    if (!identitySecret) return std::unexpected(identitySecret.error());
    const RemoteDirectionKeys keys =
        RemoteKeySchedule::keys(*ephemeralSecret, *identitySecret, m_token, *macKey, m_identity.publicKeyData(),
                                m_ephemeral.publicKeyData(), *macEphemeral);
    return Finished{std::make_shared<RemoteSecureChannel>(keys.phoneToMac, keys.macToPhone), std::move(*ack)};
}

}  // namespace qm
