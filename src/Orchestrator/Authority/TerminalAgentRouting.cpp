#include "Orchestrator/Authority/TerminalAgentRouting.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include <QHash>
#include <QJsonObject>
#include <QSet>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace terminalRouting {

const QSet<QString> kLaunchVerbs{"open", "launch", "start", "create"};
const QSet<QString> kRoutingDocumentationWords{"documentation", "docs", "website", "webpage", "page", "download"};
const QSet<QString> kParserDocumentationWords{"documentation", "docs",     "website", "webpage",
                                              "page",          "download", "manual",  "guide"};
const QSet<QString> kIndifferenceWords{"any", "whichever", "whatever"};
const QSet<QString> kIndirectAnchors{"want", "need", "like"};
const QSet<QString> kPronounAnchors{"give", "get", "make"};
const QSet<QString> kAnchorPronouns{"me", "us"};
const QSet<QString> kModals{"can", "could", "may"};
const QSet<QString> kCourtesyWords{"you", "me", "us", "to", "please", "just", "now"};
const QSet<QString> kStopWords{"to",  "for",  "because", "so",   "then",  "after",  "before",
                               "ask", "tell", "prompt",  "send", "have",  "review", "inspect",
                               "fix", "run",  "execute", "use",  "using", "let"};
const QSet<QString> kTerminalNouns{"agent", "agents", "terminal", "terminals"};
const QSet<QString> kSingularTerminalNouns{"agent", "terminal"};
const QSet<QString> kSegmentSeparators{"and", "plus"};

constexpr std::array kPlainTerminalPhrases{"open terminal",  "create terminal", "start terminal",
                                           "plain terminal", "open a terminal", "new terminal",
                                           "open shell",     "start shell",     "zsh"};
constexpr std::array kCopiedKeys{"agent", "directory",        "title",           "session_mode", "session_selector",
                                 "model", "reasoning_effort", "permission_mode", "fast_mode",    "fork_session"};

constexpr qsizetype kRoutingWindow = 7;
constexpr qsizetype kIndifferenceWindow = 8;
constexpr qsizetype kMaximumCourtesyWords = 6;

// Spoken quantities: units and tens add to a group, "hundred" multiplies it, a scale closes it.
const QHash<QString, qint64> kSmallNumbers{
    {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},     {"five", 5},       {"six", 6},
    {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},     {"eleven", 11},    {"twelve", 12},
    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},
    {"nineteen", 19}, {"pair", 2},      {"couple", 2},   {"twenty", 20},  {"thirty", 30},    {"forty", 40},
    {"fifty", 50},    {"sixty", 60},    {"seventy", 70}, {"eighty", 80},  {"ninety", 90},
};
const QHash<QString, qint64> kScales{{"thousand", 1000}, {"million", 1000000}, {"billion", 1000000000}};

struct AgentPhrase {
    AgentKind kind;
    QStringList words;
};

QStringList phraseWords(const char* phrase) { return normalizedWords(QString::fromUtf8(phrase)); }

// The names that route a create call, in the order that breaks a tie between two at one place.
const QList<std::pair<AgentKind, QList<QStringList>>>& routingAgentNames() {
    static const QList<std::pair<AgentKind, QList<QStringList>>> names = [] {
        const auto aliases = [](std::initializer_list<const char*> phrases) {
            QList<QStringList> words;
            for (const char* phrase : phrases) words.append(phraseWords(phrase));
            return words;
        };
        return QList<std::pair<AgentKind, QList<QStringList>>>{
            {AgentKind::claude, aliases({"claude", "claude code", "cloud code"})},
            {AgentKind::codex, aliases({"codex", "kodex", "code x", "openai code", "cortex agent", "cortex terminal"})},
            {AgentKind::gemini, aliases({"gemini", "gemini cli"})},
            {AgentKind::opencode, aliases({"opencode", "open code"})},
            {AgentKind::cursor, aliases({"cursor", "cursor agent"})},
            {AgentKind::grok, aliases({"grok", "grok build", "xai grok"})},
        };
    }();
    return names;
}

