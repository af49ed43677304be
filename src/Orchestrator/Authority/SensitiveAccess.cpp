#include "Orchestrator/Authority/SensitiveAccess.h"

#include <algorithm>
#include <initializer_list>

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include "Canvas/Store/UserCaptureScope.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Authority/GoverningClause.h"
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
constexpr Phrases kLookAtScreen = {"look at my screen",   "look at the screen", "see my screen", "what is on my screen",
                                   "what s on my screen", "what do you see",    "my screen",     "the screen",
                                   "look at this",        "can you see"};
constexpr Phrases kScreenElements = {"list screen elements", "show screen elements", "list the buttons",
                                     "show the buttons",     "find the button",      "list the controls",
                                     "show the controls"};
constexpr Phrases kClipboard = {
    "read clipboard",     "read my clipboard", "show clipboard", "what is on my clipboard", "what s on my clipboard",
    "what did i copy",    "my clipboard",      "the clipboard",  "clipboard contents",      "what i copied",
    "what i just copied", "what s copied",     "did i just copy"};
constexpr Phrases kSearchFiles = {"find file",   "find my file",  "search files", "search my files",
                                  "locate file", "find the file", "my files",     "file named",
                                  "file called", "files named",   "files called"};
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
                               "email address for", "contact details", "s number",        "s email",
                               "s phone",           "s address",       "s contact",       "number for",
                               "contact for",       "contact info",    "my contacts",     "in contacts"};
constexpr Phrases kEmail = {"check email",   "check my email", "read email",      "read my email", "show email",
                            "show my email", "search email",   "search my email", "find email",    "list email",
                            "open inbox",    "check inbox",    "read inbox",      "show inbox",    "unread email",
                            "new email",     "what emails",    "which emails",    "my email",      "my emails",
                            "my mail",       "my inbox",       "any email",       "any emails",    "new mail",
                            "unread mail",   "email from",     "emails from",     "mail from"};
constexpr Phrases kNotes = {"search notes",     "search my notes", "find note",   "find my note", "look up note",
                            "look in my notes", "my notes",        "in my notes", "notes about",  "note about"};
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
constexpr Phrases kRecentFiles = {"show recent files", "list recent files", "find recent files", "show my recent files",
                                  "latest files",      "files i worked on", "recent files",      "recent documents",
                                  "recently opened",   "files i opened",    "files i edited",    "my recent"};
constexpr Phrases kLatestDownload = {"latest download",      "last download",      "newest download",
                                     "most recent download", "downloaded file",    "recent download",
                                     "my downloads",         "i downloaded",       "i just downloaded",
                                     "did i download",       "did i just download"};
