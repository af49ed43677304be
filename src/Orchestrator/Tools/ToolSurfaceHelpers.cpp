#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>

#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::ToolSurface {

namespace {

QString toolHelperText(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? value.toString() : QString();
}

const QHash<QString, QString>& plainActivityLabels() {
    static const QHash<QString, QString> labels{
        {"create_terminal", "Opening a terminal…"},
        {"open_agent_suite", "Opening every coding agent…"},
        {"install_terminal_agent", "Installing the coding agent…"},
        {"update_terminal_agent", "Updating the coding agent…"},
        {"terminal_agent_capabilities", "Checking what the agent can do…"},
        {"inspect_terminal_agent", "Inspecting the coding agent…"},
        {"list_terminals", "Listing the terminals…"},
        {"agent_work_status", "Checking who is working on what…"},
        {"send_prompt", "Sending the prompt…"},
        {"retry_terminal_delivery", "Retrying the prompt…"},
        {"set_terminal_presentation", "Switching the terminal's view…"},
        {"configure_terminal_agent", "Changing the agent's settings…"},
        {"new_terminal_conversation", "Starting a new chat…"},
        {"list_agent_conversations", "Finding chats…"},
        {"reopen_terminal_conversation", "Reopening the chat…"},
        {"interrupt_terminal", "Stopping the agent…"},
        {"handoff_terminal_output", "Handing the output over…"},
        {"append_terminal_prompt", "Adding to the draft…"},
        {"answer_terminal_question", "Answering the agent's question…"},
        {"submit_terminal_prompt", "Submitting the draft…"},
        {"read_terminal", "Reading the terminal…"},
        {"capture_screenshot", "Capturing your screen…"},
        {"capture_and_attach_screenshot", "Capturing your screen…"},
        {"look_at_screen", "Looking at your screen…"},
        {"play_media", "Finding the video…"},
        {"play_on_spotify", "Playing on Spotify…"},
        {"open_url", "Opening the page…"},
        {"open_browser", "Opening the page…"},
        {"read_browser_page", "Reading the page…"},
        {"click_browser_link", "Opening the link…"},
        {"scroll_browser", "Scrolling the page…"},
        {"focus_terminal", "Focusing the terminal…"},
        {"close_node", "Closing the card…"},
        {"close_all_terminals", "Closing the terminals…"},
        {"draw_annotation", "Drawing on the canvas…"},
        {"clear_drawings", "Clearing the drawings…"},
        {"fit_canvas", "Fitting the canvas…"},
        {"set_canvas_layout", "Arranging the canvas…"},
        {"make_canvas_primary", "Moving the terminal to the big tile…"},
        {"canvas_state", "Checking the canvas…"},
        {"list_workspaces", "Listing the workspaces…"},
        {"create_workspace", "Creating the workspace…"},
        {"switch_workspace", "Switching workspaces…"},
        {"rename_workspace", "Renaming the workspace…"},
        {"delete_workspace", "Removing the workspace…"},
        {"show_workspaces", "Showing the workspaces…"},
        {"deep_reasoning", "Thinking deeply…"},
        {"remember", "Remembering that…"},
        {"manage_window", "Arranging the window…"},
        {"app_action", "Working with the app…"},
        {"list_running_apps", "Listing the running apps…"},
        {"run_shell", "Running the command…"},
        {"read_clipboard", "Reading the clipboard…"},
        {"set_clipboard", "Copying to the clipboard…"},
        {"search_files", "Searching files…"},
        {"open_file", "Opening the file…"},
        {"list_folder", "Listing the folder…"},
        {"trash_file", "Moving the file to the trash…"},
        {"set_volume", "Setting the volume…"},
        {"media_control", "Controlling playback…"},
        {"system_control", "Changing a system setting…"},
        {"system_status", "Checking the system…"},
        {"compose_email", "Writing the email…"},
        {"send_imessage", "Sending the message…"},
        {"create_reminder", "Creating the reminder…"},
        {"create_calendar_event", "Adding the event…"},
        {"browser_navigate", "Navigating the page…"},
        {"browser_fill", "Filling in the page…"},
        {"browser_click_text", "Clicking on the page…"},
        {"browser_media", "Controlling the page's media…"},
        {"external_browser", "Working with the browser…"},
        {"find_contact", "Looking up the contact…"},
        {"place_call", "Placing the call…"},
        {"check_email", "Checking email…"},
        {"create_note", "Creating the note…"},
        {"search_notes", "Searching notes…"},
        {"file_manage", "Organising files…"},
        {"read_file", "Reading the file…"},
        {"recent_files", "Finding recent files…"},
        {"latest_download", "Finding the latest download…"},
        {"timer", "Working with timers…"},
        {"list_shortcuts", "Listing shortcuts…"},
        {"run_shortcut", "Running the shortcut…"},
        {"today_schedule", "Checking today's schedule…"},
        {"get_selected_text", "Reading the selection…"},
        {"read_screen_text", "Reading the screen…"},
        {"open_maps", "Opening Maps…"},
        {"set_wifi", "Changing Wi-Fi…"},
        {"resolve_voice_confirmation", "Checking your answer…"},
    };
    return labels;
}

const QHash<QString, QString>& computerUseActivityLabels() {
    static const QHash<QString, QString> labels{
        {"click_element", "Activating a control…"},
        {"click_element_sequence", "Activating controls…"},
        {"click_screen_point", "Clicking on the screen…"},
        {"scroll_screen_elements", "Scrolling…"},
        {"type_text", "Typing…"},
        {"press_keys", "Pressing keys…"},
        {"deliver_app_prompt", "Delivering the text…"},
        {"finish_computer_use", "Checking the result…"},
        {"delegate_computer_use", "Handing the task to an agent…"},
    };
    return labels;
}

const QString computerUsePrefix = QStringLiteral("Computer Use · ");

}  // namespace

