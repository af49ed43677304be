#include <algorithm>
#include <deque>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Store/UserCaptureScope.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Orchestrator/Authority/EffectRules.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::IntentAuthority::effect {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace terminalEffects {

const PhraseList kScreenshot{"screenshot", "capture my screen", "capture the screen", "take a screenshot",
                             "take screenshot"};
const PhraseList kAttach{"attach",     "send it to", "give it to",  "pass it to",
                         "hand it to", "drop it on", "drop it onto"};
const PhraseList kAnyAgent{"any agent", "any coding agent", "whichever agent", "whatever agent"};
const PhraseList kStartVerbs{"open ", "create ", "start ", "launch ", "spin up"};
const PhraseList kCreateVerbs{kStartVerbs.stored() + QStringList{QStringLiteral("new terminal")}};
// One card of every coding agent at once.
const PhraseList kEveryAgent{"all agents",         "all my agents",        "all the agents",        "all of the agents",
                             "all coding agents",  "all my coding agents", "all the coding agents", "every agent",
                             "every coding agent", "each agent",           "each coding agent",     "every provider",
                             "all providers",      "agent suite",          "one of each agent"};
// What answers an install offer: the install asked for, or a plain yes to the question.
const PhraseList kInstallApprovals{"install", "reinstall", "set up", "set it up", "go ahead", "do it", "please do",
                                   "yes",     "yeah",      "yep",    "sure",      "okay",     "ok"};
const PhraseList kUpdateVerbs{"update", "upgrade"};
const PhraseList kShellDelivery{"run ", "execute ", "command ", "send to", "type "};
const PhraseList kAgentDelivery{"ask ",     "tell ",          "send ",      "pass ",       "paste ",
                                "delegate", "have the agent", "have codex", "have claude", "prompt "};

// What each effect on a card must say in the clause that governs it: naming the card alone
// ("what is codex doing?") asks to read it, never to stop, reset or switch it.
const PhraseList kInterruptVerbs{"stop", "interrupt", "cancel", "halt", "abort", "escape", "esc", "pause"};
const PhraseList kNewConversationWords{"new",   "fresh",      "reset",       "restart",
                                       "clear", "start over", "start again", "begin again"};
const PhraseList kReopenWords{"reopen",     "resume",  "restore",    "continue", "open again",
                              "go back to", "pick up", "bring back", "open"};
const PhraseList kPresentationWords{"switch",  "show",   "change",  "make",    "turn",        "view",
                                    "display", "toggle", "as chat", "to chat", "as terminal", "to terminal"};
const PhraseList kConfigureWords{"switch",    "set",    "change",  "use", "make", "turn",
                                 "configure", "enable", "disable", "put", "give", "move"};
const PhraseList kFocusWords{"focus",  "show", "go to",   "switch to", "open",    "bring",  "jump",
                             "select", "zoom", "look at", "view",      "take me", "center", "centre"};
// "make" and "put" alone ask nothing of the layout: "make codex write the tests" is a prompt.
const PhraseList kPrimaryWords{"primary", "main", "focus", "pin"};
const PhraseList kSubmitWords{"submit",   "send",    "enter",   "return", "press",  "hit",
                              "go ahead", "confirm", "approve", "allow",  "accept", "post"};
const PhraseList kHandoffVerbs{"hand", "pass", "send", "give",  "forward", "share",
                               "show", "tell", "copy", "paste", "relay"};
const PhraseList kCloseVerbs{"close", "quit", "kill", "shut", "end", "exit", "dismiss", "remove"};
const PhraseList kAllCards{"all", "every", "everything", "agents", "terminals", "shells", "cards", "each"};

// The words of the call's governing clause: the utterance with dictated data left out.
QStringList governingWords(const Frame& frame) {
    return normalizedWords(governingAuthorityIntent(frame.tool, frame.args, frame.bindings, frame.userIntent));
}

// One clause of the utterance both names the card and asks for the action: "stop claude.
// what is codex doing?" stops no Codex.
bool clauseNamesCardWith(const Frame& frame, const PhraseList& actions) {
    const std::optional<QString> card = frame.nonBlank("terminal");
    if (!card) return false;
    const QStringList name = normalizedWords(*card);
    QList<qsizetype> breaks = authorityClauseBreakOffsets(frame.userIntent).values();
    std::ranges::sort(breaks);
    breaks.append(frame.words.size());
    qsizetype from = 0;
    for (const qsizetype to : breaks) {
        const QStringList clause = frame.words.mid(from, to - from);
        if (contains(clause, name) && actions.occursIn(clause)) return true;
        from = to;
    }
    return false;
}

