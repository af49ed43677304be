#include "Orchestrator/Authority/SensitiveAccess.h"

#include <initializer_list>

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include "Canvas/Store/UserCaptureScope.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace sensitiveAccess {

using Phrases = std::initializer_list<const char*>;

// Phrases are written as their normalised words ("what s on the canvas"), so splitting at
// spaces is all the reading they need.
bool has(const QStringList& words, Phrases phrases) {
    for (const char* phrase : phrases)
        if (contains(words, QString::fromLatin1(phrase).split(QLatin1Char(' ')))) return true;
    return false;
}

constexpr Phrases kListTerminals = {"list terminals",     "show terminals",        "list agents",
                                    "show agents",        "what is on the canvas", "what s on the canvas",
                                    "what do i have open"};
constexpr Phrases kWorkStatus = {"who is working on", "what is working on", "working on what", "which agent is working",
                                 "what feature",      "feature status",     "task status",     "who worked on",
                                 "who is handling"};
constexpr Phrases kConversations = {"list chats",
                                    "show chats",
                                    "my chats",
                                    "saved chats",
                                    "previous chats",
                                    "find the chat",
                                    "find a chat",
                                    "find chat",
                                    "which chat",
                                    "list conversations",
                                    "show conversations",
                                    "my conversations",
                                    "previous conversations",
                                    "reopen the chat"};
constexpr Phrases kWorkspaces = {"list workspaces", "show workspaces", "what workspaces", "which workspace",
                                 "my workspaces"};
constexpr Phrases kReadTerminal = {"read terminal",          "read the terminal",       "show terminal output",
                                   "check the terminal",     "check on the agent",      "agent status",
                                   "what is codex doing",    "what s codex doing",      "what did codex",
                                   "what is claude doing",   "what s claude doing",     "what did claude",
                                   "what is opencode doing", "what s opencode doing",   "what did opencode",
                                   "what is grok doing",     "what s grok doing",       "what did grok",
                                   "what did the agent",     "what is the agent doing", "what s the agent doing"};
constexpr Phrases kScreenshot = {"screenshot", "capture my screen", "capture the screen"};
constexpr Phrases kTakeScreenshot = {"take a screenshot", "take screenshot"};
constexpr Phrases kAttach = {"attach",     "send it to", "give it to",  "pass it to",
                             "hand it to", "drop it on", "drop it onto"};
constexpr Phrases kLookAtScreen = {"look at my screen",    "look at the screen",  "see my screen",
                                   "what is on my screen", "what s on my screen", "what do you see"};
constexpr Phrases kScreenElements = {"list screen elements", "show screen elements", "list the buttons",
                                     "show the buttons",     "find the button",      "list the controls",
                                     "show the controls"};
constexpr Phrases kClipboard = {"read clipboard",          "read my clipboard",      "show clipboard",
                                "what is on my clipboard", "what s on my clipboard", "what did i copy"};
constexpr Phrases kSearchFiles = {"find file", "find my file", "search files", "search my files", "locate file"};
constexpr Phrases kListFolder = {"list folder",
                                 "list the folder",
                                 "show folder",
                                 "show the folder",
                                 "list directory",
                                 "show directory",
                                 "what is in the folder",
                                 "what s in the folder",
                                 "browse the folder",
                                 "show contents of",
                                 "list contents of",
                                 "what is in",
                                 "what s in",
                                 "list"};
// "s number" is "Ann's number", as the words are normalised.
constexpr Phrases kContacts = {"find contact",      "look up contact", "search contacts", "phone number",
                               "email address for", "contact details", "s number",        "s email"};
constexpr Phrases kEmail = {"check email",   "check my email", "read email",      "read my email", "show email",
                            "show my email", "search email",   "search my email", "find email",    "list email",
                            "open inbox",    "check inbox",    "read inbox",      "show inbox",    "unread email",
                            "new email",     "what emails",    "which emails"};
constexpr Phrases kNotes = {"search notes", "search my notes", "find note",
                            "find my note", "look up note",    "look in my notes"};
constexpr Phrases kReadFile = {"read this file",
                               "read the file",
                               "read my file",
                               "show file contents",
                               "show the file contents",
                               "contents of the file",
                               "summarize this file",
                               "summarize the file",
                               "inspect this file",
                               "inspect the file",
                               "review this file",
                               "review the file",
                               "read",
                               "summarize",
                               "inspect",
                               "review"};
constexpr Phrases kRecentFiles = {"show recent files",    "list recent files", "find recent files",
                                  "show my recent files", "latest files",      "files i worked on"};
