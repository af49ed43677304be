#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::toolsurfacetests {
namespace {

using ToolSurface::resolveLiveToolCall;

const QJsonObject* toolSurfaceDeclaration(const QString& name) {
    static QHash<QString, QJsonObject> byName = [] {
        QHash<QString, QJsonObject> built;
        for (const QJsonValue& value : ToolSurface::liveFunctionDeclarations()) {
            built.insert(value.toObject().value("name").toString(), value.toObject());
        }
        return built;
    }();
    const auto found = byName.constFind(name);
    return found == byName.cend() ? nullptr : &*found;
}

QJsonObject toolSurfaceProperties(const QString& name) {
    return toolSurfaceDeclaration(name)->value("parameters").toObject().value("properties").toObject();
}

QStringList toolSurfaceEnum(const QString& tool, const QString& property) {
    QStringList values;
    for (const QJsonValue& value : toolSurfaceProperties(tool).value(property).toObject().value("enum").toArray()) {
        values.append(value.toString());
    }
    return values;
}

// Every "type" anywhere in a schema is one of the upper-case schema types.
void expectToolSurfaceUpperCaseTypes(const QJsonValue& value, const QString& where) {
    static const QSet<QString> types{"OBJECT", "STRING", "INTEGER", "NUMBER", "BOOLEAN", "ARRAY"};
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains("type") && object.value("type").isString()) {
            EXPECT_TRUE(types.contains(object.value("type").toString())) << where.toStdString();
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() != "enum" && it.key() != "required")
                expectToolSurfaceUpperCaseTypes(*it, where + "." + it.key());
        }
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) expectToolSurfaceUpperCaseTypes(item, where);
    }
}

TEST(ToolSurfaceDeclarations, EighteenToolsWithUpperCaseTypedSchemas) {
    const QJsonArray& declarations = ToolSurface::liveFunctionDeclarations();
    ASSERT_EQ(declarations.size(), 18);
    QStringList names;
    for (const QJsonValue& value : declarations) {
        const QJsonObject declaration = value.toObject();
        names.append(declaration.value("name").toString());
        EXPECT_FALSE(declaration.value("description").toString().isEmpty());
        const QJsonObject parameters = declaration.value("parameters").toObject();
        EXPECT_EQ(parameters.value("type").toString(), "OBJECT");
        expectToolSurfaceUpperCaseTypes(parameters, declaration.value("name").toString());
    }
    EXPECT_EQ(names.mid(0, 14), ToolSurface::liveFacadeNames());
    EXPECT_EQ(names.mid(14), (QStringList{"play_media", "play_on_spotify", "deep_reasoning", "remember"}));
    for (const QString& facade : ToolSurface::liveFacadeNames()) {
        EXPECT_EQ(toolSurfaceDeclaration(facade)->value("parameters").toObject().value("required").toArray(),
                  QJsonArray{"action"})
            << facade.toStdString();
    }
    EXPECT_EQ(toolSurfaceDeclaration("deep_reasoning")->value("parameters").toObject().value("required").toArray(),
              QJsonArray{"prompt"});
    EXPECT_EQ(toolSurfaceEnum("terminal_tool", "agent"),
              (QStringList{"shell", "claude", "codex", "gemini", "opencode", "cursor", "grok"}));
    EXPECT_EQ(
        toolSurfaceProperties("terminal_tool").value("answers").toObject().value("items").toObject().value("type"),
        "OBJECT");
}