// The user's own words carry the delivery: its target and payload, as under untrusted content.
bool deliveryIsInTheWords(const Frame& frame) {
    ToolExecutionContext words;
    words.userIntent = frame.userIntent;
    words.recentUserIntents = frame.recentUserIntents;
    return liveAgentDeliveryIsUserGroundedUnderTaint(frame.tool, frame.args, frame.bindings, words);
}

bool hasCaptureScope(const Frame& frame) {
    return UserCaptureScopes::parse(frame.args.value(QLatin1String("capture_scope"))).has_value();
}

bool captureScreenshot(const Frame& frame) { return frame.sensitiveAccess && hasCaptureScope(frame); }

bool captureAndAttachScreenshot(const Frame& frame) {
    if (!hasCaptureScope(frame) || !frame.sensitiveAccess) return false;
    if (frame.semantic) return frame.bindings.terminal.locallyBound();
    return frame.has(kScreenshot) && frame.has(kAttach) &&
           terminalPromptTargetIsBound(frame.args, frame.bindings, frame.folded);
}

bool deepReasoning(const Frame& frame) {
    if (!frame.sensitiveAccess) return false;
    return frame.semantic || strictTargetIsBound(QStringLiteral("prompt"), frame.args, frame.folded);
}

bool directoryIsBound(const Frame& frame) {
    return strictPathIsBound(QStringLiteral("directory"), frame.args, frame.folded, false);
}

// "The codex folder" names a folder, not an agent to start in one.
const PhraseList kFolderNouns{"folder", "folders", "directory", "dir", "repo", "repository", "project"};

bool namesAFolder(const QStringList& words, qsizetype next) {
    return next < words.size() && kFolderNouns.occursIn(words.mid(next, 1));
}

// Some run of the words is one of the phrases, and names no folder.
bool phraseNamesAgent(const QStringList& words, const PhraseList& phrases) {
    for (const QStringList& phrase : phrases.words())
        for (qsizetype at = 0; at + phrase.size() <= words.size(); ++at)
            if (words.mid(at, phrase.size()) == phrase && !namesAFolder(words, at + phrase.size())) return true;
    return false;
}

// The folded words hold the name as a plain substring ("start grokking"), naming no folder.
// A name with one letter more is another word: "Claudex" is Codex misheard, not Claude.
bool fragmentNamesAgent(const QString& folded, const QString& name) {
    for (qsizetype at = folded.indexOf(name); at >= 0; at = folded.indexOf(name, at + 1)) {
        const qsizetype after = at + name.size();
        qsizetype end = after;
        while (end < folded.size() && folded.at(end).isLetterOrNumber()) ++end;
        if (end - after == 1) continue;
        if (!namesAFolder(normalizedWords(folded.sliced(end)), 0)) return true;
    }
    return false;
}

// Whether the words name this kind of terminal, by the names a recogniser tends to hear.
bool kindIsNamed(const Frame& frame, AgentKind kind) {
    // Built once: the phrases are normalised on first use.
    static const std::deque<PhraseList> phrases = [] {
        std::deque<PhraseList> lists;
        for (const AgentProfile& profile : agentProfiles()) lists.emplace_back(profile.cardRequestPhrases);
        return lists;
    }();
    const AgentProfile& profile = agentProfile(kind);
    return phraseNamesAgent(frame.words, phrases.at(std::size_t(kind))) ||
           std::ranges::any_of(profile.cardRequestFragments,
                               [&](const QString& name) { return fragmentNamesAgent(frame.folded, name); });
}

// A verb asks for the card besides the agent's name: the "open" of "open code" names OpenCode
// and asks for nothing ("Open Code Forward app"), unless a terminal follows the name at once
// ("Open Code Terminal").
bool asksForTheCard(const Frame& frame, AgentKind kind) {
    QStringList words = frame.words;
    for (const QString& fragment : agentProfile(kind).cardRequestFragments) {
        const QStringList name = normalizedWords(foldedText(fragment));
        if (name.isEmpty()) continue;
        const bool verbInName = kStartVerbs.occursIn(name);
        for (qsizetype at = 0; at + name.size() <= words.size();) {
            if (words.mid(at, name.size()) != name) {
                ++at;
                continue;
            }
            if (verbInName && words.value(at + name.size()) == u"terminal") return true;
            words.remove(at, name.size());
        }
    }
    return kCreateVerbs.occursIn(words);
}