constexpr Phrases kLatestDownload = {"latest download", "last download", "newest download", "most recent download",
                                     "downloaded file"};
constexpr Phrases kSchedule = {"check my schedule",      "show my schedule",      "read my schedule",
                               "what is on my schedule", "what s on my schedule", "today s schedule",
                               "check my calendar",      "show my calendar",      "what is on my calendar",
                               "what s on my calendar",  "today s meetings",      "today s appointments"};
constexpr Phrases kSelectedText = {"read selected text", "read the selected text",  "show selected text",
                                   "get selected text",  "summarize selected text", "translate selected text"};
constexpr Phrases kScreenText = {"read screen text", "read the screen", "show screen text", "extract screen text",
                                 "what does the screen say"};
constexpr Phrases kDeepReasoning = {"think deeply", "deep reasoning",    "use deep reasoning",
                                    "ask codex",    "ask claude",        "use codex",
                                    "use claude",   "use another agent", "use another model"};
constexpr Phrases kRunningApps = {"list running apps",      "show running apps", "what apps are running",
                                  "which apps are running", "what is open",      "what s open"};
constexpr Phrases kSystemStatus = {"system status",  "mac status", "battery",       "disk space",      "free space",
                                   "current volume", "dark mode",  "frontmost app", "what app is open"};
constexpr Phrases kShortcuts = {"list shortcuts", "show shortcuts", "what shortcuts", "which shortcuts"};
constexpr Phrases kCurrentPage = {"current browser page", "what page is open", "what s the current page",
                                  "current tab",          "browser url",       "what website is open"};
constexpr Phrases kTabs = {"list browser tabs", "list tabs", "show tabs", "what tabs", "which tabs"};
constexpr Phrases kTimers = {"list timers", "show timers", "what timers", "which timers"};

bool isString(const QJsonObject& args, const QString& key) { return args.value(key).isString(); }

QString loweredString(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1StringView(key));
    return value.isString() ? value.toString().toLower() : QString();
}

bool captureScopeIsRecognised(const QJsonObject& args) {
    return UserCaptureScopes::parse(args.value(QLatin1StringView("capture_scope"))).has_value();
}

bool strictlyBound(const QString& key, const QJsonObject& args, const QString& intent) {
    return strictTargetIsBound(key, args, intent);
}

}  // namespace sensitiveAccess
}  // namespace

bool explicitlyAuthorizesSensitiveAccess(const QString& tool, const QJsonObject& args, const QString& userIntent,
                                         bool semanticAuthorityEstablished) {
    const std::optional<ToolName> name = toolName(tool);
    return name && explicitlyAuthorizesSensitiveAccess(*name, args, userIntent, semanticAuthorityEstablished);
}

bool explicitlyAuthorizesSensitiveAccess(ToolName name, const QJsonObject& args, const QString& userIntent,
                                         bool semanticAuthorityEstablished) {
    return explicitlyAuthorizesSensitiveAccess(name, args, GateBindingsJson::readForRules(args), userIntent,
                                               semanticAuthorityEstablished);
}

