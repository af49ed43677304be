#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

#include <cmath>
#include <limits>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

namespace qm::DriverToolVocabulary {
namespace {

QSet<QString> setOf(std::initializer_list<const char*> names) {
    QSet<QString> set;
    for (const char* name : names) set.insert(QString::fromLatin1(name));
    return set;
}

std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// Base-10 digits with an optional sign and nothing around them.
std::optional<qint64> parsedInteger(const QString& text) {
    qsizetype start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) start = 1;
    if (text.size() == start) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
    }
    // toLongLong refuses overflow; it would also take a leading "+", which is wanted.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

QStringList textElements(const QJsonValue& value) {
    QStringList texts;
    if (!value.isArray()) return texts;
    for (const QJsonValue& element : value.toArray()) {
        if (element.isString()) texts.append(element.toString());
    }
    return texts;
}

}  // namespace

const QStringList& toolNames() {
    static const QStringList names{
        "bring_to_front",
        "browser_click",
        "browser_dialog",
        "browser_download",
        "browser_navigate",
        "browser_pointer",
        "browser_prepare",
        "browser_set_input_files",
        "browser_type",
        "check_for_update",
        "check_permissions",
        "click",
        "clipboard_read",
        "clipboard_write",
        "double_click",
        "drag",
        "end_session",
        "escalate_session",
        "get_accessibility_tree",
        "get_agent_cursor_state",
        "get_browser_state",
        "get_config",
        "get_cursor_position",
        "get_desktop_state",
        "get_recording_state",
        "get_screen_size",
        "get_session",
        "get_session_state",
        "get_window_state",
        "health_report",
        "hotkey",
        "install_extension",
        "install_ffmpeg",
        "invoke_menu",
        "kill_app",
        "launch_app",
        "list_apps",
        "list_sessions",
        "list_windows",
        "move_cursor",
        "page",
        "parse_visual_regions",
        "press_key",
        "replay_trajectory",
        "right_click",
        "scroll",
        "set_agent_cursor_enabled",
        "set_agent_cursor_motion",
        "set_agent_cursor_theme",
        "set_config",
        "set_value",
        "set_window_frame",
        "start_recording",
        "start_session",
        "stop_recording",
        "type_text",
        "verify_state",
        "zoom",
    };
    return names;
}

const QSet<QString>& readOnlyTools() {
    static const QSet<QString> tools = setOf({
        "list_apps",
        "list_windows",
        "get_window_state",
        "verify_state",
        "clipboard_read",
        "get_screen_size",
        "get_desktop_state",
        "get_cursor_position",
        "get_agent_cursor_state",
        "health_report",
        "get_config",
        "get_accessibility_tree",
        "zoom",
        "get_browser_state",
        "get_recording_state",
        "get_session",
        "list_sessions",
        "get_session_state",
        "check_for_update",
        "parse_visual_regions",
        "check_permissions",
    });
    return tools;
}

const QSet<QString>& sessionTools() {
    static const QSet<QString> tools = setOf({
        "browser_click",
        "browser_dialog",
        "browser_download",
        "browser_navigate",
        "browser_pointer",
        "browser_prepare",
        "browser_set_input_files",
        "browser_type",
        "click",
        "clipboard_read",
        "clipboard_write",
        "double_click",
        "drag",
        "escalate_session",
        "get_agent_cursor_state",
        "get_browser_state",
        "get_cursor_position",
        "get_desktop_state",
        "get_screen_size",
        "get_window_state",
        "hotkey",
        "invoke_menu",
        "move_cursor",
        "press_key",
        "right_click",
        "scroll",
        "set_agent_cursor_enabled",
        "set_agent_cursor_motion",
        "set_agent_cursor_theme",
        "set_value",
        "set_window_frame",
        "type_text",
        "verify_state",
        "zoom",
    });
    return tools;
}

const QSet<QString>& controllerSessionTools() {
    static const QSet<QString> tools = setOf({
        "click",
        "double_click",
        "right_click",
        "drag",
        "scroll",
        "type_text",
        "press_key",
        "hotkey",
        "set_value",
        "invoke_menu",
        "get_window_state",
        "get_desktop_state",
        "verify_state",
        "get_screen_size",
        "get_cursor_position",
        "move_cursor",
        "set_window_frame",
        "clipboard_read",
        "clipboard_write",
        "get_agent_cursor_state",
        "set_agent_cursor_enabled",
        "set_agent_cursor_motion",
        "set_agent_cursor_theme",
    });
    return tools;
}

