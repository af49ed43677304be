#pragma once

#include <expected>

#include <QByteArray>
#include <QString>

#include "RemoteKit/Security/RemoteCryptoError.h"

// An X25519 key pair: each end's long-term identity, and the fresh key of one
// connection. Its private bytes leave only through `rawRepresentation`, for the
// secret store. A value; any thread.
namespace qm {

class RemoteIdentity {
public:
    static constexpr qsizetype keySize = 32;

    // A fresh private key from the secure random source.
    static RemoteIdentity generate();
    // Exactly 32 bytes; anything else is `badKey`.
    static std::expected<RemoteIdentity, RemoteCryptoError> fromRawRepresentation(const QByteArray& raw);

    const QByteArray& rawRepresentation() const { return m_privateKey; }
    const QByteArray& publicKeyData() const { return m_publicKey; }
    // Base64url of the public key: always 43 characters.
    QString publicKeyBase64() const;

    // The raw 32-byte X25519 output with the other end's 32-byte public key; `badKey`
    // for a key of another length or one that agrees on nothing (all-zero output).
    std::expected<QByteArray, RemoteCryptoError> sharedSecret(const QByteArray& peerPublicKey) const;

    bool operator==(const RemoteIdentity& other) const { return m_privateKey == other.m_privateKey; }

private:
    RemoteIdentity(QByteArray privateKey, QByteArray publicKey)
        : m_privateKey(std::move(privateKey)), m_publicKey(std::move(publicKey)) {}

    QByteArray m_privateKey;
    QByteArray m_publicKey;
};

}  // namespace qm
