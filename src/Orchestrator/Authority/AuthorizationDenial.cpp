#include "Orchestrator/Authority/AuthorizationDenial.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Canvas/Store/UserCaptureScope.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "Orchestrator/Authority/EffectAuthorization.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/ImplicitTerminalTargets.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/SensitiveAccess.h"
#include "Orchestrator/Authority/SpeechActs.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority {

namespace {

constexpr std::array<const char*, 30> kMessages = {
    "A background agent can only be started from a direct request. Ask me again directly.",
    "A background agent can't control %1. Ask me to do that part directly.",
    "Tell me what the background agent should do and which apps it may control.",
    "I didn't submit that draft because the unchanged-draft action contained unexpected added text.",
    "That structured delivery request did not specify whether to submit the text.",
    "What command should I run?",
    "That command contains hidden characters, so I didn't run it. Ask me to open a terminal for it instead.",
    "That window action is not supported.",
    "That terminal-close scope is not supported.",
    "That coding-agent provider is not supported.",
    "Plain shells can only be included with terminal scope.",
    "That typing request did not have a bound editor or an exact screen-grounding payload.",
    "That browser action was not bound to one live page control.",
    "That capture-and-attach request was not bound to one live terminal and capture scope.",
    "That app payload no longer matched the locally bound user conversation.",
    "That typing payload no longer matched the locally bound user conversation.",
    "That terminal payload no longer matched the locally bound user conversation.",
    "That private-data request was not bound to one live local target.",
    "I ignored an action mixed with content from another tool. Ask me directly in a fresh request if you want it "
    "performed.",
    "I didn't send that because the agent or the words came from tool output, not from your request. Say it "
    "directly and I'll send it.",
    "I didn't do that because your request explicitly said not to.",
    "I treated that as a question or example, not as a command. Ask me directly when you want it performed.",
    "I couldn't tie that private-data access to your exact request, so I didn't read anything.",
    "I didn't read %1 because your words didn't ask for it. Ask me directly, for example \"%2\", if you want me to "
    "read it.",
    "I only save memory when you directly ask me to remember something.",
    "I ignored an action suggested by content on the screen or in another tool. Ask me directly if you want that "
    "action.",
    "I couldn't bind that action and destination to your exact words, so I didn't perform it.",
    "I didn't change that setting because your words didn't name it with that value. Say the setting and its "
    "value, for example \"switch Codex to high effort\".",
    "Your request was too long for me to check its words, so I didn't act on it. Ask me again in fewer words.",
    "I didn't catch that clearly on this computer \u2014 say it again, or type it.",
};
static_assert(kMessages.size() == std::size_t(Denial::notHeardClearly) + 1);

using Result = std::optional<QString>;

Result deny(Denial denial, const QString& appName = {}) { return denialMessage(denial, appName); }

// A read of the user's own data acts on their words alone, whoever planned it: the model's
// plan for "what time is it?" never reads the calendar.
Result privateReadDenial(ToolName name, const QJsonObject& args, const QString& userIntent) {
    switch (privateReadAsking(name, args, userIntent)) {
    case PrivateReadAsking::notPrivate:
    case PrivateReadAsking::asked: return std::nullopt;
    case PrivateReadAsking::negated: return deny(Denial::explicitlyNegated);
    case PrivateReadAsking::notAsked: break;
    }
    const PrivateReadWording wording = privateReadWording(name, args).value_or(PrivateReadWording{});
    return denialMessage(Denial::privateReadNotAsked, wording.what, wording.example);
}

bool isAnyOf(const QString& value, std::initializer_list<const char*> values) {
    return std::ranges::any_of(values, [&](const char* candidate) { return value == QLatin1String(candidate); });
}

// A bound agent that is not the shell; a missing or unknown one is no agent.
bool namesCodingAgent(const std::optional<AgentKind>& agent) { return agent && *agent != AgentKind::shell; }

bool isNonBlankString(const QJsonValue& value) { return value.isString() && !value.toString().trimmed().isEmpty(); }

bool isLiveAgentDelivery(ToolName name, const QJsonObject& args, const GateBindings& bound,
                         const ToolExecutionContext& context) {
    if (!toolRow(name).has(ToolTrait::terminalDelivery)) return false;
    if (!bound.terminal.locallyBound() || !namesCodingAgent(bound.terminal.agent)) return false;
    if (name == ToolName::handoffTerminalOutput && !namesCodingAgent(bound.handoffSource.agent)) return false;
    return !context.containsUntrustedContent || liveAgentDeliveryIsUserGroundedUnderTaint(name, args, bound, context);
}

// The facts of step 5 that let a trusted plan stand in for the user's words.
struct SemanticFacts {
    bool transcriptAuthoritativeDelivery = false;
    bool taskContinuation = false;
    bool established = false;
};

bool isScreenControlClick(ToolName name, const QJsonObject& args, const ToolExecutionContext& context) {
    if (!context.hasFinalCognitionScreenControlEnvelope() || context.containsUntrustedContent ||
        (name != ToolName::clickElement && name != ToolName::clickElementSequence))
        return false;
    const auto isString = [&](const QString& key) { return args.value(key).isString(); };
    const auto isStringArray = [&](const QString& key) {
        const QJsonValue value = args.value(key);
        return value.isArray() && !value.toArray().isEmpty() &&
               std::ranges::all_of(value.toArray(), [](const QJsonValue& item) { return item.isString(); });
    };
    const QJsonValue enabled = args.value(GateKeys::kElementEnabled);
    // A keypad's keys pressed as one: every control of the sequence bound on one listing.
    const bool control = name == ToolName::clickElement ? isString(GateKeys::kElementAxRole)
                                                        : isStringArray(GateKeys::kElementAxRoles) &&
                                                              isStringArray(GateKeys::kComputerControlSequenceTokens);
    return isString(GateKeys::kSnapshotToken) && integerArgument(args, GateKeys::kPid) && isString(GateKeys::kApp) &&
           isString(GateKeys::kWindow) && control && enabled.isBool() && enabled.toBool();
}

SemanticFacts semanticFacts(ToolName name, const QJsonObject& args, const GateBindings& bound,
                            const ToolExecutionContext& context) {
    const bool untainted = !context.containsUntrustedContent;
    SemanticFacts facts;
    facts.transcriptAuthoritativeDelivery = context.hasFinalCognitionTerminalEnvelope() &&
                                            toolRow(name).has(ToolTrait::terminalPrompt) &&
                                            terminalHasTranscriptAuthoritativePayload(name, args, bound, context);
    const bool cognitionFocus = context.hasFinalCognitionTerminalEnvelope() && untainted &&
                                toolRow(name).has(ToolTrait::cardFocus) &&
                                isNonBlankString(args.value(QLatin1String("terminal")));
    const QJsonValue text = args.value(QLatin1String("text"));
    const bool cognitionAppDelivery = context.hasFinalCognitionAppDeliveryEnvelope() && untainted &&
                                      name == ToolName::deliverAppPrompt && text.isString() &&
                                      text.toString() == context.cognitionAppDeliveryPayload;
    // The raw driver is never a step the plan alone carries: its input actions answer to the words.
    const bool computerUseStep =
        context.hasFinalComputerUseEnvelope() && untainted && toolRow(name).has(ToolTrait::computerUseStep);
    // A task's next step stands on the task only while no outside text steers it: a task the
    // model's own listing started, pressed on after that listing's result, is no request.
    facts.taskContinuation = untainted && computerControlTaskContinuationIsBound(name, args, context);
    facts.established = facts.transcriptAuthoritativeDelivery || cognitionFocus || cognitionAppDelivery ||
                        isScreenControlClick(name, args, context) || computerUseStep || facts.taskContinuation;
    return facts;
}

Result backgroundAgentDenial(const QJsonObject& args, const ToolExecutionContext& context) {
    if (context.containsUntrustedContent || !context.hasFinalGeminiSemanticEnvelope())
        return deny(Denial::backgroundAgentNeedsDirectRequest);
    QStringList apps;
    const QJsonValue appsValue = args.value(QLatin1String("apps"));
    if (appsValue.isArray()) {
        // Anything but an array of strings is no list at all.
        for (const QJsonValue& app : appsValue.toArray()) {
            if (!app.isString()) {
                apps.clear();
                break;
            }
            apps.append(app.toString());
        }
    }
    if (const std::optional<QString> denied = BackgroundComputerUsePolicy::deniedAppName(apps))
        return deny(Denial::backgroundAgentDeniedApp, *denied);
    const QString goal = stringArgument(args, QStringLiteral("goal")).value_or(QString());
    if (goal.trimmed().isEmpty() || apps.isEmpty()) return deny(Denial::backgroundAgentNeedsGoalAndApps);
    return std::nullopt;
}

// The intent's words as spoken: folded, split at white space, outer punctuation stripped;
// a hyphen inside a word keeps it whole, so "auto-backup" is no "auto".
QStringList spokenTokens(const QString& userIntent) {
    QStringList tokens;
    for (QString token : foldedText(userIntent).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        qsizetype first = 0;
        qsizetype last = token.size();
        while (first < last && !token.at(first).isLetterOrNumber()) ++first;
        while (last > first && !token.at(last - 1).isLetterOrNumber()) --last;
        token = token.mid(first, last - first);
        token.replace(QChar(0x2019), u'\'');
        if (!token.isEmpty()) tokens.append(token);
    }
    return tokens;
}

// Whether one of the phrases stands in the words, as separate words or joined by hyphens,
// with no negation in the three words before it ("not in yolo mode", "without auto mode").
bool speaksUnnegatedPhrase(const QStringList& tokens,
                           std::initializer_list<std::initializer_list<const char*>> phrases) {
    const auto negatedBefore = [&](qsizetype at) {
        for (qsizetype i = std::max<qsizetype>(0, at - 3); i < at; ++i) {
            if (isOneOf(tokens.at(i), {"not", "no", "dont", "don't", "never", "without", "nor"})) return true;
        }
        return false;
    };
    for (const auto& phrase : phrases) {
        QStringList words;
        for (const char* word : phrase) words.append(QString::fromLatin1(word));
        const QString joined = words.join(u'-');
        for (qsizetype at = 0; at < tokens.size(); ++at) {
            bool matched = tokens.at(at) == joined;
            if (!matched && words.size() > 1 && at + words.size() <= tokens.size())
                matched = tokens.mid(at, words.size()) == words;
            if (matched && !negatedBefore(at)) return true;
        }
    }
    return false;
}

// Modes that lift the agent's own approval prompts take the user's words for them, whoever
// planned the call: a model that merely chose them would give itself unattended access.
// Only a phrase that names the mode counts, never a chance word.
Result permissionModeDenial(ToolName name, const QJsonObject& args, const QString& userIntent) {
    if (!toolRow(name).has(ToolTrait::agentPermissionMode)) return std::nullopt;
    const std::optional<QString> raw = stringArgument(args, QStringLiteral("permission_mode"));
    if (!raw) return std::nullopt;
    const QString mode = raw->trimmed().toLower();
    const QStringList tokens = spokenTokens(userIntent);
    bool named = false;
    if (mode == QLatin1String("auto"))
        named = speaksUnnegatedPhrase(tokens, {{"auto", "mode"},
                                               {"automatic", "mode"},
                                               {"auto", "permissions"},
                                               {"automatic", "permissions"},
                                               {"auto", "approvals"},
                                               {"automatic", "approvals"},
                                               {"auto", "approve"}});
    else if (mode == QLatin1String("unrestricted"))
        named = speaksUnnegatedPhrase(tokens, {{"unrestricted"}, {"yolo"}, {"yolo", "mode"}});
    else
        return std::nullopt;
    return named ? std::nullopt : deny(Denial::actionAndDestinationUnbound);
}

// A negation in the three words before `at`: "not high, medium", "without fast mode".
bool negatedBefore(const QStringList& words, qsizetype at) {
    for (qsizetype i = std::max<qsizetype>(0, at - 3); i < at; ++i)
        if (isOneOf(words.at(i), {"not", "no", "never", "without", "nor"})) return true;
    return false;
}

// The efforts the words name, unnegated, as the agents' configuration spells them: two words
// are read as one first, so "extra high" names xhigh and never high.
QSet<QString> spokenEfforts(const QStringList& words) {
    static const QSet<QString> known{"minimal", "low", "medium", "high", "xhigh", "max"};
    QSet<QString> named;
    for (qsizetype at = 0; at < words.size(); ++at) {
        if (at + 1 < words.size()) {
            const QString pair =
                TerminalAgentLaunchConfiguration::normalizedReasoningEffort(words.mid(at, 2).join(u' '));
            if (known.contains(pair) && pair != words.mid(at, 2).join(QString())) {
                if (!negatedBefore(words, at)) named.insert(pair);
                ++at;
                continue;
            }
        }
        const QString one = TerminalAgentLaunchConfiguration::normalizedReasoningEffort(words.at(at));
        if (known.contains(one) && !negatedBefore(words, at)) named.insert(one);
    }
    return named;
}

// Every word of a model's name is said, a number in digits or in words; a long number (a
// release date) is the catalogue's, not a word anyone says.
bool modelIsNamed(const QString& model, const QStringList& words) {
    const QStringList name = normalizedWords(model);
    if (name.isEmpty()) return false;
    return std::ranges::all_of(name, [&](const QString& token) {
        bool numeric = false;
        const qint64 number = token.toLongLong(&numeric);
        if (numeric && token.size() >= 6) return true;
        if (numeric) return intentContainsSpokenInteger(number, words);
        return words.contains(token);
    });
}

bool fastModeIsNamed(bool on, const QStringList& words) {
    const qsizetype fast = words.indexOf(QStringLiteral("fast"));
    const bool off = std::ranges::any_of(words, [](const QString& word) {
        return isOneOf(word, {"off", "disable", "disabled", "slow", "slower", "normal"});
    });
    if (on) return fast >= 0 && !off && !negatedBefore(words, fast);
    return (fast >= 0 && (off || negatedBefore(words, fast))) || words.contains(QStringLiteral("slow"));
}

// Each setting a call changes on an agent is one the words name, with the value they name,
// whoever planned it: "switch codex to high effort" changes the effort to high and nothing
// else. A new card's default model changes nothing.
Result agentSettingsDenial(ToolName name, const QJsonObject& args, const QString& userIntent) {
    const bool configure = name == ToolName::configureTerminalAgent;
    if (!configure && name != ToolName::createTerminal) return std::nullopt;
    const QStringList words = normalizedWords(foldedText(userIntent));
    const auto says = [&](std::initializer_list<const char*> any) {
        return std::ranges::any_of(any, [&](const char* word) { return words.contains(QLatin1String(word)); });
    };
    const auto isDefault = [](const QString& value) { return value.trimmed().toLower() == u"default"; };
    bool named = true;
    if (const std::optional<QString> model = textArgument(args, QStringLiteral("model")))
        named = isDefault(*model) ? !configure || says({"default", "reset"}) : modelIsNamed(*model, words);
    if (!configure) return named ? std::nullopt : deny(Denial::settingNotNamed);
    if (const std::optional<QString> effort = textArgument(args, QStringLiteral("reasoning_effort"))) {
        const QString value = TerminalAgentLaunchConfiguration::normalizedReasoningEffort(effort->trimmed());
        named = named && (isDefault(*effort) ? says({"default", "reset"}) : spokenEfforts(words).contains(value));
    }
    if (const QJsonValue fast = args.value(QLatin1String("fast_mode")); fast.isBool())
        named = named && fastModeIsNamed(fast.toBool(), words);
    // The modes that lift approvals have their own, stricter rule.
    if (const std::optional<QString> mode = textArgument(args, QStringLiteral("permission_mode"))) {
        const QString lowered = mode->trimmed().toLower();
        if (lowered == u"default") named = named && says({"default", "reset", "normal", "ask"});
        if (lowered == u"plan") named = named && says({"plan", "planning"});
        if (lowered == u"edits") named = named && says({"edits", "edit"});
    }
    return named ? std::nullopt : deny(Denial::settingNotNamed);
}

// A prompt for a plain shell is a command; what the user cannot see they cannot have asked for.
Result shellPromptDenial(ToolName name, const QJsonObject& args, const GateBindings& bound) {
    if (!toolRow(name).has(ToolTrait::terminalPrompt)) return std::nullopt;
    if (!bound.terminal.isShell()) return std::nullopt;
    const std::optional<QString> text = stringArgument(args, QStringLiteral("text"));
    if (text && ScreenGroundedDeliveryPolicy::commandHasHiddenCharacters(*text))
        return deny(Denial::shellCommandHiddenCharacters);
    return std::nullopt;
}

Result closeAllTerminalsDenial(const QJsonObject& args) {
    const QJsonValue scope = args.value(QLatin1String("scope"));
    const QString loweredScope = scope.isString() ? scope.toString().toLower() : QStringLiteral("agents");
    if (loweredScope != QLatin1String("agents") && loweredScope != QLatin1String("terminals"))
        return deny(Denial::terminalCloseScopeUnsupported);
    const std::optional<QString> agent = stringArgument(args, QStringLiteral("agent"));
    if (!agent) return std::nullopt;
    const std::optional<AgentKind> kind = AgentKinds::parse(*agent);
    if (!kind) return deny(Denial::codingAgentProviderUnsupported);
    // A missing scope defaults to agents, which never holds a plain shell.
    if (*kind == AgentKind::shell && !(scope.isString() && loweredScope == QLatin1String("terminals")))
        return deny(Denial::plainShellNeedsTerminalScope);
    return std::nullopt;
}

Result conversationPayloadDenial(const QJsonObject& args, const GateBindings& bound,
                                 const ToolExecutionContext& context) {
    const std::optional<QString> text = stringArgument(args, QStringLiteral("text"));
    if (!text) return std::nullopt;
    const std::array<std::pair<bool, Denial>, 3> markers = {{
        {bound.app.conversationPayload, Denial::appConversationPayloadChanged},
        {bound.app.typingConversationPayload, Denial::typingConversationPayloadChanged},
        {bound.terminalPayload.conversation, Denial::terminalConversationPayloadChanged},
    }};
    for (const auto& [marked, denial] : markers) {
        if (!marked) continue;
        if (conversationReferencedPayload(text, context.userIntent, context.recentUserIntents) != text)
            return deny(denial);
    }
    return std::nullopt;
}

// The arguments a trusted final plan must complete for this tool.
Result incompletePlanDenial(ToolName name, const QJsonObject& args, const GateBindings& bound,
                            const ToolExecutionContext& context) {
    if (toolRow(name).has(ToolTrait::dictatedPrompt) && !args.value(QLatin1String("submit")).isBool())
        return deny(Denial::deliveryMissingSubmit);
    if (toolRow(name).has(ToolTrait::pageControl) && !textArgument(args, GateKeys::kDomLabel))
        return deny(Denial::browserControlUnbound);
    switch (name) {
    case ToolName::submitTerminalPrompt:
        if (args.contains(QLatin1String("text"))) return deny(Denial::unchangedDraftAddedText);
        break;
    case ToolName::runShell: {
        const QString command = stringArgument(args, QStringLiteral("command")).value_or(QString());
        if (command.trimmed().isEmpty()) return deny(Denial::shellCommandMissing);
        if (ScreenGroundedDeliveryPolicy::commandHasHiddenCharacters(command))
            return deny(Denial::shellCommandHiddenCharacters);
        break;
    }
    case ToolName::manageWindow: {
        const QString action = stringArgument(args, QStringLiteral("action")).value_or(QString()).toLower();
        if (!isAnyOf(action, {"minimize", "unminimize", "maximize", "fullscreen", "exit_fullscreen", "left_half",
                              "right_half", "top_half", "bottom_half", "center"}))
            return deny(Denial::windowActionUnsupported);
        break;
    }
    case ToolName::closeAllTerminals: return closeAllTerminalsDenial(args);
    case ToolName::typeText:
        if (isTrueArgument(args, GateKeys::kScreenGroundingCandidate) &&
            !(typingIsScreenGroundingCandidate(args) &&
              terminalDeliveryPayloadIsGrounded(args, bound, context.userIntent, {})))
            return deny(Denial::typingTargetUnbound);
        break;
    case ToolName::captureAndAttachScreenshot:
        if (!UserCaptureScopes::parse(args.value(QLatin1String("capture_scope"))) || !bound.terminal.locallyBound() ||
            !bound.terminal.attachmentAuthority)
            return deny(Denial::captureAndAttachUnbound);
        break;
    default: break;
    }
    return std::nullopt;
}

// Under a trusted final plan its arguments must first be complete; the words are judged after.
Result trustedPlanDenial(ToolName name, const QJsonObject& args, const GateBindings& bound,
                         const ToolExecutionContext& context, bool sensitiveRead) {
    if (Result denial = incompletePlanDenial(name, args, bound, context)) return denial;
    if (Result denial = conversationPayloadDenial(args, bound, context)) return denial;
    if (sensitiveRead && !explicitlyAuthorizesSensitiveAccess(name, args, bound, context.userIntent, true))
        return deny(Denial::privateDataTargetUnbound);
    return std::nullopt;
}

QString governingClause(ToolName name, const QJsonObject& args, const GateBindings& bound, const QString& userIntent) {
    const QString clause = governingAuthorityIntent(name, args, bound, userIntent);
    if (!toolRow(name).has(ToolTrait::mediaPlay)) return clause;
    // A restated play request ("play x, I said play y") is governed by the restatement.
    return SpotifyMediaKindPolicy::repeatedSpokenPlaybackRepair(SpotifyMediaKindPolicy::normalizedWords(clause))
        .join(QLatin1Char(' '));
}

// After another tool's output, an action still stands on the user's words alone when they
// give both the action and its selector and the output only resolved that selector to a
// target: "open the almanac page and click the second result", "click Blue river", "find my
// chat about the auth bug and reopen it" with the chat selected by those words. What the
// output adds (another link, a control it names, an address, a chat's id) selects nothing the
// user did.
bool wordsSelectTheTarget(ToolName name, const QJsonObject& args, const GateBindings& bound,
                          const QString& userIntent) {
    const QString folded = foldedText(userIntent);
    switch (name) {
    case ToolName::clickBrowserLink: {
        if (browserLinkIndexIsBound(args, folded)) return true;
        const QStringList title = normalizedWords(stringArgument(args, GateKeys::kLinkTitle).value_or(QString()));
        return !title.isEmpty() && contains(normalizedWords(folded), title);
    }
    // A site the user named, never a page of it the output chose.
    case ToolName::openBrowser:
    case ToolName::openUrl: {
        const QString text = stringArgument(args, QStringLiteral("url")).value_or(QString()).trimmed();
        const QUrl url = QUrl::fromUserInput(text);
        const bool siteOnly =
            url.isValid() && (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() && !url.hasFragment();
        return siteOnly && strictURLIsBound(QStringLiteral("url"), args, folded, true);
    }
    // The handler finds the chat by these words and refuses when they fit more than one.
    case ToolName::reopenTerminalConversation: {
        const QStringList words = normalizedWords(folded);
        const QStringList selector =
            normalizedWords(stringArgument(args, QStringLiteral("session_selector")).value_or(QString()));
        if (!selector.isEmpty() && contains(words, selector)) return true;
        // The listing only turned the user's words into the chat's id: its title as they said
        // it, or the one chat found for the very words they asked to find.
        const std::optional<ListedConversation>& listed = bound.listedConversation;
        if (!listed) return false;
        const QStringList title = normalizedWords(listed->title);
        const QStringList query = normalizedWords(listed->query);
        return (!title.isEmpty() && contains(words, title)) ||
               (listed->shown == 1 && !query.isEmpty() && contains(words, query));
    }
    // A key the words name ("clear" is Escape), judged by the key rule next: the output only
    // showed where the application's keys are. A menu item is read off the screen.
    case ToolName::pressKeys:
        return args.value(QLatin1String("keys")).isString() && !args.contains(GateKeys::kMenuPath);
    // The keys of the sum the words say: the listing only numbered them.
    case ToolName::clickElement:
    case ToolName::clickElementSequence: return keypadPressIsBound(name, args, userIntent);
    default: return false;
    }
}

// The chat a reopen resumes is the one the words select, on every turn: the model's choice of
// another saved chat, or of the latest one when the words named one, is no request.
Result reopenSelectorDenial(ToolName name, const QJsonObject& args, const GateBindings& bound,
                            const QString& userIntent) {
    if (name != ToolName::reopenTerminalConversation) return std::nullopt;
    const QString selector = stringArgument(args, QStringLiteral("session_selector")).value_or(QString()).trimmed();
    if (!selector.isEmpty() && selector.toLower() != u"latest")
        return wordsSelectTheTarget(name, args, bound, userIntent) ? std::nullopt
                                                                   : deny(Denial::actionAndDestinationUnbound);
    const QStringList words = normalizedWords(foldedText(userIntent));
    if (std::ranges::any_of(words, [](const QString& word) {
            return isOneOf(word, {"latest", "last", "recent", "previous", "newest"});
        }))
        return std::nullopt;
    // "Reopen Codex's chat" names no chat of its own, so the latest is the one meant.
    QSet<QString> rest = meaningfulTokens(userIntent);
    for (const QString& word : normalizedWords(stringArgument(args, QStringLiteral("terminal")).value_or(QString())))
        rest.remove(word);
    if (bound.terminal.title)
        for (const QString& word : normalizedWords(*bound.terminal.title)) rest.remove(word);
    for (const char* word : {"reopen", "resume", "restore", "continue", "again", "back", "pick", "bring", "chat",
                             "chats", "conversation", "session", "thread", "where", "left", "off", "agent"})
        rest.remove(QString::fromLatin1(word));
    return rest.isEmpty() ? std::nullopt : deny(Denial::actionAndDestinationUnbound);
}

}  // namespace

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace wordsOverPlans {

// The words of the clause that governs a prompt: the utterance without its dictated text.
QStringList evidenceWords(const QJsonObject& args, const QString& intent) {
    const QJsonValue text = args.value(QLatin1String("text"));
    if (!text.isString() || text.toString().isEmpty()) return normalizedWords(intent);
    return normalizedWords(governingAuthorityIntent(ToolName::sendPrompt, QJsonObject{{"text", text}}, intent));
}

// "Quit the text editor? No.": a question the user answers with their own no, as its last words.
bool answersItsQuestionNo(const QString& userIntent) {
    const QString trimmed = userIntent.trimmed();
    const qsizetype asked = trimmed.lastIndexOf(u'?');
    if (asked < 0) return false;
    const QStringList answer = normalizedWords(foldedText(trimmed.sliced(asked + 1)));
    static const QSet<QString> refusals{"no", "nope", "nah", "not", "cancel", "never"};
    static const QSet<QString> around{"thanks", "thank", "you",  "please", "actually",
                                      "wait",   "mind",  "that", "do",     "it"};
    const bool refuses = std::ranges::any_of(answer, [](const QString& word) { return refusals.contains(word); });
    return refuses && std::ranges::all_of(
                          answer, [](const QString& word) { return refusals.contains(word) || around.contains(word); });
}

bool saysNotTo(ToolName name, const QJsonObject& args, const GateBindings& bound, const QString& foldedIntent,
               const QString& foldedGoverning) {
    return answersItsQuestionNo(foldedIntent) || effectIsExplicitlyNegated(name, args, foldedGoverning) ||
           proposedTargetIsExplicitlyNegated(name, args, bound, foldedIntent);
}

// Where a question holds the request itself: "could you tell codex to run the tests" (only
// where the words alone, read as if no plan stood behind the call, ask for this very call), a
// draft the words continue, a yes to the install the turn before offered, the gate's own
// retry of a play the user asked for.
bool questionCarriesTheRequest(ToolName name, const QJsonObject& args, const GateBindings& bound,
                               const ToolExecutionContext& context, const QString& foldedIntent,
                               const QString& foldedGoverning, const QDateTime& now) {
    const bool promptTool = toolRow(name).has(ToolTrait::terminalPrompt);
    if (name == ToolName::submitTerminalPrompt && terminalDraftContinuationTargetIsBound(args, bound, foldedIntent))
        return true;
    ToolExecutionContext wordsOnly = context;
    wordsOnly.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    const auto wordsAskForIt = [&] {
        const bool sensitive = explicitlyAuthorizesSensitiveAccess(name, args, bound, context.userIntent, false);
        return explicitlyAuthorizesEffect(name, args, bound, context.userIntent, context.recentUserIntents, sensitive,
                                          false, now);
    };
    if (promptTool && hasDirectTerminalCommandClause(context.userIntent) &&
        !explicitlyFramesActionAsNonAuthorizing(foldedGoverning) && wordsAskForIt())
        return true;
    if (promptTool && terminalHasTranscriptAuthoritativePayload(name, args, bound, wordsOnly) &&
        !terminalOuterFrameIsNonAuthorizing(args, bound, context.userIntent) && wordsAskForIt())
        return true;
    if (name == ToolName::installTerminalAgent && isPlainApproval(foldedGoverning)) return true;
    // A bare request that leads with no verb ("calculator 12 plus 7") neither asks nor frames:
    // the keys a control's listing binds to it stand on the words, as their own checks hold.
    if (isScreenControlClick(name, args, context) && !foldedGoverning.contains(u'?') &&
        !explicitlyFramesActionAsNonAuthorizing(foldedGoverning))
        return true;
    // "What's 23 plus 8" on a calculator asks for the sum its keys compute.
    if (keypadPressIsBound(name, args, context.userIntent) && !explicitlyFramesActionAsNonAuthorizing(foldedGoverning))
        return true;
    return context.authorizedMediaRetry && toolRow(name).has(ToolTrait::mediaPlay);
}

TerminalSessionReferenceCandidate candidateOf(const BoundTerminal& card) {
    const AgentKind agent = card.agent.value_or(AgentKind::shell);
    return {*card.uuid(), card.title.value_or(QString()), agent, QString::fromUtf8(agentProfile(agent).displayName)};
}

// The application is where the words send the text: the one its own clause names ("type hello
// into gedit and open the calculator" types into gedit), or, where that clause names no place
// ("open gedit and type hello"), one named before it. Words that do not hold the text as it is
// typed are judged whole.
bool appIsTheTextsDestination(const QJsonObject& args, const QString& folded) {
    const QString text = foldedText(stringArgument(args, QStringLiteral("text")).value_or(QString())).trimmed();
    if (text.isEmpty() || !folded.contains(text)) return true;
    static const QRegularExpression clauseBreak(QStringLiteral(R"(\b(?:and|then)\b|;|[.!?](?:\s|$))"));
    static const QRegularExpression place(QStringLiteral(R"(\b(?:into|in|to|onto|inside)\s+(?!(?:it|there)\b)\w)"));
    const QString key = QStringLiteral("name");
    for (qsizetype at = folded.indexOf(text); at >= 0; at = folded.indexOf(text, at + 1)) {
        const QString before = folded.left(at);
        const QString after = folded.mid(at + text.size());
        qsizetype opens = 0;
        for (auto match = clauseBreak.globalMatch(before); match.hasNext();) opens = match.next().capturedEnd();
        const QRegularExpressionMatch closing = clauseBreak.match(after);
        const QString lead = before.mid(opens);
        const QString tail = closing.hasMatch() ? after.left(closing.capturedStart()) : after;
        if (appNameIsStrictlyBound(key, args, lead + u' ' + tail)) return true;
        if (!place.match(lead + u' ' + tail).hasMatch() && appNameIsStrictlyBound(key, args, before.left(opens)))
            return true;
    }
    return false;
}

// A Return the words never asked for is no choice a plan may make for them.
bool appDeliveryIsOneTheWordsAllow(const QJsonObject& args, const QString& userIntent) {
    if (!appNameIsStrictlyBound(QStringLiteral("name"), args, foldedText(userIntent))) return false;
    if (!appIsTheTextsDestination(args, foldedText(userIntent))) return false;
    const QJsonValue submit = args.value(QLatin1String("submit"));
    if (!submit.isBool() || !submit.toBool()) return true;
    const std::optional<QString> text = stringArgument(args, QStringLiteral("text"));
    return userWordsRequestSubmission(text.value_or(QString()), userIntent) == true;
}

// The words put a card in a target slot (or name none, and the card is the focused or sole
// one): the card of a prompt or a focus is one the words allow, by any of its names (its
// title, its agent's names), and the binder found no other card spoken first in its clause.
bool cardIsOneTheWordsAllow(ToolName name, const QJsonObject& args, const GateBindings& bound,
                            const QString& userIntent) {
    const BoundTerminal& card = bound.terminal;
    // Nothing bound: the binder's own refusal stands. A command read off the screen is
    // authorised by the yes to its reading back, which names where it runs.
    if (!card.hasIdentity() || bound.screen.commandAuthority) return true;
    if (card.outermostSpokenTarget == false) return false;
    const QStringList words = normalizedWords(foldedText(userIntent));
    const QStringList evidence = evidenceWords(args, userIntent);
    // A prompt's card stands where an addressee stands; a card to bring forward is named anywhere.
    const bool focus = toolRow(name).has(ToolTrait::cardFocus);
    const auto inSlot = [&](const QString& reference, bool allowsOneEdit) {
        const QStringList nameWords = normalizedWords(reference);
        if (nameWords.isEmpty()) return false;
        if (focus) return terminalReferenceIsMentionedInWords(nameWords, evidence, allowsOneEdit);
        return !terminalReferenceSlotOffsetsInWords(nameWords, words, evidence, allowsOneEdit).isEmpty();
    };
    const TerminalSessionReferenceCandidate self = candidateOf(card);
    QStringList names{self.title, rawValue(self.agent), self.agentDisplayName};
    if (!card.isShell()) names += spokenTargetAliases(self.agent);
    if (inSlot(self.title, card.uniqueNearSpokenTitle) ||
        std::ranges::any_of(names, [&](const QString& each) { return inSlot(each, false); }))
        return true;
    // Another card, agent or code name spoken as the target: the words meant that one.
    const QString governing = governingAuthorityIntent(ToolName::sendPrompt, args, userIntent);
    if (focus ? terminalReadIntentNamesConflictingTarget(self.id, governing, {self})
              : terminalIntentNamesConflictingTarget(self.id, governing, {self}))
        return false;
    const TerminalPayloadAuthority& payload = bound.terminalPayload;
    return card.implicitFocus || card.wasFocused == true || card.soleAgentCard ||
           card.referenceKind == TerminalReferenceKind::focused || card.referenceKind == TerminalReferenceKind::sole ||
           payload.replanCapability || payload.supersession;
}

}  // namespace wordsOverPlans

// What no plan stands in for. A plan (the voice model's, the text model's on this computer or
// remote, a computer-use planner's) may choose among what the user's words allow; it never
// widens them and is never their "yes". So whether the words say not to, only ask, or name
// another target than the call's is decided here from the words and the call's effect (its
// tool, arguments and bound target) alone: which plan proposed the call is never read.
// `foldedGoverning` is the folded clause that governs the call; a read the words asked for is
// judged by none of these, and a read by its negation and its question only.
std::optional<Denial> wordsOverPlansDenial(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                           const ToolExecutionContext& context, const QString& foldedGoverning,
                                           bool effectful, const QDateTime& now) {
    const QString foldedIntent = foldedText(context.userIntent);
    // "Don't forget to…" asks to remember; a read the words ask for is asked however it is put.
    const bool forgetExemption = name == ToolName::remember && (foldedIntent.contains(QStringLiteral("don't forget")) ||
                                                                foldedIntent.contains(u"don\u2019t forget"));
    const bool askedRead = !effectful && privateReadAsking(name, args, context.userIntent) == PrivateReadAsking::asked;
    if (forgetExemption || askedRead) return std::nullopt;
    if (wordsOverPlans::saysNotTo(name, args, bound, foldedIntent, foldedGoverning)) return Denial::explicitlyNegated;
    if (isNonAuthorizingSpeechAct(foldedGoverning) &&
        !wordsOverPlans::questionCarriesTheRequest(name, args, bound, context, foldedIntent, foldedGoverning, now))
        return Denial::questionOrExample;
    if (!effectful) return std::nullopt;
    const bool cardTarget = toolRow(name).has(ToolTrait::terminalPrompt) || toolRow(name).has(ToolTrait::cardFocus);
    if (cardTarget && !wordsOverPlans::cardIsOneTheWordsAllow(name, args, bound, context.userIntent))
        return Denial::actionAndDestinationUnbound;
    if (name == ToolName::deliverAppPrompt && !wordsOverPlans::appDeliveryIsOneTheWordsAllow(args, context.userIntent))
        return Denial::actionAndDestinationUnbound;
    return std::nullopt;
}

}  // namespace

