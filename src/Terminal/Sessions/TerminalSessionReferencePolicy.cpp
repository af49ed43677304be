#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include <QStringList>

#include <unicode/uchar.h>

#include "Foundation/Text/UnicodeText.h"

namespace qm::TerminalSessionReferencePolicy {
namespace {

using Token = QStringList;  // user-perceived characters
using Tokens = QList<Token>;

constexpr qsizetype kNearMinimumLength = 4;

// Case and diacritics folded by the current locale's rules; letter case kept
// where folding keeps it.
QString folded(const QString& text) {
    return UnicodeText::folded(text, {.lowerCase = false, .locale = UnicodeText::FoldLocale::current});
}

Token characters(const QString& text) { return UnicodeText::characters(text); }

Tokens normalizedTokens(const QString& text) {
    Tokens tokens;
    QString piece;
    for (const char32_t c : folded(text).toUcs4()) {
        if (UnicodeText::isLetterOrNumber(c)) {
            piece.append(QString::fromUcs4(&c, 1));
        } else if (!piece.isEmpty()) {
            tokens.append(characters(std::exchange(piece, QString())));
        }
    }
    if (!piece.isEmpty()) tokens.append(characters(piece));
    return tokens;
}

bool containsContiguous(const Tokens& needle, const Tokens& haystack) {
    if (needle.isEmpty() || needle.size() > haystack.size()) return false;
    for (qsizetype start = 0; start + needle.size() <= haystack.size(); ++start)
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + start)) return true;
    return false;
}

bool oneEditApart(const Token& a, const Token& b) {
    if (a == b) return false;
    const Token& shorter = a.size() <= b.size() ? a : b;
    const Token& longer = a.size() <= b.size() ? b : a;
    if (shorter.size() <= 3 || longer.size() - shorter.size() >= 2) return false;
    if (shorter.size() == longer.size()) {
        qsizetype differences = 0;
        for (qsizetype i = 0; i < shorter.size(); ++i)
            if (shorter.at(i) != longer.at(i)) ++differences;
        return differences == 1;
    }
    qsizetype i = 0;
    while (i < shorter.size() && shorter.at(i) == longer.at(i)) ++i;
    return std::equal(shorter.begin() + i, shorter.end(), longer.begin() + i + 1);
}

bool isLetter(const QString& character) {
    return !character.isEmpty() && u_isalpha(static_cast<UChar32>(character.toUcs4().value(0)));
}

bool isVowel(const QString& character) {
    static const QStringList vowels{QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("i"),
                                    QStringLiteral("o"), QStringLiteral("u"), QStringLiteral("y")};
    return vowels.contains(character);
}

// The consonants as spoken, a doubled one counted once: 'codex' is 'cdx'.
QString consonantSkeleton(const Token& token) {
    QString skeleton;
    QString previous;
    for (const QString& character : token) {
        if (!isLetter(character)) continue;
        if (!isVowel(character) && character != previous) skeleton += character;
        previous = character;
    }
    return skeleton;
}

bool isNear(const Token& title, const Token& spoken) {
    if (title == spoken) return true;
    if (title.size() < kNearMinimumLength || spoken.size() < kNearMinimumLength) return false;
    if (oneEditApart(title, spoken)) return true;
    const QString skeleton = consonantSkeleton(title);
    return characters(skeleton).size() >= 2 && skeleton == consonantSkeleton(spoken) &&
           std::abs(title.size() - spoken.size()) <= 2;
}

bool nearlySpoken(const Tokens& title, const Tokens& spoken) {
    if (title.isEmpty() || title.size() > spoken.size()) return false;
    for (qsizetype start = 0; start + title.size() <= spoken.size(); ++start) {
        bool windowMatches = true;
        for (qsizetype i = 0; i < title.size() && windowMatches; ++i)
            windowMatches = isNear(title.at(i), spoken.at(start + i));
        if (windowMatches) return true;
    }
    return false;
}

// Tolerates speech-recognition slips in a title; only a single fitting terminal counts.
std::optional<QUuid> uniqueNearSpokenTitleID(const QString& reference,
                                             const QList<TerminalSessionReferenceCandidate>& candidates) {
    const Tokens spoken = normalizedTokens(reference);
    if (spoken.isEmpty()) return std::nullopt;
    std::optional<QUuid> found;
    for (const auto& candidate : candidates) {
        if (!nearlySpoken(normalizedTokens(candidate.title), spoken)) continue;
        if (found) return std::nullopt;
        found = candidate.id;
    }
    return found;
}

enum class RuleOutcome { noMatch, ambiguous, unique };

struct RuleResult {
    RuleOutcome outcome = RuleOutcome::noMatch;
    QUuid id;
};

template <typename Matches>
RuleResult applyRule(const QList<TerminalSessionReferenceCandidate>& candidates, Matches matches) {
    RuleResult result;
    for (const auto& candidate : candidates) {
        if (!matches(candidate)) continue;
        if (result.outcome == RuleOutcome::unique) return {RuleOutcome::ambiguous, {}};
        result = {RuleOutcome::unique, candidate.id};
    }
    return result;
}

}  // namespace

std::optional<QUuid> resolvedID(const QString& reference, const QList<TerminalSessionReferenceCandidate>& candidates) {
    const QString key = reference.trimmed().toLower();
    if (key.isEmpty()) return std::nullopt;

    const Tokens spoken = normalizedTokens(reference);
    const std::optional<AgentKind> namedAgent = AgentKinds::fromRawValue(key);
    const std::function<bool(const TerminalSessionReferenceCandidate&)> rules[] = {
        [&](const auto& c) { return c.id.toString(QUuid::WithoutBraces).toLower().startsWith(key); },
        [&](const auto& c) { return c.title.toLower() == key; },
        [&](const auto& c) { return c.title.toLower().contains(key); },
        [&](const auto& c) { return containsContiguous(normalizedTokens(c.title), spoken); },
        [&](const auto& c) { return namedAgent == c.agent || c.agentDisplayName.toLower().contains(key); },
    };
    for (const auto& rule : rules) {
        const RuleResult result = applyRule(candidates, rule);
        if (result.outcome == RuleOutcome::unique) return result.id;
        if (result.outcome == RuleOutcome::ambiguous) return std::nullopt;
    }
    return uniqueNearSpokenTitleID(reference, candidates);
}

}  // namespace qm::TerminalSessionReferencePolicy
