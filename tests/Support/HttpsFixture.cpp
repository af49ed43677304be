#include "Support/HttpsFixture.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include "Support/LoopbackAcceptLoop.h"

namespace qm::test {

namespace {

using HttpsKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using HttpsCertificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr qsizetype kHttpsFixtureHeadLimit = 64 * 1024;
constexpr qint64 kHttpsFixtureBodyLimit = 16 * 1024 * 1024;

HttpsKey httpsFixtureKey() { return HttpsKey(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// A certificate for `key` named `commonName`, signed by `issuer` (itself when none).
HttpsCertificate httpsFixtureCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                                         const std::vector<std::pair<int, std::string>>& extensions) {
    HttpsCertificate certificate(X509_new(), &X509_free);
    X509* x509 = certificate.get();
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr), &BN_free);
    X509_NAME* name = X509_get_subject_name(x509);
    bool made = x509 != nullptr && serialNumber && X509_set_version(x509, 2) == 1 &&
                BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(x509)) != nullptr &&
                X509_gmtime_adj(X509_getm_notBefore(x509), -3600) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(x509), 2 * 24 * 3600) != nullptr &&
                X509_set_pubkey(x509, key) == 1 &&
                X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                           -1, -1, 0) == 1 &&
                X509_set_issuer_name(x509, issuer ? X509_get_subject_name(issuer) : name) == 1;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : x509, x509, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        if (!made) break;
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        made = extension != nullptr && X509_add_ext(x509, extension, -1) == 1;
        X509_EXTENSION_free(extension);
    }
    made = made && X509_sign(x509, issuerKey, EVP_sha256()) > 0;
    if (!made) return HttpsCertificate(nullptr, &X509_free);
    return certificate;
}

QByteArray httpsFixturePem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray httpsFixtureReason(int status) {
    static const QHash<int, QByteArray> reasons = {
        {200, "OK"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {500, "Internal Server Error"},
    };
    return reasons.value(status, "Status");
}

QByteArray httpsFixtureTargetPath(const QByteArray& target) {
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

}  // namespace

struct HttpsFixture::State {
    QTemporaryDir directory;
    QString caFilePath;
    QByteArray caPem;
    QStringList names;
    // One context per name, keyed in lower case; the first name's serves clients without SNI.
    std::map<std::string, SSL_CTX*> contexts;
    SSL_CTX* defaultContext = nullptr;

    std::mutex mutex;
    QHash<QByteArray, Response> pages;
    QList<Request> requests;
    std::vector<std::thread> connections;
    std::set<int> openSockets;
    bool stopping = false;
    std::unique_ptr<LoopbackAcceptLoop> loop;

    ~State() {
        for (const auto& [name, context] : contexts) SSL_CTX_free(context);
    }

    // Picks the leaf of the name the client asked for; an unknown name gets the first leaf,
    // which its client then refuses.
    static int chooseLeaf(SSL* ssl, int* alert, void* argument);
    bool makeIdentities();
    void accept(int fd);
    void serve(int fd);
    bool serveRequest(SSL* ssl, const QString& serverName, QByteArray& buffer);
    QByteArray answer(const Request& request, bool keepAlive);
};

int HttpsFixture::State::chooseLeaf(SSL* ssl, int*, void* argument) {
    auto* state = static_cast<State*>(argument);
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
        const auto found = state->contexts.find(QString::fromUtf8(name).toLower().toStdString());
        if (found != state->contexts.end()) SSL_set_SSL_CTX(ssl, found->second);
    }
    return SSL_TLSEXT_ERR_OK;
}

bool HttpsFixture::State::makeIdentities() {
    HttpsKey caKey = httpsFixtureKey();
    HttpsKey leafKey = httpsFixtureKey();
    if (!caKey || !leafKey) return false;
    HttpsCertificate ca = httpsFixtureCertificate("Quillmere test CA", caKey.get(), nullptr, caKey.get(),
                                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                   {NID_subject_key_identifier, "hash"}});
    if (!ca) return false;
    caPem = httpsFixturePem(ca.get());
    caFilePath = directory.filePath(QStringLiteral("ca.pem"));
    QFile file(caFilePath);
    if (caPem.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(caPem) != caPem.size()) return false;
    file.close();
    for (const QString& name : names) {
        const std::string host = name.toLower().toStdString();
        HttpsCertificate leaf = httpsFixtureCertificate(host.c_str(), leafKey.get(), ca.get(), caKey.get(),
                                                        {{NID_basic_constraints, "critical,CA:FALSE"},
                                                         {NID_key_usage, "critical,digitalSignature"},
                                                         {NID_ext_key_usage, "serverAuth"},
                                                         {NID_subject_alt_name, "DNS:" + host},
                                                         {NID_subject_key_identifier, "hash"},
                                                         {NID_authority_key_identifier, "keyid:always"}});
        SSL_CTX* context = leaf ? SSL_CTX_new(TLS_server_method()) : nullptr;
        if (!context) return false;
        contexts[host] = context;
        if (!defaultContext) defaultContext = context;
        if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate(context, leaf.get()) != 1 || SSL_CTX_use_PrivateKey(context, leafKey.get()) != 1)
            return false;
        SSL_CTX_set_tlsext_servername_callback(context, chooseLeaf);
        SSL_CTX_set_tlsext_servername_arg(context, this);
    }
    return defaultContext != nullptr;
}

void HttpsFixture::State::accept(int fd) {
    const std::lock_guard lock(mutex);
    if (stopping) {
        ::close(fd);
        return;
    }
    openSockets.insert(fd);
    connections.emplace_back([this, fd] { serve(fd); });
}

