#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"

#include <algorithm>
#include <array>

#include <QChar>

#include "Foundation/Text/UnicodeText.h"

namespace qm::NamedControlSequencePolicy {

namespace {

const QSet<QString>& commandVerbs() {
    static const QSet<QString> verbs{"switch", "press", "click", "tap",  "hit",  "select", "choose", "pick",
                                     "open",   "turn",  "set",   "make", "show", "toggle", "use",    "go"};
    return verbs;
}

// Applied in this order; the spaces belong to the separators.
constexpr std::array<QStringView, 8> kClauseSeparators{u", and then ",  u" and then ",   u", then ",       u" then ",
                                                       u" after that ", u" afterwards ", u" followed by ", u"; "};

constexpr qsizetype kMaximumClauses = 8;

bool isTrimmed(char32_t scalar) {
    if (QChar::isSpace(scalar)) return true;
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other: return true;
    default: return false;
    }
}

QString trimmedOfSpaceAndPunctuation(const QString& piece) {
    const QList<uint> scalars = piece.toUcs4();
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && isTrimmed(scalars[start])) ++start;
    while (end > start && isTrimmed(scalars[end - 1])) --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()) + start, end - start);
}

QSet<QString> wordSet(const QString& text) {
    const QStringList list = words(text);
    return {list.begin(), list.end()};
}

QSet<QString> significantWords(const QString& text, const QSet<QString>& appWords) {
    return wordSet(text).subtract(fillerWords()).subtract(appWords);
}

bool hasLetter(const QString& word) {
    return std::ranges::any_of(word.toUcs4(), [](uint scalar) { return UnicodeText::isLetter(scalar); });
}

}  // namespace

const QSet<QString>& fillerWords() {
    static const QSet<QString> filler{
        "a",       "an",     "and",      "app",    "at",   "back", "button", "can", "change", "choose", "click",
        "control", "could",  "document", "for",    "from", "go",   "hit",    "in",  "into",   "it",     "item",
        "make",    "me",     "menu",     "mode",   "my",   "now",  "of",     "on",  "onto",   "open",   "option",
        "or",      "please", "press",    "select", "set",  "show", "switch", "tab", "tap",    "that",   "the",
        "then",    "this",   "to",       "turn",   "use",  "with", "would",  "you"};
    return filler;
}

const QSet<QString>& pressableRoles() {
    static const QSet<QString> roles{"AXButton", "AXMenuItem"};
    return roles;
}

QStringList words(const QString& text) {
    UnicodeText::FoldOptions options;
    options.widthInsensitive = true;
    return UnicodeText::words(text, options);
}

QStringList clauses(const QString& text) {
    QString spaced = u' ' + text.toLower().replace(u'\n', u' ') + u' ';
    for (QStringView separator : kClauseSeparators) spaced.replace(separator.toString(), QStringLiteral(" | "));
    QStringList result;
    for (const QString& piece : spaced.split(u'|', Qt::SkipEmptyParts)) {
        const QString trimmed = trimmedOfSpaceAndPunctuation(piece);
        if (!trimmed.isEmpty()) result.append(trimmed);
    }
    return result;
}

bool looksLikeControlCommand(const QString& text) {
    const QStringList steps = clauses(text);
    if (steps.isEmpty()) return false;
    return std::ranges::any_of(words(steps.first()), [](const QString& word) { return commandVerbs().contains(word); });
}

QSet<QString> appWords(const SemanticAppDeliveryTarget& target, const QString& appName) {
    QSet<QString> result = wordSet(target.appName).unite(wordSet(appName));
    for (const QString& name : target.spokenNames) result.unite(wordSet(name));
    return result;
}

std::optional<SemanticNamedAppControlCandidate> match(const QString& clause,
                                                      const QList<SemanticNamedAppControlCandidate>& candidates,
                                                      const QSet<QString>& appWords) {
    const QSet<QString> spoken = significantWords(clause, appWords);
    // A bare number names no control here; keypads have their own compiler.
    if (spoken.isEmpty() || std::ranges::none_of(spoken, hasLetter)) return std::nullopt;

    QList<SemanticNamedAppControlCandidate> exact;
    for (const SemanticNamedAppControlCandidate& candidate : candidates) {
        if (!candidate.enabled || !pressableRoles().contains(candidate.axRole)) continue;
        const QSet<QString> title = significantWords(candidate.title, appWords);
        if (!title.isEmpty() && title == spoken) exact.append(candidate);
    }
    if (exact.size() <= 1) return exact.isEmpty() ? std::nullopt : std::optional(exact.first());

    // Several exact matches: the title closest to the clause's own words, filler included.
    const QSet<QString> said = wordSet(clause).subtract(appWords);
    const auto score = [&](const SemanticNamedAppControlCandidate& candidate) {
        const QSet<QString> title = wordSet(candidate.title).subtract(appWords);
        const qsizetype overlap = QSet<QString>(title).intersect(said).size();
        const qsizetype extra = QSet<QString>(title).subtract(said).size();
        return std::pair{overlap, -extra};
    };
    const auto best = std::ranges::max_element(exact, {}, score);
    const auto bestScore = score(*best);
    if (std::ranges::count_if(exact, [&](const auto& candidate) { return score(candidate) == bestScore; }) > 1)
        return std::nullopt;
    return *best;
}

std::optional<NamedAppControlSemanticProposal> compiledProposal(const QString& utterance,
                                                                const SemanticAppDeliveryTarget& target,
                                                                const SemanticNamedAppControlSnapshot& snapshot,
                                                                const ConsequenceTest& isConsequential) {
    const QStringList steps = clauses(utterance);
    if (steps.isEmpty() || steps.size() > kMaximumClauses) return std::nullopt;
    const QSet<QString> names = appWords(target, snapshot.appName);
    QStringList keys;
    for (const QString& step : steps) {
        const std::optional<SemanticNamedAppControlCandidate> control = match(step, snapshot.candidates, names);
        if (!control || isConsequential(control->title)) return std::nullopt;
        keys.append(control->key);
    }
    return NamedAppControlSemanticProposal{QStringLiteral("click"), keys, QStringLiteral("high")};
}

}  // namespace qm::NamedControlSequencePolicy
