#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace qm::test {

// A throw-away key and self-signed certificate, made fresh for each test so
// that nothing trusted outlives it.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;

    // `subjectAltName` in OpenSSL's notation, e.g. "IP:127.0.0.1" or "DNS:example.test".
    static TlsIdentity selfSigned(const char* subjectAltName = "IP:127.0.0.1") {
        TlsIdentity identity;
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
        if (!key || !certificate) {
            ADD_FAILURE() << "no key or certificate";
            return identity;
        }
        X509* x509 = certificate.get();
        unsigned char serial[8];
        RAND_bytes(serial, sizeof serial);
        std::unique_ptr<BIGNUM, decltype(&BN_free)> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr), &BN_free);
        X509_NAME* name = X509_get_subject_name(x509);
        const auto commonName = reinterpret_cast<const unsigned char*>("Quillmere test server");
        bool made = X509_set_version(x509, 2) == 1 && serialNumber &&
                    BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(x509)) != nullptr &&
                    X509_gmtime_adj(X509_getm_notBefore(x509), -3600) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600) != nullptr &&
                    X509_set_pubkey(x509, key.get()) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) == 1 &&
                    X509_set_issuer_name(x509, name) == 1;
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
        const std::pair<int, const char*> extensions[] = {
            {NID_basic_constraints, "critical,CA:FALSE"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_subject_alt_name, subjectAltName},
        };
        for (const auto& [nid, value] : extensions) {
            if (!made) break;
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            made = extension != nullptr && X509_add_ext(x509, extension, -1) == 1;
            X509_EXTENSION_free(extension);
        }
        made = made && X509_sign(x509, key.get(), EVP_sha256()) > 0;

        std::unique_ptr<BIO, decltype(&BIO_free)> certificatePem(BIO_new(BIO_s_mem()), &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> keyPem(BIO_new(BIO_s_mem()), &BIO_free);
        made = made && certificatePem && keyPem && PEM_write_bio_X509(certificatePem.get(), x509) == 1 &&
               PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (!made) {
            ADD_FAILURE() << "could not make a self-signed certificate";
            return identity;
        }
        identity.certificate = QSslCertificate(pemOf(certificatePem.get()), QSsl::Pem);
        identity.key = QSslKey(pemOf(keyPem.get()), QSsl::Ec, QSsl::Pem);
        EXPECT_FALSE(identity.certificate.isNull());
        EXPECT_FALSE(identity.key.isNull());
        return identity;
    }

private:
    static QByteArray pemOf(BIO* bio) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        return QByteArray(data, size);
    }
};

// Serves `identity` on 127.0.0.1 at a free port, asking clients for no certificate; each
// connection reaches `accept` once its handshake is done.
inline void serveLocally(QSslServer& server, const TlsIdentity& identity, std::function<void(QTcpSocket*)> accept) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server, accept = std::move(accept)] {
        while (QTcpSocket* socket = server.nextPendingConnection()) accept(socket);
    });
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0)) << server.errorString().toStdString();
}

// Trusts one certificate for every TLS connection made with the default
// configuration while it lives; the previous configuration comes back after.
class ScopedTrust {
public:
    explicit ScopedTrust(const QSslCertificate& certificate) : m_saved(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration configuration = m_saved;
        configuration.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~ScopedTrust() { QSslConfiguration::setDefaultConfiguration(m_saved); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;

private:
    QSslConfiguration m_saved;
};

}  // namespace qm::test
