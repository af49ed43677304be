#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include <QSet>
#include <QString>

// The identity of every internal tool the voice model's calls run as: one enum case and
// one row each, with the facade that reaches it, the family of its handler, the rule
// the router applies on its road, and its risk and binding traits. The tool surface's
// name sets are the rows' traits; other code switches over `ToolName`. Tool names
// arrive as wire text and are parsed once, by `toolName`; a name that is no tool stays
// unknown. It lives this low because the dispatcher's policies read it too. Pure; any
// thread.
namespace qm {

enum class ToolName : std::uint8_t {
    createTerminal,
    openAgentSuite,
    installTerminalAgent,
    updateTerminalAgent,
    terminalAgentCapabilities,
    inspectTerminalAgent,
    listTerminals,
    agentWorkStatus,
    sendPrompt,
    setTerminalPresentation,
    configureTerminalAgent,
    newTerminalConversation,
    listAgentConversations,
    reopenTerminalConversation,
    interruptTerminal,
    handoffTerminalOutput,
    appendTerminalPrompt,
    answerTerminalQuestion,
    submitTerminalPrompt,
    readTerminal,
    captureScreenshot,
    captureAndAttachScreenshot,
    lookAtScreen,
    playMedia,
    playOnSpotify,
    openApp,
    openUrl,
    openBrowser,
    readBrowserPage,
    clickBrowserLink,
    scrollBrowser,
    listScreenElements,
    clickElement,
    clickElementSequence,
    clickScreenPoint,
    scrollScreenElements,
    typeText,
    focusTerminal,
    closeNode,
    closeAllTerminals,
    drawAnnotation,
    clearDrawings,
    fitCanvas,
    setCanvasLayout,
    makeCanvasPrimary,
    canvasState,
    listWorkspaces,
    createWorkspace,
    switchWorkspace,
    renameWorkspace,
    deleteWorkspace,
    showWorkspaces,
    deepReasoning,
    remember,
    manageWindow,
    appAction,
    listRunningApps,
    runShell,
    pressKeys,
    readClipboard,
    setClipboard,
    searchFiles,
    openFile,
    listFolder,
    trashFile,
    setVolume,
    mediaControl,
    systemControl,
    systemStatus,
    composeEmail,
    sendImessage,
    createReminder,
    createCalendarEvent,
    browserNavigate,
    browserFill,
    browserClickText,
    browserMedia,
    externalBrowser,
    findContact,
    placeCall,
    checkEmail,
    createNote,
    searchNotes,
    fileManage,
    readFile,
    recentFiles,
    latestDownload,
    timer,
    listShortcuts,
    runShortcut,
    todaySchedule,
    getSelectedText,
    readScreenText,
    openMaps,
    setWifi,
    deliverAppPrompt,
    finishComputerUse,
    computerDriver,
    delegateComputerUse,
    resolveVoiceConfirmation,
    // Not registered: the gate binds it to a registered delivery tool or refuses it.
    // Stays last; `toolNameCount` counts up to it.
    retryTerminalDelivery,
};

inline constexpr std::size_t toolNameCount = std::size_t(ToolName::retryTerminalDelivery) + 1;

// The declared tool of the voice model that reaches an internal tool: one of the 14
// facades, `direct` for a tool declared under its own name, `none` when only rerouting
// reaches it.
enum class ToolFacade : std::uint8_t {
    terminal,
    canvas,
    workspace,
    browser,
    app,
    file,
    communication,
    organizer,
    system,
    externalWeb,
    clipboard,
    shortcut,
    shell,
    confirmation,
    direct,
    none,
};

inline constexpr std::size_t toolFacadeCount = std::size_t(ToolFacade::confirmation) + 1;

// Who carries out the tool: the router itself (canvas, workspace, reasoning, memory),
// the gate, or the subsystem that installs its handler.
enum class ToolHandlerFamily : std::uint8_t {
    terminal,
    canvas,
    workspace,
    screen,
    computerUse,
    browser,
    media,
    desktop,
    reasoning,
    memory,
    gate,
};

// What the router does on the tool's road besides running its handler.
enum class ToolRouteRule : std::uint8_t {
    plain,
    // The Accessibility blocker, the Computer Control setting and the redirect of a
    // driver call scoped to a regular application.
    computerDriver,
    // Runs the canvas browser's open handler.
    openInBrowser,
    // A chord with Return is held back while the embargo lasts.
    returnEmbargoCheck,
    // Text typed without Return starts the embargo.
    returnEmbargoRecord,
    // The draft that is there is sent; "text" is dropped.
    draftSubmission,
    // Arguments get their defaults, or the call is answered for a missing one.
    argumentDefaults,
};

enum class ToolTrait : std::uint64_t {
    // In the registry of the router (every tool but retry_terminal_delivery).
    registered = std::uint64_t(1) << 0,
    // Its target is bound afresh by the gate for each call.
    ephemerallyBound = std::uint64_t(1) << 1,
    // May run on an alternate transcript of the same turn.
    alternateTranscriptEligible = std::uint64_t(1) << 2,
    // Reads what the user may not want read out or sent on (the effect authorisation's table).
    sensitiveRead = std::uint64_t(1) << 3,
    // Every call changes something: each tool the effect authorisation has a rule for,
    // except external_browser, timer and latest_download, whose effect depends on the
    // action, and the two listings of workspaces and conversations, which only read.
    alwaysEffectful = std::uint64_t(1) << 4,
    // Its result can carry text neither the user nor this application wrote.
    untrustedContentResult = std::uint64_t(1) << 5,
    // Acts on or reads other applications' controls: Accessibility is checked first.
    accessibilityGated = std::uint64_t(1) << 6,
    // The binding and payload rules'.
    // Writes into a terminal card's composer, whose state is verified before anything is typed.
    terminalComposerWrite = std::uint64_t(1) << 7,
    // Acts on one terminal card that the terminal binding stage binds from its reference.
    terminalCardTarget = std::uint64_t(1) << 8,
    // Controls the playback that runs; the service named in the words is passed on.
    mediaTransport = std::uint64_t(1) << 9,
    // Places dictated text in another application, which the words may name.
    appTextDelivery = std::uint64_t(1) << 10,
    // Presses a numbered control, so a spoken number can name what is negated.
    numberedControlPress = std::uint64_t(1) << 11,
    // Bound to the terminal agent the words name: a listing or focus while the user asked
    // to open a terminal becomes that launch.
    terminalAgentRouted = std::uint64_t(1) << 12,
    // An effect outside the terminals: the turn records that the voice model carried one out.
    nonTerminalEffect = std::uint64_t(1) << 13,
    // Acts in the canvas browser's card, whose outcome the user hears as a browser notice.
    browserCardAction = std::uint64_t(1) << 14,
    // Acts on applications or the screen: the app planner of the task stays alive for it.
    appPlannerStep = std::uint64_t(1) << 15,
    // The authority's.
    // Puts the user's dictated text into a terminal card's composer.
    terminalPrompt = std::uint64_t(1) << 16,
    // Delivers text or an answer to the program of a live terminal card: an agent the gate
    // bound may stand even where tool output shares the turn.
    terminalDelivery = std::uint64_t(1) << 17,
    // Its "text" is a prompt dictated for another program: those words never govern the
    // call, and a plan must say whether to submit it.
    dictatedPrompt = std::uint64_t(1) << 18,
    // Starts playback of what the user named: a restated request governs, an authorised
    // retry runs again, and the service and the title are bound to their words.
    mediaPlay = std::uint64_t(1) << 19,
    // Brings one named card forward, which a trusted terminal plan may ask for.
    cardFocus = std::uint64_t(1) << 20,
    // A step a computer-use plan takes on the user's standing request.
    computerUseStep = std::uint64_t(1) << 21,
    // Acts on a control of a screen snapshot: a computer-control step when it carries the
    // snapshot's token or the gate bound it to the running task.
    snapshotControl = std::uint64_t(1) << 22,
    // Takes an agent's permission mode; a mode that lifts the agent's approvals needs the
    // user's own words.
    agentPermissionMode = std::uint64_t(1) << 23,
    // Acts on one control of a page, found by its label.
    pageControl = std::uint64_t(1) << 24,
    // Opens, reads or controls a browser, the canvas's or an outside one: words that name
    // a browser hold the call to it.
    browserSurface = std::uint64_t(1) << 25,

