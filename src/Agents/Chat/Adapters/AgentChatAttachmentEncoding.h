#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatAttachment.h"

namespace qm {

class ImageCodec;

// A chat message's text and attachments in the forms the agents take: Claude Code's
// content blocks with images inline, Codex's input items with local image references,
// and attachment paths told in the text. No state; any thread, except that
// `claudeContent` resumes on the main thread.
namespace AgentChatAttachmentEncoding {

// Lower-case file-name extensions treated as images.
const QSet<QString>& imageExtensions();
// Extensions whose files may be sent unchanged, with the media type they are declared as.
const QHash<QString, QString>& inlineImageMediaTypes();

// The largest file sent unchanged, and the largest encoded image.
inline constexpr qint64 maximumImageBytes = 3'750'000;
// The longest side of an image sent unchanged, in pixels.
inline constexpr int maximumUnchangedSide = 2000;
// The longest sides tried when re-encoding, in pixels, in order.
inline constexpr std::array<int, 3> reencodingSides{2000, 1568, 1024};
// Lossy compression quality of a re-encoded image (0.85 of the best).
inline constexpr int reencodingQuality = 85;

struct InlineImage {
    QString mediaType;
    QByteArray data;

    bool operator==(const InlineImage&) const = default;
};

// The extension of the path's last component (after its last dot), lower-cased, names an image.
// Nothing is read.
bool isImage(const QString& path);

// The text, then an "Attached files:" list of the paths; the text alone when there are none.
QString textWithPaths(const QString& text, const QStringList& paths);

// Claude Code's content blocks: the text with every usable attachment's path, then one
// base64 image block per usable image that could be made acceptable, in order. The images
// are encoded on a worker thread; with no usable image attachment none is started and the
// task is complete at once. Never fails.
QCoro::Task<QJsonArray> claudeContent(QString text, QList<AgentChatAttachment> attachments,
                                      std::shared_ptr<ImageCodec> images);

// Codex's input items: the text with the paths of the usable attachments that are not
// images, then one "localImage" item per usable image. No file is read.
QJsonArray codexInput(const QString& text, const QList<AgentChatAttachment>& attachments);

// The file as an image Claude Code accepts: its own bytes when its type, size and sides
// allow, else re-encoded smaller as PNG or JPEG; none when it cannot be opened, has no
// usable size, or stays too large. Blocks on the file.
std::optional<InlineImage> inlineImage(const QString& path, ImageCodec& images);

}  // namespace AgentChatAttachmentEncoding

}  // namespace qm
