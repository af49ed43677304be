#include "UI/Terminal/TerminalDropPolicy.h"

#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMimeData>
#include <QVariant>

#include "Canvas/Store/DroppedImageFile.h"
#include "Canvas/Store/FileDropPayloadPolicy.h"

namespace qm::TerminalDropPolicy {
namespace {

const QString kUriListType = QStringLiteral("text/uri-list");

// The entries of a text/uri-list as their encoded bytes; comment lines are not entries.
QList<QVariant> uriListEntries(const QMimeData& data) {
    QList<QVariant> entries;
    if (!data.hasFormat(kUriListType)) return entries;
    for (const QByteArray& line : data.data(kUriListType).split('\n')) {
        const QByteArray entry = line.trimmed();
        if (entry.isEmpty() || entry.startsWith('#')) continue;
        entries.append(entry);
    }
    return entries;
}

QList<QVariant> fileURLs(const QMimeData& data) {
    QList<QVariant> files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) files.append(url);
    }
    return files;
}

std::optional<QList<QUrl>> delivered(const QList<QVariant>& items) {
    if (items.isEmpty()) return std::nullopt;
    std::optional<QList<QUrl>> urls = FileDropPayloadPolicy::uniqueLocalFileURLs(items);
    if (!urls || urls->isEmpty()) return std::nullopt;
    return urls;
}

bool hasEncodedImage(const QMimeData& data) {
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString& format) { return format.startsWith(QLatin1String("image/")); });
}

QImage decoded(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(imageAllocationLimitMegabytes);
    return reader.read();
}

}  // namespace

QImage droppedImage(const QMimeData& data) {
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& format : data.formats()) {
        if (!format.startsWith(QLatin1String("image/")) || !readable.contains(format.toLatin1())) continue;
        const QImage image = decoded(data.data(format));
        if (!image.isNull()) return image;
    }
    // Another program's drag offers its image only as encoded data, which Qt would
    // decode again past the limit: an image object is taken only from a drag of this
    // process, which has no encoded form.
    if (!hasEncodedImage(data) && data.formats().contains(QStringLiteral("application/x-qt-image"))) {
        const QVariant image = data.imageData();
        if (image.typeId() == QMetaType::QImage) return image.value<QImage>();
    }
    return {};
}

std::optional<QUrl> savePastedImage(const QMimeData& data, const QString& directory, qint64 millisecondsSince1970) {
    const QImage image = droppedImage(data);
    if (image.isNull()) return std::nullopt;
    return DroppedImageFile::save(image, directory, millisecondsSince1970);
}

std::optional<QList<QUrl>> droppedFiles(const QMimeData& data, const std::function<QString()>& imageDirectory,
                                        qint64 millisecondsSince1970) {
    if (std::optional<QList<QUrl>> urls = delivered(uriListEntries(data))) return urls;
    if (std::optional<QList<QUrl>> urls = delivered(fileURLs(data))) return urls;
    if (!data.hasImage() && !hasEncodedImage(data)) return std::nullopt;
    const std::optional<QUrl> saved = savePastedImage(data, imageDirectory(), millisecondsSince1970);
    if (!saved) return std::nullopt;
    return QList<QUrl>{*saved};
}

}  // namespace qm::TerminalDropPolicy