    // The dispatcher's.
    // Writes a prompt into a terminal's composer: the turn's prompt is the model's.
    terminalPromptEffect = std::uint64_t(1) << 26,
    // Its local receipt speaks for it, so the assistant's own words after it are held back.
    receiptSuppression = std::uint64_t(1) << 27,
    // Acts on or reads the terminal cards: the turn's terminal surface is the model's.
    terminalSurface = std::uint64_t(1) << 28,
    // Presses or types into another application: the turn's application effect is the model's.
    appEffect = std::uint64_t(1) << 29,
    // Plays or controls media: one such action per user request.
    media = std::uint64_t(1) << 30,
    // Writes or resends a prompt into a terminal's composer: its snapshot waits longer for
    // the user's final words, only those words authorise it, and a conversational turn
    // refuses it.
    localFinalWait = std::uint64_t(1) << 31,

    // The call paths' remaining name lists.
    // Sends keystrokes into another application: while a computer-control task runs, the
    // call is one of the task's steps.
    keystrokeInput = std::uint64_t(1) << 32,
    // Types dictated text into another application: its payload is logged at each stage
    // and always reviewed against the user's final words.
    appTyping = std::uint64_t(1) << 33,
    // Types or presses keys where the focus is: a failure that names no code is an
    // unverified input.
    focusedInput = std::uint64_t(1) << 34,
    // Clicks a control or a point of the screen: a failure that names no code is an
    // unverified effect.
    screenClick = std::uint64_t(1) << 35,
    // Clicks a link of the canvas browser's page, which the user may have chosen by number.
    pageLinkClick = std::uint64_t(1) << 36,
    // Opens new terminal cards: the turn's terminal surface is the model's, and the user
    // hears how the launch went.
    terminalLaunch = std::uint64_t(1) << 37,
    // Reads the terminals' state, which the turn's local terminal prompt may be changing:
    // the call waits for that prompt, which may answer it.
    terminalStateRead = std::uint64_t(1) << 38,
    // Scrolls a view: a failed scroll changed nothing, so it does not count toward the
    // retry brake.
    viewScroll = std::uint64_t(1) << 39,
    // Opens a web address: words that name an outside browser open it there as a tab.
    webAddressOpen = std::uint64_t(1) << 40,
    // Delivers dictated text into a terminal's composer or a named application, whose
    // target the binding stage resolves before anything is typed.
    boundTextDelivery = std::uint64_t(1) << 41,
    // A browser card action whose result status the gate's payload log records.
    browserOutcomeLogged = std::uint64_t(1) << 42,
    // Only reads or moves the view: output of other tools in the batch does not taint it,
    // an echo of the assistant's own speech does.
    readOrNavigation = std::uint64_t(1) << 43,
    // Adjusts the layout, the playback or the volume, as easily undone: the user's envelope
    // grounds it even where tool output shares the turn.
    localAdjustment = std::uint64_t(1) << 44,

