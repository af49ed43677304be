#include "Orchestrator/Authority/NamedAppDelivery.h"

#include <algorithm>
#include <array>
#include <span>

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace namedApps {

struct AppPhrase {
    const char* phrase;
    const char* name;
    bool needsAppNoun;
};

// Longer phrases come first so "chat gpt codex" is never read as "chat gpt"; "codex" and
// "openai codex" need an app noun because "tell codex to …" usually means the coding agent.
constexpr std::array kAppPhrases{
    AppPhrase{"chat gpt codex", "ChatGPT Codex application", false},
    AppPhrase{"codex chat gpt", "Codex ChatGPT application", false},
    AppPhrase{"chatgpt codex", "ChatGPT Codex application", false},
    AppPhrase{"codex chatgpt", "Codex ChatGPT application", false},
    AppPhrase{"openai codex", "OpenAI Codex", true},
    AppPhrase{"google chrome", "Google Chrome", false},
    AppPhrase{"text edit", "Text Edit", false},
    AppPhrase{"chat gpt", "ChatGPT", false},
    AppPhrase{"chatgpt", "ChatGPT", false},
    AppPhrase{"codex", "Codex", true},
    AppPhrase{"slack", "Slack", false},
    AppPhrase{"notes", "Notes", false},
    AppPhrase{"textedit", "TextEdit", false},
    AppPhrase{"chrome", "Chrome", false},
    AppPhrase{"safari", "Safari", false},
};

const QSet<QString> kDeliveryVerbs{"send", "tell",  "ask", "prompt", "submit", "pass", "deliver",
                                   "give", "paste", "put", "type",   "write",  "enter"};
const QSet<QString> kDestinationPrepositions{"to", "into", "in", "on"};
const QSet<QString> kFillers{"my", "the", "a", "an", "already", "currently", "open", "running"};
const QSet<QString> kAppNouns{"app", "application", "desktop"};
const QSet<QString> kCourtesyWords{"please", "just", "now", "kindly"};
const QSet<QString> kInsertionVerbs{"paste", "put", "type", "write", "enter"};
const QSet<QString> kContextWords{"channel", "workspace", "chat", "conversation", "contact", "recipient",
                                  "group",   "thread",    "room", "team",         "dm",      "direct"};

const QSet<QString> kDeliveryVocabulary{
    "send",      "tell",    "ask",         "prompt",  "submit",    "pass",     "deliver", "give",    "paste", "put",
    "type",      "write",   "enter",       "press",   "hit",       "return",   "this",    "that",    "it",    "text",
    "message",   "to",      "into",        "in",      "on",        "for",      "from",    "my",      "the",   "a",
    "an",        "app",     "application", "desktop", "please",    "kindly",   "can",     "could",   "would", "will",
    "you",       "i",       "we",          "me",      "us",        "at",       "least",   "now",     "just",  "already",
    "currently", "open",    "running",     "and",     "go",        "ahead",    "want",    "need",    "like",  "yes",
    "yeah",      "okay",    "ok",          "hey",     "quillmere", "of",       "only",    "without", "exact", "exactly",
    "verbatim",  "literal", "literally",   "word",    "words",     "pressing", "sending", "do",      "not",   "dont",
    "post",      "reply"};

// Phrases are matched as word runs, so they go through the same normalisation as the
// utterance; "don't send" and "do not send" both become "not send".
QList<QStringList> normalizedPhrases(std::initializer_list<const char*> phrases) {
    QList<QStringList> result;
    for (const char* phrase : phrases) result.append(normalizedWords(QString::fromLatin1(phrase)));
    return result;
}

const QList<QStringList>& noSubmissionPhrases() {
    static const QList<QStringList> phrases = normalizedPhrases(
        {"without pressing return", "without pressing enter", "do not press return", "do not press enter",
         "don't press return", "don't press enter", "dont press return", "dont press enter", "without sending",
         "do not send", "don't send", "dont send", "not send", "never send"});
    return phrases;
}

const QList<QStringList>& submissionPhrases() {
    static const QList<QStringList> phrases =
        normalizedPhrases({"send", "tell", "ask", "prompt", "submit", "pass", "deliver", "give", "press return",
                           "press enter", "hit return", "hit enter"});
    return phrases;
}

const QList<QStringList>& appPhraseWords() {
    static const QList<QStringList> words = [] {
        QList<QStringList> result;
        for (const AppPhrase& phrase : kAppPhrases) result.append(QString::fromLatin1(phrase.phrase).split(u' '));
        return result;
    }();
    return words;
}

bool hasRunAt(const QStringList& words, qsizetype start, const QStringList& phrase) {
    if (start + phrase.size() > words.size()) return false;
    return std::equal(phrase.cbegin(), phrase.cend(), words.cbegin() + start);
}

// Only a name that the words point a delivery at counts: "paste into chrome or safari" names
// Chrome as the destination, and Safari only as an alternative the user did not pick.
bool isRoutedMention(const QStringList& words, qsizetype start, qsizetype width) {
    std::optional<QString> blocker;
    for (qsizetype i = start - 1; i >= 0; --i) {
        if (kFillers.contains(words[i])) continue;
        if (kDeliveryVerbs.contains(words[i]) || kDestinationPrepositions.contains(words[i])) return true;
        blocker = words[i];
        break;
    }
    qsizetype next = start + width;
    while (next < words.size() && kAppNouns.contains(words[next])) ++next;
    if (next < words.size() && words[next] == u"to") ++next;
    while (next < words.size() && kCourtesyWords.contains(words[next])) ++next;
    const bool followedByDelivery = next < words.size() && kDeliveryVerbs.contains(words[next]);
    if (!blocker) return followedByDelivery;
    return *blocker == u"use" && followedByDelivery;
}

bool appNounFollows(const QStringList& words, qsizetype end) {
    const qsizetype last = std::min(words.size(), end + 3);
    for (qsizetype i = end; i < last; ++i) {
        if (kAppNouns.contains(words[i])) return true;
    }
    return false;
}

QString appIdentity(const QString& name) {
    if (auto identifier = ToolSurface::preferredAppId(name)) return *std::move(identifier);
    return normalizedWords(name).join(u' ');
}

// The user's words that govern delivering `text`, folded, and their normalised words.
struct GoverningWords {
    QString text;
    QStringList words;
};

GoverningWords governingDeliveryWords(const QString& text, const QString& userIntent) {
    const QJsonObject payload{{QStringLiteral("text"), text}};
    QString folded = foldedText(governingAuthorityIntent(ToolName::deliverAppPrompt, payload, userIntent));
    QStringList words = normalizedWords(folded);
    return {std::move(folded), std::move(words)};
}

bool containsAny(const QStringList& words, const QList<QStringList>& phrases) {
    return std::ranges::any_of(phrases, [&](const QStringList& phrase) { return contains(words, phrase); });
}

}  // namespace namedApps
}  // namespace

