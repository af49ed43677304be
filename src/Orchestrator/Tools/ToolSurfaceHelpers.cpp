#include <QHash>
#include <QJsonValue>

#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::ToolSurface {

namespace {

QString toolHelperText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? value.toString() : QString();
}

const QString computerUsePrefix = QStringLiteral("Computer Use · ");

}  // namespace

QString activityLabel(const QString& name, const QJsonObject& args) {
    if (isLiveFacadeName(name)) {
        const auto resolved = resolveLiveToolCall(name, args);
        return resolved ? activityLabel(resolved->name, resolved->args) : QStringLiteral("Working…");
    }
    const auto tool = toolName(name);
    if (!tool) return QStringLiteral("Working…");
    return activityLabel(*tool, args);
}

QString activityLabel(ToolName tool, const QJsonObject& args) {
    switch (tool) {
    case ToolName::computerDriver: {
        QString driverTool = toolHelperText(args, QLatin1String("tool"));
        if (driverTool.isEmpty()) driverTool = toolHelperText(args, QLatin1String("driver_tool"));
        return DriverConfirmationPolicy::activityLabel(driverTool);
    }
    case ToolName::listScreenElements:
    case ToolName::openApp: {
        const bool opening = tool == ToolName::openApp;
        const QString app = toolHelperText(args, QLatin1String("name")).trimmed();
        if (app.isEmpty()) {
            return computerUsePrefix +
                   (opening ? QStringLiteral("Opening the app…") : QStringLiteral("Inspecting the app…"));
        }
        return computerUsePrefix + (opening ? QStringLiteral("Opening ") : QStringLiteral("Inspecting ")) + app +
               QStringLiteral("…");
    }
    case ToolName::clickElement: return computerUsePrefix + QStringLiteral("Activating a control…");
    case ToolName::clickElementSequence: return computerUsePrefix + QStringLiteral("Activating controls…");
    case ToolName::clickScreenPoint: return computerUsePrefix + QStringLiteral("Clicking on the screen…");
    case ToolName::scrollScreenElements: return computerUsePrefix + QStringLiteral("Scrolling…");
    case ToolName::typeText: return computerUsePrefix + QStringLiteral("Typing…");
    case ToolName::pressKeys: return computerUsePrefix + QStringLiteral("Pressing keys…");
    case ToolName::deliverAppPrompt: return computerUsePrefix + QStringLiteral("Delivering the text…");
    case ToolName::finishComputerUse: return computerUsePrefix + QStringLiteral("Checking the result…");
    case ToolName::delegateComputerUse: return computerUsePrefix + QStringLiteral("Handing the task to an agent…");
    case ToolName::createTerminal: return QStringLiteral("Opening a terminal…");
    case ToolName::openAgentSuite: return QStringLiteral("Opening every coding agent…");
    case ToolName::installTerminalAgent: return QStringLiteral("Installing the coding agent…");
    case ToolName::updateTerminalAgent: return QStringLiteral("Updating the coding agent…");
    case ToolName::terminalAgentCapabilities: return QStringLiteral("Checking what the agent can do…");
    case ToolName::inspectTerminalAgent: return QStringLiteral("Inspecting the coding agent…");
    case ToolName::listTerminals: return QStringLiteral("Listing the terminals…");
    case ToolName::agentWorkStatus: return QStringLiteral("Checking who is working on what…");
    case ToolName::sendPrompt: return QStringLiteral("Sending the prompt…");
    case ToolName::retryTerminalDelivery: return QStringLiteral("Retrying the prompt…");
    case ToolName::setTerminalPresentation: return QStringLiteral("Switching the terminal's view…");
    case ToolName::configureTerminalAgent: return QStringLiteral("Changing the agent's settings…");
    case ToolName::newTerminalConversation: return QStringLiteral("Starting a new chat…");
    case ToolName::listAgentConversations: return QStringLiteral("Finding chats…");
    case ToolName::reopenTerminalConversation: return QStringLiteral("Reopening the chat…");
    case ToolName::interruptTerminal: return QStringLiteral("Stopping the agent…");
    case ToolName::handoffTerminalOutput: return QStringLiteral("Handing the output over…");
    case ToolName::appendTerminalPrompt: return QStringLiteral("Adding to the draft…");
    case ToolName::answerTerminalQuestion: return QStringLiteral("Answering the agent's question…");
    case ToolName::submitTerminalPrompt: return QStringLiteral("Submitting the draft…");
    case ToolName::readTerminal: return QStringLiteral("Reading the terminal…");
    case ToolName::captureScreenshot: return QStringLiteral("Capturing your screen…");
    case ToolName::captureAndAttachScreenshot: return QStringLiteral("Capturing your screen…");
    case ToolName::lookAtScreen: return QStringLiteral("Looking at your screen…");
    case ToolName::playMedia: return QStringLiteral("Finding the video…");
    case ToolName::playOnSpotify: return QStringLiteral("Playing on Spotify…");
    case ToolName::openUrl: return QStringLiteral("Opening the page…");
    case ToolName::openBrowser: return QStringLiteral("Opening the page…");
    case ToolName::readBrowserPage: return QStringLiteral("Reading the page…");
    case ToolName::clickBrowserLink: return QStringLiteral("Opening the link…");
    case ToolName::scrollBrowser: return QStringLiteral("Scrolling the page…");
    case ToolName::focusTerminal: return QStringLiteral("Focusing the terminal…");
    case ToolName::closeNode: return QStringLiteral("Closing the card…");
    case ToolName::closeAllTerminals: return QStringLiteral("Closing the terminals…");
    case ToolName::drawAnnotation: return QStringLiteral("Drawing on the canvas…");
    case ToolName::clearDrawings: return QStringLiteral("Clearing the drawings…");
    case ToolName::fitCanvas: return QStringLiteral("Fitting the canvas…");
    case ToolName::setCanvasLayout: return QStringLiteral("Arranging the canvas…");
    case ToolName::makeCanvasPrimary: return QStringLiteral("Moving the terminal to the big tile…");
    case ToolName::canvasState: return QStringLiteral("Checking the canvas…");
    case ToolName::listWorkspaces: return QStringLiteral("Listing the workspaces…");
    case ToolName::createWorkspace: return QStringLiteral("Creating the workspace…");
    case ToolName::switchWorkspace: return QStringLiteral("Switching workspaces…");
    case ToolName::renameWorkspace: return QStringLiteral("Renaming the workspace…");
    case ToolName::deleteWorkspace: return QStringLiteral("Removing the workspace…");
    case ToolName::showWorkspaces: return QStringLiteral("Showing the workspaces…");
    case ToolName::deepReasoning: return QStringLiteral("Thinking deeply…");
    case ToolName::remember: return QStringLiteral("Remembering that…");
    case ToolName::manageWindow: return QStringLiteral("Arranging the window…");
    case ToolName::appAction: return QStringLiteral("Working with the app…");
    case ToolName::listRunningApps: return QStringLiteral("Listing the running apps…");
    case ToolName::runShell: return QStringLiteral("Running the command…");
    case ToolName::readClipboard: return QStringLiteral("Reading the clipboard…");
    case ToolName::setClipboard: return QStringLiteral("Copying to the clipboard…");
    case ToolName::searchFiles: return QStringLiteral("Searching files…");
    case ToolName::openFile: return QStringLiteral("Opening the file…");
    case ToolName::listFolder: return QStringLiteral("Listing the folder…");
    case ToolName::trashFile: return QStringLiteral("Moving the file to the trash…");
    case ToolName::setVolume: return QStringLiteral("Setting the volume…");
    case ToolName::mediaControl: return QStringLiteral("Controlling playback…");
    case ToolName::systemControl: return QStringLiteral("Changing a system setting…");
    case ToolName::systemStatus: return QStringLiteral("Checking the system…");
    case ToolName::composeEmail: return QStringLiteral("Writing the email…");
    case ToolName::sendImessage: return QStringLiteral("Sending the message…");
    case ToolName::createReminder: return QStringLiteral("Creating the reminder…");
    case ToolName::createCalendarEvent: return QStringLiteral("Adding the event…");
    case ToolName::browserNavigate: return QStringLiteral("Navigating the page…");
    case ToolName::browserFill: return QStringLiteral("Filling in the page…");
    case ToolName::browserClickText: return QStringLiteral("Clicking on the page…");
    case ToolName::browserMedia: return QStringLiteral("Controlling the page's media…");
    case ToolName::externalBrowser: return QStringLiteral("Working with the browser…");
    case ToolName::findContact: return QStringLiteral("Looking up the contact…");
    case ToolName::placeCall: return QStringLiteral("Placing the call…");
    case ToolName::checkEmail: return QStringLiteral("Checking email…");
    case ToolName::createNote: return QStringLiteral("Creating the note…");
    case ToolName::searchNotes: return QStringLiteral("Searching notes…");
    case ToolName::fileManage: return QStringLiteral("Organising files…");
    case ToolName::readFile: return QStringLiteral("Reading the file…");
    case ToolName::recentFiles: return QStringLiteral("Finding recent files…");
    case ToolName::latestDownload: return QStringLiteral("Finding the latest download…");
    case ToolName::timer: return QStringLiteral("Working with timers…");
    case ToolName::listShortcuts: return QStringLiteral("Listing shortcuts…");
    case ToolName::runShortcut: return QStringLiteral("Running the shortcut…");
    case ToolName::todaySchedule: return QStringLiteral("Checking today's schedule…");
    case ToolName::getSelectedText: return QStringLiteral("Reading the selection…");
    case ToolName::readScreenText: return QStringLiteral("Reading the screen…");
    case ToolName::openMaps: return QStringLiteral("Opening Maps…");
    case ToolName::setWifi: return QStringLiteral("Changing Wi-Fi…");
    case ToolName::resolveVoiceConfirmation: return QStringLiteral("Checking your answer…");
    }
    return QStringLiteral("Working…");
}

std::optional<QString> preferredAppId(const QString& appRequest) {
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
    const QString joined = IntentAuthority::normalizedWords(appRequest).join(u' ');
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

std::optional<BoundFilesystemEntry> boundFilesystemEntry(const QJsonObject& args,
                                                         BoundFilesystemEntry::Kind expectedKind) {
    const auto decimal = [&](const QString& key) -> std::optional<std::uint64_t> {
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
    const QString path = toolHelperText(args, GateKeys::kFsPath);
    if (!path.startsWith(u'/')) return std::nullopt;
    const auto device = decimal(GateKeys::kFsDevice);
    const auto inode = decimal(GateKeys::kFsInode);
    const auto kind = BoundFilesystemEntry::kindFromRawValue(toolHelperText(args, GateKeys::kFsKind));
    if (!device || !inode || !kind || *kind != expectedKind) return std::nullopt;
    return BoundFilesystemEntry{path, *device, *inode, *kind};
}

}  // namespace qm::ToolSurface
