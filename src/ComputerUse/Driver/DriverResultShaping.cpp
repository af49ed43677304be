#include "ComputerUse/Driver/DriverResultShaping.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include "Foundation/Text/DisplayText.h"
#include "Foundation/Text/StrictBase64.h"

namespace qm::DriverResultShaping {
namespace {

const QString kImageType = QStringLiteral("image");

qsizetype serialisedBytes(const QJsonObject& result) {
    // A QJsonObject keeps its keys sorted; compact output adds no space.
    return QJsonDocument(result).toJson(QJsonDocument::Compact).size();
}

bool fits(const QJsonObject& result) { return serialisedBytes(result) <= voiceBudgetBytes; }

// Standard Base64 only; an empty text is no image. Beyond ASCII nothing decodes (Latin-1
// keeps such bytes above 0x7f or makes them "?", outside the alphabet either way).
std::optional<QByteArray> strictBase64(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return strictBase64Decoded(text.toLatin1());
}

void collectImage(const QString& text, QList<QByteArray>& images) {
    if (!images.isEmpty()) return;
    const auto bytes = strictBase64(text);
    if (!bytes) return;
    if (auto converted = jpeg(*bytes)) images.append(*converted);
}

bool isImageLikeKey(const QString& key) {
    if (key == QLatin1String("data")) return true;
    const QString lowered = key.toLower();
    return lowered.contains(QLatin1String("base64")) || lowered.contains(QLatin1String("screenshot")) ||
           lowered.contains(QLatin1String("image"));
}

bool isLongText(const QString& text) {
    // Counting characters only matters near the limit: fewer code units are fewer characters.
    return text.size() > inlineImageCharacters && DisplayText::graphemeCount(text) > inlineImageCharacters;
}

QJsonObject sanitizedObject(const QJsonObject& object, QList<QByteArray>& images) {
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue data = object.value(QLatin1String("data"));
    if (type.isString() && type.toString() == kImageType && data.isString()) {
        collectImage(data.toString(), images);
        return QJsonObject{{"type", kImageType}, {"note", "sent to you as an image"}};
    }
    QJsonObject kept;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const QString key = entry.key();
        if (key == QLatin1String("screenshot_file_path") || key == QLatin1String("debug_image_path")) continue;
        const QJsonValue value = entry.value();
        if (value.isString() && isImageLikeKey(key) && isLongText(value.toString())) {
            collectImage(value.toString(), images);
            continue;
        }
        kept.insert(key, sanitized(value, images));
    }
    return kept;
}

}  // namespace

const QStringList& trimmableListKeys() {
    static const QStringList keys{"elements", "windows", "apps", "nodes", "items"};
    return keys;
}

std::optional<QByteArray> jpeg(const QByteArray& imageData) {
    QImage image;
    if (!image.loadFromData(imageData)) return std::nullopt;
    if (image.width() < minimumImageSide || image.height() < minimumImageSide) return std::nullopt;
    // JPEG has no alpha channel.
    if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", jpegQuality)) return std::nullopt;
    return bytes;
}

QJsonValue sanitized(const QJsonValue& value, QList<QByteArray>& images) {
    if (value.isObject()) return sanitizedObject(value.toObject(), images);
    if (value.isArray()) {
        QJsonArray kept;
        for (const QJsonValue& element : value.toArray()) kept.append(sanitized(element, images));
        return kept;
    }
    return value;
}

QJsonObject bounded(const QJsonObject& input) {
    if (fits(input)) return input;
    QJsonObject result = input;
    const QString tree = QStringLiteral("tree_markdown");
    if (result.contains(QLatin1String("elements")) && result.contains(tree)) {
        result.remove(tree);
        if (fits(result)) return result;
    }
    for (const QString& key : trimmableListKeys()) {
        if (!result.value(key).isArray()) continue;
        QJsonArray list = result.value(key).toArray();
        while (list.size() > 1) {
            const qsizetype drop = list.size() < 5 ? 1 : list.size() / 5;
            for (qsizetype i = 0; i < drop; ++i) list.removeLast();
            result.insert(key, list);
            result.insert("truncated_for_voice", QStringLiteral("Only the first %1 %2 are shown. Use a query or a "
                                                                "narrower target to see more.")
                                                     .arg(list.size())
                                                     .arg(key));
            if (fits(result)) return result;
        }
    }
    if (result.value(tree).isString()) {
        result.insert(tree, DisplayText::leadingGraphemes(result.value(tree).toString(), treeMarkdownCharacters));
        if (fits(result)) return result;
    }
    const QString json = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
    return QJsonObject{{"partial_json", DisplayText::leadingGraphemes(json, partialJsonCharacters)},
                       {"truncated_for_voice", true}};
}

}  // namespace qm::DriverResultShaping
