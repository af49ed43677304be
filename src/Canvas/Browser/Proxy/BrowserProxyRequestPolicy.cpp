#include "Canvas/Browser/Proxy/BrowserProxyRequestPolicy.h"

#include <QStringList>
#include <QUrl>

namespace qm::BrowserProxyRequestPolicy {

namespace {

QStringList requestLinePieces(QStringView line) {
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool space = i == line.size() || line[i].isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            pieces.append(line.mid(start, i - start).toString());
            start = -1;
        }
    }
    return pieces;
}

}  // namespace

std::optional<Request> parseCONNECTHeader(const QString& header) {
    const qsizetype lineEnd = header.indexOf(QLatin1String("\r\n"));
    const QStringList pieces = requestLinePieces(QStringView(header).left(lineEnd < 0 ? header.size() : lineEnd));
    if (pieces.size() != 3) return std::nullopt;
    const QString& method = pieces[0];
    const QString& authority = pieces[1];
    if (method.toUpper() != QLatin1String("CONNECT") || pieces[2] != QLatin1String("HTTP/1.1")) return std::nullopt;
    // An authority with user information, a path or a fragment names more than a host.
    for (const QChar refused : {u'@', u'/', u'#'}) {
        if (authority.contains(refused)) return std::nullopt;
    }
    const QUrl url(QLatin1String("https://") + authority, QUrl::StrictMode);
    if (!url.isValid() || !url.userName().isEmpty() || !url.password().isEmpty()) return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty() || url.port() != 443) return std::nullopt;
    return Request{host, 443};
}

}  // namespace qm::BrowserProxyRequestPolicy