// The system prompt names these tools, actions and arguments; they must exist word for word.
TEST(ToolSurfaceDeclarations, EveryNameThePromptUsesIsDeclared) {
    const QStringList promptTools{"terminal_tool", "app_tool",           "browser_tool",    "external_web_tool",
                                  "canvas_tool",   "play_media",         "play_on_spotify", "system_tool",
                                  "file_tool",     "communication_tool", "organizer_tool",  "clipboard_tool",
                                  "shortcut_tool", "shell_tool",         "deep_reasoning",  "confirmation_tool"};
    for (const QString& tool : promptTools) EXPECT_NE(toolSurfaceDeclaration(tool), nullptr) << tool.toStdString();

    QSet<QString> actions;
    QSet<QString> properties;
    for (const QString& facade : ToolSurface::liveFacadeNames()) {
        for (const QString& action : toolSurfaceEnum(facade, "action")) actions.insert(action);
        for (const QString& key : toolSurfaceProperties(facade).keys()) properties.insert(key);
    }
    for (const char* action :
         {"create",      "open_all",      "send",    "submit", "presentation", "stop",    "configure",      "delegate",
          "work_status", "focus",         "primary", "state",  "look",         "capture", "capture_attach", "deliver",
          "type",        "list_controls", "finish",  "read",   "respond",      "run"}) {
        EXPECT_TRUE(actions.contains(action)) << action;
    }
    for (const char* key : {"source", "screen_frame_token", "query", "token", "decision", "text", "agent", "apps"}) {
        EXPECT_TRUE(properties.contains(key)) << key;
    }
    EXPECT_TRUE(toolSurfaceEnum("shell_tool", "source").contains("screen_grounded"));
    EXPECT_TRUE(toolSurfaceEnum("terminal_tool", "source").contains("screen_grounded"));
    EXPECT_EQ(toolSurfaceEnum("confirmation_tool", "decision"), (QStringList{"approve", "deny"}));
    // The step actions named in texts sent to the model.
    for (const char* step : {"click_control", "type_control", "key_control", "scroll_controls", "menu", "finish"}) {
        EXPECT_TRUE(toolSurfaceEnum("app_tool", "action").contains(step)) << step;
    }
}

// A call with just the action (and any required Boolean) resolves to the row's tool.
TEST(ToolSurfaceResolution, EveryFacadeRowResolvesToARegisteredToolAndNeverToAFacade) {
    const auto& rows = ToolSurface::facadeRows();
    EXPECT_EQ(rows.size(), 140);
    QSet<QString> reached;
    for (const auto& row : rows) {
        QJsonObject args{{"action", row.action}};
        if (row.action == "handoff" || (row.facade == "app_tool" && row.action == "deliver"))
            args.insert("submit", false);
        const auto resolved = resolveLiveToolCall(row.facade, args);
        ASSERT_TRUE(resolved) << row.facade.toStdString() << " " << row.action.toStdString();
        EXPECT_EQ(resolved->name, row.internalName);
        EXPECT_FALSE(ToolSurface::isLiveFacadeName(wireName(resolved->name)));
        EXPECT_TRUE(ToolSurface::registeredToolNames().contains(wireName(resolved->name)) ||
                    resolved->name == ToolName::retryTerminalDelivery)
            << wireName(resolved->name).toStdString();
        // Declared: the action and every key the row copies.
        EXPECT_TRUE(toolSurfaceEnum(row.facade, "action").contains(row.action));
        for (const QString& key : row.copiedKeys) {
            EXPECT_TRUE(toolSurfaceProperties(row.facade).contains(key)) << key.toStdString();
        }
        reached.insert(wireName(resolved->name));
    }
    reached.insert("click_element_sequence");
    for (const QString& direct : ToolSurface::directToolNames()) reached.insert(direct);
    reached.remove(wireName(ToolName::retryTerminalDelivery));
    // Only rerouting reaches open_url.
    QSet<QString> unreached = ToolSurface::registeredToolNames() - reached;
    EXPECT_EQ(unreached, QSet<QString>{"open_url"});
    EXPECT_TRUE((reached - ToolSurface::registeredToolNames()).isEmpty());
}

// The internal tools the declarations sent to the model lead to: every action of every
// declared facade, the sequence a numbers array turns a click into, and the direct tools.
QSet<QString> toolsTheDeclarationsReach() {
    QSet<QString> reached;
    for (const QJsonValue& value : ToolSurface::liveFunctionDeclarations()) {
        const QString declared = value.toObject().value("name").toString();
        if (!ToolSurface::isLiveFacadeName(declared)) {
            reached.insert(declared);
            continue;
        }
        for (const QString& action : toolSurfaceEnum(declared, "action")) {
            for (const QJsonObject& args : {QJsonObject{{"action", action}, {"submit", false}},
                                            QJsonObject{{"action", action}, {"numbers", QJsonArray{1, 2}}}}) {
                if (const auto resolved = resolveLiveToolCall(declared, args)) reached.insert(wireName(resolved->name));
            }
        }
    }
    return reached;
}

