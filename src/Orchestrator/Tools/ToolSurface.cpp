#include "Orchestrator/Tools/ToolSurface.h"

#include <QJsonArray>
#include <QJsonValue>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Tools/ToolSurfaceTable.h"

namespace qm::ToolSurface {

namespace {

using ToolSurfaceTable::ArgumentType;

QString toolSchemaType(ArgumentType type) {
    switch (type) {
    case ArgumentType::string: return QStringLiteral("STRING");
    case ArgumentType::integer: return QStringLiteral("INTEGER");
    case ArgumentType::number: return QStringLiteral("NUMBER");
    case ArgumentType::boolean: return QStringLiteral("BOOLEAN");
    case ArgumentType::stringArray:
    case ArgumentType::integerArray:
    case ArgumentType::answerArray: return QStringLiteral("ARRAY");
    }
    return QStringLiteral("STRING");
}

QJsonArray toolSchemaArray(const QStringList& values) {
    QJsonArray array;
    for (const QString& value : values) array.append(value);
    return array;
}

QJsonObject toolPropertySchema(const ToolSurfaceTable::Property& property) {
    QJsonObject schema{{"type", toolSchemaType(property.type)}};
    switch (property.type) {
    case ArgumentType::stringArray: {
        QJsonObject items{{"type", "STRING"}};
        if (!property.enumValues.isEmpty()) items.insert("enum", toolSchemaArray(property.enumValues));
        schema.insert("items", items);
        return schema;
    }
    case ArgumentType::integerArray: schema.insert("items", QJsonObject{{"type", "INTEGER"}}); return schema;
    case ArgumentType::answerArray:
        schema.insert(
            "items",
            QJsonObject{
                {"type", "OBJECT"},
                {"properties",
                 QJsonObject{{"field_id", QJsonObject{{"type", "STRING"}}},
                             {"values", QJsonObject{{"type", "ARRAY"}, {"items", QJsonObject{{"type", "STRING"}}}}}}}});
        return schema;
    default: break;
    }
    if (!property.enumValues.isEmpty()) {
        schema.insert("enum", toolSchemaArray(property.enumValues));
    }
    if (property.minimum) schema.insert("minimum", *property.minimum);
    if (property.maximum) schema.insert("maximum", *property.maximum);
    return schema;
}

QJsonArray buildToolDeclarations() {
    QJsonArray declarations;
    for (const auto& tool : ToolSurfaceTable::tools()) {
        QJsonObject properties;
        if (tool.isFacade()) {
            QStringList actions;
            for (const auto& entry : tool.rows) actions.append(entry.action);
            properties.insert("action", QJsonObject{{"type", "STRING"}, {"enum", toolSchemaArray(actions)}});
        }
        for (const auto& property : tool.properties) properties.insert(property.key, toolPropertySchema(property));
        declarations.append(QJsonObject{
            {"name", tool.name},
            {"description", tool.description},
            {"parameters",
             QJsonObject{{"type", "OBJECT"}, {"properties", properties}, {"required", toolSchemaArray(tool.required)}}},
        });
    }
    return declarations;
}

QSet<QString> toolNameSet(std::initializer_list<const char*> names) {
    QSet<QString> set;
    set.reserve(qsizetype(names.size()));
    for (const char* name : names) set.insert(QString::fromLatin1(name));
    return set;
}

bool isBlankToolText(const QString& text) { return text.trimmed().isEmpty(); }

QString lowerCasedToolAction(const QJsonObject& args) {
    const QJsonValue action = args.value(QLatin1String("action"));
    return action.isString() ? action.toString().toLower() : QString();
}

bool isTrueToolArgument(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    return value.isBool() && value.toBool();
}

}  // namespace

const QJsonArray& liveFunctionDeclarations() {
    static const QJsonArray declarations = buildToolDeclarations();
    return declarations;
}

const QList<FacadeRow>& facadeRows() {
    static const QList<FacadeRow> rows = [] {
        QList<FacadeRow> built;
        for (const auto& tool : ToolSurfaceTable::tools()) {
            for (const auto& entry : tool.rows)
                built.append(FacadeRow{tool.name, entry.action, entry.internalName, [&] {
                                           QStringList keys;
                                           for (const auto& pair : entry.pairs) keys.append(pair.from);
                                           return keys;
                                       }()});
        }
        return built;
    }();
    return rows;
}

std::optional<ResolvedToolCall> resolveLiveToolCall(const QString& name, const QJsonObject& args) {
    if (directToolNames().contains(name)) return ResolvedToolCall{name, args};
    if (!isLiveFacadeName(name)) {
        if (registeredToolNames().contains(name) || name == retryTerminalDeliveryName) {
            return ResolvedToolCall{name, args};
        }
        return std::nullopt;
    }
    const QJsonValue action = args.value(QLatin1String("action"));
    if (!action.isString()) return std::nullopt;
    const ToolSurfaceTable::Row* entry = ToolSurfaceTable::row(name, action.toString().toLower());
    if (!entry) return std::nullopt;
    for (const QString& key : entry->requiredBooleans) {
        if (!args.value(key).isBool()) return std::nullopt;
    }

    QJsonObject resolved;
    for (const auto& pair : entry->pairs) {
        const auto value = args.constFind(pair.from);
        if (value != args.constEnd()) resolved.insert(pair.to, *value);
    }
    for (auto fixed = entry->fixed.begin(); fixed != entry->fixed.end(); ++fixed) resolved.insert(fixed.key(), *fixed);

    QString internalName = entry->internalName;
    switch (entry->rule) {
    case ToolSurfaceTable::RowRule::plain: break;
    case ToolSurfaceTable::RowRule::resumeLatest:
        if (!resolved.contains(QLatin1String("session_mode"))) resolved.insert("session_mode", "latest");
        break;
    case ToolSurfaceTable::RowRule::workStatusFocus:
        if (!resolved.value(QLatin1String("focus")).isBool()) {
            const QJsonValue query = resolved.value(QLatin1String("query"));
            resolved.insert("focus", query.isString() && !isBlankToolText(query.toString()));
        }
        break;
    case ToolSurfaceTable::RowRule::controlSequence:
        if (resolved.value(QLatin1String("numbers")).isArray()) internalName = QStringLiteral("click_element_sequence");
        break;
    case ToolSurfaceTable::RowRule::canonicalDriver:
        resolved = DriverToolVocabulary::canonicalDriverCall(resolved);
        break;
    }
    return ResolvedToolCall{internalName, resolved};
}

QString invalidFacadeCallMessage(const QString& name) {
    return QStringLiteral("The ") + name + QStringLiteral(" action or its required fields are invalid.");
}

ToolRiskProfile riskProfile(const QString& name, const QJsonObject& args) {
    if (isLiveFacadeName(name)) {
        const auto resolved = resolveLiveToolCall(name, args);
        if (!resolved) return {};
        return riskProfile(resolved->name, resolved->args);
    }
    ToolRiskProfile profile;
    profile.effectful = alwaysEffectfulTools().contains(name);
    profile.sensitiveRead = sensitiveReadTools().contains(name);
    profile.untrustedContentResult = untrustedContentResultTools().contains(name);
    if (name == QLatin1String("external_browser")) {
        const QString action = lowerCasedToolAction(args);
        profile.effectful = action == QLatin1String("open_tab") || action == QLatin1String("close_matching");
        profile.sensitiveRead = action == QLatin1String("current_page") || action == QLatin1String("list_tabs");
    } else if (name == QLatin1String("timer")) {
        const QString action = lowerCasedToolAction(args);
        profile.effectful = action == QLatin1String("set") || action == QLatin1String("cancel");
        profile.sensitiveRead = action == QLatin1String("list");
    } else if (name == QLatin1String("agent_work_status")) {
        profile.effectful = isTrueToolArgument(args, QLatin1String("focus"));
    } else if (name == QLatin1String("latest_download")) {
        profile.effectful = isTrueToolArgument(args, QLatin1String("open"));
    }
    return profile;
}

namespace {

QJsonValue withoutPrivateKeysInValue(const QJsonValue& value) {
    if (value.isObject()) return withoutPrivateKeys(value.toObject());
    if (!value.isArray()) return value;
    QJsonArray kept;
    for (const QJsonValue& element : value.toArray()) kept.append(withoutPrivateKeysInValue(element));
    return kept;
}

}  // namespace

QJsonObject withoutPrivateKeys(const QJsonObject& object) {
    QJsonObject kept;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (entry.key().startsWith(u'_')) continue;
        kept.insert(entry.key(), withoutPrivateKeysInValue(entry.value()));
    }
    return kept;
}