bool createTerminal(const Frame& frame) {
    const std::optional<QString> agent = frame.string("agent");
    const std::optional<AgentKind> kind = agent ? AgentKinds::parse(*agent) : std::nullopt;
    if (!kind) return false;
    if (frame.semantic) return directoryIsBound(frame);
    // "Start whichever agent" leaves the choice of agent to us, but a shell is no agent.
    const bool named =
        kindIsNamed(frame, *kind) || (*kind != AgentKind::shell && frame.has(kAnyAgent) && frame.has(kStartVerbs));
    return named && asksForTheCard(frame, *kind) && directoryIsBound(frame);
}

bool openAgentSuite(const Frame& frame) {
    if (!directoryIsBound(frame)) return false;
    return frame.semantic || (frame.has(kEveryAgent) && frame.has(kStartVerbs));
}

// The gate bound the call to the offer the previous turn made; the words now must take it up.
bool installTerminalAgent(const Frame& frame) {
    if (!frame.string(GateKeys::kInstallRecipeID)) return false;
    return frame.semantic || frame.has(kInstallApprovals);
}

bool updateTerminalAgent(const Frame& frame) {
    const std::optional<QString> agent = frame.string(GateKeys::kUpdateAgent);
    if (!agent || !frame.string(GateKeys::kUpdateExecutable)) return false;
    if (frame.semantic) return true;
    const std::optional<AgentKind> kind = AgentKinds::fromRawValue(*agent);
    return kind && kindIsNamed(frame, *kind) && frame.has(kUpdateVerbs);
}

bool handoffTerminalOutput(const Frame& frame) {
    const bool bound = frame.bindings.handoffSource.idText.has_value() && frame.bindings.terminal.idText.has_value() &&
                       frame.string("instruction").has_value() && frame.boolean("submit").has_value();
    if (!bound) return false;
    return frame.semantic || (kHandoffVerbs.occursIn(governingWords(frame)) && deliveryIsInTheWords(frame));
}

// A command read off the screen reaches a shell only as the exact text the binder's screen
// capability vouched for and the user can hear read back whole, in one line: the yes to that
// reading is what authorises it.
bool screenCommandDelivery(const Frame& frame) {
    if (frame.tool != ToolName::sendPrompt || !frame.isTrue("submit")) return false;
    if (!frame.bindings.terminal.locallyBound()) return false;
    const std::optional<QString> text = frame.string("text");
    return text && ScreenGroundedDeliveryPolicy::commandFitsExactConfirmation(text) &&
           TerminalPromptInputPolicy::normalizedForDelivery(*text).has_value();
}

bool deliversPrompt(const Frame& frame) {
    const bool shellTarget = frame.bindings.terminal.isShell();
    if (shellTarget && frame.bindings.screen.commandAuthority) return screenCommandDelivery(frame);
    const bool grounded =
        terminalDeliveryPayloadIsGrounded(frame.args, frame.bindings, frame.userIntent, frame.recentUserIntents);
    // The card is the one the words allow whoever planned it (`cardIsOneTheWordsAllow`).
    if (!shellTarget && frame.semantic) return frame.bindings.terminal.locallyBound() && grounded;
    const bool targetAndPayload = grounded && terminalPromptTargetIsBound(frame.args, frame.bindings, frame.folded);
    if (frame.semantic) return targetAndPayload;
    if (shellTarget) return targetAndPayload && frame.has(kShellDelivery);
    // The binder already settled that the utterance itself is the prompt.
    if (frame.bindings.terminalPayload.authoritative) return targetAndPayload;
    return targetAndPayload && frame.has(kAgentDelivery);
}

// The answer itself must be the user's: each chosen value carried by their words.
bool answerTerminalQuestion(const Frame& frame) {
    const bool bound = frame.bindings.terminal.idText.has_value() && frame.bindings.question.id.has_value() &&
                       frame.bindings.question.generation.has_value();
    return bound && (frame.semantic || deliveryIsInTheWords(frame));
}

bool submitTerminalPrompt(const Frame& frame) {
    if (frame.semantic) return verifiedTerminalDraftIsLocallyBound(frame.bindings);
    return kSubmitWords.occursIn(governingWords(frame)) &&
           terminalDraftContinuationTargetIsBound(frame.args, frame.bindings, frame.folded);
}