// Each row is a tool the declarations reach through the row's own facade, or a direct tool
// declared under its own name; names go to the wire and back unchanged; anything else
// stays unknown.
TEST(ToolSurfaceNameSets, TheRowsAreWhatTheDeclarationsReach) {
    QSet<QString> declaredDirect;
    QHash<QString, ToolFacade> facadeOf;
    for (const QJsonValue& value : ToolSurface::liveFunctionDeclarations()) {
        const QString declared = value.toObject().value("name").toString();
        const auto facade = toolFacade(declared);
        if (!facade) {
            declaredDirect.insert(declared);
            continue;
        }
        EXPECT_EQ(wireName(*facade), declared);
        EXPECT_FALSE(toolName(declared)) << declared.toStdString();
        for (const QString& action : toolSurfaceEnum(declared, "action")) {
            for (const QJsonObject& args : {QJsonObject{{"action", action}, {"submit", false}},
                                            QJsonObject{{"action", action}, {"numbers", QJsonArray{1, 2}}}}) {
                if (const auto resolved = resolveLiveToolCall(declared, args))
                    facadeOf.insert(wireName(resolved->name), *facade);
            }
        }
    }
    ASSERT_EQ(facadeOf.size() + declaredDirect.size(), qsizetype(toolNameCount) - 1);
    for (const ToolRow& row : toolRows()) {
        const QString& wire = wireName(row.name);
        EXPECT_EQ(toolName(wire), row.name) << wire.toStdString();
        EXPECT_EQ(row.has(ToolTrait::registered), row.name != ToolName::retryTerminalDelivery) << wire.toStdString();
        switch (row.facade) {
        case ToolFacade::direct: EXPECT_TRUE(declaredDirect.contains(wire)) << wire.toStdString(); break;
        // Only rerouting reaches it.
        case ToolFacade::none: EXPECT_EQ(row.name, ToolName::openUrl); break;
        default: EXPECT_EQ(facadeOf.value(wire, ToolFacade::none), row.facade) << wire.toStdString(); break;
        }
    }
    for (const char* unknown : {"format_disk", "Send_Prompt", "send_prompt ", "", "terminal_tool", "direct"}) {
        EXPECT_FALSE(toolName(unknown)) << unknown;
        EXPECT_FALSE(ToolSurface::registeredToolNames().contains(unknown)) << unknown;
    }
    EXPECT_FALSE(toolFacade("send_prompt"));
}

TEST(ToolSurfaceNameSets, HoldExactlyTheDesignedMembers) {
    QSet<QString> registered = toolsTheDeclarationsReach();
    registered.remove(wireName(ToolName::retryTerminalDelivery));
    registered.insert(wireName(ToolName::openUrl));
    EXPECT_EQ(registered.size(), 100);
    EXPECT_EQ(ToolSurface::registeredToolNames(), registered);
    EXPECT_EQ(ToolSurface::liveFacadeNames().size(), 14);
    EXPECT_EQ(ToolSurface::ephemerallyBoundToolNames().size(), 13);
    EXPECT_EQ(ToolSurface::alternateTranscriptEligibleTools().size(), 9);
    EXPECT_EQ(ToolSurface::selfAuthoredFailureCodes().size(), 18);
    EXPECT_TRUE(ToolSurface::selfAuthoredFailureCodes().contains(QStringLiteral("tool_not_available")));
    EXPECT_EQ(ToolSurface::sensitiveReadTools().size(), 30);
    EXPECT_EQ(ToolSurface::alwaysEffectfulTools().size(), 71);
    EXPECT_EQ(ToolSurface::untrustedContentResultTools().size(), 32);
    // Its answers carry titles from the agent's own files.
    EXPECT_TRUE(ToolSurface::untrustedContentResultTools().contains(QStringLiteral("reopen_terminal_conversation")));
    for (const auto* set : {&ToolSurface::ephemerallyBoundToolNames(), &ToolSurface::alternateTranscriptEligibleTools(),
                            &ToolSurface::sensitiveReadTools(), &ToolSurface::alwaysEffectfulTools(),
                            &ToolSurface::untrustedContentResultTools()}) {
        EXPECT_TRUE((*set - registered).isEmpty());
    }
    // Their effect depends on the action, or they only read.
    for (const char* name : {"external_browser", "timer", "latest_download", "list_workspaces",
                             "list_agent_conversations", "finish_computer_use", "resolve_voice_confirmation"}) {
        EXPECT_FALSE(ToolSurface::alwaysEffectfulTools().contains(name)) << name;
    }
}

