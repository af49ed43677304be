#pragma once

#include <expected>

#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

namespace qm {

// Turns what a drag carries into local file URLs. Its file URLs win; a drag with
// none but image data has the image decoded (under an allocation limit) and saved
// as a new PNG in `imageDirectory`, as a drop onto a terminal does. Main thread.
namespace CanvasDropLoader {

// Whether the drag offers a file URL or an image at all.
bool offersFilesOrImages(const QMimeData& data);
// Each item on its own: its local file URL or why it could not be read.
QList<std::expected<QUrl, QString>> loadEach(const QMimeData& data, const QString& imageDirectory,
                                             qint64 millisecondsSince1970);
// All items or none: the URLs in order, or the message of the first failure with
// " No files from this drop were attached." after it.
std::expected<QList<QUrl>, QString> loadAll(const QMimeData& data, const QString& imageDirectory,
                                            qint64 millisecondsSince1970);

}  // namespace CanvasDropLoader

}  // namespace qm
