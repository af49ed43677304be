#include "Canvas/Store/CanvasFileCodec.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Canvas/Store/CanvasBoundsPolicy.h"

namespace qm::CanvasFileCodec {
namespace {

using Failure = std::unexpected<StoredJsonError>;

StoredJsonError at(const QString& key) { return StoredJsonError{key}; }

bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// Qt writes NaN and infinity as null, which no reader takes back as a number: such
// a canvas is not written at all. The path of the first such number, or none.
std::optional<QString> nonFiniteStrokePath(const QString& key, const QList<AnnotationStroke>& strokes) {
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        const QString at = key + u'[' + QString::number(i) + u']';
        const QList<QPointF>& points = strokes[i].points;
        for (qsizetype j = 0; j < points.size(); ++j) {
            if (!std::isfinite(points[j].x()) || !std::isfinite(points[j].y()))
                return at + QStringLiteral(".points[%1]").arg(j);
        }
        if (strokes[i].exportScale && !std::isfinite(*strokes[i].exportScale))
            return at + QStringLiteral(".exportScale");
    }
    return std::nullopt;
}

std::optional<QString> nonFiniteNumberPath(const CanvasStoredLayout& layout) {
    for (const auto& [key, value] : {std::pair{"offsetX", layout.offsetX}, std::pair{"offsetY", layout.offsetY},
                                     std::pair{"scale", layout.scale}, std::pair{"layoutGap", layout.layoutGap}}) {
        if (!std::isfinite(value)) return QString::fromLatin1(key);
    }
    if (auto path = nonFiniteStrokePath(QStringLiteral("strokes"), layout.strokes)) return path;
    for (qsizetype i = 0; i < layout.nodes.size(); ++i) {
        const CanvasStoredNode& node = layout.nodes[i];
        const QString at = QStringLiteral("nodes[%1]").arg(i);
        for (const auto& [key, value] : {std::pair{"x", node.x}, std::pair{"y", node.y}, std::pair{"width", node.width},
                                         std::pair{"height", node.height}}) {
            if (!std::isfinite(value)) return at + u'.' + QString::fromLatin1(key);
        }
        if (node.imageStrokes) {
            if (auto path = nonFiniteStrokePath(QStringLiteral("imageStrokes"), *node.imageStrokes))
                return at + u'.' + *path;
        }
    }
    return std::nullopt;
}

QJsonArray strokesJson(const QList<AnnotationStroke>& strokes) {
    QJsonArray array;
    for (const AnnotationStroke& stroke : strokes) array.append(stroke.toJson());
    return array;
}

QJsonObject nodeJson(const CanvasStoredNode& node) {
    QJsonObject object{{"kind", node.kind},    {"id", StoredJson::uuidText(node.id)},
                       {"title", node.title},  {"x", node.x},
                       {"y", node.y},          {"width", node.width},
                       {"height", node.height}};
    if (node.agent) object.insert("agent", rawValue(*node.agent));
    if (node.directory) object.insert("directory", *node.directory);
    if (node.launchConfiguration) object.insert("launchConfiguration", node.launchConfiguration->toJson());
    if (node.imagePath) object.insert("imagePath", *node.imagePath);
    if (node.url) object.insert("url", *node.url);
    if (node.imagePresentation) object.insert("imagePresentation", rawValue(*node.imagePresentation));
    if (node.supportsAutomatedMediaPlayback)
        object.insert("supportsAutomatedMediaPlayback", *node.supportsAutomatedMediaPlayback);
    if (node.presentation) object.insert("presentation", rawValue(*node.presentation));
    if (node.chatContinuity) object.insert("chatContinuity", node.chatContinuity->toJson());
    if (node.imageStrokes) object.insert("imageStrokes", strokesJson(*node.imageStrokes));
    return object;
}

std::expected<QList<AnnotationStroke>, StoredJsonError> decodeStrokes(const QString& key, const QJsonValue& value) {
    if (!value.isArray()) return Failure(at(key));
    const QJsonArray array = value.toArray();
    QList<AnnotationStroke> strokes;
    strokes.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto stroke = AnnotationStroke::fromJson(array[i]);
        if (!stroke) return Failure(StoredJson::nested(key, i, stroke.error()));
        strokes.append(std::move(*stroke));
    }
    return strokes;
}

std::expected<double, StoredJsonError> requiredNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return Failure(at(key));
    return value.toDouble();
}

std::expected<QString, StoredJsonError> requiredString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return Failure(at(key));
    return value.toString();
}

// An optional string key; a present value of another type refuses the file.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>& target) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return true;
    if (!value.isString()) return false;
    target = value.toString();
    return true;
}

// An optional enumeration word: absent is fine, a word outside the list is not.
template <typename T, typename Parse>
bool readOptionalWord(const QJsonObject& object, const QString& key, Parse parse, std::optional<T>& target) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return true;
    if (!value.isString()) return false;
    target = parse(value.toString());
    return target.has_value();
}

