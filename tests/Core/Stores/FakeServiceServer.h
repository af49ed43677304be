#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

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

// A tiny HTTP/1.1 server on 127.0.0.1, plain or over TLS, that records each
// request and answers every one with the same status and an empty body.
class FakeServiceServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    // Plain http.
    FakeServiceServer() : m_server(std::make_unique<QTcpServer>()) { listen(); }

    // https, presenting `identity`.
    explicit FakeServiceServer(const TlsIdentity& identity) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(identity.certificate);
        configuration.setPrivateKey(identity.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
        server->setSslConfiguration(configuration);
        QObject::connect(server.get(), &QSslServer::startedEncryptionHandshake, server.get(),
                         [this] { ++m_handshakes; });
        m_server = std::move(server);
        m_https = true;
        listen();
    }

    QString baseURL() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_server->serverPort());
    }
    void setStatus(int status) { m_status = status; }
    const std::vector<Request>& requests() const { return m_requests; }
    // TLS handshakes clients began, whether or not they finished.
    int handshakes() const { return m_handshakes; }

private:
    void listen() {
        // A TLS connection is handed over only once its handshake is done.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) accept(socket);
        });
        EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost, 0)) << m_server->errorString().toStdString();
    }

    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length) return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            m_requests.push_back(std::move(request));
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) +
                          " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
        // The request may have come with the end of the handshake.
        if (socket->bytesAvailable() > 0) read();
    }

    std::unique_ptr<QTcpServer> m_server;
    bool m_https = false;
    int m_status = 200;
    int m_handshakes = 0;
    std::vector<Request> m_requests;
};

}  // namespace qm::test