// --- Name sets ------------------------------------------------------------------------

const QStringList& liveFacadeNames() {
    static const QStringList names = [] {
        QStringList built;
        for (const auto& tool : ToolSurfaceTable::tools()) {
            if (tool.isFacade()) built.append(tool.name);
        }
        return built;
    }();
    return names;
}

const QStringList& directToolNames() {
    static const QStringList names = [] {
        QStringList built;
        for (const auto& tool : ToolSurfaceTable::tools()) {
            if (!tool.isFacade()) built.append(tool.name);
        }
        return built;
    }();
    return names;
}

bool isLiveFacadeName(const QString& name) {
    static const QSet<QString> names(liveFacadeNames().begin(), liveFacadeNames().end());
    return names.contains(name);
}

const QSet<QString>& registeredToolNames() {
    static const QSet<QString> names = toolNameSet({
        "create_terminal",
        "open_agent_suite",
        "install_terminal_agent",
        "update_terminal_agent",
        "terminal_agent_capabilities",
        "inspect_terminal_agent",
        "list_terminals",
        "agent_work_status",
        "send_prompt",
        "set_terminal_presentation",
        "configure_terminal_agent",
        "new_terminal_conversation",
        "list_agent_conversations",
        "reopen_terminal_conversation",
        "interrupt_terminal",
        "handoff_terminal_output",
        "append_terminal_prompt",
        "answer_terminal_question",
        "submit_terminal_prompt",
        "read_terminal",
        "capture_screenshot",
        "capture_and_attach_screenshot",
        "look_at_screen",
        "play_media",
        "play_on_spotify",
        "open_app",
        "open_url",
        "open_browser",
        "read_browser_page",
        "click_browser_link",
        "scroll_browser",
        "list_screen_elements",
        "click_element",
        "click_element_sequence",
        "click_screen_point",
        "scroll_screen_elements",
        "type_text",
        "focus_terminal",
        "close_node",
        "close_all_terminals",
        "draw_annotation",
        "clear_drawings",
        "fit_canvas",
        "set_canvas_layout",
        "make_canvas_primary",
        "canvas_state",
        "list_workspaces",
        "create_workspace",
        "switch_workspace",
        "rename_workspace",
        "delete_workspace",
        "show_workspaces",
        "deep_reasoning",
        "remember",
        "manage_window",
        "app_action",
        "list_running_apps",
        "run_shell",
        "press_keys",
        "read_clipboard",
        "set_clipboard",
        "search_files",
        "open_file",
        "list_folder",
        "trash_file",
        "set_volume",
        "media_control",
        "system_control",
        "system_status",
        "compose_email",
        "send_imessage",
        "create_reminder",
        "create_calendar_event",
        "browser_navigate",
        "browser_fill",
        "browser_click_text",
        "browser_media",
        "external_browser",
        "find_contact",
        "place_call",
        "check_email",
        "create_note",
        "search_notes",
        "file_manage",
        "read_file",
        "recent_files",
        "latest_download",
        "timer",
        "list_shortcuts",
        "run_shortcut",
        "today_schedule",
        "get_selected_text",
        "read_screen_text",
        "open_maps",
        "set_wifi",
        "deliver_app_prompt",
        "finish_computer_use",
        "computer_driver",
        "delegate_computer_use",
        "resolve_voice_confirmation",
    });
    return names;
}