// The dispatcher asks the rows for these; a row that loses or gains one changes which
// turn state a batch claims.
TEST(ToolSurfaceNameSets, TheDispatchersTraitsHoldTheirTools) {
    const QStringList prompt{"send_prompt", "append_terminal_prompt", "submit_terminal_prompt"};
    const struct {
        const char* label;
        ToolTrait trait;
        QStringList tools;
    } cases[] = {
        {"terminal prompt", ToolTrait::terminalPromptEffect, prompt + QStringList{"handoff_terminal_output"}},
        {"receipt suppression", ToolTrait::receiptSuppression,
         prompt + QStringList{"retry_terminal_delivery", "handoff_terminal_output", "update_terminal_agent"}},
        {"terminal surface", ToolTrait::terminalSurface,
         prompt + QStringList{"create_terminal", "open_agent_suite", "install_terminal_agent", "list_terminals",
                              "agent_work_status", "retry_terminal_delivery", "read_terminal", "focus_terminal",
                              "close_all_terminals"}},
        {"app effect",
         ToolTrait::appEffect,
         {"click_element", "click_element_sequence", "click_screen_point", "press_keys", "type_text",
          "deliver_app_prompt"}},
        {"media play", ToolTrait::mediaPlay, {"play_media", "play_on_spotify"}},
        {"media", ToolTrait::media, {"play_media", "play_on_spotify", "media_control"}},
        {"local final wait", ToolTrait::localFinalWait, prompt + QStringList{"retry_terminal_delivery"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wireNamesWith(c.trait), QSet<QString>(c.tools.cbegin(), c.tools.cend()));
    }
}

struct ToolSurfaceResolutionCase {
    const char* label;
    QString name;
    QJsonObject args;
    std::optional<QString> internalName;
    QJsonObject expectedArgs;
};

TEST(ToolSurfaceResolution, TableOfCalls) {
    const QList<ToolSurfaceResolutionCase> cases{
        {"action is lower-cased",
         "terminal_tool",
         {{"action", "Send"}, {"terminal", "Echo"}, {"text", "hi"}},
         "send_prompt",
         {{"terminal", "Echo"}, {"text", "hi"}}},
        {"action is not trimmed", "terminal_tool", {{"action", "send "}}, std::nullopt, {}},
        {"action must be text", "terminal_tool", {{"action", 3}}, std::nullopt, {}},
        {"missing action", "canvas_tool", {}, std::nullopt, {}},
        {"unknown action", "canvas_tool", {{"action", "explode"}}, std::nullopt, {}},
        {"model keys beginning _ are dropped",
         "terminal_tool",
         {{"action", "send"}, {"text", "x"}, {"_resolved_terminal_id", "F00"}},
         "send_prompt",
         {{"text", "x"}}},
        {"unlisted keys are dropped", "canvas_tool", {{"action", "fit"}, {"reference", "Echo"}}, "fit_canvas", {}},
        {"handoff submit as text", "terminal_tool", {{"action", "handoff"}, {"submit", "true"}}, std::nullopt, {}},
        {"handoff without submit", "terminal_tool", {{"action", "handoff"}}, std::nullopt, {}},
        {"handoff with submit",
         "terminal_tool",
         {{"action", "handoff"}, {"submit", true}, {"terminal", "Nova"}},
         "handoff_terminal_output",
         {{"submit", true}, {"terminal", "Nova"}}},
        {"deliver submit as text", "app_tool", {{"action", "deliver"}, {"submit", "true"}}, std::nullopt, {}},
        {"confirmation keeps the decision as sent",
         "confirmation_tool",
         {{"action", "respond"}, {"token", "T-1"}, {"decision", "Approve"}},
         "resolve_voice_confirmation",
         {{"confirmation_token", "T-1"}, {"decision", "Approve"}}},
        {"confirmation_token is accepted",
         "confirmation_tool",
         {{"action", "respond"}, {"confirmation_token", "T-2"}, {"decision", "deny"}},
         "resolve_voice_confirmation",
         {{"confirmation_token", "T-2"}, {"decision", "deny"}}},
        {"work_status with a query focuses",
         "terminal_tool",
         {{"action", "work_status"}, {"query", "x"}},
         "agent_work_status",
         {{"query", "x"}, {"focus", true}}},
        {"work_status with a blank query does not",
         "terminal_tool",
         {{"action", "work_status"}, {"query", " "}},
         "agent_work_status",
         {{"query", " "}, {"focus", false}}},
        {"work_status keeps a given focus",
         "terminal_tool",
         {{"action", "work_status"}, {"query", "x"}, {"focus", false}},
         "agent_work_status",
         {{"query", "x"}, {"focus", false}}},
        {"resume means latest",
         "terminal_tool",
         {{"action", "resume"}, {"agent", "codex"}},
         "create_terminal",
         {{"agent", "codex"}, {"session_mode", "latest"}}},
        {"resume keeps a session mode",
         "terminal_tool",
         {{"action", "resume"}, {"session_mode", "picker"}},
         "create_terminal",
         {{"session_mode", "picker"}}},
        {"open is an alias of create",
         "terminal_tool",
         {{"action", "open"}, {"agent", "claude"}},
         "create_terminal",
         {{"agent", "claude"}}},
        {"edit_draft replaces",
         "terminal_tool",
         {{"action", "edit_draft"}, {"text", "y"}},
         "append_terminal_prompt",
         {{"text", "y"}, {"replace", true}}},
        {"delegate takes text as the goal",
         "terminal_tool",
         {{"action", "delegate"}, {"agent", "codex"}, {"text", "book it"}},
         "delegate_computer_use",
         {{"agent", "codex"}, {"goal", "book it"}}},
        {"click_control with numbers is a sequence",
         "app_tool",
         {{"action", "click_control"}, {"numbers", QJsonArray{1, 2}}, {"snapshot_token", "s"}},
         "click_element_sequence",
         {{"numbers", QJsonArray{1, 2}}, {"snapshot_token", "s"}}},
        {"click_control with a number",
         "app_tool",
         {{"action", "click_control"}, {"number", 3}},
         "click_element",
         {{"number", 3}}},
        {"list_controls_visual sets visual",
         "app_tool",
         {{"action", "list_controls_visual"}, {"name", "Files"}},
         "list_screen_elements",
         {{"name", "Files"}, {"visual", true}}},
        {"window action is fixed",
         "app_tool",
         {{"action", "window_left_half"}, {"app", "Files"}},
         "manage_window",
         {{"app", "Files"}, {"action", "left_half"}}},
        {"media action is fixed", "system_tool", {{"action", "pause"}}, "media_control", {{"action", "pause"}}},
        {"timer action is fixed",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 5}},
         "timer",
         {{"minutes", 5}, {"action", "set"}}},
        {"direct tool passes unchanged",
         "remember",
         {{"note", "n"}, {"_x", 1}},
         "remember",
         {{"note", "n"}, {"_x", 1}}},
        {"registered internal name passes", "click_element", {{"number", 2}}, "click_element", {{"number", 2}}},
        {"retry tool passes",
         "retry_terminal_delivery",
         {{"replan_token", "r"}},
         "retry_terminal_delivery",
         {{"replan_token", "r"}}},
        {"unknown name", "format_disk", {{"action", "run"}}, std::nullopt, {}},
    };
    for (const auto& entry : cases) {
        const auto resolved = resolveLiveToolCall(entry.name, entry.args);
        if (!entry.internalName) {
            EXPECT_FALSE(resolved) << entry.label;
            continue;
        }
        ASSERT_TRUE(resolved) << entry.label;
        EXPECT_EQ(wireName(resolved->name), *entry.internalName) << entry.label;
        EXPECT_EQ(resolved->args, entry.expectedArgs)
            << entry.label << ": " << QJsonDocument(resolved->args).toJson(QJsonDocument::Compact).toStdString();
    }
}