    // The authority rules'.
    // The bound terminal's title is data of the call: words that repeat it only name the card.
    boundTitleData = std::uint64_t(1) << 45,
    // The same for the title of a handoff's bound source terminal.
    boundSourceTitleData = std::uint64_t(1) << 46,

    // The computer-use ownership's.
    // One of the running computer-control task's own steps: while a workflow owns an
    // application and its task runs, the voice model may call these, the driver and
    // delegation, and nothing else.
    computerUseTaskStep = std::uint64_t(1) << 47,

    // The browser binders'.
    // Acts on or reads the current page of one browser card, which the gate binds first.
    pageBoundBrowser = std::uint64_t(1) << 48,
};

// A row's traits. Sixty-four bits, more than `QFlags` holds, so rows can grow a trait
// for every name list the gate and the dispatcher keep.
class ToolTraits {
public:
    constexpr ToolTraits() = default;
    constexpr ToolTraits(ToolTrait trait) : m_bits(std::uint64_t(trait)) {}

    constexpr bool testFlag(ToolTrait trait) const { return (m_bits & std::uint64_t(trait)) != 0; }
    constexpr ToolTraits operator|(ToolTraits other) const { return fromBits(m_bits | other.m_bits); }
    constexpr bool operator==(const ToolTraits&) const = default;

private:
    static constexpr ToolTraits fromBits(std::uint64_t bits) {
        ToolTraits traits;
        traits.m_bits = bits;
        return traits;
    }

    std::uint64_t m_bits = 0;
};

constexpr ToolTraits operator|(ToolTrait left, ToolTrait right) { return ToolTraits(left) | right; }

struct ToolRow {
    ToolName name;
    const char* wire;
    ToolFacade facade;
    ToolHandlerFamily family;
    ToolRouteRule route;
    ToolTraits traits;

    bool has(ToolTrait trait) const { return traits.testFlag(trait); }
};

// Every row, in the order of `ToolName`.
std::span<const ToolRow> toolRows();
const ToolRow& toolRow(ToolName name);

// The name on the wire ("send_prompt").
const QString& wireName(ToolName name);
// None for a name that is no internal tool (a facade name included).
std::optional<ToolName> toolName(const QString& wire);

// The facade's declared name ("terminal_tool"); empty for `direct` and `none`.
const QString& wireName(ToolFacade facade);
// One of the 14 facades; none otherwise.
std::optional<ToolFacade> toolFacade(const QString& wire);

// The wire names of the tools, for sets read as text.
QSet<QString> wireNames(std::initializer_list<ToolName> names);
// The wire names of the tools that have the trait.
QSet<QString> wireNamesWith(ToolTrait trait);

}  // namespace qm