const QSet<QString>& scopedEquivalentTools() {
    static const QSet<QString> tools = setOf({
        "get_window_state",
        "get_accessibility_tree",
        "click",
        "double_click",
        "right_click",
        "type_text",
        "press_key",
        "hotkey",
        "scroll",
        "set_value",
        "invoke_menu",
    });
    return tools;
}

const QHash<QString, QString>& toolAliases() {
    static const QHash<QString, QString> aliases = [] {
        const struct {
            const char* tool;
            std::initializer_list<const char*> aliases;
        } rows[] = {
            {"get_desktop_state",
             {"screenshot", "take_screenshot", "get_screenshot", "get_screen", "screen", "desktop_state", "get_desktop",
              "look", "observe", "see_screen"}},
            {"get_window_state", {"get_state", "window_state", "get_window", "inspect_window", "read_window"}},
            {"list_windows", {"windows", "get_windows"}},
            {"list_apps", {"apps", "get_apps", "list_applications"}},
            {"press_key", {"key", "keypress", "key_press", "press_enter"}},
            {"hotkey", {"shortcut", "keyboard_shortcut", "key_combo", "key_combination", "press_keys", "keys"}},
            {"type_text", {"type", "write", "write_text", "input_text", "enter_text", "typetext"}},
            {"launch_app", {"open_app", "launch", "open", "open_application", "start_app"}},
            {"bring_to_front", {"activate", "activate_app", "focus", "focus_app", "focus_window", "switch_app"}},
            {"invoke_menu", {"menu", "click_menu", "menu_click", "select_menu", "menu_item"}},
            {"click", {"left_click", "tap", "click_element", "click_button", "press_button"}},
            {"double_click", {"doubleclick"}},
            {"right_click", {"rightclick", "context_click"}},
            {"browser_navigate", {"navigate", "open_url", "goto", "go_to", "go_to_url", "visit"}},
            {"set_value", {"set_text", "fill"}},
            {"move_cursor", {"move_mouse", "mouse_move", "hover"}},
            {"clipboard_read", {"read_clipboard", "get_clipboard"}},
            {"clipboard_write", {"write_clipboard", "set_clipboard", "copy_to_clipboard"}},
            {"get_accessibility_tree", {"accessibility_tree", "ax_tree"}},
            {"set_window_frame", {"resize_window", "move_window"}},
            {"get_screen_size", {"screen_size"}},
            {"zoom", {"zoom_in"}},
        };
        QHash<QString, QString> table;
        for (const auto& row : rows) {
            for (const char* alias : row.aliases)
                table.insert(QString::fromLatin1(alias), QString::fromLatin1(row.tool));
        }
        return table;
    }();
    return aliases;
}

QString canonicalToolName(const QString& name) {
    QString result = name.trimmed().toLower();
    const qsizetype dot = result.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) result = result.mid(dot + 1);
    result.replace(QLatin1Char('-'), QLatin1Char('_'));
    result.replace(QLatin1Char(' '), QLatin1Char('_'));
    if (toolNames().contains(result)) return result;
    return toolAliases().value(result, result);
}

QJsonObject canonicalDriverCall(QJsonObject call) {
    QString tool = text(call.value(QStringLiteral("tool")))
                       .or_else([&] { return text(call.value(QStringLiteral("driver_tool"))); })
                       .value_or(QString())
                       .trimmed();
    if (tool.isEmpty()) {
        const QJsonValue raw = call.contains(QStringLiteral("arguments"))
                                   ? call.value(QStringLiteral("arguments"))
                                   : call.value(QStringLiteral("driver_arguments"));
        if (std::optional<QJsonObject> arguments = decodedArguments(raw)) {
            const std::optional<QString> candidate = text(arguments->value(QStringLiteral("tool"))).or_else([&] {
                return text(arguments->value(QStringLiteral("name")));
            });
            if (candidate && toolNames().contains(canonicalToolName(*candidate))) {
                arguments->remove(QStringLiteral("tool"));
                // A "name" that named the tool goes too; one naming an application stays.
                if (text(arguments->value(QStringLiteral("name"))) == candidate)
                    arguments->remove(QStringLiteral("name"));
                call.insert(QStringLiteral("arguments"), *arguments);
                call.remove(QStringLiteral("driver_arguments"));
                tool = *candidate;
            }
        }
    }
    call.insert(QStringLiteral("tool"), canonicalToolName(tool));
    call.remove(QStringLiteral("driver_tool"));
    return call;
}

