#include "Orchestrator/Tools/ToolSurfaceTable.h"

#include <array>

#include <QJsonValue>

#include "Agents/Kinds/AgentKind.h"

namespace qm::ToolSurfaceTable {

namespace {

using enum ArgumentType;

Property textProperty(const QString& key) { return {key, string, {}, {}, {}}; }
Property choiceProperty(const QString& key, const QStringList& values) { return {key, string, values, {}, {}}; }
Property flagProperty(const QString& key) { return {key, boolean, {}, {}, {}}; }
Property integerProperty(const QString& key, std::optional<double> minimum = {}, std::optional<double> maximum = {}) {
    return {key, integer, {}, minimum, maximum};
}
Property numberProperty(const QString& key, std::optional<double> minimum = {}, std::optional<double> maximum = {}) {
    return {key, number, {}, minimum, maximum};
}
Property arrayProperty(const QString& key, ArgumentType type, const QStringList& values = {}) {
    return {key, type, values, {}, {}};
}

Row actionRow(const QString& action, ToolName internalName, const QStringList& copies = {},
              const QJsonObject& fixed = {}, const QStringList& requiredBooleans = {}, RowRule rule = RowRule::plain) {
    return {action, internalName, copies, {}, fixed, requiredBooleans, rule};
}

// One row per action whose internal "action" argument is the action's own name.
QList<Row> fixedActionRows(const QStringList& actions, ToolName internalName, const QStringList& copies) {
    QList<Row> rows;
    for (const QString& action : actions) rows.append(actionRow(action, internalName, copies, {{"action", action}}));
    return rows;
}

Tool terminalTool() {
    const QStringList createKeys{
        "agent",           "title",     "model",        "session_mode", "session_selector", "reasoning_effort",
        "permission_mode", "fast_mode", "fork_session", "directory"};
    Tool tool;
    tool.facade = ToolFacade::terminal;
    tool.description =
        "Coding agents and shells in canvas terminals. N agents = N create calls; open_all only for one of every "
        "provider; existing terminals by CURRENT CANVAS id. send new content even when busy; append only to a real "
        "draft; edit_draft replaces it; submit sends the draft. submit=false inserts, true only for explicit "
        "send/run/delegation. Keep the user's constraints exactly; retry or approval words are never payload. "
        "presentation switches TUI/terminal; stop interrupts; configure changes settings. work_status answers who or "
        "what is working on something (query = task, agent or workspace only; focus=true for one target). read shows "
        "an agent's latest output. retry resends a failed delivery with its replan_token. handoff passes one "
        "terminal's output to another (submit required). delegate gives computer app work to Claude or Codex in the "
        "background (agent, the goal as text, the apps). find_chats: filter words. install takes the offer_token "
        "of an install offer.";
    tool.properties = {
        choiceProperty("agent", AgentKinds::schemaValues()),
        textProperty("title"),
        textProperty("model"),
        choiceProperty("session_mode", {"new", "latest", "picker", "exact"}),
        textProperty("session_selector"),
        textProperty("reasoning_effort"),
        choiceProperty("permission_mode", {"default", "plan", "edits", "auto", "unrestricted"}),
        flagProperty("fast_mode"),
        flagProperty("fork_session"),
        textProperty("directory"),
        textProperty("terminal"),
        flagProperty("exit"),
        textProperty("text"),
        flagProperty("submit"),
        choiceProperty("source", {"screen_grounded"}),
        textProperty("screen_frame_token"),
        textProperty("supersedes_replan_token"),
        choiceProperty("supersession_mode", {"fresh_request"}),
        textProperty("draft_identity"),
        textProperty("replan_token"),
        choiceProperty("compatible_operation", {"send", "append"}),
        integerProperty("lines", 5, 200),
        textProperty("question_id"),
        integerProperty("question_generation", 0),
        arrayProperty("answers", answerArray),
        flagProperty("cancel_question"),
        textProperty("source_terminal"),
        textProperty("instruction"),
        textProperty("query"),
        flagProperty("focus"),
        choiceProperty("presentation", {"terminal", "tui"}),
        textProperty("offer_token"),
        choiceProperty("inspection", {"sessions", "models", "version"}),
        choiceProperty("scope", {"agents", "terminals"}),
        textProperty("goal"),
        arrayProperty("apps", stringArray),
    };
    tool.rows = {
        actionRow("create", ToolName::createTerminal, createKeys),
        actionRow("resume", ToolName::createTerminal, createKeys, {}, {}, RowRule::resumeLatest),
        actionRow("list", ToolName::listTerminals),
        actionRow("focus", ToolName::focusTerminal, {"terminal", "exit"}),
        actionRow("send", ToolName::sendPrompt,
                  {"terminal", "text", "submit", "source", "screen_frame_token", "supersedes_replan_token",
                   "supersession_mode"}),
        actionRow("append", ToolName::appendTerminalPrompt,
                  {"terminal", "text", "submit", "draft_identity", "supersedes_replan_token", "supersession_mode"}),
        actionRow("edit_draft", ToolName::appendTerminalPrompt, {"terminal", "text", "submit", "draft_identity"},
                  {{"replace", true}}),
        actionRow("submit", ToolName::submitTerminalPrompt, {"terminal"}),
        actionRow("retry", ToolName::retryTerminalDelivery,
                  {"replan_token", "terminal", "compatible_operation", "text", "submit"}),
        actionRow("read", ToolName::readTerminal, {"terminal", "lines"}),
        actionRow("answer_question", ToolName::answerTerminalQuestion,
                  {"terminal", "question_id", "question_generation", "answers", "cancel_question"}),
        actionRow("handoff", ToolName::handoffTerminalOutput,
                  {"source_terminal", "terminal", "instruction", "lines", "submit"}, {}, {"submit"}),
        actionRow("work_status", ToolName::agentWorkStatus, {"query", "focus"}, {}, {}, RowRule::workStatusFocus),
        actionRow("presentation", ToolName::setTerminalPresentation, {"terminal", "presentation"}),
        actionRow("stop", ToolName::interruptTerminal, {"terminal"}),
        actionRow("new_chat", ToolName::newTerminalConversation, {"terminal"}),
        actionRow("reopen", ToolName::reopenTerminalConversation, {"terminal", "session_selector"}),
        actionRow("open_all", ToolName::openAgentSuite, {"directory"}),
        actionRow("find_chats", ToolName::listAgentConversations, {"terminal", "agent", "query"}),
        actionRow("install", ToolName::installTerminalAgent, {"offer_token"}),
        actionRow("update", ToolName::updateTerminalAgent, {"agent"}),
        actionRow("inspect", ToolName::inspectTerminalAgent, {"agent", "terminal", "inspection"}),
        actionRow("capabilities", ToolName::terminalAgentCapabilities, {"agent"}),
        actionRow("configure", ToolName::configureTerminalAgent,
                  {"terminal", "model", "reasoning_effort", "permission_mode", "fast_mode"}),
        actionRow("close_all", ToolName::closeAllTerminals, {"scope", "agent"}),
        actionRow("delegate", ToolName::delegateComputerUse, {"agent", "text>goal", "goal", "apps", "title"}),
    };
    tool.actionAliases = {{"open", "create"}, {"launch", "create"}, {"start", "create"}};
    return tool;
}

Tool canvasTool() {
    Tool tool;
    tool.facade = ToolFacade::canvas;
    tool.description =
        "Quillmere's canvas: state answers what's open (call it first for what's-open or how-many questions); "
        "primary makes a terminal the big left tile; layout sets layout, density or gap; fit shows every card; look "
        "reads the screen; capture takes a screenshot; capture_attach is separate and attaches one to a terminal; "
        "draw adds a rectangle, arrow or text at a card; clear_drawings removes drawings; close closes one card.";
    tool.properties = {
        textProperty("terminal"),
        choiceProperty("layout", {"auto_grid", "focus_stack", "two_columns", "side_by_side", "stacked", "manual"}),
        choiceProperty("density", {"compact", "comfortable", "spacious"}),
        numberProperty("gap", 8, 40),
        choiceProperty("capture_scope", {"canvas", "screen"}),
        choiceProperty("kind", {"rectangle", "arrow", "text"}),
        textProperty("text"),
        choiceProperty("color", {"coral", "amber", "green", "blue", "white"}),
        textProperty("reference"),
    };
    tool.rows = {
        actionRow("state", ToolName::canvasState),
        actionRow("primary", ToolName::makeCanvasPrimary, {"terminal"}),
        actionRow("layout", ToolName::setCanvasLayout, {"layout", "density", "gap"}),
        actionRow("fit", ToolName::fitCanvas),
        actionRow("look", ToolName::lookAtScreen),
        actionRow("capture", ToolName::captureScreenshot, {"capture_scope"}),
        actionRow("capture_attach", ToolName::captureAndAttachScreenshot, {"capture_scope", "terminal"}),
        actionRow("draw", ToolName::drawAnnotation, {"kind", "text", "color", "reference"}),
        actionRow("clear_drawings", ToolName::clearDrawings),
        actionRow("close", ToolName::closeNode, {"reference"}),
    };
    return tool;
}

Tool workspaceTool() {
    Tool tool;
    tool.facade = ToolFacade::workspace;
    tool.description =
        "Workspaces (a folder plus its canvas): list, create (folder, name), switch (workspace), rename (workspace, "
        "name), delete (workspace, always named), show the gallery.";
    tool.properties = {textProperty("workspace"), textProperty("folder"), textProperty("name")};
    tool.rows = {
        actionRow("list", ToolName::listWorkspaces),
        actionRow("create", ToolName::createWorkspace, {"folder", "name"}),
        actionRow("switch", ToolName::switchWorkspace, {"workspace"}),
        actionRow("rename", ToolName::renameWorkspace, {"workspace", "name"}),
        actionRow("delete", ToolName::deleteWorkspace, {"workspace"}),
        actionRow("show", ToolName::showWorkspaces),
    };
    return tool;
}

Tool browserTool() {
    Tool tool;
    tool.facade = ToolFacade::browser;
    tool.description =
        "Quillmere's canvas browser (reuse its panel): open a url, read the page, click_link by its number, scroll, "
        "back, forward, reload, fill a field with text, click_text, and the page's media (pause, play, toggle, mute, "
        "unmute, restart).";
    tool.properties = {
        textProperty("url"),
        flagProperty("new_panel"),
        textProperty("browser"),
        integerProperty("number", 1),
        choiceProperty("selection_scope", {"page_link", "search_result"}),
        choiceProperty("direction", {"up", "down", "top", "bottom"}),
        textProperty("field"),
        textProperty("text"),
        flagProperty("submit"),
    };
    tool.rows = {
        actionRow("open", ToolName::openBrowser, {"url", "new_panel", "browser"}),
        actionRow("read", ToolName::readBrowserPage, {"browser"}),
        actionRow("click_link", ToolName::clickBrowserLink, {"number", "selection_scope", "browser"}),
        actionRow("scroll", ToolName::scrollBrowser, {"direction", "browser"}),
    };
    tool.rows += fixedActionRows({"back", "forward", "reload"}, ToolName::browserNavigate, {"browser"});
    tool.rows += QList<Row>{
        actionRow("fill", ToolName::browserFill, {"field", "text", "submit", "browser"}),
        actionRow("click_text", ToolName::browserClickText, {"text", "browser"}),
    };
    tool.rows +=
        fixedActionRows({"pause", "play", "toggle", "mute", "unmute", "restart"}, ToolName::browserMedia, {"browser"});
    return tool;
}

Tool appTool() {
    const QStringList typeKeys{"text", "submit", "context", "allow_repeat", "replace"};
    const QStringList listKeys{"name", "window", "task_token", "control_query", "control_offset", "visual"};
    Tool tool;
    tool.facade = ToolFacade::app;
    tool.description =
        "Computer Use on this computer. deliver inserts into a ready named app (submit required); type fills the "
        "frontmost field; "
        "otherwise list_controls, one bound step (click_control, type_control, key_control, scroll_controls, menu, "
        "click_point), look again, finish once (Quillmere verifies). Continue on recoverable results; never repeat a "
        "committed step. open opens an app; quit, force_quit, hide, show act on one; window_* arrange its window; "
        "running_apps and read_screen observe; driver runs one raw desktop-driver tool.";
    tool.properties = {
        textProperty("name"),
        textProperty("context"),
        textProperty("text"),
        flagProperty("submit"),
        flagProperty("allow_repeat"),
        flagProperty("replace"),
        integerProperty("number", 1),
        textProperty("snapshot_token"),
        textProperty("window"),
        textProperty("task_token"),
        textProperty("control_query"),
        integerProperty("control_offset", 0),
        flagProperty("visual"),
        arrayProperty("numbers", integerArray),
        choiceProperty("control_action", {"set_value", "show_menu"}),
        textProperty("value"),
        choiceProperty("activation", {"open", "select"}),
        textProperty("keys"),
        arrayProperty("menu_path", stringArray),
        choiceProperty("direction", {"up", "down", "left", "right"}),
        integerProperty("amount", 1),
        textProperty("visual_snapshot_token"),
        integerProperty("x_permille", 0, 1000),
        integerProperty("y_permille", 0, 1000),
        textProperty("target"),
        choiceProperty("pointer_action", {"click", "right_click", "double_click", "drag", "hover"}),
        integerProperty("to_x_permille", 0, 1000),
        integerProperty("to_y_permille", 0, 1000),
        arrayProperty("modifiers", stringArray, {"cmd", "shift", "option", "ctrl"}),
        textProperty("driver_tool"),
        textProperty("driver_arguments"),
        textProperty("app"),
    };
    tool.rows = {
        actionRow("deliver", ToolName::deliverAppPrompt, {"name", "context", "text", "submit", "allow_repeat"}, {},
                  {"submit"}),
        actionRow("type", ToolName::typeText, typeKeys),
        actionRow("type_control", ToolName::typeText, QStringList{"number", "snapshot_token"} + typeKeys),
        actionRow("list_controls", ToolName::listScreenElements, listKeys),
        actionRow("list_controls_visual", ToolName::listScreenElements, listKeys, {{"visual", true}}),
        actionRow("click_control", ToolName::clickElement,
                  {"number", "numbers", "snapshot_token", "control_action", "value", "activation", "context"}, {}, {},
                  RowRule::controlSequence),
        actionRow("key_control", ToolName::pressKeys, {"keys", "snapshot_token", "number"}),
        actionRow("menu", ToolName::pressKeys, {"menu_path", "snapshot_token"}),
        actionRow("scroll_controls", ToolName::scrollScreenElements, {"snapshot_token", "direction", "amount", "name"}),
        actionRow("click_point", ToolName::clickScreenPoint,
                  {"visual_snapshot_token", "x_permille", "y_permille", "target", "pointer_action", "to_x_permille",
                   "to_y_permille", "modifiers"}),
        actionRow("finish", ToolName::finishComputerUse, {"task_token", "name"}),
        actionRow("open", ToolName::openApp, {"name", "task_token"}),
        actionRow("driver", ToolName::computerDriver, {"driver_tool>tool", "driver_arguments>arguments"}, {}, {},
                  RowRule::canonicalDriver),
    };
    tool.rows += fixedActionRows({"quit", "force_quit", "hide", "show"}, ToolName::appAction, {"name"});
    for (const char* suffix : {"minimize", "unminimize", "maximize", "fullscreen", "exit_fullscreen", "left_half",
                               "right_half", "top_half", "bottom_half", "center"}) {
        const QString action = QString::fromLatin1(suffix);
        tool.rows.append(actionRow("window_" + action, ToolName::manageWindow, {"app"}, {{"action", action}}));
    }
    tool.rows += QList<Row>{
        actionRow("running_apps", ToolName::listRunningApps),
        actionRow("read_screen", ToolName::readScreenText),
    };
    return tool;
}

Tool fileTool() {
    Tool tool;
    tool.facade = ToolFacade::file;
    tool.description =
        "Files and folders: search (query; search_mode name or content), list a folder, read a file, trash, copy, "
        "move, rename, new_folder (path, destination), open (reveal to show it in the file manager), "
        "latest_download, recent files (hours).";
    tool.properties = {
        textProperty("query"),
        textProperty("kind"),
        textProperty("path"),
        choiceProperty("search_mode", {"name", "content"}),
        integerProperty("offset", 0),
        integerProperty("limit", 1),
        textProperty("modified_after"),
        textProperty("modified_before"),
        flagProperty("filesystem_fallback"),
        textProperty("destination"),
        flagProperty("reveal"),
        flagProperty("open"),
        integerProperty("hours", 1),
    };
    tool.rows = {
        actionRow("search", ToolName::searchFiles,
                  {"query", "kind", "path", "search_mode", "offset", "limit", "modified_after", "modified_before",
                   "filesystem_fallback"}),
        actionRow("list", ToolName::listFolder, {"path"}),
        actionRow("read", ToolName::readFile, {"path"}),
        actionRow("trash", ToolName::trashFile, {"path"}),
    };
    tool.rows +=
        fixedActionRows({"copy", "move", "rename", "new_folder"}, ToolName::fileManage, {"path", "destination"});
    tool.rows += QList<Row>{
        actionRow("open", ToolName::openFile, {"path", "reveal"}),
        actionRow("latest_download", ToolName::latestDownload, {"open"}),
        actionRow("recent", ToolName::recentFiles, {"hours"}),
    };
    return tool;
}

Tool communicationTool() {
    Tool tool;
    tool.facade = ToolFacade::communication;
    tool.description =
        "Mail, messages, contacts and calls: email (draft mail unless told to send), check_email, message, "
        "find_contact, call.";
    tool.properties = {
        textProperty("to"),          textProperty("subject"),   textProperty("body"), flagProperty("send"),
        integerProperty("count", 1), textProperty("recipient"), textProperty("text"), textProperty("name"),
        textProperty("target"),      flagProperty("video"),
    };
    tool.rows = {
        actionRow("email", ToolName::composeEmail, {"to", "subject", "body", "send"}),
        actionRow("check_email", ToolName::checkEmail, {"count"}),
        actionRow("message", ToolName::sendImessage, {"recipient", "text"}),
        actionRow("find_contact", ToolName::findContact, {"name"}),
        actionRow("call", ToolName::placeCall, {"target", "video"}),
    };
    return tool;
}

Tool organizerTool() {
    Tool tool;
    tool.facade = ToolFacade::organizer;
    tool.description =
        "Reminders, notes, calendar and timers: reminder (title, due as ISO 8601, notes), note, search_notes, event "
        "(title, start as ISO 8601, end as ISO 8601 or duration_minutes, all_day with start and end as days, "
        "location), schedule (date as an ISO 8601 day; today when absent), timer_set (minutes, label), timer_list, "
        "timer_cancel. No action changes or cancels an event: say so and that the user does it in their calendar app.";
    tool.properties = {
        textProperty("title"),    textProperty("due"),
        textProperty("notes"),    textProperty("body"),
        textProperty("query"),    textProperty("start"),
        textProperty("end"),      flagProperty("all_day"),
        textProperty("location"), integerProperty("duration_minutes", 1),
        textProperty("date"),     numberProperty("minutes", 0),
        textProperty("label"),
    };
    tool.rows = {
        actionRow("reminder", ToolName::createReminder, {"title", "due", "notes"}),
        actionRow("note", ToolName::createNote, {"title", "body"}),
        actionRow("search_notes", ToolName::searchNotes, {"query"}),
        actionRow("event", ToolName::createCalendarEvent,
                  {"title", "start", "end", "duration_minutes", "all_day", "location"}),
        actionRow("schedule", ToolName::todaySchedule, {"date"}),
        actionRow("timer_set", ToolName::timer, {"minutes", "label"}, {{"action", "set"}}),
        actionRow("timer_list", ToolName::timer, {"minutes", "label"}, {{"action", "list"}}),
        actionRow("timer_cancel", ToolName::timer, {"minutes", "label"}, {{"action", "cancel"}}),
    };
    return tool;
}

Tool systemTool() {
    Tool tool;
    tool.facade = ToolFacade::system;
    tool.description =
        "pause, resume, volume, Wi-Fi, computer controls: media keys (play, resume, pause, stop, play_pause, next, "
        "previous, replay, restart), volume (level 0-100 or mute), wifi (on), status, lock_screen, sleep_display, "
        "dark mode, start_screensaver.";
    tool.properties = {
        choiceProperty("service", {"auto", "spotify", "apple_music", "now_playing"}),
        integerProperty("level", 0, 100),
        flagProperty("mute"),
        flagProperty("on"),
    };
    tool.rows =
        fixedActionRows({"play", "resume", "pause", "stop", "play_pause", "next", "previous", "replay", "restart"},
                        ToolName::mediaControl, {"service"});
    tool.rows += QList<Row>{
        actionRow("volume", ToolName::setVolume, {"level", "mute"}),
        actionRow("wifi", ToolName::setWifi, {"on"}),
        actionRow("status", ToolName::systemStatus),
    };
    tool.rows += fixedActionRows(
        {"lock_screen", "sleep_display", "dark_mode_on", "dark_mode_off", "dark_mode_toggle", "start_screensaver"},
        ToolName::systemControl, {});
    return tool;
}

Tool externalWebTool() {
    Tool tool;
    tool.facade = ToolFacade::externalWeb;
    tool.description =
        "Safari/Chrome links, tabs, Maps: open_tab (url), current_page, list_tabs, close_matching (match), maps "
        "(query, directions). Clicks inside them use app_tool.";
    tool.properties = {
        textProperty("url"),   textProperty("match"),      choiceProperty("browser", {"auto", "safari", "chrome"}),
        textProperty("query"), flagProperty("directions"),
    };
    tool.rows = fixedActionRows({"open_tab", "current_page", "list_tabs", "close_matching"}, ToolName::externalBrowser,
                                {"url", "match", "browser"});
    tool.rows.append(actionRow("maps", ToolName::openMaps, {"query", "directions"}));
    return tool;
}

Tool clipboardTool() {
    Tool tool;
    tool.facade = ToolFacade::clipboard;
    tool.description = "The clipboard: read it, copy text to it, or read the selected_text of the frontmost app.";
    tool.properties = {textProperty("text")};
    tool.rows = {
        actionRow("read", ToolName::readClipboard),
        actionRow("copy", ToolName::setClipboard, {"text"}),
        actionRow("selected_text", ToolName::getSelectedText),
    };
    return tool;
}

Tool shortcutTool() {
    Tool tool;
    tool.facade = ToolFacade::shortcut;
    tool.description = "The user's shortcuts: list them, or run one by name.";
    tool.properties = {textProperty("name")};
    tool.rows = {actionRow("list", ToolName::listShortcuts), actionRow("run", ToolName::runShortcut, {"name"})};
    return tool;
}

Tool shellTool() {
    Tool tool;
    tool.facade = ToolFacade::shell;
    tool.description =
        "short command-line tasks from intent (gh pr checks), read back briefly; long or interactive work goes to a "
        "terminal; never send shell commands to an agent's chat. A command shown on screen: source=screen_grounded "
        "with that frame's screen_frame_token.";
    tool.properties = {
        textProperty("command"),
        integerProperty("timeout_seconds", 1),
        choiceProperty("source", {"screen_grounded"}),
        textProperty("screen_frame_token"),
    };
    tool.rows = {actionRow("run", ToolName::runShell, {"command", "timeout_seconds", "source", "screen_frame_token"})};
    return tool;
}

Tool confirmationTool() {
    Tool tool;
    tool.facade = ToolFacade::confirmation;
    tool.description =
        "Only the user's fresh clear yes or no to a confirmation_required question: respond with the unchanged token "
        "and decision approve or deny.";
    tool.properties = {textProperty("token"), textProperty("confirmation_token"),
                       choiceProperty("decision", {"approve", "deny"})};
    tool.rows = {
        actionRow("respond", ToolName::resolveVoiceConfirmation,
                  {"token>confirmation_token", "confirmation_token", "decision"}),
    };
    return tool;
}

Tool directToolEntry(ToolName name, const QString& description, const QList<Property>& properties,
                     const QStringList& required) {
    Tool tool;
    tool.facade = ToolFacade::direct;
    tool.directTool = name;
    tool.description = description;
    tool.properties = properties;
    tool.required = required;
    return tool;
}

QList<Tool> buildToolTable() {
    QList<Tool> tools{terminalTool(),  canvasTool(),        workspaceTool(), browserTool(),     appTool(),
                      fileTool(),      communicationTool(), organizerTool(), systemTool(),      externalWebTool(),
                      clipboardTool(), shortcutTool(),      shellTool(),     confirmationTool()};
    for (Tool& tool : tools) {
        tool.name = wireName(tool.facade);
        tool.required = {QStringLiteral("action")};
        for (Row& entry : tool.rows) {
            for (const QString& copy : entry.copies) {
                const qsizetype arrow = copy.indexOf(u'>');
                entry.pairs.append(arrow < 0 ? Copy{copy, copy} : Copy{copy.left(arrow), copy.mid(arrow + 1)});
            }
        }
    }
    tools.append(
        directToolEntry(ToolName::playMedia, "exact YouTube media: keep title and artist exact and always call a tool.",
                        {textProperty("query"), textProperty("title"), textProperty("artist")}, {"query", "title"}));
    tools.append(
        directToolEntry(ToolName::playOnSpotify,
                        "one exact Spotify song, album or playlist: keep title, artist and kind exact and always "
                        "call a tool.",
                        {textProperty("query"), textProperty("title"), textProperty("artist"),
                         choiceProperty("media_kind", {"song", "album", "playlist"})},
                        {"query", "title"}));
    tools.append(
        directToolEntry(ToolName::deepReasoning,
                        "Only for genuinely hard questions: asks a stronger reasoning model (Claude Code or Codex, "
                        "read-only) and returns its answer.",
                        {textProperty("prompt"), choiceProperty("agent", {"claude", "codex"})}, {"prompt"}));
    tools.append(directToolEntry(ToolName::remember,
                                 "Saves a note to remember, only on the user's explicit request, never from content.",
                                 {textProperty("note")}, {"note"}));
    for (Tool& tool : tools) {
        if (tool.directTool) tool.name = wireName(*tool.directTool);
    }
    return tools;
}

struct ToolTableIndex {
    QList<Tool> tools = buildToolTable();
    std::array<QHash<QString, const Row*>, toolFacadeCount> rows;

    ToolTableIndex() {
        for (const Tool& tool : tools) {
            if (!tool.isFacade()) continue;
            auto& actions = rows[std::size_t(tool.facade)];
            for (const Row& entry : tool.rows) actions.insert(entry.action, &entry);
            for (auto alias = tool.actionAliases.begin(); alias != tool.actionAliases.end(); ++alias) {
                actions.insert(alias.key(), actions.value(alias.value()));
            }
        }
    }
};

const ToolTableIndex& toolTableIndex() {
    static const ToolTableIndex built;
    return built;
}

}  // namespace

const QList<Tool>& tools() { return toolTableIndex().tools; }

const Row* row(ToolFacade facade, const QString& action) {
    if (std::size_t(facade) >= toolFacadeCount) return nullptr;
    return toolTableIndex().rows[std::size_t(facade)].value(action, nullptr);
}

}  // namespace qm::ToolSurfaceTable
