#include "Canvas/Browser/Policy/BrowserQueryText.h"

#include <QStringDecoder>
#include <QUrl>

namespace qm {

namespace {

int queryHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

QByteArray BrowserQueryText::encodedComponent(const QString& text) { return QUrl::toPercentEncoding(text); }

std::optional<QString> BrowserQueryText::percentDecoded(QByteArrayView encoded) {
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = queryHexDigit(encoded[i + 1]);
        const int low = queryHexDigit(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}

QByteArray BrowserQueryText::withEncodedPlus(QByteArray encodedQuery) {
    return encodedQuery.replace('+', QByteArrayLiteral("%2B"));
}

QString BrowserQueryText::bareHost(const QString& host) {
    QString bare = host.toLower();
    if (bare.startsWith(QLatin1String("www."))) bare.remove(0, 4);
    return bare;
}

}  // namespace qm
