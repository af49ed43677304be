#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "Support/RawHttpsServer.h"
#include "Support/TlsTestIdentity.h"

namespace qm::test {

// An npm registry on 127.0.0.1 over TLS, presenting a throw-away certificate that only the
// test trusts: it serves the bytes the test put at a path, answers 404 elsewhere, and records
// every path asked for. One request per connection. Main thread only.
class FakeNpmRegistry {
public:
    explicit FakeNpmRegistry(const TlsIdentity& identity) : m_server(identity) {
        m_server.answer = [this](const QByteArray& head) -> std::optional<QByteArray> {
            const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
            requestedPaths.append(path);
            const auto found = files.constFind(path);
            const QByteArray body = found == files.constEnd() ? QByteArray("not found") : *found;
            const QByteArray status = found == files.constEnd() ? "404 Not Found" : "200 OK";
            return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n" +
                   "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
    }

    // "https://127.0.0.1:<port>/", laid out as npm's registry is.
    QString registry() const { return m_server.url(QStringLiteral("/")); }

    // Path (from "/") to the body served there.
    QHash<QByteArray, QByteArray> files;
    QList<QByteArray> requestedPaths;

private:
    RawHttpsServer m_server;
};

}  // namespace qm::test
