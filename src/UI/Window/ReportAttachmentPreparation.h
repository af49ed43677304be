#pragma once

#include <array>
#include <expected>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

#include "Core/Attention/ReportAttachment.h"

class QImage;

namespace qm {

// Why a chosen file is not attached to a report.
enum class ReportAttachmentError { unreadable, imageTooLarge, fileTooLarge };

// The sentence the report sheet shows under its attachment row.
QString describe(ReportAttachmentError error);

// The one file a report may carry: read without following a final link or waiting on
// what is not a regular file, kept under the report's size limit by re-encoding large
// images as JPEG, refused with a sentence when it cannot be. The functions are pure
// apart from reading the chosen file; any thread.
namespace ReportAttachmentPreparation {

// What the report center sends: a file or re-encoded image of exactly this many bytes
// goes, one byte more does not.
inline constexpr qsizetype sizeLimit = 650'000;
// The largest image file read to be re-encoded; larger ones are refused unread.
inline constexpr qint64 maximumImageFileBytes = 64LL * 1024 * 1024;
// A redrawn image's longest side, in pixels of the source.
inline constexpr int longestSide = 1600;
// The JPEG qualities tried, best first.
inline constexpr std::array<int, 5> jpegQualities{70, 60, 50, 40, 30};

using Outcome = std::expected<ReportAttachment, ReportAttachmentError>;

// "999 B" below 1000 bytes, else thousands of bytes rounded: "1 KB", "650 KB".
QString byteLabel(qint64 bytes);
// The type of a file by its extension (matched without regard to case);
// "application/octet-stream" for any other, the empty one included.
QString mime(const QString& extension);
// The size an image of `source` pixels is redrawn at: its longest side at most
// `longestSide`, never enlarged, never below one pixel.
QSize redrawnSize(QSize source);
// The image redrawn at `redrawnSize` and encoded at the first quality of `jpegQualities`
// that fits `under` bytes; none when none does.
std::optional<QByteArray> compressImage(const QImage& image, qsizetype under);

// The attachment of the file at `path`, or why not. Blocking: call it off the main thread.
Outcome buildAttachment(const QString& path);
// buildAttachment on a thread of its own; resumes on the main thread.
QCoro::Task<Outcome> prepare(QString path);

}  // namespace ReportAttachmentPreparation

}  // namespace qm