ExplicitMediaRoutingDecision routeExplicitNamedAppDelivery(ToolName tool, const QJsonObject& callArgs,
                                                           const QString& userIntent) {
    using namespace namedApps;
    const auto unchanged = [&] { return ExplicitMediaRoutingDecision::proceed(tool, callArgs); };

    if (!toolRow(tool).has(ToolTrait::appTextDelivery)) return unchanged();
    const std::optional<QString> text = textArgument(callArgs, QStringLiteral("text"));
    if (!text) return unchanged();
    // A numbered control of a screen snapshot is already a precise target.
    if (tool == ToolName::typeText && stringArgument(callArgs, QStringLiteral("snapshot_token")) &&
        integerArgument(callArgs, QStringLiteral("number")))
        return unchanged();

    const auto [governing, words] = governingDeliveryWords(*text, userIntent);
    const std::optional<QString> target = explicitNamedAppDeliveryTarget(governing);
    if (!target) return unchanged();
    if (words.contains(u"clipboard")) return unchanged();

    std::optional<bool> submit = userWordsRequestSubmission(words);
    if (!submit) {
        const bool inserts =
            std::ranges::any_of(words, [](const QString& word) { return kInsertionVerbs.contains(word); });
        // "hello in slack" places the text but asks neither to insert nor to send it.
        if (!inserts) return unchanged();
        submit = false;
    }

    QJsonObject routed{{QStringLiteral("name"), *target},
                       {QStringLiteral("text"), callArgs.value(QLatin1String("text"))},
                       {QStringLiteral("submit"), *submit}};
    if (strictTargetIsBound(QStringLiteral("context"), callArgs, governing))
        routed.insert(QStringLiteral("context"), callArgs.value(QLatin1String("context")));
    return ExplicitMediaRoutingDecision::proceed(ToolName::deliverAppPrompt, routed);
}

ExplicitMediaRoutingDecision routeExplicitNamedAppDelivery(const QString& name, const QJsonObject& args,
                                                           const QString& userIntent) {
    if (const std::optional<ToolSurface::ResolvedToolCall> call = ToolSurface::resolveLiveToolCall(name, args))
        return routeExplicitNamedAppDelivery(call->name, call->args, userIntent);
    return ExplicitMediaRoutingDecision::proceed(name, args);
}

