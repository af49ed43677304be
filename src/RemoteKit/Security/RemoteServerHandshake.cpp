#include "RemoteKit/Security/RemoteHandshake.h"

#include "RemoteKit/Protocol/RemoteProtocol.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteKeySchedule.h"
#include "RemoteKit/Security/RemotePrimitives.h"

using namespace Qt::StringLiterals;

namespace qm::RemoteServerHandshake {

namespace {

Rejected refusal(const QString& reason) {
    const RemoteReject reject{u"reject"_s, reason};
    // Two texts: the writer cannot refuse them.
    return {RemoteCoding::encoder().encode(reject).value_or(QByteArray()), reason};
}

std::optional<QByteArray> decodedKey(const QString& text) {
    std::optional<QByteArray> key = RemoteEncodings::base64URLDecoded(text);
    if (!key || key->size() != RemoteIdentity::keySize) return std::nullopt;
    return key;
}

// The first live token the proof was made with; every candidate is compared in full.
std::optional<QByteArray> provenToken(const std::optional<QString>& proofText, const QByteArray& deviceKey,
                                      const QByteArray& deviceEphemeral, const QByteArray& macKey,
                                      const QList<QByteArray>& activeTokens) {
    if (!proofText) return std::nullopt;
    const std::optional<QByteArray> proof = RemoteEncodings::base64URLDecoded(*proofText);
    if (!proof) return std::nullopt;
    for (const QByteArray& token : activeTokens) {
        const QByteArray expected = RemotePairingProof::compute(token, deviceKey, deviceEphemeral, macKey);
        if (!expected.isEmpty() && RemotePrimitives::constantTimeEqual(expected, *proof)) return token;
    }
    return std::nullopt;
}

const QString& notPairedText() {
    static const QString text =
        u"This phone isn't paired with this computer. Scan the code in Quillmere › Settings › Phone."_s;
    return text;
}

const QString& staleCodeText() {
    static const QString text =
        u"That pairing code isn't valid anymore. Show a new one in Quillmere › Settings › Phone."_s;
    return text;
}

}  // namespace

Outcome respond(const QByteArray& firstFrame, const RemoteIdentity& identity, const QString& macId,
                const QString& macName, const std::function<bool(const QString&)>& isPaired,
                const QList<QByteArray>& activeTokens) {
    return respond(firstFrame, identity, macId, macName, isPaired, activeTokens, RemoteIdentity::generate());
}

Outcome respond(const QByteArray& firstFrame, const RemoteIdentity& identity, const QString& macId,
                const QString& macName, const std::function<bool(const QString&)>& isPaired,
                const QList<QByteArray>& activeTokens, const RemoteIdentity& ephemeral) {
    const std::expected<RemoteHello, RemoteCodingError> hello = RemoteCoding::decoder().decode<RemoteHello>(firstFrame);
    if (!hello || hello->t != u"hello"_s) return refusal(u"Unexpected first message."_s);
    if (hello->v != RemoteProtocol::version)
        return refusal(u"Update Quillmere on this phone or computer: protocol %1 isn't supported."_s.arg(hello->v));
    const std::optional<QByteArray> deviceKey = decodedKey(hello->devicePublicKey);
    const std::optional<QByteArray> deviceEphemeral = decodedKey(hello->ephemeralPublicKey);
    if (!deviceKey || !deviceEphemeral) return refusal(u"Bad keys."_s);

    const QByteArray& macKey = identity.publicKeyData();
    // A paired phone is admitted whatever its proof; one that proves a live token still
    // gets it mixed in, as its own side does, so a lost acknowledgement or a rescan
    // cannot leave it with keys that open nothing.
    // The key as the bytes it encodes: one text written with "=" or in standard base64
    // is the same phone, never a second one.
    const QString deviceKeyText = RemoteEncodings::base64URLEncoded(*deviceKey);
    const bool paired = isPaired(deviceKeyText);
    const std::optional<QByteArray> usedToken =
        provenToken(hello->pairingProof, *deviceKey, *deviceEphemeral, macKey, activeTokens);
    if (!paired && !usedToken) {
        const bool usableProof =
            hello->pairingProof && RemoteEncodings::base64URLDecoded(*hello->pairingProof).has_value();
        return refusal(usableProof ? staleCodeText() : notPairedText());
    }

    const std::expected<QByteArray, RemoteCryptoError> ephemeralSecret = ephemeral.sharedSecret(*deviceEphemeral);
    const std::expected<QByteArray, RemoteCryptoError> identitySecret = identity.sharedSecret(*deviceKey);
    if (!ephemeralSecret || !identitySecret) return refusal(u"Key agreement failed."_s);
    const RemoteDirectionKeys keys = RemoteKeySchedule::keys(*ephemeralSecret, *identitySecret, usedToken, macKey,
                                                             *deviceKey, *deviceEphemeral, ephemeral.publicKeyData());
    const RemoteHelloAck ack{.t = u"helloAck"_s,
                             .v = RemoteProtocol::version,
                             .macId = macId,
                             .macName = macName,
                             .macPublicKey = identity.publicKeyBase64(),
                             .ephemeralPublicKey = ephemeral.publicKeyBase64()};
    std::expected<QByteArray, RemoteCodingError> reply = RemoteCoding::encoder().encode(ack);
    if (!reply) return refusal(u"Encoding failed."_s);
    return Accepted{std::move(*reply), std::make_shared<RemoteSecureChannel>(keys.macToPhone, keys.phoneToMac),
                    RemotePeerDevice{hello->deviceId, hello->deviceName, deviceKeyText}, usedToken};
}

}  // namespace qm::RemoteServerHandshake
