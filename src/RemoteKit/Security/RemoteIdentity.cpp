#include "RemoteKit/Security/RemoteIdentity.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "RemoteKit/Security/RemoteEncodings.h"

namespace qm {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

Key privateKey(const QByteArray& raw) {
    return Key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size())));
}

std::optional<QByteArray> publicKeyOf(EVP_PKEY* key) {
    QByteArray bytes(RemoteIdentity::keySize, Qt::Uninitialized);
    size_t length = size_t(bytes.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1 ||
        length != size_t(RemoteIdentity::keySize))
        return std::nullopt;
    return bytes;
}

}  // namespace

RemoteIdentity RemoteIdentity::generate() {
    QByteArray raw(keySize, Qt::Uninitialized);
    // RAND_bytes fails only when the random source cannot be seeded; nothing can be
    // done safely without one.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1)
        qFatal("no secure random source");
    std::expected<RemoteIdentity, RemoteCryptoError> identity = fromRawRepresentation(raw);
    if (!identity) qFatal("X25519 refused a fresh private key");
    return std::move(*identity);
}

std::expected<RemoteIdentity, RemoteCryptoError> RemoteIdentity::fromRawRepresentation(const QByteArray& raw) {
    if (raw.size() != keySize) return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badKey});
    const Key key = privateKey(raw);
    if (!key) return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badKey});
    std::optional<QByteArray> publicKey = publicKeyOf(key.get());
    if (!publicKey) return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badKey});
    return RemoteIdentity(raw, std::move(*publicKey));
}

QString RemoteIdentity::publicKeyBase64() const { return RemoteEncodings::base64URLEncoded(m_publicKey); }

std::expected<QByteArray, RemoteCryptoError> RemoteIdentity::sharedSecret(const QByteArray& peerPublicKey) const {
    const RemoteCryptoError badKey{RemoteCryptoError::Kind::badKey};
    if (peerPublicKey.size() != keySize) return std::unexpected(badKey);
    const Key own = privateKey(m_privateKey);
    const Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(peerPublicKey.constData()),
                                               size_t(peerPublicKey.size())));
    if (!own || !peer) return std::unexpected(badKey);
    const Context context(EVP_PKEY_CTX_new(own.get(), nullptr));
    QByteArray secret(keySize, Qt::Uninitialized);
    size_t length = size_t(secret.size());
    // OpenSSL refuses a low-order peer key whose output would be all zeros.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1 ||
        length != size_t(keySize))
        return std::unexpected(badKey);
    return secret;
}

}  // namespace qm