TEST(ToolSurfaceResolution, DriverCallIsMadeCanonical) {
    const auto resolved = resolveLiveToolCall(
        "app_tool", {{"action", "driver"}, {"driver_tool", " Click "}, {"driver_arguments", R"({"pid": 42, "x": 1})"}});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->name, ToolName::computerDriver);
    EXPECT_EQ(resolved->args.value("tool").toString(), "click");
    EXPECT_FALSE(resolved->args.contains("driver_tool"));
    EXPECT_FALSE(resolved->args.contains("driver_arguments"));
    EXPECT_TRUE(resolved->args.contains("arguments"));
}

TEST(ToolSurfaceResolution, InvalidFacadeMessageNamesTheFacade) {
    EXPECT_EQ(ToolSurface::invalidFacadeCallMessage("terminal_tool"),
              "The terminal_tool action or its required fields are invalid.");
}

struct ToolSurfaceRiskCase {
    const char* label;
    QString name;
    QJsonObject args;
    ToolSurface::ToolRiskProfile expected;
};

TEST(ToolSurfaceRisk, ActionRulesAndSets) {
    using Profile = ToolSurface::ToolRiskProfile;
    const QList<ToolSurfaceRiskCase> cases{
        {"open_tab is effectful", "external_browser", {{"action", "Open_Tab"}}, Profile{true, false, true}},
        {"current_page reads", "external_browser", {{"action", "current_page"}}, Profile{false, true, true}},
        {"timer set", "timer", {{"action", "set"}}, Profile{true, false, false}},
        {"timer list", "timer", {{"action", "list"}}, Profile{false, true, false}},
        {"work status focus", "agent_work_status", {{"focus", true}}, Profile{true, true, true}},
        {"work status without focus", "agent_work_status", {{"focus", false}}, Profile{false, true, true}},
        {"download opened", "latest_download", {{"open", true}}, Profile{true, true, true}},
        {"open as text is not true", "latest_download", {{"open", "true"}}, Profile{false, true, true}},
        {"finish has no flag", "finish_computer_use", {}, Profile{false, false, true}},
        {"confirmation has none", "resolve_voice_confirmation", {}, Profile{}},
        {"capture is effectful and sensitive", "capture_screenshot", {}, Profile{true, true, false}},
        {"canvas state is a plain read", "canvas_state", {}, Profile{false, true, false}},
        {"facade resolved first",
         "file_tool",
         {{"action", "latest_download"}, {"open", true}},
         Profile{true, true, true}},
        {"facade work_status focus default",
         "terminal_tool",
         {{"action", "work_status"}, {"query", "api"}},
         Profile{true, true, true}},
        {"unresolvable facade", "terminal_tool", {{"action", "nothing"}}, Profile{}},
    };
    for (const auto& entry : cases) {
        const auto profile = ToolSurface::riskProfile(entry.name, entry.args);
        EXPECT_EQ(profile.effectful, entry.expected.effectful) << entry.label;
        EXPECT_EQ(profile.sensitiveRead, entry.expected.sensitiveRead) << entry.label;
        EXPECT_EQ(profile.untrustedContentResult, entry.expected.untrustedContentResult) << entry.label;
    }
}

