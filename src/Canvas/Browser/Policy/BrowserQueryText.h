#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace qm {

// The query-text rules the browser's request and result policies share. Pure.
class BrowserQueryText {
public:
    // Every character but the unreserved ones percent-encoded, so "&", "=", "+" and "#" of a
    // value stay inside it.
    static QByteArray encodedComponent(const QString& text);
    // Removes the percent encoding; none when a "%" is not followed by two hex digits or the
    // bytes are not UTF-8.
    static std::optional<QString> percentDecoded(QByteArrayView encoded);
    // A search engine reads a bare "+" of a query as a space.
    static QByteArray withEncodedPlus(QByteArray encodedQuery);
    // The bare host a search engine is matched by: lower case, one leading "www." removed.
    static QString bareHost(const QString& host);

    BrowserQueryText() = delete;
};

}  // namespace qm
