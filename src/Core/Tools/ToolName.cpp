#include "Core/Tools/ToolName.h"

#include <array>

#include <QHash>

namespace qm {

namespace {

using F = ToolFacade;
using H = ToolHandlerFamily;
using R = ToolRouteRule;
using T = ToolTrait;

constexpr std::array<ToolRow, toolNameCount> kToolRows{{
    {ToolName::createTerminal, "create_terminal", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::terminalAgentRouted | T::agentPermissionMode | T::terminalSurface |
         T::terminalLaunch},
    {ToolName::openAgentSuite, "open_agent_suite", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::terminalSurface | T::terminalLaunch},
    {ToolName::installTerminalAgent, "install_terminal_agent", F::terminal, H::terminal, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::terminalSurface},
    {ToolName::updateTerminalAgent, "update_terminal_agent", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::receiptSuppression},
    {ToolName::terminalAgentCapabilities, "terminal_agent_capabilities", F::terminal, H::canvas, R::plain,
     T::registered | T::sensitiveRead},
    {ToolName::inspectTerminalAgent, "inspect_terminal_agent", F::terminal, H::terminal, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::readOrNavigation},
    {ToolName::listTerminals, "list_terminals", F::terminal, H::canvas, R::plain,
     T::registered | T::sensitiveRead | T::terminalAgentRouted | T::terminalSurface | T::readOrNavigation},
    {ToolName::agentWorkStatus, "agent_work_status", F::terminal, H::terminal, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::terminalSurface | T::readOrNavigation},
    {ToolName::sendPrompt, "send_prompt", F::terminal, H::terminal, R::plain,
     T::registered | T::ephemerallyBound | T::alternateTranscriptEligible | T::alwaysEffectful |
         T::terminalComposerWrite | T::terminalPrompt | T::terminalDelivery | T::dictatedPrompt |
         T::terminalPromptEffect | T::receiptSuppression | T::terminalSurface | T::localFinalWait |
         T::boundTextDelivery | T::boundTitleData},
    {ToolName::setTerminalPresentation, "set_terminal_presentation", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::configureTerminalAgent, "configure_terminal_agent", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::agentPermissionMode},
    {ToolName::newTerminalConversation, "new_terminal_conversation", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::listAgentConversations, "list_agent_conversations", F::terminal, H::terminal, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::readOrNavigation},
    {ToolName::reopenTerminalConversation, "reopen_terminal_conversation", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::untrustedContentResult},
    {ToolName::interruptTerminal, "interrupt_terminal", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::handoffTerminalOutput, "handoff_terminal_output", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::terminalDelivery | T::terminalPromptEffect | T::receiptSuppression |
         T::boundTitleData | T::boundSourceTitleData},
    {ToolName::appendTerminalPrompt, "append_terminal_prompt", F::terminal, H::terminal, R::plain,
     T::registered | T::ephemerallyBound | T::alternateTranscriptEligible | T::alwaysEffectful |
         T::terminalComposerWrite | T::terminalPrompt | T::terminalDelivery | T::dictatedPrompt |
         T::terminalPromptEffect | T::receiptSuppression | T::terminalSurface | T::localFinalWait |
         T::boundTextDelivery | T::boundTitleData},
    {ToolName::answerTerminalQuestion, "answer_terminal_question", F::terminal, H::terminal, R::plain,
     T::registered | T::alwaysEffectful | T::terminalCardTarget | T::terminalDelivery},
    {ToolName::submitTerminalPrompt, "submit_terminal_prompt", F::terminal, H::terminal, R::draftSubmission,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::terminalComposerWrite | T::terminalDelivery |
         T::terminalPromptEffect | T::receiptSuppression | T::terminalSurface | T::localFinalWait |
         T::boundTextDelivery | T::boundTitleData},
    {ToolName::readTerminal, "read_terminal", F::terminal, H::terminal, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::terminalCardTarget | T::terminalSurface |
         T::terminalStateRead | T::readOrNavigation},
    {ToolName::captureScreenshot, "capture_screenshot", F::canvas, H::screen, R::plain,
     T::registered | T::sensitiveRead | T::alwaysEffectful | T::readOrNavigation},
    {ToolName::captureAndAttachScreenshot, "capture_and_attach_screenshot", F::canvas, H::screen, R::plain,
     T::registered | T::sensitiveRead | T::alwaysEffectful | T::terminalCardTarget | T::boundTitleData},
    {ToolName::lookAtScreen, "look_at_screen", F::canvas, H::screen, R::plain,
     T::registered | T::sensitiveRead | T::alwaysEffectful | T::untrustedContentResult | T::readOrNavigation},
    {ToolName::playMedia, "play_media", F::direct, H::media, R::plain,
     T::registered | T::alwaysEffectful | T::untrustedContentResult | T::mediaPlay | T::nonTerminalEffect | T::media},
    {ToolName::playOnSpotify, "play_on_spotify", F::direct, H::media, R::plain,
     T::registered | T::alwaysEffectful | T::untrustedContentResult | T::mediaPlay | T::nonTerminalEffect | T::media},
    {ToolName::openApp, "open_app", F::app, H::computerUse, R::plain,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful | T::nonTerminalEffect | T::appPlannerStep |
         T::computerUseStep | T::computerUseTaskStep},
    {ToolName::openUrl, "open_url", F::none, H::browser, R::openInBrowser,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful | T::nonTerminalEffect | T::browserSurface |
         T::webAddressOpen},
    {ToolName::openBrowser, "open_browser", F::browser, H::browser, R::plain,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful | T::untrustedContentResult |
         T::nonTerminalEffect | T::browserCardAction | T::browserSurface | T::webAddressOpen | T::browserOutcomeLogged},
    {ToolName::readBrowserPage, "read_browser_page", F::browser, H::browser, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::nonTerminalEffect | T::browserSurface |
         T::readOrNavigation | T::pageBoundBrowser},
    {ToolName::clickBrowserLink, "click_browser_link", F::browser, H::browser, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::untrustedContentResult | T::numberedControlPress |
         T::nonTerminalEffect | T::browserCardAction | T::browserSurface | T::pageLinkClick},
    {ToolName::scrollBrowser, "scroll_browser", F::browser, H::browser, R::plain,
     T::registered | T::alwaysEffectful | T::nonTerminalEffect | T::browserCardAction | T::browserSurface |
         T::viewScroll | T::readOrNavigation | T::pageBoundBrowser},
    {ToolName::listScreenElements, "list_screen_elements", F::app, H::computerUse, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::accessibilityGated | T::appPlannerStep |
         T::computerUseStep | T::readOrNavigation | T::computerUseTaskStep},
    {ToolName::clickElement, "click_element", F::app, H::computerUse, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::untrustedContentResult | T::accessibilityGated |
         T::numberedControlPress | T::appPlannerStep | T::snapshotControl | T::appEffect | T::screenClick |
         T::computerUseTaskStep},
    {ToolName::clickElementSequence, "click_element_sequence", F::app, H::computerUse, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::untrustedContentResult | T::accessibilityGated |
         T::appPlannerStep | T::snapshotControl | T::appEffect | T::screenClick | T::computerUseTaskStep},
    {ToolName::clickScreenPoint, "click_screen_point", F::app, H::computerUse, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::untrustedContentResult | T::appPlannerStep |
         T::appEffect | T::screenClick | T::computerUseTaskStep},
    {ToolName::scrollScreenElements, "scroll_screen_elements", F::app, H::computerUse, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::appPlannerStep | T::snapshotControl | T::viewScroll |
         T::readOrNavigation | T::computerUseTaskStep},
    {ToolName::typeText, "type_text", F::app, H::computerUse, R::returnEmbargoRecord,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::accessibilityGated | T::appTextDelivery |
         T::nonTerminalEffect | T::appPlannerStep | T::snapshotControl | T::appEffect | T::keystrokeInput |
         T::appTyping | T::focusedInput | T::computerUseTaskStep},
    {ToolName::focusTerminal, "focus_terminal", F::terminal, H::canvas, R::plain,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful | T::terminalAgentRouted | T::cardFocus |
         T::terminalSurface | T::readOrNavigation},
    {ToolName::closeNode, "close_node", F::canvas, H::canvas, R::plain,
     T::registered | T::alwaysEffectful | T::terminalCardTarget},
    {ToolName::closeAllTerminals, "close_all_terminals", F::terminal, H::canvas, R::plain,
     T::registered | T::alwaysEffectful | T::terminalSurface},
    {ToolName::drawAnnotation, "draw_annotation", F::canvas, H::canvas, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::clearDrawings, "clear_drawings", F::canvas, H::canvas, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::fitCanvas, "fit_canvas", F::canvas, H::canvas, R::plain,
     T::registered | T::alwaysEffectful | T::readOrNavigation},
    {ToolName::setCanvasLayout, "set_canvas_layout", F::canvas, H::canvas, R::plain,
     T::registered | T::alwaysEffectful | T::localAdjustment},
    {ToolName::makeCanvasPrimary, "make_canvas_primary", F::canvas, H::canvas, R::plain,
     T::registered | T::alwaysEffectful | T::cardFocus | T::localAdjustment},
    {ToolName::canvasState, "canvas_state", F::canvas, H::canvas, R::plain,
     T::registered | T::sensitiveRead | T::terminalStateRead | T::readOrNavigation},
    {ToolName::listWorkspaces, "list_workspaces", F::workspace, H::workspace, R::plain,
     T::registered | T::sensitiveRead},
    {ToolName::createWorkspace, "create_workspace", F::workspace, H::workspace, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::switchWorkspace, "switch_workspace", F::workspace, H::workspace, R::plain,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful | T::localAdjustment},
    {ToolName::renameWorkspace, "rename_workspace", F::workspace, H::workspace, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::deleteWorkspace, "delete_workspace", F::workspace, H::workspace, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::showWorkspaces, "show_workspaces", F::workspace, H::workspace, R::plain,
     T::registered | T::alwaysEffectful | T::readOrNavigation},
    {ToolName::deepReasoning, "deep_reasoning", F::direct, H::reasoning, R::plain,
     T::registered | T::sensitiveRead | T::alwaysEffectful | T::untrustedContentResult},
    {ToolName::remember, "remember", F::direct, H::memory, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::manageWindow, "manage_window", F::app, H::desktop, R::plain,
     T::registered | T::alwaysEffectful | T::nonTerminalEffect},
    {ToolName::appAction, "app_action", F::app, H::desktop, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::listRunningApps, "list_running_apps", F::app, H::desktop, R::plain, T::registered | T::sensitiveRead},
    {ToolName::runShell, "run_shell", F::shell, H::desktop, R::plain,
     T::registered | T::alwaysEffectful | T::untrustedContentResult},
    {ToolName::pressKeys, "press_keys", F::app, H::computerUse, R::returnEmbargoCheck,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::nonTerminalEffect | T::appPlannerStep |
         T::snapshotControl | T::appEffect | T::keystrokeInput | T::focusedInput | T::computerUseTaskStep},
    {ToolName::readClipboard, "read_clipboard", F::clipboard, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::setClipboard, "set_clipboard", F::clipboard, H::desktop, R::plain,
     T::registered | T::alwaysEffectful | T::appTextDelivery},
    {ToolName::searchFiles, "search_files", F::file, H::desktop, R::argumentDefaults,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::openFile, "open_file", F::file, H::desktop, R::argumentDefaults, T::registered | T::alwaysEffectful},
    {ToolName::listFolder, "list_folder", F::file, H::desktop, R::argumentDefaults,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::trashFile, "trash_file", F::file, H::desktop, R::argumentDefaults, T::registered | T::alwaysEffectful},
    {ToolName::setVolume, "set_volume", F::system, H::desktop, R::plain,
     T::registered | T::alwaysEffectful | T::nonTerminalEffect | T::localAdjustment},
    {ToolName::mediaControl, "media_control", F::system, H::media, R::plain,
     T::registered | T::alwaysEffectful | T::mediaTransport | T::nonTerminalEffect | T::media | T::localAdjustment},
    {ToolName::systemControl, "system_control", F::system, H::desktop, R::plain,
     T::registered | T::alwaysEffectful | T::nonTerminalEffect},
    {ToolName::systemStatus, "system_status", F::system, H::desktop, R::plain, T::registered | T::sensitiveRead},
    {ToolName::composeEmail, "compose_email", F::communication, H::desktop, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::sendImessage, "send_imessage", F::communication, H::desktop, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::createReminder, "create_reminder", F::organizer, H::desktop, R::plain,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful},
    {ToolName::createCalendarEvent, "create_calendar_event", F::organizer, H::desktop, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::browserNavigate, "browser_navigate", F::browser, H::browser, R::plain,
     T::registered | T::alwaysEffectful | T::nonTerminalEffect | T::browserCardAction | T::browserSurface |
         T::browserOutcomeLogged | T::pageBoundBrowser},
    {ToolName::browserFill, "browser_fill", F::browser, H::browser, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::nonTerminalEffect | T::browserCardAction |
         T::pageControl | T::browserSurface | T::browserOutcomeLogged | T::pageBoundBrowser},
    {ToolName::browserClickText, "browser_click_text", F::browser, H::browser, R::plain,
     T::registered | T::ephemerallyBound | T::alwaysEffectful | T::nonTerminalEffect | T::browserCardAction |
         T::pageControl | T::browserSurface | T::pageLinkClick | T::browserOutcomeLogged | T::pageBoundBrowser},
    {ToolName::browserMedia, "browser_media", F::browser, H::browser, R::plain,
     T::registered | T::alwaysEffectful | T::nonTerminalEffect | T::browserCardAction | T::browserSurface |
         T::browserOutcomeLogged | T::pageBoundBrowser},
    {ToolName::externalBrowser, "external_browser", F::externalWeb, H::desktop, R::argumentDefaults,
     T::registered | T::untrustedContentResult | T::browserSurface},
    {ToolName::findContact, "find_contact", F::communication, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::placeCall, "place_call", F::communication, H::desktop, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::checkEmail, "check_email", F::communication, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::createNote, "create_note", F::organizer, H::desktop, R::plain,
     T::registered | T::alternateTranscriptEligible | T::alwaysEffectful},
    {ToolName::searchNotes, "search_notes", F::organizer, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::fileManage, "file_manage", F::file, H::desktop, R::argumentDefaults, T::registered | T::alwaysEffectful},
    {ToolName::readFile, "read_file", F::file, H::desktop, R::argumentDefaults,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::recentFiles, "recent_files", F::file, H::desktop, R::argumentDefaults,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::latestDownload, "latest_download", F::file, H::desktop, R::argumentDefaults,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::timer, "timer", F::organizer, H::desktop, R::plain, T::registered},
    {ToolName::listShortcuts, "list_shortcuts", F::shortcut, H::desktop, R::plain, T::registered | T::sensitiveRead},
    {ToolName::runShortcut, "run_shortcut", F::shortcut, H::desktop, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::todaySchedule, "today_schedule", F::organizer, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::getSelectedText, "get_selected_text", F::clipboard, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult},
    {ToolName::readScreenText, "read_screen_text", F::app, H::desktop, R::plain,
     T::registered | T::sensitiveRead | T::untrustedContentResult | T::readOrNavigation},
    {ToolName::openMaps, "open_maps", F::externalWeb, H::desktop, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::setWifi, "set_wifi", F::system, H::desktop, R::plain, T::registered | T::alwaysEffectful},
    {ToolName::deliverAppPrompt, "deliver_app_prompt", F::app, H::computerUse, R::plain,
     T::registered | T::alwaysEffectful | T::accessibilityGated | T::appTextDelivery | T::nonTerminalEffect |
         T::appPlannerStep | T::dictatedPrompt | T::appEffect | T::keystrokeInput | T::appTyping |
         T::boundTextDelivery},
    {ToolName::finishComputerUse, "finish_computer_use", F::app, H::computerUse, R::plain,
     T::registered | T::untrustedContentResult | T::appPlannerStep | T::computerUseStep | T::computerUseTaskStep},
    {ToolName::computerDriver, "computer_driver", F::app, H::computerUse, R::computerDriver,
     T::registered | T::sensitiveRead | T::alwaysEffectful | T::untrustedContentResult | T::appPlannerStep |
         T::readOrNavigation},
    {ToolName::delegateComputerUse, "delegate_computer_use", F::terminal, H::computerUse, R::plain,
     T::registered | T::alwaysEffectful},
    {ToolName::resolveVoiceConfirmation, "resolve_voice_confirmation", F::confirmation, H::gate, R::plain,
     T::registered},
    {ToolName::retryTerminalDelivery, "retry_terminal_delivery", F::terminal, H::terminal, R::plain,
     T::terminalDelivery | T::receiptSuppression | T::terminalSurface | T::localFinalWait},
}};

constexpr bool rowsFollowTheEnum() {
    for (std::size_t index = 0; index < kToolRows.size(); ++index) {
        if (std::size_t(kToolRows[index].name) != index) return false;
    }
    return true;
}
static_assert(rowsFollowTheEnum(), "one row per ToolName, in its order");

constexpr std::array<const char*, toolFacadeCount> kFacadeWire{
    "terminal_tool",  "canvas_tool",        "workspace_tool", "browser_tool",      "app_tool",
    "file_tool",      "communication_tool", "organizer_tool", "system_tool",       "external_web_tool",
    "clipboard_tool", "shortcut_tool",      "shell_tool",     "confirmation_tool",
};

struct WireIndex {
    std::array<QString, toolNameCount> toolWire;
    std::array<QString, toolFacadeCount> facadeWire;
    QHash<QString, ToolName> tools;
    QHash<QString, ToolFacade> facades;

