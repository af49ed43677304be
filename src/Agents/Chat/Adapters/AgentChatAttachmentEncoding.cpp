#include "Agents/Chat/Adapters/AgentChatAttachmentEncoding.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <QFile>
#include <QImage>
#include <QJsonObject>

#include "Core/Execution/WorkerThread.h"
#include "Platform/ImageCodec.h"

namespace qm::AgentChatAttachmentEncoding {
namespace {

// The part after the last dot of the last path component, lower-cased; empty without a dot.
QString extension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot + 1).toLower();
}

bool usable(const AgentChatAttachment& attachment) { return attachment.state != AgentChatAttachment::State::failed; }

// Unlimited when the file system does not tell.
qint64 fileSize(const QString& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(QFile::encodeName(path).toStdString(), error);
    if (error || size > std::uintmax_t(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
    return qint64(size);
}

std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

std::optional<InlineImage> reencoded(const QString& path, const ImageFileProperties& properties, ImageCodec& images) {
    const int longestSide = std::max(properties.pixelSize.width(), properties.pixelSize.height());
    for (const int side : reencodingSides) {
        const auto thumbnail = images.thumbnail(path, std::min(side, longestSide));
        // A thumbnail that cannot be made at one size is not tried at a smaller one.
        if (!thumbnail) return std::nullopt;
        // Where the header does not tell, the decoded pixels do.
        const bool transparent = properties.hasAlpha.value_or(thumbnail->hasAlphaChannel());
        QList<std::pair<ImageFileFormat, QString>> formats;
        if (transparent) formats.append({ImageFileFormat::png, QStringLiteral("image/png")});
        formats.append({ImageFileFormat::jpeg, QStringLiteral("image/jpeg")});
        for (const auto& [format, mediaType] : formats) {
            const auto encoded = images.encode(*thumbnail, format, reencodingQuality);
            if (encoded && encoded->size() <= maximumImageBytes) return InlineImage{mediaType, *encoded};
        }
    }
    return std::nullopt;
}

QJsonObject textBlock(const QString& text) { return {{"type", "text"}, {"text", text}}; }

QJsonObject imageBlock(const InlineImage& image) {
    const QJsonObject source{
        {"type", "base64"}, {"media_type", image.mediaType}, {"data", QString::fromLatin1(image.data.toBase64())}};
    return {{"type", "image"}, {"source", source}};
}

// Runs on the worker thread, one image after another.
QJsonArray imageBlocks(const QStringList& paths, ImageCodec& images) {
    QJsonArray blocks;
    for (const QString& path : paths) {
        if (const auto image = inlineImage(path, images)) blocks.append(imageBlock(*image));
    }
    return blocks;
}

}  // namespace

const QSet<QString>& imageExtensions() {
    static const QSet<QString> extensions{
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("bmp"),  QStringLiteral("tiff"),
    };
    return extensions;
}

const QHash<QString, QString>& inlineImageMediaTypes() {
    static const QHash<QString, QString> mediaTypes{
        {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")}, {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
    };
    return mediaTypes;
}

bool isImage(const QString& path) { return imageExtensions().contains(extension(path)); }

QString textWithPaths(const QString& text, const QStringList& paths) {
    if (paths.isEmpty()) return text;
    QStringList lines;
    lines.reserve(paths.size());
    for (const QString& path : paths) lines.append(QStringLiteral("- ") + path);
    return text + QStringLiteral("\n\nAttached files:\n") + lines.join(QLatin1Char('\n'));
}

QCoro::Task<QJsonArray> claudeContent(QString text, QList<AgentChatAttachment> attachments,
                                      std::shared_ptr<ImageCodec> images) {
    QStringList paths;
    QStringList imagePaths;
    for (const AgentChatAttachment& attachment : attachments) {
        if (!usable(attachment)) continue;
        paths.append(attachment.path);
        if (isImage(attachment.path)) imagePaths.append(attachment.path);
    }
    QJsonArray content;
    content.append(textBlock(textWithPaths(text, paths)));
    if (imagePaths.isEmpty() || !images) co_return content;
    auto encoding = WorkerThread::run<QJsonArray>([imagePaths, images] { return imageBlocks(imagePaths, *images); });
    const QJsonArray blocks = co_await std::move(encoding);
    for (const QJsonValue& block : blocks) content.append(block);
    co_return content;
}

QJsonArray codexInput(const QString& text, const QList<AgentChatAttachment>& attachments) {
    QStringList listed;
    QJsonArray localImages;
    for (const AgentChatAttachment& attachment : attachments) {
        if (!usable(attachment)) continue;
        if (isImage(attachment.path))
            localImages.append(QJsonObject{{"type", "localImage"}, {"path", attachment.path}});
        else
            listed.append(attachment.path);
    }
    QJsonArray input;
    input.append(textBlock(textWithPaths(text, listed)));
    for (const QJsonValue& item : localImages) input.append(item);
    return input;
}

std::optional<InlineImage> inlineImage(const QString& path, ImageCodec& images) {
    const auto properties = images.fileProperties(path);
    if (!properties || properties->pixelSize.width() <= 0 || properties->pixelSize.height() <= 0) return std::nullopt;
    const QString ext = extension(path);
    const int longestSide = std::max(properties->pixelSize.width(), properties->pixelSize.height());
    const auto mediaType = inlineImageMediaTypes().constFind(ext);
    if (mediaType != inlineImageMediaTypes().constEnd() && fileSize(path) <= maximumImageBytes &&
        longestSide <= maximumUnchangedSide) {
        if (auto bytes = readWhole(path)) return InlineImage{*mediaType, std::move(*bytes)};
    }
    return reencoded(path, *properties, images);
}

}  // namespace qm::AgentChatAttachmentEncoding