TEST(ToolSurfacePrivateKeys, UnderscoreKeysNeverReachTheModelOrTheGate) {
    const QJsonObject model{{"note", "x"}, {"_resolved_terminal_id", "A"}, {"_local", true}};
    EXPECT_EQ(ToolSurface::withoutPrivateKeys(model), (QJsonObject{{"note", "x"}}));

    // A key hidden one or more levels down, in an object or in an array of objects, goes too;
    // values that merely start with "_" and plain arrays stay.
    const QJsonObject nested{
        {"target", QJsonObject{{"name", "_x"}, {"_resolved_app", "forged"}}},
        {"steps", QJsonArray{QJsonObject{{"keys", "cmd+q"}, {"_resolved_keyboard_window", 7}},
                             QJsonArray{QJsonObject{{"_deep", QJsonObject{{"a", 1}}}, {"b", 2}}}, "_text", 3}},
        {"deeper", QJsonObject{{"level", QJsonObject{{"_resolved_fs_path", "/etc"}, {"kept", QJsonArray{}}}}}}};
    const QJsonObject expected{
        {"target", QJsonObject{{"name", "_x"}}},
        {"steps", QJsonArray{QJsonObject{{"keys", "cmd+q"}}, QJsonArray{QJsonObject{{"b", 2}}}, "_text", 3}},
        {"deeper", QJsonObject{{"level", QJsonObject{{"kept", QJsonArray{}}}}}}};
    EXPECT_EQ(ToolSurface::withoutPrivateKeys(nested), expected);
}

TEST(ToolSurfaceHelpers, PreferredAppIds) {
    EXPECT_EQ(ToolSurface::preferredAppId("ChatGPT Classic"), "com.openai.chat");
    EXPECT_EQ(ToolSurface::preferredAppId("chat-GPT   classic"), "com.openai.chat");
    EXPECT_EQ(ToolSurface::preferredAppId("Codex"), "com.openai.codex");
    EXPECT_EQ(ToolSurface::preferredAppId("chat gpt codex application"), "com.openai.codex");
    EXPECT_EQ(ToolSurface::preferredAppId("codex desktop application"), std::nullopt);
    EXPECT_EQ(ToolSurface::preferredAppId("Files"), std::nullopt);
}