// Every name of every kind, longest first so that "openai codex" wins over "codex".
const QList<AgentPhrase>& parserAgentNames() {
    static const QList<AgentPhrase> names = [] {
        QList<AgentPhrase> built;
        for (const char* phrase : {"plain terminal", "shell", "zsh"})
            built.append({AgentKind::shell, phraseWords(phrase)});
        for (AgentKind kind : AgentKinds::codingAgents()) {
            for (const QString& alias : spokenTargetAliases(kind)) built.append({kind, normalizedWords(alias)});
        }
        std::ranges::stable_sort(built, std::ranges::greater{},
                                 [](const AgentPhrase& phrase) { return phrase.words.size(); });
        return built;
    }();
    return names;
}

bool hasRunAt(const QStringList& words, qsizetype start, const QStringList& phrase) {
    if (phrase.isEmpty() || start + phrase.size() > words.size()) return false;
    return std::equal(phrase.cbegin(), phrase.cend(), words.cbegin() + start);
}

// How many words a launch verb at `index` takes: 1, 2 for "spin up", 0 for none.
qsizetype launchVerbWidth(const QStringList& words, qsizetype index) {
    if (index < 0 || index >= words.size()) return 0;
    if (kLaunchVerbs.contains(words[index])) return 1;
    if (words[index] == u"spin" && index + 1 < words.size() && words[index + 1] == u"up") return 2;
    return 0;
}

QList<qsizetype> launchIndexes(const QStringList& words) {
    QList<qsizetype> indexes;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (launchVerbWidth(words, i) > 0) indexes.append(i);
    }
    return indexes;
}

bool containsLaunchVerb(const QStringList& words) { return !launchIndexes(words).isEmpty(); }

bool containsAnyOf(const QStringList& words, const QSet<QString>& set) {
    return std::ranges::any_of(words, [&](const QString& word) { return set.contains(word); });
}

// The first position where any of the phrases starts in the words.
std::optional<qsizetype> firstOffset(const QList<QStringList>& phrases, const QStringList& words) {
    std::optional<qsizetype> first;
    for (const QStringList& phrase : phrases) {
        for (qsizetype i = 0; i < words.size() && (!first || i < *first); ++i) {
            if (hasRunAt(words, i, phrase)) {
                first = i;
                break;
            }
        }
    }
    return first;
}

// A positive quantity, no number word at all, or a number that is zero, unreadable or too big.
struct TerminalCreateQuantityParse {
    enum class Kind { count, absent, invalid };
    Kind kind = Kind::absent;
    qint64 value = 0;

    static TerminalCreateQuantityParse count(qint64 value) { return {Kind::count, value}; }
    static TerminalCreateQuantityParse absent() { return {Kind::absent, 0}; }
    static TerminalCreateQuantityParse invalid() { return {Kind::invalid, 0}; }
};

bool isNumeric(const QString& word) {
    const QList<uint> scalars = word.toUcs4();
    return !scalars.isEmpty() && std::ranges::all_of(scalars, [](uint scalar) { return QChar::isNumber(scalar); });
}

// Decimal ASCII digits into a 64-bit count; other digits and overflow give none.
std::optional<qint64> decimalValue(const QString& word) {
    qint64 value = 0;
    for (const QChar c : word) {
        if (c < u'0' || c > u'9') return std::nullopt;
        if (__builtin_mul_overflow(value, qint64(10), &value)) return std::nullopt;
        if (__builtin_add_overflow(value, qint64(c.unicode() - u'0'), &value)) return std::nullopt;
    }
    return value;
}

bool isSpokenNumberWord(const QString& word) {
    return kSmallNumbers.contains(word) || kScales.contains(word) || word == u"hundred";
}

