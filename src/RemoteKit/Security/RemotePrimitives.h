#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>

// The OpenSSL calls behind the key schedule, the pairing proof and the channel, kept
// in one place so the standards' own vectors can check exactly these. Pure; any thread.
namespace qm::RemotePrimitives {

inline constexpr qsizetype aeadKeySize = 32;
inline constexpr qsizetype aeadNonceSize = 12;
inline constexpr qsizetype aeadTagSize = 16;

// HMAC-SHA256; none only when the library fails.
std::optional<QByteArray> hmacSha256(QByteArrayView key, QByteArrayView message);
// HKDF-SHA256, extract then expand; none only when the library fails.
std::optional<QByteArray> hkdfSha256(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info,
                                     qsizetype length);
// ChaCha20-Poly1305: writes the ciphertext and then the tag, plaintext.size() + 16
// bytes, to `out`. False when the key or nonce has the wrong size or the cipher fails.
bool aeadSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData, QByteArrayView plaintext,
              char* out);
// The inverse: `sealed` is ciphertext and tag; writes sealed.size() - 16 bytes to `out`.
// False for anything that does not authenticate; `out` is then undefined.
bool aeadOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData, QByteArrayView sealed,
              char* out);
// Every byte compared, whatever the first difference: for proofs and tags.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

}  // namespace qm::RemotePrimitives