    WireIndex() {
        tools.reserve(qsizetype(toolNameCount));
        for (const ToolRow& row : kToolRows) {
            toolWire[std::size_t(row.name)] = QString::fromLatin1(row.wire);
            tools.insert(toolWire[std::size_t(row.name)], row.name);
        }
        for (std::size_t index = 0; index < toolFacadeCount; ++index) {
            facadeWire[index] = QString::fromLatin1(kFacadeWire[index]);
            facades.insert(facadeWire[index], ToolFacade(index));
        }
    }
};

const WireIndex& wireIndex() {
    static const WireIndex built;
    return built;
}

}  // namespace

std::span<const ToolRow> toolRows() { return kToolRows; }

const ToolRow& toolRow(ToolName name) { return kToolRows[std::size_t(name)]; }

const QString& wireName(ToolName name) { return wireIndex().toolWire[std::size_t(name)]; }

std::optional<ToolName> toolName(const QString& wire) {
    const auto& tools = wireIndex().tools;
    const auto found = tools.constFind(wire);
    if (found == tools.cend()) return std::nullopt;
    return *found;
}

const QString& wireName(ToolFacade facade) {
    static const QString none;
    if (std::size_t(facade) >= toolFacadeCount) return none;
    return wireIndex().facadeWire[std::size_t(facade)];
}

std::optional<ToolFacade> toolFacade(const QString& wire) {
    const auto& facades = wireIndex().facades;
    const auto found = facades.constFind(wire);
    if (found == facades.cend()) return std::nullopt;
    return *found;
}

QSet<QString> wireNames(std::initializer_list<ToolName> names) {
    QSet<QString> set;
    set.reserve(qsizetype(names.size()));
    for (const ToolName name : names) set.insert(wireName(name));
    return set;
}

QSet<QString> wireNamesWith(ToolTrait trait) {
    QSet<QString> set;
    for (const ToolRow& row : kToolRows) {
        if (row.has(trait)) set.insert(wireName(row.name));
    }
    return set;
}

}  // namespace qm
