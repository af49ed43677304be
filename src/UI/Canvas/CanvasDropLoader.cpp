#include "UI/Canvas/CanvasDropLoader.h"

#include <QMimeData>
#include <QVariant>

#include "Canvas/Store/FileDropPayloadPolicy.h"
#include "UI/Terminal/TerminalDropPolicy.h"

namespace qm::CanvasDropLoader {

namespace {

const QString kInvalidFileURL = QStringLiteral("The system returned an invalid or missing local file URL.");
const QString kUnreadableImage = QStringLiteral("The image provider did not return a readable image.");
const QString kNothingUsable = QStringLiteral("That drag did not contain a local file or image.");
const QString kNoFiles = QStringLiteral("That drop did not contain any files.");
const QString kMissingFiles = QStringLiteral("The system did not return every selected local file.");
const QString kNothingAttached = QStringLiteral(" No files from this drop were attached.");

const QString kUriList = QStringLiteral("text/uri-list");

QStringList encodedImageFormats(const QMimeData& data) {
    QStringList formats;
    for (const QString& format : data.formats())
        if (format.startsWith(QLatin1String("image/"))) formats.append(format);
    return formats;
}

// The entries the drag's URL list names, comments and blank lines left out.
qsizetype listedURLCount(const QMimeData& data) {
    if (!data.hasFormat(kUriList)) return data.urls().size();
    qsizetype count = 0;
    for (const QByteArray& line : data.data(kUriList).split('\n')) {
        const QByteArray entry = line.trimmed();
        if (!entry.isEmpty() && !entry.startsWith('#')) ++count;
    }
    return count;
}

}  // namespace

bool offersFilesOrImages(const QMimeData& data) {
    return data.hasUrls() || data.hasImage() || !encodedImageFormats(data).isEmpty();
}

QList<std::expected<QUrl, QString>> loadEach(const QMimeData& data, const QString& imageDirectory,
                                             qint64 millisecondsSince1970) {
    QList<std::expected<QUrl, QString>> items;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (const std::optional<QUrl> local = FileDropPayloadPolicy::localFileURL(QVariant(url)))
                items.append(*local);
            else
                items.append(std::unexpected(kInvalidFileURL));
        }
        return items;
    }
    if (data.hasImage() || !encodedImageFormats(data).isEmpty()) {
        // The terminal's own drop decodes and saves image data the same way.
        const std::optional<QUrl> saved =
            TerminalDropPolicy::savePastedImage(data, imageDirectory, millisecondsSince1970);
        items.append(saved ? std::expected<QUrl, QString>(*saved) : std::unexpected(kUnreadableImage));
        return items;
    }
    items.append(std::unexpected(kNothingUsable));
    return items;
}

std::expected<QList<QUrl>, QString> loadAll(const QMimeData& data, const QString& imageDirectory,
                                            qint64 millisecondsSince1970) {
    const QList<std::expected<QUrl, QString>> items = loadEach(data, imageDirectory, millisecondsSince1970);
    if (items.isEmpty()) return std::unexpected(kNoFiles);
    QList<QUrl> urls;
    for (const std::expected<QUrl, QString>& item : items) {
        if (!item) return std::unexpected(item.error() + kNothingAttached);
        urls.append(*item);
    }
    if (data.hasUrls() && urls.size() < listedURLCount(data)) return std::unexpected(kMissingFiles + kNothingAttached);
    return urls;
}

}  // namespace qm::CanvasDropLoader
