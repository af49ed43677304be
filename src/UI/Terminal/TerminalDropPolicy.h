#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;

// What a drop onto a terminal hands its session: local files in the order dropped,
// each path once. Tried in turn, the first that yields decides: the payload's URL
// list when every entry is an existing local file; else its file URLs alone; else
// image data, saved as a PNG in the given folder. None refuses the drop. Main thread.
namespace qm::TerminalDropPolicy {

// Decoding a dropped image stops past this many megabytes of pixels: the data
// comes from another program and may describe an image of any size.
inline constexpr int imageAllocationLimitMegabytes = 256;

// `imageDirectory` is asked only when image data is to be saved.
std::optional<QList<QUrl>> droppedFiles(const QMimeData& data, const std::function<QString()>& imageDirectory,
                                        qint64 millisecondsSince1970);

// The payload's image saved as "dropped-<milliseconds>.png" in `directory`; none when
// it carries no image or the file could not be written.
std::optional<QUrl> savePastedImage(const QMimeData& data, const QString& directory, qint64 millisecondsSince1970);

// The image a payload carries: its encoded image data decoded within the limit, or
// an image another view of this process put there. A null image when there is none.
QImage droppedImage(const QMimeData& data);

}  // namespace qm::TerminalDropPolicy