std::expected<CanvasStoredNode, StoredJsonError> decodeNode(const QJsonValue& value) {
    if (!value.isObject()) return Failure(StoredJsonError{});
    const QJsonObject object = value.toObject();
    CanvasStoredNode node;

    auto kind = requiredString(object, QStringLiteral("kind"));
    if (!kind) return Failure(kind.error());
    node.kind = *kind;
    const auto id = StoredJson::uuid(object.value("id"));
    if (!id) return Failure(at(QStringLiteral("id")));
    node.id = *id;
    auto title = requiredString(object, QStringLiteral("title"));
    if (!title) return Failure(title.error());
    node.title = *title;
    for (const auto& [key, field] :
         {std::pair{"x", &CanvasStoredNode::x}, std::pair{"y", &CanvasStoredNode::y},
          std::pair{"width", &CanvasStoredNode::width}, std::pair{"height", &CanvasStoredNode::height}}) {
        auto number = requiredNumber(object, QString::fromLatin1(key));
        if (!number) return Failure(number.error());
        node.*field = *number;
    }

    if (!readOptionalWord(object, QStringLiteral("agent"), AgentKinds::fromRawValue, node.agent))
        return Failure(at(QStringLiteral("agent")));
    for (const auto& [key, field] :
         {std::pair{"directory", &CanvasStoredNode::directory}, std::pair{"imagePath", &CanvasStoredNode::imagePath},
          std::pair{"url", &CanvasStoredNode::url}}) {
        if (!readOptionalString(object, QString::fromLatin1(key), node.*field))
            return Failure(at(QString::fromLatin1(key)));
    }
    if (!readOptionalWord(object, QStringLiteral("imagePresentation"), imageNodePresentationFromRawValue,
                          node.imagePresentation))
        return Failure(at(QStringLiteral("imagePresentation")));
    if (!readOptionalWord(object, QStringLiteral("presentation"), terminalPresentationModeFromRawValue,
                          node.presentation))
        return Failure(at(QStringLiteral("presentation")));

    const QJsonValue media = object.value("supportsAutomatedMediaPlayback");
    if (media.isBool()) {
        node.supportsAutomatedMediaPlayback = media.toBool();
    } else if (!isAbsent(media)) {
        return Failure(at(QStringLiteral("supportsAutomatedMediaPlayback")));
    }

    const QJsonValue launch = object.value("launchConfiguration");
    if (!isAbsent(launch)) {
        auto configuration = TerminalAgentLaunchConfiguration::fromJson(launch);
        if (!configuration)
            return Failure(
                StoredJson::nested(QStringLiteral("launchConfiguration"), StoredJsonError{configuration.error().key}));
        node.launchConfiguration = std::move(*configuration);
    }
    const QJsonValue continuity = object.value("chatContinuity");
    if (!isAbsent(continuity)) {
        auto decoded = AgentChatContinuity::fromJson(continuity);
        if (!decoded) return Failure(StoredJson::nested(QStringLiteral("chatContinuity"), decoded.error()));
        node.chatContinuity = std::move(*decoded);
    }
    const QJsonValue imageStrokes = object.value("imageStrokes");
    if (!isAbsent(imageStrokes)) {
        auto strokes = decodeStrokes(QStringLiteral("imageStrokes"), imageStrokes);
        if (!strokes) return Failure(strokes.error());
        node.imageStrokes = std::move(*strokes);
    }
    return node;
}

}  // namespace

std::expected<QByteArray, StoredJsonError> encode(const CanvasStoredLayout& layout) {
    if (auto path = nonFiniteNumberPath(layout)) return Failure(StoredJsonError{*path});
    QJsonArray nodes;
    for (const CanvasStoredNode& node : layout.nodes) nodes.append(nodeJson(node));
    const QJsonObject root{{"nodes", nodes},
                           {"offsetX", layout.offsetX},
                           {"offsetY", layout.offsetY},
                           {"scale", layout.scale},
                           {"strokes", strokesJson(layout.strokes)},
                           {"layoutMode", rawValue(layout.layoutMode)},
                           {"layoutDensity", rawValue(layout.layoutDensity)},
                           {"layoutGap", layout.layoutGap}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::expected<CanvasStoredLayout, StoredJsonError> decode(const QByteArray& data) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return Failure(StoredJsonError{});
    const QJsonObject root = document.object();
    CanvasStoredLayout layout;

    const QJsonValue nodesValue = root.value("nodes");
    if (!nodesValue.isArray()) return Failure(at(QStringLiteral("nodes")));
    const QJsonArray nodes = nodesValue.toArray();
    layout.nodes.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        auto node = decodeNode(nodes[i]);
        if (!node) return Failure(StoredJson::nested(QStringLiteral("nodes"), i, node.error()));
        layout.nodes.append(std::move(*node));
    }
    for (const auto& [key, field] :
         {std::pair{"offsetX", &CanvasStoredLayout::offsetX}, std::pair{"offsetY", &CanvasStoredLayout::offsetY},
          std::pair{"scale", &CanvasStoredLayout::scale}}) {
        auto number = requiredNumber(root, QString::fromLatin1(key));
        if (!number) return Failure(number.error());
        layout.*field = *number;
    }

    const QJsonValue strokes = root.value("strokes");
    if (!isAbsent(strokes)) {
        auto decoded = decodeStrokes(QStringLiteral("strokes"), strokes);
        if (!decoded) return Failure(decoded.error());
        layout.strokes = std::move(*decoded);
    }
    std::optional<CanvasLayoutMode> mode;
    if (!readOptionalWord(root, QStringLiteral("layoutMode"), canvasLayoutModeFromRawValue, mode))
        return Failure(at(QStringLiteral("layoutMode")));
    layout.layoutMode = mode.value_or(CanvasLayoutMode::autoGrid);
    std::optional<CanvasLayoutDensity> density;
    if (!readOptionalWord(root, QStringLiteral("layoutDensity"), canvasLayoutDensityFromRawValue, density))
        return Failure(at(QStringLiteral("layoutDensity")));
    layout.layoutDensity = density.value_or(CanvasLayoutDensity::comfortable);
    const QJsonValue gap = root.value("layoutGap");
    if (!isAbsent(gap) && !gap.isDouble()) return Failure(at(QStringLiteral("layoutGap")));
    layout.layoutGap = std::clamp(gap.isDouble() ? gap.toDouble() : defaultGap, minimumGap, maximumGap);
    return CanvasBoundsPolicy::storedLayout(std::move(layout));
}

}  // namespace qm::CanvasFileCodec