namespace {

// Everything without a trusted final plan: the user's own words must ask for the call.
Result spokenWordsDenial(ToolName name, const QJsonObject& args, const GateBindings& bound,
                         const ToolExecutionContext& context, const ToolSurface::ToolRiskProfile& risk,
                         bool liveAgentDelivery, const QDateTime& now) {
    const bool tainted = context.containsUntrustedContent;
    const bool promptTool = toolRow(name).has(ToolTrait::terminalPrompt);
    const SemanticFacts semantic = semanticFacts(name, args, bound, context);

    if (context.semanticAuthority == ToolSemanticAuthority::trustedFinalGeminiPlan && tainted && !liveAgentDelivery &&
        !semantic.transcriptAuthoritativeDelivery && !semantic.taskContinuation &&
        !wordsSelectTheTarget(name, args, bound, context.userIntent))
        return deny(Denial::actionMixedWithToolContent);

    if (name == ToolName::submitTerminalPrompt && args.contains(QLatin1String("text")))
        return deny(Denial::unchangedDraftAddedText);

    if (promptTool && tainted && !liveAgentDelivery && !semantic.transcriptAuthoritativeDelivery)
        return deny(Denial::deliveryFromToolOutput);

    const QString foldedGoverning = foldedText(governingClause(name, args, bound, context.userIntent));
    // Negation, question and target, whoever planned the call.
    if (const std::optional<Denial> denial =
            wordsOverPlansDenial(name, args, bound, context, foldedGoverning, risk.effectful, now))
        return deny(*denial);

    const bool sensitiveAccess =
        explicitlyAuthorizesSensitiveAccess(name, args, bound, context.userIntent, semantic.established);
    const bool effect = explicitlyAuthorizesEffect(name, args, bound, context.userIntent, context.recentUserIntents,
                                                   sensitiveAccess, semantic.established, now);
    const bool mediaRetry = context.authorizedMediaRetry && toolRow(name).has(ToolTrait::mediaPlay);

    if (risk.sensitiveRead && !sensitiveAccess) return deny(Denial::privateDataAccessUnbound);

    if (name == ToolName::remember && !semantic.established && !explicitlyAuthorizesMemory(context.userIntent))
        return deny(Denial::memoryNeedsDirectRequest);

    if (risk.effectful && !effect && !mediaRetry)
        return deny(tainted && !liveAgentDelivery ? Denial::actionSuggestedByContent
                                                  : Denial::actionAndDestinationUnbound);
    return std::nullopt;
}

}  // namespace