constexpr Phrases kSchedule = {
    "check my schedule", "show my schedule", "read my schedule", "what is on my schedule", "what s on my schedule",
    "today s schedule", "check my calendar", "show my calendar", "what is on my calendar", "what s on my calendar",
    "today s meetings", "today s appointments", "my calendar", "my schedule", "my agenda", "my meetings",
    "my appointments", "my events", "the calendar", "today s events", "today s calendar", "meetings today",
    "meetings tomorrow", "appointments today", "events today", "any meetings", "next meeting", "am i free", "am i busy",
    "what do i have today", "what do i have tomorrow",
    // How people ask after one day of it.
    "what do i have", "what have i got", "what s happening on", "what is happening on", "meetings do i have",
    "appointments do i have", "events do i have", "what ve i got", "do i have anything", "have i got anything",
    "anything planned", "anything scheduled", "what is planned", "what is scheduled", "what s coming up",
    "what is coming up", "my day look", "my day looking", "my week look", "my week looking", "my plans", "any plans",
    "what am i doing", "am i doing anything", "am i booked", "on the agenda", "any appointments", "any events",
    "my diary", "what s my day", "what is my day", "free on", "free tomorrow", "free today", "busy on", "busy tomorrow",
    "busy today", "my monday", "my tuesday", "my wednesday", "my thursday", "my friday", "my saturday", "my sunday",
    "my weekend", "my tomorrow", "my morning", "my afternoon", "my evening", "read me my day", "read me tomorrow",
    "events on", "meetings on", "appointments on", "events for", "meetings for", "appointments for",
    "anything in my calendar", "in my calendar", "on my calendar", "schedule for", "scheduled for", "what s on today",
    "what s on tonight", "what s on tomorrow", "what s on monday", "what s on tuesday", "what s on wednesday",
    "what s on thursday", "what s on friday", "what s on saturday", "what s on sunday", "what s on this",
    "what s on next", "what s on the weekend", "what s on for", "what is on today", "what is on tonight",
    "what is on tomorrow", "what is on monday", "what is on tuesday", "what is on wednesday", "what is on thursday",
    "what is on friday", "what is on saturday", "what is on sunday", "what is on this", "what is on next",
    "what is on the weekend", "what is on for", "anything on today", "anything on tonight", "anything on tomorrow",
    "anything on monday", "anything on tuesday", "anything on wednesday", "anything on thursday", "anything on friday",
    "anything on saturday", "anything on sunday", "anything on this", "anything on next", "anything on the weekend",
    "anything on for", "what s happening today", "what s happening tonight", "what s happening tomorrow",
    "what s happening monday", "what s happening tuesday", "what s happening wednesday", "what s happening thursday",
    "what s happening friday", "what s happening saturday", "what s happening sunday", "what s happening this",
    "what s happening next", "what s happening the weekend", "what s happening for", "what is happening today",
    "what is happening tonight", "what is happening tomorrow", "what is happening monday", "what is happening tuesday",
    "what is happening wednesday", "what is happening thursday", "what is happening friday",
    "what is happening saturday", "what is happening sunday", "what is happening this", "what is happening next",
    "what is happening the weekend", "what is happening for", "what s planned today", "what s planned tonight",
    "what s planned tomorrow", "what s planned monday", "what s planned tuesday", "what s planned wednesday",
    "what s planned thursday", "what s planned friday", "what s planned saturday", "what s planned sunday",
    "what s planned this", "what s planned next", "what s planned the weekend", "what s planned for",
    "what s scheduled today", "what s scheduled tonight", "what s scheduled tomorrow", "what s scheduled monday",
    "what s scheduled tuesday", "what s scheduled wednesday", "what s scheduled thursday", "what s scheduled friday",
    "what s scheduled saturday", "what s scheduled sunday", "what s scheduled this", "what s scheduled next",
    "what s scheduled the weekend", "what s scheduled for"};
constexpr Phrases kSelectedText = {"read selected text", "read the selected text",  "show selected text",
                                   "get selected text",  "summarize selected text", "translate selected text",
                                   "selected text",      "the selection",           "my selection",
                                   "what i selected",    "highlighted text",        "what i highlighted"};
constexpr Phrases kScreenText = {
    "read screen text", "read the screen",   "show screen text",   "extract screen text", "what does the screen say",
    "read my screen",   "text on my screen", "text on the screen", "on my screen",        "on the screen",
    "screen say"};
constexpr Phrases kDeepReasoning = {"think deeply", "deep reasoning",    "use deep reasoning",
                                    "ask codex",    "ask claude",        "use codex",
                                    "use claude",   "use another agent", "use another model"};
constexpr Phrases kRunningApps = {
    "list running apps", "show running apps",     "what apps are running", "which apps are running",
    "what is open",      "what s open",           "running apps",          "running applications",
    "apps are open",     "applications are open", "apps are running",      "applications are running",
    "open apps",         "open applications",     "apps do i have open"};
constexpr Phrases kSystemStatus = {"system status",  "mac status", "battery",       "disk space",      "free space",
                                   "current volume", "dark mode",  "frontmost app", "what app is open"};
constexpr Phrases kShortcuts = {"list shortcuts", "show shortcuts", "what shortcuts", "which shortcuts"};
constexpr Phrases kCurrentPage = {"current browser page", "what page is open",       "current page",
                                  "page is open",         "what s the current page", "current tab",
                                  "browser url",          "what website is open"};
constexpr Phrases kTabs = {"list browser tabs", "list tabs",    "show tabs", "what tabs",
                           "which tabs",        "browser tabs", "my tabs",   "open tabs"};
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

// The words that ask for each read of the user's own data, and how a refusal names it.
struct PrivateRead {
    const Phrases* asks = nullptr;
    const char* what = "";
    const char* example = "";
};