DecodedCall decodedCall(const QJsonObject& call) {
    const QJsonObject canonical = canonicalDriverCall(call);
    const QJsonValue raw = canonical.contains(QStringLiteral("arguments"))
                               ? canonical.value(QStringLiteral("arguments"))
                               : canonical.value(QStringLiteral("driver_arguments"));
    return {canonical.value(QStringLiteral("tool")).toString(), decodedArguments(raw)};
}

EffectKind effectKind(const QString& canonicalTool) {
    static const QHash<QString, EffectKind> kinds = [] {
        const struct {
            EffectKind kind;
            std::initializer_list<const char*> tools;
        } rows[] = {
            {EffectKind::pointer,
             {"click", "double_click", "right_click", "drag", "move_cursor", "browser_click", "browser_pointer"}},
            {EffectKind::scroll, {"scroll"}},
            {EffectKind::typing, {"type_text", "browser_type"}},
            {EffectKind::value, {"set_value"}},
            {EffectKind::keys, {"press_key", "hotkey"}},
            {EffectKind::menu, {"invoke_menu"}},
            {EffectKind::launch, {"launch_app"}},
            {EffectKind::quit, {"kill_app"}},
            {EffectKind::window, {"bring_to_front", "set_window_frame"}},
            {EffectKind::clipboard, {"clipboard_write"}},
            {EffectKind::navigation, {"browser_navigate"}},
        };
        QHash<QString, EffectKind> table;
        for (const auto& row : rows)
            for (const char* tool : row.tools) table.insert(QString::fromLatin1(tool), row.kind);
        return table;
    }();
    if (readOnlyTools().contains(canonicalTool)) return EffectKind::read;
    return kinds.value(canonicalTool, EffectKind::other);
}

EffectKind callEffectKind(const QJsonObject& call) { return effectKind(decodedCall(call).tool); }

bool readsClipboard(const QJsonObject& call) { return decodedCall(call).tool == QLatin1String("clipboard_read"); }

std::optional<qint64> targetProcess(const QJsonObject& arguments) {
    if (const std::optional<qint64> pid = intValue(arguments.value(QLatin1String("pid")))) return pid;
    const QJsonValue target = arguments.value(QLatin1String("target"));
    if (!target.isObject()) return std::nullopt;
    return intValue(target.toObject().value(QLatin1String("pid")));
}

std::optional<QJsonObject> decodedArguments(const QJsonValue& value) {
    if (value.isUndefined()) return QJsonObject();
    if (value.isObject()) return value.toObject();
    if (!value.isString()) return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty()) return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<qint64> intValue(const QJsonValue& value) {
    if (value.isBool()) return value.toBool() ? 1 : 0;
    if (value.isString()) return parsedInteger(value.toString());
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = std::trunc(value.toDouble());
    // Out of range (or not finite) has no integer value; converting it would be undefined.
    if (!std::isfinite(number) || number < -0x1p63 || number >= 0x1p63) return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<pid_t> scopedLoopProcess(const QString& tool, const QJsonObject& arguments) {
    if (!scopedEquivalentTools().contains(tool)) return std::nullopt;
    const QJsonValue targetValue = arguments.value(QStringLiteral("target"));
    const QJsonObject target = targetValue.isObject() ? targetValue.toObject() : QJsonObject();
    if (text(target.value(QStringLiteral("kind"))).transform([](const QString& kind) { return kind.toLower(); }) ==
        QStringLiteral("desktop")) {
        return std::nullopt;
    }
    std::optional<qint64> pid = intValue(arguments.value(QStringLiteral("pid")));
    if (!pid) pid = intValue(target.value(QStringLiteral("pid")));
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

std::optional<QString> shortcutCombo(const QString& tool, const QJsonObject& arguments) {
    if (tool == QLatin1String("hotkey")) {
        const QJsonValue keys = arguments.value(QStringLiteral("keys"));
        if (keys.isString()) return keys.toString();
        const QStringList texts = textElements(keys);
        if (texts.isEmpty()) return std::nullopt;
        return texts.join(QLatin1Char('+'));
    }
    if (tool == QLatin1String("press_key")) {
        const std::optional<QString> key = text(arguments.value(QStringLiteral("key")));
        if (!key) return std::nullopt;
        return (textElements(arguments.value(QStringLiteral("modifiers"))) << *key).join(QLatin1Char('+'));
    }
    return std::nullopt;
}

}  // namespace qm::DriverToolVocabulary
