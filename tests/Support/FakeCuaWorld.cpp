#include "Support/FakeCuaWorld.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test::FakeCuaWorld {
namespace {

// What a read gives when the caller sets no limits of its own.
constexpr int kWorldDefaultMaxElements = 700;
constexpr int kWorldDefaultMaxDepth = 24;

using WorldTool = QJsonObject (*)(SimulatedDesktop&, const QJsonObject&, const QString&);

QJsonObject worldEnvelope(const QJsonObject& result) { return {{"ok", true}, {"result", result}}; }

QJsonObject worldToolResult(const QString& text, const std::optional<QJsonObject>& structured, bool isError = false) {
    QJsonObject result{{"isError", isError}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    if (structured) result.insert("structuredContent", *structured);
    return worldEnvelope(result);
}

QJsonObject worldToolError(const QString& text) { return worldToolResult(text, std::nullopt, true); }

// A JSON integer, as the client writes one; 3.5 or "3" is no integer.
std::optional<qint64> worldInteger(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::LongLong) return std::nullopt;
    return value.toInteger();
}

QJsonObject worldBounds(const QRect& frame) {
    return {{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
}

QJsonObject listWindows(SimulatedDesktop& desktop, const QJsonObject& args, const QString&) {
    const std::optional<qint64> pid = worldInteger(args, "pid");
    if (args.contains("pid") && !pid) return worldToolError(QStringLiteral("\"pid\" must be an integer."));
    const auto listed = desktop.windows();
    if (!listed) return worldToolError(QStringLiteral("The window list is unavailable."));
    QJsonArray windows;
    // Front to back; a larger z is nearer the front.
    qsizetype z = listed->size();
    for (const DesktopWindow& window : *listed) {
        const qsizetype windowZ = z--;
        if (pid && window.ownerPid != *pid) continue;
        windows.append(QJsonObject{{"window_id", qint64(window.id)},
                                   {"pid", window.ownerPid},
                                   {"app_name", window.ownerName},
                                   {"title", window.title},
                                   {"z_index", qint64(windowZ)},
                                   {"is_on_screen", window.onScreen},
                                   {"bounds", worldBounds(window.frame)}});
    }
    return worldToolResult(QStringLiteral("%1 windows.").arg(windows.size()), QJsonObject{{"windows", windows}});
}

struct WorldElement {
    const AccessibilityElement* element;
    int depth;
};

void worldFlatten(const AccessibilityElement& element, int depth, std::vector<WorldElement>& into) {
    into.push_back({&element, depth});
    for (const AccessibilityElement& child : element.children) worldFlatten(child, depth + 1, into);
}

QJsonObject worldElementJson(const WorldElement& entry, qsizetype index) {
    const AccessibilityElement& element = *entry.element;
    QJsonObject object{{"element_index", qint64(index)}, {"element_token", elementToken(element.id)},
                       {"role", element.role},           {"label", element.title},
                       {"enabled", element.enabled},     {"depth", entry.depth}};
    if (element.value) object.insert("value", *element.value);
    if (element.frame) {
        const QRect& frame = *element.frame;
        object.insert("frame",
                      QJsonObject{{"x", frame.x()}, {"y", frame.y()}, {"w", frame.width()}, {"h", frame.height()}});
    }
    return object;
}

void worldMarkdownLine(QString& markdown, const AccessibilityElement& element, int depth) {
    markdown += QString(2 * depth, u' ') + QStringLiteral("- ") + element.role;
    if (!element.title.isEmpty()) markdown += QStringLiteral(" \"%1\"").arg(element.title);
    if (element.value && !element.value->isEmpty()) markdown += QStringLiteral(" = \"%1\"").arg(*element.value);
    markdown += u'\n';
}

// The window as the daemon draws it: its colour, and its controls as grey boxes.
QImage worldScreenshot(const AccessibilityWindowTree& window, const std::vector<WorldElement>& elements) {
    const QRect frame = window.frame.value_or(QRect(0, 0, 2, 2));
    QImage image(frame.size().expandedTo(QSize(2, 2)), QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.translate(-frame.topLeft());
    for (const WorldElement& entry : elements) {
        if (entry.depth > 0 && entry.element->frame && !entry.element->hidden)
            painter.fillRect(*entry.element->frame, entry.element->editable ? Qt::white : QColor(120, 120, 120));
    }
    return image;
}

QJsonObject worldUnresolved(qint64 pid, qint64 windowId, const QString& snapshotId) {
    return worldToolResult(
        QStringLiteral("The window's accessibility tree is unavailable."),
        QJsonObject{{"pid", pid},
                    {"window_id", windowId},
                    {"snapshot_id", snapshotId},
                    {"elements", QJsonArray()},
                    {"tree_markdown", QString()},
                    {"degraded_reason", "ax_window_unresolved: accessibility unavailable"},
                    {"background_input", QJsonObject{{"exact_window", QJsonObject{{"status", "ax_unresolved"}}}}}});
}

QJsonObject getWindowState(SimulatedDesktop& desktop, const QJsonObject& args, const QString& snapshotId) {
    const std::optional<qint64> pid = worldInteger(args, "pid");
    const std::optional<qint64> windowId = worldInteger(args, "window_id");
    if (!pid || !windowId) return worldToolError(QStringLiteral("\"pid\" and \"window_id\" must be integers."));
    const int maxElements =
        int(std::clamp<qint64>(worldInteger(args, "max_elements").value_or(kWorldDefaultMaxElements), 1, 100000));
    const int maxDepth =
        int(std::clamp<qint64>(worldInteger(args, "max_depth").value_or(kWorldDefaultMaxDepth), 0, 1000));
    const auto read = desktop.windowTree(quint64(*windowId), {std::numeric_limits<int>::max(), maxDepth});
    if (!read) return worldUnresolved(*pid, *windowId, snapshotId);
    if (!*read || (*read)->pid != *pid) {
        const QString message = QStringLiteral("No window %1 belongs to process %2.").arg(*windowId).arg(*pid);
        return worldToolResult(message, QJsonObject{{"code", "window_id_not_found"}, {"message", message}}, true);
    }
    const AccessibilityWindowTree& window = **read;
    std::vector<WorldElement> all;
    worldFlatten(window.root, 0, all);
    const qsizetype returned = std::min<qsizetype>(qsizetype(all.size()), maxElements);
    QJsonArray elements;
    QString markdown;
    for (qsizetype i = 0; i < returned; ++i) {
        elements.append(worldElementJson(all[size_t(i)], i));
        worldMarkdownLine(markdown, *all[size_t(i)].element, all[size_t(i)].depth);
    }
    // The menu bar follows the window, as readers of the rendering expect it last.
    if (const auto menus = desktop.menuBar(*pid, {std::numeric_limits<int>::max(), maxDepth}); menus && *menus) {
        std::vector<WorldElement> menuEntries;
        worldFlatten(**menus, 0, menuEntries);
        for (const WorldElement& entry : menuEntries) worldMarkdownLine(markdown, *entry.element, entry.depth);
    }
    QJsonObject state{{"pid", *pid},
                      {"window_id", *windowId},
                      {"title", window.windowTitle},
                      {"snapshot_id", snapshotId},
                      {"elements", elements},
                      {"tree_markdown", markdown},
                      {"returned_element_count", qint64(returned)},
                      {"total_element_count", qint64(all.size())},
                      {"elements_complete", returned == qsizetype(all.size())},
                      {"truncated", returned < qsizetype(all.size())},
                      {"background_input", QJsonObject{{"exact_window", QJsonObject{{"status", "resolved"}}}}}};
    if (returned < qsizetype(all.size())) state.insert("truncation_reason", "max_elements");
    if (args.value("include_screenshot").toBool()) {
        const QString path = args.value("screenshot_out_file").toString();
        if (path.isEmpty()) return worldToolError(QStringLiteral("A screenshot needs \"screenshot_out_file\"."));
        if (!worldScreenshot(window, all).save(path, "PNG"))
            return worldToolError(QStringLiteral("The screenshot could not be written."));
    }
    return worldToolResult(QStringLiteral("%1 of %2 elements.").arg(returned).arg(all.size()), state);
}

constexpr std::array<std::pair<const char*, WorldTool>, 2> kWorldTools{{
    {"list_windows", listWindows},
    {"get_window_state", getWindowState},
}};

}  // namespace

FakeCuaRequest parseRequest(const QByteArray& line) {
    FakeCuaRequest request;
    request.line = line;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) return request;
    const QJsonObject object = document.object();
    request.method = object.value("method").toString();
    request.name = object.value("name").toString();
    request.args = object.value("args").toObject();
    return request;
}

QJsonObject answer(SimulatedDesktop& desktop, const FakeCuaRequest& request, const QString& snapshotId) {
    if (request.method == u"metadata") {
        QJsonArray tools;
        for (const auto& [name, tool] : kWorldTools) tools.append(QLatin1String(name));
        for (const QString& name : effectTools()) tools.append(name);
        return worldEnvelope(QJsonObject{{"tools", tools}});
    }
    if (request.method.isEmpty()) return refusal(QStringLiteral("The request is not a JSON object."));
    if (request.method != u"call") return refusal(QStringLiteral("Unknown method: %1").arg(request.method));
    for (const auto& [name, tool] : kWorldTools) {
        if (request.name == QLatin1String(name)) return tool(desktop, request.args, snapshotId);
    }
    if (std::optional<QJsonObject> effected = effect(desktop, request)) return *effected;
    return worldToolError(QStringLiteral("Unknown tool: %1").arg(request.name));
}

QString elementToken(AccessibilityElementId element) { return QStringLiteral("ax-%1").arg(element); }

QJsonObject refusal(const std::optional<QString>& error) {
    QJsonObject envelope{{"ok", false}};
    if (error) envelope.insert("error", *error);
    return envelope;
}

QJsonObject expiredManifest() {
    return refusal(QStringLiteral("The session's capability manifest expired; approve a new session policy."));
}

QJsonObject backgroundRefusal(const QString& tool) {
    const QString message = QStringLiteral("Background delivery of %1 was refused for this window.").arg(tool);
    return worldToolResult(
        message,
        QJsonObject{{"status", "refused"},
                    {"refusal", QJsonObject{{"code", "background_unavailable"}, {"message", message}}}},
        true);
}

QByteArray line(const QJsonObject& envelope) { return QJsonDocument(envelope).toJson(QJsonDocument::Compact) + '\n'; }

}  // namespace qm::test::FakeCuaWorld