// The last number among the words, digits or a spoken run ("two hundred and five").
TerminalCreateQuantityParse terminalCreateQuantityParse(const QStringList& words) {
    std::optional<qint64> last;
    qsizetype i = 0;
    while (i < words.size()) {
        const QString& word = words[i];
        if (isNumeric(word)) {
            const std::optional<qint64> value = decimalValue(word);
            if (!value || *value < 1) return TerminalCreateQuantityParse::invalid();
            last = value;
            ++i;
            continue;
        }
        if (!isSpokenNumberWord(word)) {
            ++i;
            continue;
        }
        qint64 total = 0;
        qint64 group = 0;
        bool groupStarted = false;
        for (; i < words.size(); ++i) {
            const QString& current = words[i];
            if (const auto small = kSmallNumbers.constFind(current); small != kSmallNumbers.cend()) {
                if (__builtin_add_overflow(group, *small, &group)) return TerminalCreateQuantityParse::invalid();
                groupStarted = true;
            } else if (current == u"hundred") {
                if (!groupStarted) {
                    group = 100;
                } else if (__builtin_mul_overflow(group, qint64(100), &group)) {
                    return TerminalCreateQuantityParse::invalid();
                }
                groupStarted = true;
            } else if (const auto scale = kScales.constFind(current); scale != kScales.cend()) {
                qint64 amount = *scale;
                if (groupStarted && __builtin_mul_overflow(group, *scale, &amount))
                    return TerminalCreateQuantityParse::invalid();
                if (__builtin_add_overflow(total, amount, &total)) return TerminalCreateQuantityParse::invalid();
                group = 0;
                groupStarted = false;
            } else if (current == u"and" && i + 1 < words.size() && kSmallNumbers.contains(words[i + 1])) {
                continue;
            } else {
                break;
            }
        }
        qint64 value = 0;
        if (__builtin_add_overflow(total, group, &value) || value < 1) return TerminalCreateQuantityParse::invalid();
        last = value;
    }
    return last ? TerminalCreateQuantityParse::count(*last) : TerminalCreateQuantityParse::absent();
}

// How many terminals the nouns imply; none when a plural noun carries no number.
struct TerminalCreateStructuralCount {
    std::optional<qint64> count;
    bool isValid = true;
};

TerminalCreateStructuralCount trustedTerminalCreateStructuralSurfaceCount(const QString& text) {
    const QStringList words = normalizedWords(text);
    const auto isNoun = [](const QString& word) { return kTerminalNouns.contains(word); };
    const auto firstNoun = std::ranges::find_if(words, isNoun);
    if (firstNoun == words.cend()) return {};
    const auto cut = std::find_if(firstNoun + 1, words.cend(),
                                  [](const QString& word) { return word != u"have" && kStopWords.contains(word); });
    const qsizetype end = cut - words.cbegin();

    qint64 total = 0;
    bool known = true;
    qsizetype segmentFloor = 0;
    for (qsizetype noun = firstNoun - words.cbegin(); noun < end; ++noun) {
        if (!isNoun(words[noun])) continue;
        qsizetype start = segmentFloor;
        for (qsizetype j = noun - 1; j >= segmentFloor; --j) {
            if (kSegmentSeparators.contains(words[j])) {
                start = j + 1;
                break;
            }
        }
        const TerminalCreateQuantityParse quantity = terminalCreateQuantityParse(words.mid(start, noun - start));
        switch (quantity.kind) {
        case TerminalCreateQuantityParse::Kind::invalid: return {std::nullopt, false};
        case TerminalCreateQuantityParse::Kind::count:
            if (__builtin_add_overflow(total, quantity.value, &total)) return {std::nullopt, false};
            break;
        case TerminalCreateQuantityParse::Kind::absent:
            if (!kSingularTerminalNouns.contains(words[noun])) {
                known = false;
            } else if (__builtin_add_overflow(total, qint64(1), &total)) {
                return {std::nullopt, false};
            }
            break;
        }
        segmentFloor = noun + 1;
    }
    return {known ? std::optional<qint64>(total) : std::nullopt, true};
}

struct OrderedTargetRuns {
    QList<TerminalCreateTargetRun> runs;
    bool isValid = true;
};

// Where the agent list of a request begins, and whether a verb to open stands before it.
struct LaunchAnchor {
    qsizetype quantityStart = 0;
    qsizetype scanStart = 0;
    bool verb = false;
};

std::optional<LaunchAnchor> launchAnchor(const QStringList& words) {
    qsizetype after = -1;
    bool direct = false;
    for (qsizetype i = 0; i < words.size() && after < 0; ++i) {
        const QString& word = words[i];
        if (const qsizetype width = launchVerbWidth(words, i); width > 0) {
            after = i + width;
            direct = true;
        } else if (kIndirectAnchors.contains(word)) {
            after = i + 1;
        } else if (kPronounAnchors.contains(word) && i + 1 < words.size() && kAnchorPronouns.contains(words[i + 1])) {
            after = i + 2;
        } else if (word == u"have" && i > 0) {
            for (qsizetype j = std::max<qsizetype>(0, i - 3); j < i; ++j) {
                if (kModals.contains(words[j])) after = i + 1;
            }
        }
    }
    if (after < 0 || after >= words.size()) return std::nullopt;
    LaunchAnchor anchor{after, after, direct};
    if (!direct) {
        // "can you please open …": the verb after an indirect anchor confirms it.
        qsizetype next = after;
        while (next < words.size() && next - after < kMaximumCourtesyWords && kCourtesyWords.contains(words[next]))
            ++next;
        if (const qsizetype width = launchVerbWidth(words, next); width > 0) {
            anchor.scanStart = next + width;
            anchor.verb = true;
        }
    }
    return anchor;
}