bool wordsTooLongToCheck(const ToolExecutionContext& context) {
    if (context.userIntent.size() > maximumAuthorityCharacters) return true;
    for (const QStringList* intents :
         {&context.recentUserIntents, &context.alternateAuthorityIntents, &context.unalignedTranscripts})
        for (const QString& intent : *intents)
            if (intent.size() > maximumAuthorityCharacters) return true;
    return false;
}

QString denialMessage(Denial denial, const QString& first, const QString& second) {
    const QString message = QString::fromUtf8(kMessages.at(std::size_t(denial)));
    if (denial == Denial::backgroundAgentDeniedApp) return message.arg(first);
    if (denial == Denial::privateReadNotAsked) return message.arg(first, second);
    return message;
}

std::optional<QString> authorizationDenial(ToolName name, const QJsonObject& args, const ToolExecutionContext& context,
                                           const QDateTime& now) {
    return authorizationDenial(name, args, GateBindingsJson::readForRules(args), context, now);
}

namespace {

std::optional<QString> wordsDenial(ToolName name, const QJsonObject& given, const GateBindings& bound,
                                   const ToolExecutionContext& context, const QDateTime& now);

// Whether another transcript of the turn asks for exactly this call, although the words
// heard here do not: then it was the hearing that failed, not the asking.
// Whether the word rules answer `matches` for any other transcript of the turn, judged alone.
bool anyOtherTranscript(ToolName name, const QJsonObject& args, const GateBindings& bound,
                        const ToolExecutionContext& context, const QDateTime& now,
                        const std::function<bool(const std::optional<QString>&)>& matches) {
    for (const QStringList* transcripts : {&context.alternateAuthorityIntents, &context.unalignedTranscripts}) {
        for (const QString& alternate : *transcripts) {
            ToolExecutionContext heard = context;
            heard.userIntent = alternate;
            heard.alternateAuthorityIntents.clear();
            heard.unalignedTranscripts.clear();
            if (matches(wordsDenial(name, args, bound, heard, now))) return true;
        }
    }
    return false;
}

bool anotherTranscriptAsksForIt(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                const ToolExecutionContext& context, const QDateTime& now) {
    if (context.containsUntrustedContent) return false;
    return anyOtherTranscript(name, args, bound, context, now,
                              [](const std::optional<QString>& denial) { return !denial; });
}

// Whether another transcript of the turn says not to make this call: a "don't" one hearing
// lost is never taken for the request.
bool anotherTranscriptSaysNotTo(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                const ToolExecutionContext& context, const QDateTime& now) {
    return anyOtherTranscript(name, args, bound, context, now, [](const std::optional<QString>& denial) {
        return denial == denialMessage(Denial::explicitlyNegated);
    });
}

}  // namespace

