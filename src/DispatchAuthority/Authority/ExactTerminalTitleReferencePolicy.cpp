#include "DispatchAuthority/Authority/ExactTerminalTitleReferencePolicy.h"

#include <algorithm>

#include <QStringList>

#include "Foundation/Text/UnicodeText.h"

namespace qm::ExactTerminalTitleReferencePolicy {
namespace {

using UnicodeText::AlphanumericScript;

// Case and diacritics folded in the user's locale, then lower-cased.
UnicodeText::FoldOptions comparisonFolding() {
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::current;
    return options;
}

QStringList words(const QString& text) { return UnicodeText::words(text, comparisonFolding()); }

// The title occurs in the utterance as a whole token: each end either meets the
// utterance's edge, a character without letters or numbers, or a character of the
// other script class (ASCII against non-ASCII).
bool exactTitleHasScriptAwareBoundaries(const QString& title, const QString& utterance) {
    const QStringList needle = UnicodeText::characters(UnicodeText::folded(title, comparisonFolding()).trimmed());
    const QStringList haystack = UnicodeText::characters(UnicodeText::folded(utterance, comparisonFolding()));
    if (needle.isEmpty() || needle.size() > haystack.size()) return false;
    const std::optional<AlphanumericScript> first = UnicodeText::alphanumericScript(needle.first());
    const std::optional<AlphanumericScript> last = UnicodeText::alphanumericScript(needle.last());
    if (!first || !last) return false;

    const auto isBoundary = [](const QString& neighbour, AlphanumericScript edge) {
        const std::optional<AlphanumericScript> script = UnicodeText::alphanumericScript(neighbour);
        return !script || *script != edge;
    };
    // Every start is tried, so overlapping occurrences count too.
    for (qsizetype start = 0; start + needle.size() <= haystack.size(); ++start) {
        if (!std::equal(needle.begin(), needle.end(), haystack.begin() + start)) continue;
        const qsizetype end = start + needle.size();
        const bool left = start == 0 || isBoundary(haystack[start - 1], *first);
        const bool right = end == haystack.size() || isBoundary(haystack[end], *last);
        if (left && right) return true;
    }
    return false;
}

}  // namespace

std::optional<SemanticTerminalDelegationTarget> uniquelyMentionedTarget(
    const QString& utterance, const QList<SemanticTerminalDelegationTarget>& targets) {
    const QStringList utteranceWords = words(utterance);
    if (utteranceWords.isEmpty()) return std::nullopt;
    std::optional<SemanticTerminalDelegationTarget> match;
    int matches = 0;
    for (const SemanticTerminalDelegationTarget& target : targets) {
        const QStringList titleWords = words(target.title);
        if (titleWords.isEmpty()) continue;
        // Words glued to another script never split apart, so the boundary test
        // catches what the word runs miss.
        const bool named = UnicodeText::containsRun(utteranceWords, titleWords) ||
                           exactTitleHasScriptAwareBoundaries(target.title, utterance);
        if (!named) continue;
        ++matches;
        match = target;
    }
    return matches == 1 ? match : std::nullopt;
}

}  // namespace qm::ExactTerminalTitleReferencePolicy
