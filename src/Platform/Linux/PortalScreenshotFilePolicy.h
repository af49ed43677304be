#pragma once

#include <ctime>
#include <expected>

#include <QImage>
#include <QString>
#include <QStringList>

#include "Platform/ScreenCapture.h"

namespace qm {
class ImageCodec;
}

// The picture a desktop portal wrote for one screenshot request, taken in: read, decoded and
// removed. The portal's answer names the file, and whoever answers on the portal's name is an
// outside party: only a file the portal plainly made for this request is read, and only a
// picture that decoded is removed. Blocking (a file on a slow mount); any thread.
namespace qm::PortalScreenshotFilePolicy {

// Past this, the answer names no screenshot: a PNG of an 8K display stays well under it.
inline constexpr qint64 maximumFileBytes = qint64(128) << 20;

// Where portals write a screenshot for an unsandboxed caller: GNOME Shell into the Pictures
// folder or its Screenshots folder (the home when there is none), others into the temporary
// folder.
QStringList defaultFolders();

// A moment to compare a file's birth with: the file system stamps files from this clock, so
// a file made after this moment never reads as older.
timespec fileClockNow();

// The image in `path` when it is a regular file (never a link, a FIFO or a device) directly
// inside one of `folders`, the caller's own, made at or after `notBefore`, at most
// `maximumFileBytes`, and decodes as an image; the file is removed once decoded. Anything
// else is `ScreenCaptureError::untrustedFile` (left as it is) or `renderFailed`.
std::expected<QImage, ScreenCaptureError> take(const QString& path, const QStringList& folders, timespec notBefore,
                                               ImageCodec& images);

}  // namespace qm::PortalScreenshotFilePolicy