std::optional<QString> authorizationDenial(ToolName name, const QJsonObject& given, const GateBindings& bound,
                                           const ToolExecutionContext& heard, const QDateTime& now) {
    // "time out" heard for the "timeout" the call writes: the same words, spaced as the call spaces them.
    const QString spaced = compoundsSpacedAs(heard.userIntent, given);
    std::optional<ToolExecutionContext> respaced;
    if (spaced != heard.userIntent) {
        respaced = heard;
        respaced->userIntent = spaced;
    }
    const ToolExecutionContext& context = respaced ? *respaced : heard;
    std::optional<QString> denial = wordsDenial(name, given, bound, context, now);
    if (!denial && anotherTranscriptSaysNotTo(name, given, bound, context, now)) return deny(Denial::explicitlyNegated);
    // Words that do not carry the request are most often words misheard: the user is told
    // so, not that the request read as a question.
    static const QSet<QString> unsupported{denialMessage(Denial::questionOrExample),
                                           denialMessage(Denial::actionAndDestinationUnbound)};
    if (denial && unsupported.contains(*denial) && anotherTranscriptAsksForIt(name, given, bound, context, now))
        return deny(Denial::notHeardClearly);
    return denial;
}

namespace {

std::optional<QString> wordsDenial(ToolName name, const QJsonObject& given, const GateBindings& bound,
                                   const ToolExecutionContext& context, const QDateTime& now) {
    // The screen and browser rules read the bound targets under their keys.
    const QJsonObject args = GateBindingsJson::withTargetBindings(given, bound);
    const ToolSurface::ToolRiskProfile risk = ToolSurface::riskProfile(name, args);
    if (!risk.sensitiveRead && !risk.effectful) return std::nullopt;
    // A raw driver read needs only its live target, which the control service checks, and
    // for the clipboard the user's own asking.
    if (name == ToolName::computerDriver && !risk.effectful) {
        if (Result denial = privateReadDenial(name, args, context.userIntent)) return denial;
        return explicitlyAuthorizesSensitiveAccess(name, args, bound, context.userIntent, false)
                   ? std::nullopt
                   : deny(Denial::privateDataAccessUnbound);
    }

    if (name == ToolName::delegateComputerUse) {
        if (Result denial = backgroundAgentDenial(args, context)) return denial;
    }

    const bool liveAgentDelivery = isLiveAgentDelivery(name, args, bound, context);

    // These hold under every authority, a trusted plan included.
    if (Result denial = privateReadDenial(name, args, context.userIntent)) return denial;
    if (Result denial = permissionModeDenial(name, args, context.userIntent)) return denial;
    if (Result denial = agentSettingsDenial(name, args, context.userIntent)) return denial;
    if (Result denial = reopenSelectorDenial(name, args, bound, context.userIntent)) return denial;
    if (Result denial = shellPromptDenial(name, args, bound)) return denial;

    // The voice model is an outside party: its plan may narrow what the user's words allow,
    // never widen it. A complete plan still answers to the same word rules for every effect;
    // a read it plans changes nothing and needs only its live target bound.
    if (context.hasFinalGeminiSemanticEnvelope()) {
        if (Result denial = trustedPlanDenial(name, args, bound, context, risk.sensitiveRead)) return denial;
        if (!risk.effectful) return std::nullopt;
    }
    return spokenWordsDenial(name, args, bound, context, risk, liveAgentDelivery, now);
}

}  // namespace