QString activityLabel(const QString& name, const QJsonObject& args) {
    if (isLiveFacadeName(name)) {
        const auto resolved = resolveLiveToolCall(name, args);
        return resolved ? activityLabel(resolved->name, resolved->args) : QStringLiteral("Working…");
    }
    if (name == QLatin1String("computer_driver")) {
        QString tool = toolHelperText(args, QLatin1String("tool"));
        if (tool.isEmpty()) tool = toolHelperText(args, QLatin1String("driver_tool"));
        return DriverConfirmationPolicy::activityLabel(tool);
    }
    if (name == QLatin1String("list_screen_elements") || name == QLatin1String("open_app")) {
        const QString app = toolHelperText(args, QLatin1String("name")).trimmed();
        const QString verb =
            name == QLatin1String("open_app") ? QStringLiteral("Opening ") : QStringLiteral("Inspecting ");
        if (app.isEmpty()) {
            return computerUsePrefix + (name == QLatin1String("open_app") ? QStringLiteral("Opening the app…")
                                                                          : QStringLiteral("Inspecting the app…"));
        }
        return computerUsePrefix + verb + app + QStringLiteral("…");
    }
    if (const auto label = computerUseActivityLabels().constFind(name); label != computerUseActivityLabels().cend()) {
        return computerUsePrefix + *label;
    }
    return plainActivityLabels().value(name, QStringLiteral("Working…"));
}

std::optional<QString> preferredAppBundleIdentifier(const QString& appRequest) {
    static const QSet<QString> chat{"chatgpt classic", "chat gpt classic"};
    static const QSet<QString> codex{"chatgpt",
                                     "chat gpt",
                                     "codex",
                                     "openai codex",
                                     "codex desktop",
                                     "codex chatgpt",
                                     "codex chat gpt",
                                     "codex chatgpt application",
                                     "codex chat gpt application",
                                     "chatgpt codex",
                                     "chat gpt codex",
                                     "chatgpt codex application",
                                     "chat gpt codex application"};
    const QString joined = normalizedWords(appRequest).join(u' ');
    if (chat.contains(joined)) return QStringLiteral("com.openai.chat");
    if (codex.contains(joined)) return QStringLiteral("com.openai.codex");
    return std::nullopt;
}

std::optional<CanvasLayoutMode> canvasLayoutMode(const QString& liveValue) {
    static const QHash<QString, CanvasLayoutMode> modes{
        {"auto_grid", CanvasLayoutMode::autoGrid},     {"focus_stack", CanvasLayoutMode::focusStack},
        {"two_columns", CanvasLayoutMode::twoColumns}, {"side_by_side", CanvasLayoutMode::sideBySide},
        {"stacked", CanvasLayoutMode::stacked},        {"manual", CanvasLayoutMode::manual},
    };
    const auto mode = modes.constFind(liveValue.trimmed().toLower());
    if (mode == modes.cend()) return std::nullopt;
    return *mode;
}

QStringList normalizedWords(const QString& text) {
    static const QRegularExpression negatedAuxiliary(QStringLiteral(
        "\\b(?:do|does|did|can|could|will|would|should|must|is|are|was|were|have|has|had|need)\\s+not\\b"));
    static const QRegularExpression negativeContraction(
        QStringLiteral("\\b(?:[a-z]+n't|cannot|cant|wont|dont|doesnt|didnt|isnt|arent|wasnt|werent|havent|hasnt|"
                       "hadnt|couldnt|wouldnt|shouldnt|mustnt|neednt)\\b"));
    QString folded = UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current});
    folded.replace(QChar(0x2019), u'\'');
    folded.replace(negatedAuxiliary, QStringLiteral("not"));
    folded.replace(negativeContraction, QStringLiteral("not"));
    return UnicodeText::runs(folded);
}

std::optional<BoundFilesystemEntry> boundFilesystemEntry(const QJsonObject& args,
                                                         BoundFilesystemEntry::Kind expectedKind) {
    const auto decimal = [&](QLatin1String key) -> std::optional<std::uint64_t> {
        const QString value = toolHelperText(args, key);
        if (value.isEmpty()) return std::nullopt;
        for (const QChar character : value) {
            if (character < u'0' || character > u'9') return std::nullopt;
        }
        bool ok = false;
        const qulonglong number = value.toULongLong(&ok);
        if (!ok) return std::nullopt;
        return std::uint64_t(number);
    };
    const QString path = toolHelperText(args, QLatin1String("_resolved_fs_path"));
    if (!path.startsWith(u'/')) return std::nullopt;
    const auto device = decimal(QLatin1String("_resolved_fs_device"));
    const auto inode = decimal(QLatin1String("_resolved_fs_inode"));
    const auto kind = BoundFilesystemEntry::kindFromRawValue(toolHelperText(args, QLatin1String("_resolved_fs_kind")));
    if (!device || !inode || !kind || *kind != expectedKind) return std::nullopt;
    return BoundFilesystemEntry{path, *device, *inode, *kind};
}

}  // namespace qm::ToolSurface