std::optional<QString> explicitNamedAppDeliveryTarget(const QString& text) {
    using namespace namedApps;
    const QStringList words = normalizedWords(text);
    const QList<QStringList>& phrases = appPhraseWords();
    QStringList names;
    for (qsizetype position = 0; position < words.size();) {
        qsizetype width = 0;
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            const QStringList& phrase = phrases[i];
            if (!hasRunAt(words, position, phrase)) continue;
            if (!isRoutedMention(words, position, phrase.size())) continue;
            if (kAppPhrases[std::size_t(i)].needsAppNoun && !appNounFollows(words, position + phrase.size())) continue;
            names.append(QString::fromLatin1(kAppPhrases[std::size_t(i)].name));
            width = phrase.size();
            break;
        }
        position += width > 0 ? width : 1;
    }
    if (names.isEmpty()) return std::nullopt;
    const QString identity = appIdentity(names.first());
    const bool single = std::all_of(names.cbegin() + 1, names.cend(),
                                    [&](const QString& name) { return appIdentity(name) == identity; });
    if (!single) return std::nullopt;
    return names.first();
}

std::optional<bool> userWordsRequestSubmission(const QString& typing, const QString& userIntent) {
    using namespace namedApps;
    return userWordsRequestSubmission(governingDeliveryWords(typing, userIntent).words);
}

std::optional<bool> userWordsRequestSubmission(const QStringList& governingWords) {
    using namespace namedApps;
    if (containsAny(governingWords, noSubmissionPhrases())) return false;
    if (containsAny(governingWords, submissionPhrases())) return true;
    return std::nullopt;
}

namespace {

// Another clause ("… into gedit and open the calculator") is another request: only the clauses
// naming the app or holding the text qualify the delivery. The text itself is never split.
QString deliveryClauses(const QJsonObject& args, const QString& userIntent) {
    const QString text = stringArgument(args, QStringLiteral("text")).value_or(QString()).trimmed();
    const qsizetype at = text.isEmpty() ? -1 : userIntent.indexOf(text, 0, Qt::CaseInsensitive);
    if (at < 0) return userIntent;
    static const QString held = QStringLiteral("\x01");
    const QString marked = userIntent.left(at) + held + userIntent.mid(at + text.size());
    const QStringList nameWords = normalizedWords(stringArgument(args, QStringLiteral("name")).value_or(QString()));
    static const QRegularExpression clauseBreak(QStringLiteral(R"(\b(?:and|then)\b|[;.!?])"));
    QStringList kept;
    for (const QString& clause : marked.split(clauseBreak)) {
        const QStringList clauseWords = normalizedWords(clause);
        const bool naming = !nameWords.isEmpty() && std::ranges::all_of(nameWords, [&](const QString& word) {
            return clauseWords.contains(word);
        });
        if (naming || clause.contains(held)) kept.append(clause.trimmed());
    }
    return kept.join(QStringLiteral(" and ")).replace(held, text);
}

}  // namespace

bool namedAppDeliveryHasUnboundContext(const QJsonObject& args, const QString& userIntent) {
    using namespace namedApps;
    const QStringList words =
        normalizedWords(governingAuthorityIntent(ToolName::deliverAppPrompt, args, deliveryClauses(args, userIntent)));
    QSet<QString> allowed = kDeliveryVocabulary;
    if (const std::optional<QString> name = stringArgument(args, QStringLiteral("name"))) {
        const QStringList nameWords = normalizedWords(*name);
        for (const QString& word : nameWords) allowed.insert(word);
        const std::optional<QString> identifier = ToolSurface::preferredAppId(*name);
        if (identifier == u"com.openai.chat") {
            allowed.unite({"chatgpt", "chat", "gpt", "classic"});
        } else if (identifier == u"com.openai.codex") {
            allowed.unite({"chatgpt", "chat", "gpt", "codex", "openai"});
        } else {
            if (nameWords.contains(u"chrome")) allowed.insert(QStringLiteral("google"));
            if (nameWords.contains(u"textedit")) allowed.unite({"text", "edit"});
            if (nameWords.contains(u"teams")) allowed.insert(QStringLiteral("microsoft"));
        }
    }
    if (textArgument(args, QStringLiteral("context"))) allowed.unite(kContextWords);
    return std::ranges::any_of(words, [&](const QString& word) { return !allowed.contains(word); });
}

}  // namespace qm::IntentAuthority