std::optional<PrivateRead> privateRead(ToolName name, const QJsonObject& args) {
    switch (name) {
    case ToolName::computerDriver:
        if (!DriverToolVocabulary::readsClipboard(args)) return std::nullopt;
        return PrivateRead{&kClipboard, "your clipboard", "what's on my clipboard"};
    case ToolName::readClipboard: return PrivateRead{&kClipboard, "your clipboard", "what's on my clipboard"};
    case ToolName::todaySchedule: return PrivateRead{&kSchedule, "your calendar", "what's on my calendar today"};
    case ToolName::findContact: return PrivateRead{&kContacts, "your contacts", "what's Ann's number"};
    case ToolName::checkEmail: return PrivateRead{&kEmail, "your email", "check my email"};
    case ToolName::searchNotes: return PrivateRead{&kNotes, "your notes", "search my notes for the budget"};
    case ToolName::searchFiles: return PrivateRead{&kSearchFiles, "your files", "search my files for the budget"};
    case ToolName::listFolder: return PrivateRead{&kListFolder, "that folder", "what's in my Downloads folder"};
    case ToolName::readFile: return PrivateRead{&kReadFile, "that file", "read the file notes.txt"};
    case ToolName::recentFiles: return PrivateRead{&kRecentFiles, "your recent files", "show my recent files"};
    case ToolName::latestDownload: return PrivateRead{&kLatestDownload, "your downloads", "show my latest download"};
    case ToolName::getSelectedText: return PrivateRead{&kSelectedText, "the selected text", "read the selected text"};
    case ToolName::readScreenText: return PrivateRead{&kScreenText, "the text on your screen", "read the screen"};
    case ToolName::listRunningApps: return PrivateRead{&kRunningApps, "your running apps", "what apps are running"};
    case ToolName::lookAtScreen: return PrivateRead{&kLookAtScreen, "your screen", "look at my screen"};
    case ToolName::captureScreenshot: return PrivateRead{&kScreenshot, "your screen", "take a screenshot"};
    case ToolName::externalBrowser: {
        const QString action = loweredString(args, "action");
        if (action == QLatin1StringView("current_page"))
            return PrivateRead{&kCurrentPage, "your browser's page", "what page is open in my browser"};
        if (action == QLatin1StringView("list_tabs"))
            return PrivateRead{&kTabs, "your browser's tabs", "list my browser tabs"};
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// Every phrase that asks for some private read, split into words once.
const QList<QStringList>& privateObjects() {
    static const QList<QStringList> objects = [] {
        QList<QStringList> all;
        for (const Phrases* list :
             {&kClipboard, &kSchedule, &kContacts, &kEmail, &kNotes, &kSearchFiles, &kRecentFiles, &kLatestDownload,
              &kSelectedText, &kScreenText, &kRunningApps, &kLookAtScreen, &kScreenshot, &kCurrentPage, &kTabs})
            for (const char* phrase : *list) all.append(QString::fromLatin1(phrase).split(QLatin1Char(' ')));
        return all;
    }();
    return objects;
}

bool endsAt(const QStringList& words, const QStringList& phrase, qsizetype last) {
    const qsizetype first = last + 1 - phrase.size();
    return first >= 0 && words.mid(first, phrase.size()) == phrase;
}

// A negation as far back as anyone puts one before what it negates ("I don't want you to
// ever read my calendar"), within the phrase's clause.
constexpr qsizetype kNegationReach = 12;

// Whether a negation governs the phrase that starts at `at`. A negation that only dismisses
// or speaks of the user's own memory ("don't worry", "I don't know") governs nothing, and
// one spent on another private object first ("don't check my email, check my calendar")
// does not reach past it.
bool negationGoverns(const QStringList& words, const QSet<qsizetype>& breaks, qsizetype at) {
    qsizetype start = std::max<qsizetype>(0, at - kNegationReach);
    for (const qsizetype offset : breaks)
        if (offset <= at) start = std::max(start, offset);
    for (qsizetype i = at - 1; i >= start; --i) {
        if (isOneOf(words.at(i), {"not", "never", "no", "without", "nor"})) {
            const bool dismisses =
                i + 1 < words.size() && isOneOf(words.at(i + 1), {"worry", "mind", "bother", "hesitate", "forget",
                                                                  "know", "remember", "recall"});
            if (!dismisses) return true;
        }
        if (std::ranges::any_of(privateObjects(), [&](const QStringList& object) { return endsAt(words, object, i); }))
            return false;
    }
    return false;
}

PrivateReadAsking askedIn(const QStringList& words, const QSet<qsizetype>& breaks, Phrases phrases) {
    bool negated = false;
    for (const char* text : phrases) {
        const QStringList phrase = QString::fromLatin1(text).split(QLatin1Char(' '));
        for (qsizetype at = 0; at + phrase.size() <= words.size(); ++at) {
            if (words.mid(at, phrase.size()) != phrase) continue;
            if (!negationGoverns(words, breaks, at)) return PrivateReadAsking::asked;
            negated = true;
        }
    }
    return negated ? PrivateReadAsking::negated : PrivateReadAsking::notAsked;
}

}  // namespace sensitiveAccess
}  // namespace

PrivateReadAsking privateReadAsking(ToolName tool, const QJsonObject& args, const QString& userIntent) {
    using namespace sensitiveAccess;
    const std::optional<PrivateRead> read = privateRead(tool, args);
    if (!read) return PrivateReadAsking::notPrivate;
    const QString intent = foldedText(userIntent);
    if (intent.trimmed().isEmpty()) return PrivateReadAsking::notAsked;
    return askedIn(normalizedWords(intent), authorityClauseBreakOffsets(intent), *read->asks);
}

std::optional<PrivateReadWording> privateReadWording(ToolName tool, const QJsonObject& args) {
    const std::optional<sensitiveAccess::PrivateRead> read = sensitiveAccess::privateRead(tool, args);
    if (!read) return std::nullopt;
    return PrivateReadWording{QString::fromUtf8(read->what), QString::fromUtf8(read->example)};
}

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
    // The application's own state (its cards, workspaces, timers) may be read on the model's
    // plan; the user's own data only when their words ask for it.
    const auto spoken = [&](Phrases phrases) { return semantic || sensitiveAccess::has(words, phrases); };
    const bool asked = privateReadAsking(name, args, userIntent) == PrivateReadAsking::asked;
    switch (name) {
    case ToolName::canvasState:
    case ToolName::terminalAgentCapabilities: return true;
    // The driver reads windows and the screen as its hands need; the clipboard is the user's
    // own data, read only when they ask, as the named clipboard tool's.
    case ToolName::computerDriver: return !DriverToolVocabulary::readsClipboard(args) || asked;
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
    case ToolName::captureScreenshot: return sensitiveAccess::captureScopeIsRecognised(args) && asked;
    case ToolName::captureAndAttachScreenshot: {
        if (!sensitiveAccess::captureScopeIsRecognised(args)) return false;
        if (semantic) return bound.terminal.locallyBound() && bound.terminal.attachmentAuthority.has_value();
        const bool screenshot =
            sensitiveAccess::has(words, kScreenshot) || sensitiveAccess::has(words, kTakeScreenshot);
        return screenshot && sensitiveAccess::has(words, kAttach) && terminalPromptTargetIsBound(args, bound, intent);
    }
    case ToolName::lookAtScreen: return asked;
    case ToolName::readBrowserPage: {
        const QJsonValue browser = args.value(QLatin1StringView("browser"));
        if (!browser.isString() || browser.toString().trimmed().isEmpty() || semantic) return true;
        return sensitiveAccess::strictlyBound("browser", args, intent);
    }
    case ToolName::listScreenElements: return spoken(kScreenElements);
    case ToolName::readClipboard: return asked;
    case ToolName::searchFiles: return asked && sensitiveAccess::strictlyBound("query", args, intent);
    case ToolName::listFolder: return asked && strictPathIsBound(QStringLiteral("path"), args, intent, true);
    case ToolName::findContact: return asked && sensitiveAccess::strictlyBound("name", args, intent);
    case ToolName::checkEmail: return asked;
    case ToolName::searchNotes: return asked && sensitiveAccess::strictlyBound("query", args, intent);
    case ToolName::readFile: return asked && strictPathIsBound(QStringLiteral("path"), args, intent, true);
    case ToolName::recentFiles: return asked;
    case ToolName::latestDownload: return asked;
    case ToolName::todaySchedule: return asked;
    case ToolName::getSelectedText: return asked;
    case ToolName::readScreenText: return asked;
    case ToolName::deepReasoning:
        return semantic ||
               (sensitiveAccess::has(words, kDeepReasoning) && sensitiveAccess::strictlyBound("prompt", args, intent));
    case ToolName::listRunningApps: return asked;
    case ToolName::systemStatus: return spoken(kSystemStatus);
    case ToolName::listShortcuts: return spoken(kShortcuts);
    case ToolName::externalBrowser: return externalBrowserTargetIsBound(args, intent) && asked;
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
