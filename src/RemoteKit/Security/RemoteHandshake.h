#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Security/RemoteCryptoError.h"
#include "RemoteKit/Security/RemoteIdentity.h"
#include "RemoteKit/Security/RemotePeerDevice.h"
#include "RemoteKit/Security/RemoteSecureChannel.h"

// The one exchange in the clear at the start of every connection: the phone's hello,
// then the computer's acknowledgement or refusal. Both ends prove their long-term
// keys; an unpaired phone also proves it holds a live one-time pairing token.
namespace qm {

struct RemoteHello {
    QString t;
    qint64 v = 0;
    QString deviceId;
    QString deviceName;
    QString devicePublicKey;
    QString ephemeralPublicKey;
    std::optional<QString> pairingProof;

    bool operator==(const RemoteHello&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteHello decode(RemoteObjectReader& reader);
};

struct RemoteHelloAck {
    QString t;
    qint64 v = 0;
    QString macId;
    QString macName;
    QString macPublicKey;
    QString ephemeralPublicKey;

    bool operator==(const RemoteHelloAck&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteHelloAck decode(RemoteObjectReader& reader);
};

struct RemoteReject {
    QString t;
    QString reason;

    bool operator==(const RemoteReject&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteReject decode(RemoteObjectReader& reader);
};

namespace RemotePairingProof {
// HMAC-SHA256 keyed with the token over label ‖ device ‖ device ephemeral ‖ mac.
QByteArray compute(const QByteArray& token, const QByteArray& devicePublicKey, const QByteArray& deviceEphemeral,
                   const QByteArray& macPublicKey);
}  // namespace RemotePairingProof

// The phone's side, one per connection attempt.
class RemoteClientHandshake {
public:
    struct Finished {
        std::shared_ptr<RemoteSecureChannel> channel;
        RemoteHelloAck ack;
    };

    // `badKey` when the computer's key text is not 32 bytes of base64url.
    static std::expected<RemoteClientHandshake, RemoteCryptoError> make(const RemoteIdentity& identity,
                                                                        const QString& deviceId,
                                                                        const QString& deviceName,
                                                                        const QString& macPublicKey,
                                                                        const std::optional<QByteArray>& pairingToken);
    // Tests only: a given ephemeral key, so fixed vectors can be reproduced.
    static std::expected<RemoteClientHandshake, RemoteCryptoError> make(
        const RemoteIdentity& identity, const QString& deviceId, const QString& deviceName, const QString& macPublicKey,
        const std::optional<QByteArray>& pairingToken, const RemoteIdentity& ephemeralForTests);

    const RemoteHello& hello() const { return m_hello; }
    QByteArray helloData() const;
    // `rejected` with the computer's reason, `unexpectedMessage`, `macKeyMismatch`, `badKey`.
    std::expected<Finished, RemoteCryptoError> finish(const QByteArray& reply) const;

private:
    RemoteClientHandshake(RemoteHello hello, RemoteIdentity ephemeral, RemoteIdentity identity, QByteArray pinnedMacKey,
                          std::optional<QByteArray> token);

    RemoteHello m_hello;
    RemoteIdentity m_ephemeral;
    RemoteIdentity m_identity;
    QByteArray m_pinnedMacKey;
    std::optional<QByteArray> m_token;
};

// The computer's side: stateless; never fails, every problem is a refusal.
namespace RemoteServerHandshake {

struct Accepted {
    QByteArray reply;
    std::shared_ptr<RemoteSecureChannel> channel;
    RemotePeerDevice device;
    // The token whose proof matched, to be consumed; a phone already paired that still
    // proves a live token gets it too, so both ends mix the same token into their keys.
    std::optional<QByteArray> usedToken;
};

struct Rejected {
    QByteArray reply;
    QString reason;
};

using Outcome = std::variant<Accepted, Rejected>;

// `isPaired` is asked at most once, on this thread, with the hello's key text as received.
Outcome respond(const QByteArray& firstFrame, const RemoteIdentity& identity, const QString& macId,
                const QString& macName, const std::function<bool(const QString&)>& isPaired,
                const QList<QByteArray>& activeTokens);
// Tests only: a given ephemeral key, so fixed vectors can be reproduced.
Outcome respond(const QByteArray& firstFrame, const RemoteIdentity& identity, const QString& macId,
                const QString& macName, const std::function<bool(const QString&)>& isPaired,
                const QList<QByteArray>& activeTokens, const RemoteIdentity& ephemeralForTests);

}  // namespace RemoteServerHandshake

}  // namespace qm
