#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class QImage;

namespace qm {

// Image data dropped or pasted without a file becomes a PNG in the captures folder,
// named "dropped-<milliseconds since 1970>.png". The file is created exclusively: a
// second drop in the same millisecond gets "dropped-<ms>-2.png" rather than writing
// over the first. Main thread or any other.
namespace DroppedImageFile {

// None when the image is null, cannot be encoded or the file cannot be written.
std::optional<QUrl> save(const QImage& image, const QString& directory, qint64 millisecondsSince1970);

}  // namespace DroppedImageFile

}  // namespace qm