namespace {

// The numbers a transcript says, in digits or in words ("thirty", "twenty one").
QSet<qint64> spokenNumbers(const QStringList& words) {
    QSet<qint64> numbers;
    for (const QString& word : words) {
        bool numeric = false;
        const qint64 value = word.toLongLong(&numeric);
        if (numeric) numbers.insert(value);
    }
    for (qint64 n = 0; n <= 100; ++n)
        if (intentContainsSpokenInteger(n, words)) numbers.insert(n);
    return numbers;
}

// Another transcript speaks for the user only where what changes an effect most, its numbers
// and negations, is what the words heard here say too: an aligner finds "thirty" in audio of
// "three" as readily as "three", so such words are matched as exactly as the words themselves.
bool criticalWordsAgree(const QString& alternate, const QString& heard) {
    const QStringList other = normalizedWords(foldedText(alternate));
    const QStringList here = normalizedWords(foldedText(heard));
    const auto negations = [](const QStringList& words) {
        return std::ranges::count_if(words, [](const QString& word) {
            return isOneOf(word, {"not", "no", "never", "without", "nor"});
        });
    };
    return negations(other) == negations(here) && spokenNumbers(other) == spokenNumbers(here);
}

}  // namespace

std::optional<QString> alternateTranscriptAuthority(ToolName name, const QJsonObject& args,
                                                    const ToolExecutionContext& context, const QDateTime& now) {
    return alternateTranscriptAuthority(name, args, GateBindingsJson::readForRules(args), context, now);
}

std::optional<QString> alternateTranscriptAuthority(ToolName name, const QJsonObject& args, const GateBindings& bound,
                                                    const ToolExecutionContext& context, const QDateTime& now) {
    if (context.containsUntrustedContent || !toolRow(name).has(ToolTrait::alternateTranscriptEligible))
        return std::nullopt;
    if (toolRow(name).has(ToolTrait::terminalPrompt) && !namesCodingAgent(bound.terminal.agent)) return std::nullopt;
    // Words heard saying not to are never outvoted by a transcript that lost the "not".
    if (authorizationDenial(name, args, bound, context, now) == denialMessage(Denial::explicitlyNegated))
        return std::nullopt;
    // Each alternate aligned to the utterance's audio, so it is the same utterance however
    // badly the words here were heard.
    for (const QString& alternate : context.alternateAuthorityIntents) {
        if (!criticalWordsAgree(alternate, context.userIntent)) continue;
        ToolExecutionContext heard = context;
        heard.userIntent = alternate;
        heard.alternateAuthorityIntents.clear();
        if (!authorizationDenial(name, args, bound, heard, now)) return alternate;
    }
    return std::nullopt;
}

}  // namespace qm::IntentAuthority