// The card is named and the governing clause asks for this very action.
Rule namedCardWith(const PhraseList& actions) {
    return [&actions](const Frame& frame) {
        if (frame.semantic) return true;
        return strictTargetIsBound(QStringLiteral("terminal"), frame.args, frame.folded) &&
               clauseNamesCardWith(frame, actions);
    };
}

// A chat is reopened in the card the words name, or, where the words chose the chat and only
// one card could be meant, in that card: the sole agent card, or the card whose chats the
// user's own search listed. Which chat is the words' is judged for every reopen alike.
bool reopenTerminalConversation(const Frame& frame) {
    static const Rule named = namedCardWith(kReopenWords);
    if (named(frame)) return true;
    if (!kReopenWords.occursIn(governingWords(frame))) return false;
    const BoundTerminal& card = frame.bindings.terminal;
    if (!card.locallyBound()) return false;
    if (card.referenceKind == TerminalReferenceKind::sole || card.soleAgentCard) return true;
    const std::optional<ListedConversation>& listed = frame.bindings.listedConversation;
    if (!listed) return false;
    return listed->card ? listed->card == card.uuid() : listed->agent && listed->agent == card.agent;
}

bool terminalIsNamed(const Frame& frame) {
    return frame.semantic || strictTargetIsBound(QStringLiteral("terminal"), frame.args, frame.folded);
}

bool closeAllTerminals(const Frame& frame) {
    const QString scope = frame.lowered("scope", QStringLiteral("agents"));
    if (scope != QLatin1String("agents") && scope != QLatin1String("terminals")) return false;
    if (frame.semantic) return true;
    const QStringList governing = governingWords(frame);
    if (!kCloseVerbs.occursIn(governing) || !kAllCards.occursIn(governing)) return false;
    // Closing every card of one kind needs that kind in the words.
    const std::optional<QString> agent = frame.string("agent");
    if (!agent) return true;
    const std::optional<AgentKind> kind = AgentKinds::parse(*agent);
    if (!kind) return false;
    return kindIsNamed(frame, *kind) ||
           (*kind == AgentKind::shell && (frame.holds("shell") || frame.holds("terminal")));
}

bool remember(const Frame& frame) {
    if (!frame.semantic && !explicitlyAuthorizesMemory(frame.folded)) return false;
    return strictTargetIsBound(QStringLiteral("note"), frame.args, frame.folded);
}

}  // namespace terminalEffects
}  // namespace

QList<RuleRow> terminalEffectRules() {
    using namespace terminalEffects;
    return {
        {{ToolName::delegateComputerUse}, [](const Frame&) { return false; }},
        {{ToolName::captureScreenshot}, captureScreenshot},
        {{ToolName::lookAtScreen}, [](const Frame& frame) { return frame.sensitiveAccess; }},
        {{ToolName::captureAndAttachScreenshot}, captureAndAttachScreenshot},
        {{ToolName::deepReasoning}, deepReasoning},
        {{ToolName::createTerminal}, createTerminal},
        {{ToolName::openAgentSuite}, openAgentSuite},
        {{ToolName::installTerminalAgent}, installTerminalAgent},
        {{ToolName::updateTerminalAgent}, updateTerminalAgent},
        {{ToolName::handoffTerminalOutput}, handoffTerminalOutput},
        {{ToolName::sendPrompt, ToolName::appendTerminalPrompt}, deliversPrompt},
        {{ToolName::answerTerminalQuestion}, answerTerminalQuestion},
        {{ToolName::submitTerminalPrompt}, submitTerminalPrompt},
        {{ToolName::setTerminalPresentation}, namedCardWith(kPresentationWords)},
        {{ToolName::configureTerminalAgent}, namedCardWith(kConfigureWords)},
        {{ToolName::newTerminalConversation}, namedCardWith(kNewConversationWords)},
        {{ToolName::reopenTerminalConversation}, reopenTerminalConversation},
        {{ToolName::interruptTerminal}, namedCardWith(kInterruptVerbs)},
        {{ToolName::focusTerminal}, namedCardWith(kFocusWords)},
        {{ToolName::makeCanvasPrimary}, namedCardWith(kPrimaryWords)},
        {{ToolName::listAgentConversations}, terminalIsNamed},
        {{ToolName::closeAllTerminals}, closeAllTerminals},
        {{ToolName::remember}, remember},
    };
}

}  // namespace qm::IntentAuthority::effect