OrderedTargetRuns orderedExplicitTerminalLaunchTargetRuns(const QString& text) {
    const QStringList words = normalizedWords(text);
    const std::optional<LaunchAnchor> anchor = launchAnchor(words);
    if (!anchor) return {};

    QList<TerminalCreateTargetRun> runs;
    qsizetype previousEnd = anchor->quantityStart;
    bool nounSeen = false;
    for (qsizetype position = anchor->scanStart; position < words.size();) {
        const QString& word = words[position];
        if (kStopWords.contains(word)) break;
        if (kParserDocumentationWords.contains(word)) return {};
        if (kTerminalNouns.contains(word)) nounSeen = true;
        const QList<AgentPhrase>& names = parserAgentNames();
        const auto match =
            std::ranges::find_if(names, [&](const AgentPhrase& name) { return hasRunAt(words, position, name.words); });
        if (match == names.cend()) {
            ++position;
            continue;
        }
        if (containsAnyOf(match->words, kTerminalNouns)) nounSeen = true;
        const QStringList between = words.mid(previousEnd, position - previousEnd);
        // Alternatives ("codex or claude") are one terminal of an undecided kind, not several.
        if (!runs.isEmpty() && between.contains(u"or")) return {};
        qint64 count = 1;
        if (!between.isEmpty()) {
            const TerminalCreateQuantityParse quantity = terminalCreateQuantityParse(between);
            if (quantity.kind == TerminalCreateQuantityParse::Kind::invalid) return {{}, false};
            if (quantity.kind == TerminalCreateQuantityParse::Kind::count) count = quantity.value;
        }
        runs.append({match->kind, count});
        position += match->words.size();
        previousEnd = position;
    }
    if (!anchor->verb && !nounSeen) return {};
    return {std::move(runs), true};
}

TrustedTerminalCreateSpecification invalidCreateRequest() { return {{}, std::nullopt, false}; }

// The title names words the user said, as one run.
bool trustedTerminalCreateTitleIsBound(const QString& title, const QString& userIntent) {
    return contains(normalizedWords(userIntent), normalizedWords(title));
}

bool titleMayStay(const QJsonObject& args, const QString& userIntent) {
    const std::optional<QString> title = stringArgument(args, QStringLiteral("title"));
    return title && trustedTerminalCreateTitleIsBound(*title, userIntent);
}

void appendOnce(QList<AgentKind>& kinds, AgentKind kind) {
    if (!kinds.contains(kind)) kinds.append(kind);
}

// The kinds the words after each launch verb name, and whether they are offered as alternatives.
struct NamedAgents {
    QList<AgentKind> kinds;
    bool alternatives = false;
};

NamedAgents agentsNamedAtLaunchVerbs(const QStringList& words, const QList<qsizetype>& launches) {
    NamedAgents named;
    const auto& table = routingAgentNames();
    for (const qsizetype launch : launches) {
        const QStringList window = words.mid(launch, kRoutingWindow);
        if (containsAnyOf(window, kRoutingDocumentationWords)) continue;
        QList<std::optional<qsizetype>> offsets;
        std::optional<qsizetype> chosen;
        for (qsizetype i = 0; i < table.size(); ++i) {
            offsets.append(firstOffset(table[i].second, window));
            if (offsets[i] && (!chosen || *offsets[i] < *offsets[*chosen])) chosen = i;
        }
        if (!chosen) continue;
        const qsizetype chosenOffset = *offsets[*chosen];
        appendOnce(named.kinds, table[*chosen].first);
        // Measured from the first-named agent: "codex claude and gemini" joins gemini, not claude.
        for (qsizetype i = 0; i < table.size(); ++i) {
            if (!offsets[i] || *offsets[i] <= chosenOffset) continue;
            const QStringList between = window.mid(chosenOffset + 1, *offsets[i] - chosenOffset - 1);
            const bool offered = between.contains(u"or");
            if (offered || between.contains(u"and")) appendOnce(named.kinds, table[i].first);
            if (offered) named.alternatives = true;
        }
    }
    return named;
}