bool explicitlyAuthorizesSensitiveAccess(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                         const QString& userIntent, bool semanticAuthorityEstablished) {
    using namespace sensitiveAccess;
    const QString intent = foldedText(userIntent);
    if (intent.trimmed().isEmpty()) return false;
    const QStringList words = normalizedWords(intent);
    const bool semantic = semanticAuthorityEstablished;
    const auto spoken = [&](Phrases phrases) { return semantic || sensitiveAccess::has(words, phrases); };
    switch (name) {
    case ToolName::canvasState:
    case ToolName::terminalAgentCapabilities: return true;
    // The driver reads windows and the screen as its hands need; the clipboard is the user's
    // own data, read only when they ask, as the named clipboard tool's.
    case ToolName::computerDriver: return !DriverToolVocabulary::readsClipboard(args) || spoken(kClipboard);
    case ToolName::inspectTerminalAgent:
        return semantic && sensitiveAccess::isString(args, GateKeys::kInspectionAgent) &&
               sensitiveAccess::isString(args, GateKeys::kInspectionKind);
    case ToolName::listTerminals: return spoken(kListTerminals);
    case ToolName::agentWorkStatus: return spoken(kWorkStatus);
    case ToolName::listAgentConversations:
        return semantic || sensitiveAccess::strictlyBound("terminal", args, intent) ||
               sensitiveAccess::strictlyBound("agent", args, intent) || sensitiveAccess::has(words, kConversations);
    case ToolName::listWorkspaces: return spoken(kWorkspaces);
    case ToolName::readTerminal:
        return spoken(kReadTerminal) && terminalReadTargetIsGrounded(args, bound, intent, semantic);
    case ToolName::captureScreenshot: return sensitiveAccess::captureScopeIsRecognised(args) && spoken(kScreenshot);
    case ToolName::captureAndAttachScreenshot: {
        if (!sensitiveAccess::captureScopeIsRecognised(args)) return false;
        if (semantic) return bound.terminal.locallyBound() && bound.terminal.attachmentAuthority.has_value();
        const bool screenshot =
            sensitiveAccess::has(words, kScreenshot) || sensitiveAccess::has(words, kTakeScreenshot);
        return screenshot && sensitiveAccess::has(words, kAttach) && terminalPromptTargetIsBound(args, bound, intent);
    }
    case ToolName::lookAtScreen: return spoken(kLookAtScreen);
    case ToolName::readBrowserPage: {
        const QJsonValue browser = args.value(QLatin1StringView("browser"));
        if (!browser.isString() || browser.toString().trimmed().isEmpty() || semantic) return true;
        return sensitiveAccess::strictlyBound("browser", args, intent);
    }
    case ToolName::listScreenElements: return spoken(kScreenElements);
    case ToolName::readClipboard: return spoken(kClipboard);
    case ToolName::searchFiles: return spoken(kSearchFiles) && sensitiveAccess::strictlyBound("query", args, intent);
    case ToolName::listFolder:
        return spoken(kListFolder) && strictPathIsBound(QStringLiteral("path"), args, intent, true);
    case ToolName::findContact: return spoken(kContacts) && sensitiveAccess::strictlyBound("name", args, intent);
    case ToolName::checkEmail: return spoken(kEmail);
    case ToolName::searchNotes: return spoken(kNotes) && sensitiveAccess::strictlyBound("query", args, intent);
    case ToolName::readFile: return spoken(kReadFile) && strictPathIsBound(QStringLiteral("path"), args, intent, true);
    case ToolName::recentFiles: return spoken(kRecentFiles);
    case ToolName::latestDownload: return spoken(kLatestDownload);
    case ToolName::todaySchedule: return spoken(kSchedule);
    case ToolName::getSelectedText: return spoken(kSelectedText);
    case ToolName::readScreenText: return spoken(kScreenText);
    case ToolName::deepReasoning:
        return semantic ||
               (sensitiveAccess::has(words, kDeepReasoning) && sensitiveAccess::strictlyBound("prompt", args, intent));
    case ToolName::listRunningApps: return spoken(kRunningApps);
    case ToolName::systemStatus: return spoken(kSystemStatus);
    case ToolName::listShortcuts: return spoken(kShortcuts);
    case ToolName::externalBrowser: {
        if (!externalBrowserTargetIsBound(args, intent)) return false;
        const QString action = sensitiveAccess::loweredString(args, "action");
        if (action == QLatin1StringView("current_page")) return spoken(kCurrentPage);
        if (action == QLatin1StringView("list_tabs")) return spoken(kTabs);
        return false;
    }
    case ToolName::timer:
        return sensitiveAccess::loweredString(args, "action") == QLatin1StringView("list") && spoken(kTimers);
    default: return false;
    }
}

bool terminalReadTargetIsGrounded(const QJsonObject& args, const QString& intent, bool semanticAuthorityEstablished) {
    return terminalReadTargetIsGrounded(args, GateBindingsJson::readForRules(args), intent,
                                        semanticAuthorityEstablished);
}

bool terminalReadTargetIsGrounded(const QJsonObject& args, const GateBindings& bound, const QString& intent,
                                  bool semanticAuthorityEstablished) {
    if (terminalPromptTargetIsBound(args, bound, intent)) return true;
    if (!semanticAuthorityEstablished) return false;
    const BoundTerminal& terminal = bound.terminal;
    const bool hasID = terminal.uuid().has_value();
    const bool implicitKind = terminal.referenceKind == TerminalReferenceKind::focused ||
                              terminal.referenceKind == TerminalReferenceKind::sole;
    if (hasID && !implicitKind) return true;
    if (sensitiveAccess::strictlyBound("terminal", args, intent) || strictTextIsBound(terminal.title, intent))
        return true;
    return terminal.implicitRead && implicitKind && terminal.hasIdentity();
}

}  // namespace qm::IntentAuthority
