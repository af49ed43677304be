#include <map>
#include <mutex>
#include <set>

#include <QJsonArray>

#include "PlatformFakes/SimulatedDesktop.h"
#include "Support/FakeCuaWorld.h"

namespace qm::test::FakeCuaWorld {
namespace {

// The stored key code of Return, as the simulated desktop takes keys.
constexpr quint32 kEffectReturnKey = 36;

// Editors whose whole value a select-all chord selected, per desktop: the next typed text
// replaces it. Any other key clears it.
struct SelectedAll {
    std::mutex mutex;
    std::map<const SimulatedDesktop*, std::set<AccessibilityElementId>> editors;
};

SelectedAll& selectedAll() {
    static SelectedAll state;
    return state;
}

bool takeSelectedAll(const SimulatedDesktop& desktop, AccessibilityElementId element) {
    SelectedAll& state = selectedAll();
    std::lock_guard lock(state.mutex);
    return state.editors[&desktop].erase(element) > 0;
}

void setSelectedAll(const SimulatedDesktop& desktop, std::optional<AccessibilityElementId> element) {
    SelectedAll& state = selectedAll();
    std::lock_guard lock(state.mutex);
    state.editors[&desktop].clear();
    if (element) state.editors[&desktop].insert(*element);
}

QJsonObject effectResult(const QString& text, const QJsonObject& structured, bool isError = false) {
    QJsonObject result{{"isError", isError}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    result.insert("structuredContent", structured);
    return {{"ok", true}, {"result", result}};
}

QJsonObject effectError(const QString& text) { return effectResult(text, QJsonObject{{"message", text}}, true); }

QJsonObject delivered(const QString& tool) {
    return effectResult(QStringLiteral("%1 delivered.").arg(tool),
                        QJsonObject{{"effect", "confirmed"}, {"verified", true}});
}

std::optional<qint64> effectInteger(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::LongLong) return std::nullopt;
    return value.toInteger();
}

// The element an "element_token" names, when it belongs to the call's "pid".
std::expected<std::optional<AccessibilityElement>, QString> tokenElement(SimulatedDesktop& desktop,
                                                                         const QJsonObject& args) {
    if (!args.contains("element_token")) return std::optional<AccessibilityElement>{};
    const QString token = args.value("element_token").toString();
    bool numeric = false;
    const AccessibilityElementId id = token.startsWith(u"ax-") ? token.mid(3).toULongLong(&numeric) : 0;
    if (!numeric) return std::unexpected(QStringLiteral("Unknown element token."));
    const auto found = desktop.element(id);
    if (!found || found->pid != effectInteger(args, "pid").value_or(-1))
        return std::unexpected(QStringLiteral("The element token does not belong to that window."));
    return std::optional<AccessibilityElement>(*found);
}

// A point of the window's image, in the window's own pixels from its top left.
std::optional<QPoint> windowPoint(SimulatedDesktop& desktop, const QJsonObject& args, const char* xKey,
                                  const char* yKey) {
    const std::optional<qint64> window = effectInteger(args, "window_id");
    const std::optional<qint64> x = effectInteger(args, xKey);
    const std::optional<qint64> y = effectInteger(args, yKey);
    if (!window || !x || !y) return std::nullopt;
    const auto tree = desktop.windowTree(quint64(*window), {1, 0});
    if (!tree || !*tree || !(*tree)->frame) return std::nullopt;
    return (*tree)->frame->topLeft() + QPoint(int(*x), int(*y));
}

QJsonObject pointerTool(SimulatedDesktop& desktop, const FakeCuaRequest& request, PointerButton button, int count) {
    const auto element = tokenElement(desktop, request.args);
    if (!element) return effectError(element.error());
    if (*element) {
        for (int i = 0; i < count; ++i) {
            if (button == PointerButton::right) break;
            if (!desktop.press((*element)->id)) return effectError(QStringLiteral("The element refused the press."));
        }
        return delivered(request.name);
    }
    const std::optional<QPoint> point = windowPoint(desktop, request.args, "x", "y");
    if (!point) return effectError(QStringLiteral("A click needs an element token or a window point."));
    for (int i = 0; i < count; ++i) (void)desktop.postClick(*point, button);
    return delivered(request.name);
}

QJsonObject typeText(SimulatedDesktop& desktop, const FakeCuaRequest& request) {
    const auto element = tokenElement(desktop, request.args);
    if (!element) return effectError(element.error());
    if (!*element || !(*element)->editable || !(*element)->enabled)
        return effectError(QStringLiteral("Typing needs the element token of an enabled editor."));
    const QString text = request.args.value("text").toString();
    const AccessibilityElement& editor = **element;
    QString value = editor.value.value_or(QString());
    if (takeSelectedAll(desktop, editor.id)) {
        value = text;
    } else {
        const int caret = std::clamp(editor.caret.value_or(int(value.size())), 0, int(value.size()));
        value.insert(caret, text);
    }
    desktop.setElementValue(editor.id, value);
    return delivered(request.name);
}

QJsonObject pressKey(SimulatedDesktop& desktop, const FakeCuaRequest& request) {
    const auto element = tokenElement(desktop, request.args);
    if (!element) return effectError(element.error());
    const QString key = request.args.value("key").toString().toLower();
    const QJsonArray modifiers = request.args.value("modifiers").toArray();
    if (key.isEmpty()) return effectError(QStringLiteral("\"key\" must be a key name."));
    if (key == u"a" && modifiers == QJsonArray{"cmd"}) {
        setSelectedAll(desktop, *element ? std::optional((*element)->id) : std::nullopt);
        return delivered(request.name);
    }
    setSelectedAll(desktop, std::nullopt);
    if (key == u"return" && modifiers.isEmpty()) {
        if (*element) desktop.focus((*element)->id);
        (void)desktop.postKey(kEffectReturnKey, 0);
    }
    return delivered(request.name);
}

QJsonObject setValue(SimulatedDesktop& desktop, const FakeCuaRequest& request) {
    const auto element = tokenElement(desktop, request.args);
    if (!element) return effectError(element.error());
    if (!*element) return effectError(QStringLiteral("Setting a value needs an element token."));
    if (!desktop.setValue((*element)->id, request.args.value("value").toString()))
        return effectError(QStringLiteral("The element refused the value."));
    return delivered(request.name);
}

// The menu item at the end of the titles' path in the application's menu bar.
const AccessibilityElement* menuItem(const AccessibilityElement& from, const QJsonArray& path, qsizetype at) {
    if (at == path.size()) return &from;
    for (const AccessibilityElement& child : from.children) {
        if (child.title == path.at(at).toString()) {
            if (const AccessibilityElement* found = menuItem(child, path, at + 1)) return found;
        }
        // Menus nest their items one level down, in an untitled menu element.
        if (child.title.isEmpty()) {
            if (const AccessibilityElement* found = menuItem(child, path, at)) return found;
        }
    }
    return nullptr;
}

QJsonObject invokeMenu(SimulatedDesktop& desktop, const FakeCuaRequest& request) {
    const QJsonArray path = request.args.value("path").toArray();
    const std::optional<qint64> pid = effectInteger(request.args, "pid");
    if (!pid || path.isEmpty()) return effectError(QStringLiteral("A menu needs \"pid\" and a \"path\"."));
    const auto bar = desktop.menuBar(*pid, {});
    if (!bar || !*bar) return effectError(QStringLiteral("The app has no menu bar."));
    const AccessibilityElement* item = menuItem(**bar, path, 0);
    if (item == nullptr || !desktop.press(item->id))
        return effectError(QStringLiteral("No menu item matched that path."));
    return delivered(request.name);
}

QJsonObject moveCursor(SimulatedDesktop& desktop, const FakeCuaRequest& request) {
    const std::optional<QPoint> point = windowPoint(desktop, request.args, "x", "y");
    if (!point) return effectError(QStringLiteral("Moving the pointer needs a window point."));
    desktop.setPointerPosition(*point);
    return delivered(request.name);
}

}  // namespace

const QStringList& effectTools() {
    static const QStringList tools{"click",     "right_click", "double_click", "drag",      "move_cursor",
                                   "type_text", "press_key",   "scroll",       "set_value", "invoke_menu"};
    return tools;
}

std::optional<QJsonObject> effect(SimulatedDesktop& desktop, const FakeCuaRequest& request) {
    const QString& tool = request.name;
    if (tool == u"click") return pointerTool(desktop, request, PointerButton::left, 1);
    if (tool == u"double_click") return pointerTool(desktop, request, PointerButton::left, 2);
    if (tool == u"right_click") return pointerTool(desktop, request, PointerButton::right, 1);
    if (tool == u"type_text") return typeText(desktop, request);
    if (tool == u"press_key") return pressKey(desktop, request);
    if (tool == u"set_value") return setValue(desktop, request);
    if (tool == u"invoke_menu") return invokeMenu(desktop, request);
    if (tool == u"move_cursor") return moveCursor(desktop, request);
    // A drag and a scroll move nothing in the simulated world unless a test scripts them.
    if (tool == u"drag" || tool == u"scroll") return delivered(tool);
    return std::nullopt;
}

}  // namespace qm::test::FakeCuaWorld