bool anyAgentIsAcceptable(const QStringList& words, const QList<qsizetype>& launches) {
    return std::ranges::any_of(launches, [&](qsizetype launch) {
        const QStringList window = words.mid(launch, kIndifferenceWindow);
        if (!window.contains(u"agent")) return false;
        return containsAnyOf(window, kIndifferenceWords) || contains(window, QStringLiteral("does not matter")) ||
               contains(window, QStringLiteral("doesnt matter"));
    });
}

bool namesPlainTerminal(const QString& userIntent) {
    const QString folded = foldedText(userIntent).toLower();
    return std::ranges::any_of(kPlainTerminalPhrases,
                               [&](const char* phrase) { return folded.contains(QLatin1StringView(phrase)); });
}

std::optional<AgentKind> agentArgument(const QJsonObject& args) {
    const std::optional<QString> agent = stringArgument(args, QStringLiteral("agent"));
    return agent ? AgentKinds::parse(*agent) : std::nullopt;
}

}  // namespace terminalRouting
}  // namespace

std::optional<AgentKind> TrustedTerminalCreateSpecification::explicitAgent(qsizetype index) const {
    if (index < 0) return std::nullopt;
    qint64 total = 0;
    for (const TerminalCreateTargetRun& run : targetRuns) {
        if (run.count < 1 || __builtin_add_overflow(total, run.count, &total)) return std::nullopt;
    }
    if (index >= total) return std::nullopt;
    qint64 remaining = index;
    for (const TerminalCreateTargetRun& run : targetRuns) {
        if (remaining < run.count) return run.agent;
        remaining -= run.count;
    }
    return std::nullopt;
}

TrustedTerminalCreateSpecification trustedTerminalCreateSpecification(const QString& text) {
    using namespace terminalRouting;
    OrderedTargetRuns ordered = orderedExplicitTerminalLaunchTargetRuns(text);
    if (!ordered.isValid) return invalidCreateRequest();
    if (ordered.runs.isEmpty() && !containsLaunchVerb(normalizedWords(text))) {
        ordered = orderedExplicitTerminalLaunchTargetRuns(QStringLiteral("open ") + text);
        if (!ordered.isValid) return invalidCreateRequest();
    }
    const TerminalCreateStructuralCount structural = trustedTerminalCreateStructuralSurfaceCount(text);
    if (!structural.isValid) return invalidCreateRequest();

    qint64 sum = 0;
    for (const TerminalCreateTargetRun& run : ordered.runs) {
        if (run.count < 1 || __builtin_add_overflow(sum, run.count, &sum)) return invalidCreateRequest();
    }
    // "open codex, three terminals": the one agent named takes every terminal counted.
    if (ordered.runs.size() == 1 && structural.count && sum < *structural.count) {
        ordered.runs.first().count = *structural.count;
        sum = *structural.count;
    }
    std::optional<qint64> requested;
    if (structural.count) {
        requested = std::max(sum, *structural.count);
    } else if (sum >= 1) {
        requested = sum;
    }
    return {std::move(ordered.runs), requested, true};
}

