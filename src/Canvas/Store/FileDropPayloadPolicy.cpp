#include "Canvas/Store/FileDropPayloadPolicy.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QString>

namespace qm::FileDropPayloadPolicy {

namespace {

std::optional<QUrl> candidate(const QVariant& item) {
    if (!item.isValid()) return std::nullopt;
    if (item.typeId() == QMetaType::QUrl) return item.toUrl();
    if (item.typeId() == QMetaType::QByteArray) {
        const QUrl url = QUrl::fromEncoded(item.toByteArray().trimmed());
        if (!url.isValid() || url.isEmpty()) return std::nullopt;
        return url;
    }
    if (item.typeId() == QMetaType::QString) {
        const QString text = item.toString();
        const QUrl url(text);
        if (url.isValid() && url.isLocalFile()) return url;
        if (text.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(text);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QUrl> localFileURL(const QVariant& item) {
    const std::optional<QUrl> url = candidate(item);
    // A file URL may name a host; only this machine's files are ours to hand to an agent.
    if (!url || url->scheme() != QLatin1String("file")) return std::nullopt;
    if (!url->host().isEmpty() && url->host() != QLatin1String("localhost")) return std::nullopt;
    const QString path = url->path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QString cleaned = QDir::cleanPath(path);
    if (!QFileInfo::exists(cleaned)) return std::nullopt;
    return QUrl::fromLocalFile(cleaned);
}

std::optional<QList<QUrl>> uniqueLocalFileURLs(const QList<QVariant>& items) {
    QList<QUrl> urls;
    QSet<QString> seen;
    for (const QVariant& item : items) {
        const std::optional<QUrl> url = localFileURL(item);
        if (!url) return std::nullopt;
        const QString path = url->toLocalFile();
        if (seen.contains(path)) continue;
        seen.insert(path);
        urls.append(*url);
    }
    return urls;
}

}  // namespace qm::FileDropPayloadPolicy