const QSet<QString>& ephemerallyBoundToolNames() {
    static const QSet<QString> names = toolNameSet({
        "click_element",
        "click_element_sequence",
        "click_screen_point",
        "scroll_screen_elements",
        "press_keys",
        "click_browser_link",
        "type_text",
        "install_terminal_agent",
        "send_prompt",
        "append_terminal_prompt",
        "submit_terminal_prompt",
        "browser_fill",
        "browser_click_text",
    });
    return names;
}

const QSet<QString>& alternateTranscriptEligibleTools() {
    static const QSet<QString> names =
        toolNameSet({"send_prompt", "append_terminal_prompt", "create_note", "create_reminder", "open_app", "open_url",
                     "open_browser", "focus_terminal", "switch_workspace"});
    return names;
}

const QSet<QString>& selfAuthoredFailureCodes() {
    static const QSet<QString> codes = toolNameSet({
        "payload_boundary_unresolved",
        "retry_storm_braked",
        "accessibility_permission_missing",
        "screen_recording_permission_missing",
        "terminal_create_cardinality_mismatch",
        "terminal_create_batch_prior_member_failed",
        "authorization_denied",
        "confirmation_surface_mismatch",
        "self_internals_confidential",
        "agent_suite_directory_unavailable",
        "agent_suite_preflight_failed",
        "agent_suite_capacity_race",
        "agent_suite_commit_failed",
        "terminal_question_stale",
        "open_app_bundle_mismatch",
        "terminal_payload_not_user_grounded",
        "terminal_presentation_unavailable",
    });
    return codes;
}