namespace {

// The model's call as the routing reads it: the internal call it resolved to, and whether
// it came through the terminal facade with one of the actions the routing holds.
struct TerminalCall {
    QString tool;
    std::optional<ToolName> resolved;
    const QJsonObject& args;
    const QJsonObject& modelArgs;
    bool facade = false;
    QString action;
};

ExplicitMediaRoutingDecision routeTerminalAgent(const TerminalCall& call, const QString& userIntent) {
    using namespace terminalRouting;
    const QString& tool = call.tool;
    const QJsonObject& callArgs = call.args;
    const QJsonObject& args = call.modelArgs;
    const std::optional<ToolName> resolved = call.resolved;
    const bool facade = call.facade;
    const QString& action = call.action;
    const auto proceedWith = [&](const QJsonObject& routed) {
        return resolved ? ExplicitMediaRoutingDecision::proceed(*resolved, routed)
                        : ExplicitMediaRoutingDecision::proceed(tool, routed);
    };
    const auto unchanged = [&] { return proceedWith(callArgs); };

    const bool applies = (facade && isOneOf(action, {"create", "resume", "list", "focus"})) ||
                         (resolved && toolRow(*resolved).has(ToolTrait::terminalAgentRouted));
    if (!applies) return unchanged();

    if (facade && action == u"resume") {
        const std::optional<AgentKind> agent = agentArgument(callArgs);
        if (!agent || *agent == AgentKind::shell)
            return ExplicitMediaRoutingDecision::reject(
                QStringLiteral("Resuming a conversation requires one supported coding-agent provider."));
        QJsonObject routed = callArgs;
        routed.insert(QStringLiteral("agent"), rawValue(*agent));
        if (routed.value(QLatin1String("title")).isString() && !titleMayStay(routed, userIntent))
            routed.remove(QStringLiteral("title"));
        return proceedWith(routed);
    }

    const QStringList words = normalizedWords(userIntent);
    const QList<qsizetype> launches = launchIndexes(words);
    NamedAgents named = agentsNamedAtLaunchVerbs(words, launches);
    const TrustedTerminalCreateSpecification createRequest = trustedTerminalCreateSpecification(userIntent);
    if (createRequest.isValid && createRequest.requestedCount.value_or(0) >= 2) {
        for (const TerminalCreateTargetRun& run : createRequest.targetRuns) appendOnce(named.kinds, run.agent);
    }
    const bool plainTerminal = namesPlainTerminal(userIntent);
    const bool anyAgent = anyAgentIsAcceptable(words, launches);

    QJsonObject routed;
    if (resolved == ToolName::createTerminal) {
        routed = callArgs;
    } else {
        // A list or focus call while the user asked to open a terminal becomes that create.
        if (!plainTerminal && named.kinds.isEmpty() && !anyAgent) return unchanged();
        for (const char* key : kCopiedKeys) {
            const QString copied = QString::fromLatin1(key);
            if (args.contains(copied)) routed.insert(copied, args.value(copied));
        }
    }
    if (!titleMayStay(routed, userIntent)) routed.remove(QStringLiteral("title"));

    const auto setAgent = [&](AgentKind kind) { routed.insert(QStringLiteral("agent"), rawValue(kind)); };
    if (named.kinds.size() >= 2) {
        if (named.alternatives)
            return ExplicitMediaRoutingDecision::reject(
                QStringLiteral("The request offers alternative terminal agents. Ask which one to open."));
        const std::optional<AgentKind> proposed = agentArgument(routed);
        if (!proposed || !named.kinds.contains(*proposed))
            return ExplicitMediaRoutingDecision::reject(
                QStringLiteral("The request asks for multiple agents. Each create-terminal call must name one of "
                               "those exact agents."));
        setAgent(*proposed);
    } else if (named.kinds.size() == 1) {
        setAgent(named.kinds.first());
    } else if (anyAgent) {
        const std::optional<AgentKind> proposed = agentArgument(routed);
        setAgent(proposed && *proposed != AgentKind::shell ? *proposed : AgentKind::claude);
    } else if (plainTerminal) {
        setAgent(AgentKind::shell);
    } else {
        return ExplicitMediaRoutingDecision::reject(
            QStringLiteral("The request did not identify a terminal kind. Ask which product only when the user did "
                           "not say that any coding agent is acceptable."));
    }
    return ExplicitMediaRoutingDecision::proceed(ToolName::createTerminal, routed);
}

}  // namespace

ExplicitMediaRoutingDecision routeExplicitTerminalAgent(ToolName tool, const QJsonObject& args,
                                                        const QString& userIntent) {
    return routeTerminalAgent({.tool = {}, .resolved = tool, .args = args, .modelArgs = args}, userIntent);
}

ExplicitMediaRoutingDecision routeExplicitTerminalAgent(const QString& name, const QJsonObject& args,
                                                        const QString& userIntent) {
    const std::optional<ToolSurface::ResolvedToolCall> call = ToolSurface::resolveLiveToolCall(name, args);
    const bool facade = toolFacade(name) == ToolFacade::terminal;
    return routeTerminalAgent(
        {.tool = call ? wireName(call->name) : name,
         .resolved = call ? std::optional(call->name) : std::nullopt,
         .args = call ? call->args : args,
         .modelArgs = args,
         .facade = facade,
         .action = facade ? stringArgument(args, QStringLiteral("action")).value_or(QString()).toLower() : QString()},
        userIntent);
}

}  // namespace qm::IntentAuthority