void HttpsFixture::State::serve(int fd) {
    // A client that leaves mid-answer must cost a failed write, not the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    if (SSL* ssl = SSL_new(defaultContext)) {
        if (SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            const QString serverName = name ? QString::fromUtf8(name) : QString();
            QByteArray buffer;
            while (serveRequest(ssl, serverName, buffer)) {}
        }
        SSL_free(ssl);
    }
    ERR_clear_error();
    const std::lock_guard lock(mutex);
    openSockets.erase(fd);
    ::close(fd);
}

// Reads one request and answers it; false when the connection ends. `buffer` keeps what
// came after the request for the next one.
bool HttpsFixture::State::serveRequest(SSL* ssl, const QString& serverName, QByteArray& buffer) {
    char chunk[16384];
    qsizetype end = -1;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > kHttpsFixtureHeadLimit) return false;
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffer.append(chunk, got);
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) return false;
    Request request{serverName, requestLine[0], requestLine[1], {}};
    qint64 contentLength = 0;
    bool keepAlive = requestLine[2] == "HTTP/1.1";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray field = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (field == "host") request.host = value;
        if (field == "content-length") contentLength = value.toLongLong();
        if (field == "connection") keepAlive = value.toLower() != "close";
    }
    if (contentLength > kHttpsFixtureBodyLimit) return false;
    // The body is read and dropped: pages are scripted by target alone.
    buffer.remove(0, end + 4);
    while (buffer.size() < contentLength) {
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffer.append(chunk, got);
    }
    buffer.remove(0, static_cast<qsizetype>(std::max<qint64>(contentLength, 0)));
    const QByteArray bytes = answer(request, keepAlive);
    for (qsizetype written = 0; written < bytes.size();) {
        const int sent = SSL_write(ssl, bytes.constData() + written, static_cast<int>(bytes.size() - written));
        if (sent <= 0) return false;
        written += sent;
    }
    return keepAlive;
}

QByteArray HttpsFixture::State::answer(const Request& request, bool keepAlive) {
    Response response;
    {
        const std::lock_guard lock(mutex);
        requests.append(request);
        if (const auto exact = pages.constFind(request.target); exact != pages.cend())
            response = *exact;
        else if (const auto byPath = pages.constFind(httpsFixtureTargetPath(request.target)); byPath != pages.cend())
            response = *byPath;
        else {
            response = HttpsFixture::htmlPage(QStringLiteral("Not found"), QStringLiteral("<p>Not found</p>"));
            response.status = 404;
        }
    }
    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpsFixtureReason(response.status) + "\r\n";
    for (const auto& [field, value] : response.headers) bytes += field + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    bytes += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (request.method != "HEAD") bytes += response.body;
    return bytes;
}

QStringList HttpsFixture::defaultNames() {
    return {QStringLiteral("pub.quillmere-fixture.net"), QStringLiteral("priv.quillmere-fixture.net"),
            QStringLiteral("www.google.com")};
}

HttpsFixture::Response HttpsFixture::htmlPage(const QString& title, const QString& bodyHtml) {
    Response response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    response.body = QStringLiteral(
                        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                        "<body>%2</body></html>\n")
                        .arg(title.toHtmlEscaped(), bodyHtml)
                        .toUtf8();
    return response;
}

HttpsFixture::Response HttpsFixture::redirect(const QString& location, int status) {
    Response response;
    response.status = status;
    response.headers = {{"Location", location.toUtf8()}, {"Cache-Control", "no-store"}};
    return response;
}

HttpsFixture::HttpsFixture(const QStringList& extraNames) : m_state(std::make_shared<State>()) {
    m_state->names = defaultNames();
    for (const QString& name : extraNames)
        if (!m_state->names.contains(name, Qt::CaseInsensitive)) m_state->names.append(name);
    if (!m_state->directory.isValid() || !m_state->makeIdentities()) {
        ADD_FAILURE() << "the HTTPS fixture could not make its certificates";
        return;
    }
    State* state = m_state.get();
    m_state->loop = std::make_unique<LoopbackAcceptLoop>([state](int fd) { state->accept(fd); });
    EXPECT_TRUE(m_state->loop->isListening()) << "the HTTPS fixture could not listen on 127.0.0.1";
}

HttpsFixture::~HttpsFixture() {
    // No new connections first, then every open one is cut so its thread ends.
    m_state->loop.reset();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        for (const int fd : m_state->openSockets) ::shutdown(fd, SHUT_RDWR);
        connections.swap(m_state->connections);
    }
    for (std::thread& connection : connections) connection.join();
}

bool HttpsFixture::isListening() const { return m_state->loop && m_state->loop->isListening(); }

quint16 HttpsFixture::port() const { return m_state->loop ? m_state->loop->port() : 0; }

QStringList HttpsFixture::names() const { return m_state->names; }

QSslCertificate HttpsFixture::caCertificate() const { return QSslCertificate(m_state->caPem, QSsl::Pem); }

QString HttpsFixture::caFilePath() const { return m_state->caFilePath; }

void HttpsFixture::setPage(const QString& path, Response response) {
    const std::lock_guard lock(m_state->mutex);
    m_state->pages.insert(path.toUtf8(), std::move(response));
}

int HttpsFixture::connectionCount() const { return m_state->loop ? m_state->loop->acceptedCount() : 0; }

int HttpsFixture::requestCount(const QString& path) const {
    const QByteArray wanted = path.toUtf8();
    const std::lock_guard lock(m_state->mutex);
    int count = 0;
    for (const Request& request : m_state->requests)
        if (request.target == wanted || httpsFixtureTargetPath(request.target) == wanted) ++count;
    return count;
}

QList<HttpsFixture::Request> HttpsFixture::requests() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

}  // namespace qm::test
