#include "RemoteKit/Security/RemotePrimitives.h"

#include <climits>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace qm::RemotePrimitives {

namespace {

struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Fetched once: a fetch per call costs more than sealing a short frame. They live as
// long as the process.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return algorithm;
}
EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* const algorithm = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return algorithm;
}
EVP_CIPHER* chachaPolyAlgorithm() {
    static EVP_CIPHER* const algorithm = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return algorithm;
}

const unsigned char* bytesOf(QByteArrayView view) { return reinterpret_cast<const unsigned char*>(view.data()); }

// OpenSSL reads octet strings through a non-const pointer it never writes.
OSSL_PARAM octets(const char* name, QByteArrayView view) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(view.data()), size_t(view.size()));
}

char kSha256Name[] = "SHA256";

bool fitsInt(QByteArrayView view) { return view.size() <= INT_MAX; }

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext aeadContext(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData, int encrypt) {
    if (key.size() != aeadKeySize || nonce.size() != aeadNonceSize || !fitsInt(associatedData) ||
        !chachaPolyAlgorithm())
        return nullptr;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex2(context.get(), chachaPolyAlgorithm(), bytesOf(key), bytesOf(nonce), encrypt, nullptr) != 1)
        return nullptr;
    int length = 0;
    if (!associatedData.isEmpty() &&
        EVP_CipherUpdate(context.get(), nullptr, &length, bytesOf(associatedData), int(associatedData.size())) != 1)
        return nullptr;
    return context;
}

}  // namespace

std::optional<QByteArray> hmacSha256(QByteArrayView key, QByteArrayView message) {
    if (!hmacAlgorithm()) return std::nullopt;
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(hmacAlgorithm()));
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256Name, 0),
                                 OSSL_PARAM_construct_end()};
    // A zero-length key would read as "no key given".
    static const unsigned char noKey = 0;
    const unsigned char* keyBytes = key.isEmpty() ? &noKey : bytesOf(key);
    QByteArray out(32, Qt::Uninitialized);
    size_t length = 0;
    if (!context || EVP_MAC_init(context.get(), keyBytes, size_t(key.size()), params) != 1 ||
        EVP_MAC_update(context.get(), bytesOf(message), size_t(message.size())) != 1 ||
        EVP_MAC_final(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, size_t(out.size())) != 1 ||
        length != size_t(out.size()))
        return std::nullopt;
    return out;
}

std::optional<QByteArray> hkdfSha256(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info,
                                     qsizetype length) {
    if (!hkdfAlgorithm() || length <= 0) return std::nullopt;
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(hkdfAlgorithm()));
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256Name, 0),
                                 octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial), octets(OSSL_KDF_PARAM_SALT, salt),
                                 octets(OSSL_KDF_PARAM_INFO, info), OSSL_PARAM_construct_end()};
    QByteArray out(length, Qt::Uninitialized);
    if (!context ||
        EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), params) != 1)
        return std::nullopt;
    return out;
}

bool aeadSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData, QByteArrayView plaintext,
              char* out) {
    if (!fitsInt(plaintext)) return false;
    const CipherContext context = aeadContext(key, nonce, associatedData, 1);
    if (!context) return false;
    auto* target = reinterpret_cast<unsigned char*>(out);
    int written = 0;
    int finalWritten = 0;
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(context.get(), target, &written, bytesOf(plaintext), int(plaintext.size())) != 1)
        return false;
    if (EVP_EncryptFinal_ex(context.get(), target + written, &finalWritten) != 1 ||
        written + finalWritten != int(plaintext.size()))
        return false;
    return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(aeadTagSize), target + plaintext.size()) == 1;
}

bool aeadOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData, QByteArrayView sealed,
              char* out) {
    if (sealed.size() < aeadTagSize || !fitsInt(sealed)) return false;
    const CipherContext context = aeadContext(key, nonce, associatedData, 0);
    if (!context) return false;
    const QByteArrayView ciphertext = sealed.first(sealed.size() - aeadTagSize);
    // OpenSSL takes the expected tag through a non-const pointer it only reads.
    QByteArray tag = sealed.last(aeadTagSize).toByteArray();
    auto* target = reinterpret_cast<unsigned char*>(out);
    int written = 0;
    int finalWritten = 0;
    if (!ciphertext.isEmpty() &&
        EVP_DecryptUpdate(context.get(), target, &written, bytesOf(ciphertext), int(ciphertext.size())) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(aeadTagSize), tag.data()) != 1) return false;
    return EVP_DecryptFinal_ex(context.get(), target + written, &finalWritten) == 1 &&
           written + finalWritten == int(ciphertext.size());
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

}  // namespace qm::RemotePrimitives
