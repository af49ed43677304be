#pragma once

#include <optional>

#include <QByteArray>

// Two 32-byte direction keys from the two X25519 secrets, the optional pairing token
// and the four public keys. Pure; any thread.
namespace qm {

struct RemoteDirectionKeys {
    QByteArray phoneToMac;
    QByteArray macToPhone;
    bool operator==(const RemoteDirectionKeys&) const = default;
};

namespace RemoteKeySchedule {

// The 19-byte protocol label, as bytes.
QByteArray label();
// HKDF-SHA256: salt SHA-256(label ‖ mac ‖ device ‖ device ephemeral ‖ mac ephemeral),
// input ephemeral ‖ identity ‖ token, info the key-derivation label, 64 bytes out.
RemoteDirectionKeys keys(const QByteArray& ephemeral, const QByteArray& identity,
                         const std::optional<QByteArray>& token, const QByteArray& macPublicKey,
                         const QByteArray& devicePublicKey, const QByteArray& deviceEphemeral,
                         const QByteArray& macEphemeral);

}  // namespace RemoteKeySchedule

}  // namespace qm