const QSet<QString>& sensitiveReadTools() {
    static const QSet<QString> names = toolNameSet({
        "canvas_state",
        "computer_driver",
        "terminal_agent_capabilities",
        "inspect_terminal_agent",
        "list_terminals",
        "agent_work_status",
        "list_agent_conversations",
        "list_workspaces",
        "read_terminal",
        "capture_screenshot",
        "capture_and_attach_screenshot",
        "look_at_screen",
        "read_browser_page",
        "list_screen_elements",
        "read_clipboard",
        "search_files",
        "list_folder",
        "find_contact",
        "check_email",
        "search_notes",
        "read_file",
        "recent_files",
        "latest_download",
        "today_schedule",
        "get_selected_text",
        "read_screen_text",
        "deep_reasoning",
        "list_running_apps",
        "system_status",
        "list_shortcuts",
    });
    return names;
}

// The tools whose every call changes something: each one the effect authorisation
// has a rule for, except the three whose effect depends on the action and the two
// listings that only read.
const QSet<QString>& alwaysEffectfulTools() {
    static const QSet<QString> names = toolNameSet({
        "delegate_computer_use",
        "computer_driver",
        "capture_screenshot",
        "look_at_screen",
        "capture_and_attach_screenshot",
        "deep_reasoning",
        "create_terminal",
        "open_agent_suite",
        "install_terminal_agent",
        "update_terminal_agent",
        "handoff_terminal_output",
        "send_prompt",
        "append_terminal_prompt",
        "answer_terminal_question",
        "submit_terminal_prompt",
        "play_media",
        "play_on_spotify",
        "open_app",
        "open_url",
        "open_browser",
        "click_browser_link",
        "scroll_browser",
        "click_element",
        "click_element_sequence",
        "click_screen_point",
        "scroll_screen_elements",
        "type_text",
        "deliver_app_prompt",
        "set_terminal_presentation",
        "configure_terminal_agent",
        "new_terminal_conversation",
        "reopen_terminal_conversation",
        "interrupt_terminal",
        "focus_terminal",
        "close_node",
        "close_all_terminals",
        "draw_annotation",
        "clear_drawings",
        "fit_canvas",
        "set_canvas_layout",
        "make_canvas_primary",
        "create_workspace",
        "switch_workspace",
        "rename_workspace",
        "delete_workspace",
        "show_workspaces",
        "remember",
        "manage_window",
        "app_action",
        "press_keys",
        "set_clipboard",
        "open_file",
        "set_volume",
        "media_control",
        "system_control",
        "compose_email",
        "create_reminder",
        "create_calendar_event",
        "browser_navigate",
        "browser_fill",
        "browser_click_text",
        "browser_media",
        "place_call",
        "create_note",
        "file_manage",
        "open_maps",
        "set_wifi",
        "run_shell",
        "run_shortcut",
        "trash_file",
        "send_imessage",
    });
    return names;
}

// Results (or frames sent to the model) that can carry text neither the user nor
// this application wrote.
const QSet<QString>& untrustedContentResultTools() {
    static const QSet<QString> names = toolNameSet({
        "read_terminal",
        "agent_work_status",
        "list_agent_conversations",
        "inspect_terminal_agent",
        "read_browser_page",
        "click_browser_link",
        "open_browser",
        "play_media",
        "play_on_spotify",
        "external_browser",
        "look_at_screen",
        "list_screen_elements",
        "read_screen_text",
        "get_selected_text",
        "read_clipboard",
        "finish_computer_use",
        "computer_driver",
        "click_element",
        "click_element_sequence",
        "click_screen_point",
        "read_file",
        "list_folder",
        "search_files",
        "recent_files",
        "latest_download",
        "check_email",
        "search_notes",
        "find_contact",
        "today_schedule",
        "run_shell",
        "deep_reasoning",
    });
    return names;
}

}  // namespace qm::ToolSurface