TEST(ToolSurfaceHelpers, LayoutModes) {
    EXPECT_EQ(ToolSurface::canvasLayoutMode(" Focus_Stack "), CanvasLayoutMode::focusStack);
    EXPECT_EQ(ToolSurface::canvasLayoutMode("stacked"), CanvasLayoutMode::stacked);
    EXPECT_EQ(ToolSurface::canvasLayoutMode("grid"), std::nullopt);
}

TEST(ToolSurfaceHelpers, BoundFilesystemEntryNeedsEveryKey) {
    const QJsonObject bound{{"_resolved_fs_path", "/home/a/notes.txt"},
                            {"_resolved_fs_device", "2049"},
                            {"_resolved_fs_inode", "18446744073709551615"},
                            {"_resolved_fs_kind", "regularFile"}};
    const auto entry = ToolSurface::boundFilesystemEntry(bound, BoundFilesystemEntry::Kind::regularFile);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->inode, 18446744073709551615ull);
    EXPECT_FALSE(ToolSurface::boundFilesystemEntry(bound, BoundFilesystemEntry::Kind::directory));
    for (const auto& [key, value] :
         std::initializer_list<std::pair<const char*, QJsonValue>>{{"_resolved_fs_path", "notes.txt"},
                                                                   {"_resolved_fs_device", "-1"},
                                                                   {"_resolved_fs_inode", 12},
                                                                   {"_resolved_fs_inode", "18446744073709551616"},
                                                                   {"_resolved_fs_kind", "file"}}) {
        QJsonObject broken = bound;
        broken.insert(key, value);
        EXPECT_FALSE(ToolSurface::boundFilesystemEntry(broken, BoundFilesystemEntry::Kind::regularFile)) << key;
    }
}

TEST(ToolSurfaceHelpers, ActivityLabels) {
    EXPECT_EQ(ToolSurface::activityLabel("create_terminal", {}), QStringLiteral("Opening a terminal\u2026"));
    EXPECT_EQ(ToolSurface::activityLabel("terminal_tool", {{"action", "submit"}}),
              QStringLiteral("Submitting the draft\u2026"));
    EXPECT_EQ(ToolSurface::activityLabel("deep_reasoning", {}), QStringLiteral("Thinking deeply\u2026"));
    EXPECT_EQ(ToolSurface::activityLabel("list_screen_elements", {{"name", "Files"}}),
              QStringLiteral("Computer Use \u00b7 Inspecting Files\u2026"));
    EXPECT_TRUE(ToolSurface::activityLabel("click_element", {}).startsWith(QStringLiteral("Computer Use \u00b7 ")));
    for (const QString& name : ToolSurface::registeredToolNames()) {
        // The raw driver's labels are the driver's own.
        if (name == "computer_driver") continue;
        EXPECT_TRUE(ToolSurface::activityLabel(name, {}).endsWith(QChar(0x2026))) << name.toStdString();
    }
}

// What the model reads names the computer as Linux users know it: no Mac, macOS,
// Keychain, Finder, System Settings or Mac key symbols (field names such as
// frontmost_mac_app are not words).
TEST(ToolSurfaceTexts, ModelReadsTheLinuxWords) {
    const QRegularExpression macWords(
        QStringLiteral(R"(\bMac\b|macOS|Keychain|\bFinder\b|System Settings|\x{2318}|\x{2325})"));
    const QString declarations =
        QString::fromUtf8(QJsonDocument(ToolSurface::liveFunctionDeclarations()).toJson(QJsonDocument::Compact));
    EXPECT_FALSE(declarations.contains(macWords)) << declarations.toStdString();
    EXPECT_TRUE(declarations.contains(QStringLiteral("delegate gives computer app work to Claude or Codex")));

    // Accessibility here is an X display that accepts the application: the step the
    // user can take is the session, not a settings pane.
    const QString missing = ToolResults::accessibilityPermissionMissing().value("error").toString();
    EXPECT_FALSE(missing.contains(macWords)) << missing.toStdString();
    EXPECT_TRUE(missing.contains(QStringLiteral("X11 session"))) << missing.toStdString();
}

}  // namespace
}  // namespace qm::toolsurfacetests
