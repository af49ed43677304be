#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QHash>

#include "DispatchAuthority/Authority/SpokenPayloadBoundaryPolicy.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

using UnicodeText::TextRange;

// Every occurrence of the folded term in the already folded text whose ends
// are script-aware boundaries; overlapping occurrences are tried too.
// The folded, trimmed form of a term. A catalogue asks for the same few hundred names on
// every utterance, and folding is the costly part, so each thread keeps what it folded.
QString foldedTerm(const QString& term) {
    static constexpr qsizetype kKeptTerms = 4096;
    thread_local QHash<QString, QString> kept;
    if (const auto found = kept.constFind(term); found != kept.constEnd()) return *found;
    if (kept.size() >= kKeptTerms) kept.clear();
    const QString needle = SpokenPayloadBoundaryPolicy::foldedText(term).trimmed();
    kept.insert(term, needle);
    return needle;
}

QList<TextRange> exactScriptAwareRanges(const QString& term, const QString& folded) {
    const QString needle = foldedTerm(term);
    // Most terms do not occur at all: no boundary needs working out for them.
    if (needle.isEmpty() || !folded.contains(needle)) return {};
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(folded);
    const auto isBoundary = [&](qsizetype offset) { return std::ranges::binary_search(boundaries, offset); };
    const auto characterBefore = [&](qsizetype offset) {
        const auto at = std::ranges::lower_bound(boundaries, offset);
        const qsizetype start = *(at - 1);
        return QStringView(folded).mid(start, offset - start);
    };
    const auto characterAfter = [&](qsizetype offset) {
        const auto next = std::ranges::upper_bound(boundaries, offset);
        return QStringView(folded).mid(offset, *next - offset);
    };
    const QStringView needleFirst = QStringView(needle).first(UnicodeText::characterBoundaries(needle).value(1));
    const QList<qsizetype> needleBoundaries = UnicodeText::characterBoundaries(needle);
    const QStringView needleLast = QStringView(needle).sliced(needleBoundaries.value(needleBoundaries.size() - 2));

    QList<TextRange> ranges;
    qsizetype from = 0;
    while (from <= folded.size()) {
        const qsizetype start = folded.indexOf(needle, from);
        if (start < 0) break;
        const qsizetype end = start + needle.size();
        // A match that cuts a character is no mention of the term.
        if (isBoundary(start) && isBoundary(end)) {
            const bool leading =
                start == 0 || SpokenPayloadBoundaryPolicy::isScriptAwareBoundary(characterBefore(start), needleFirst);
            const bool trailing = end == folded.size() ||
                                  SpokenPayloadBoundaryPolicy::isScriptAwareBoundary(needleLast, characterAfter(end));
            if (leading && trailing) ranges.append(TextRange{start, needle.size()});
        }
        if (end >= folded.size()) break;
        const auto next = std::ranges::upper_bound(boundaries, start);
        from = next == boundaries.end() ? folded.size() : *next;
    }
    return ranges;
}

bool mentions(const QString& folded, const SemanticAppDeliveryTarget& target, const QList<TextRange>& excluded) {
    for (const QString& name : target.spokenNames) {
        for (const TextRange& range : exactScriptAwareRanges(name, folded)) {
            const bool inside = std::ranges::any_of(excluded, [&](const TextRange& phrase) {
                return phrase.start <= range.start && phrase.end() >= range.end();
            });
            if (!inside) return true;
        }
    }
    return false;
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString SemanticAppDeliveryPlan::signature() const {
    const QStringList parts{target.appId, destination.value_or(QString()), payload, flag(submit), flag(allowRepeat)};
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x0000)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace SemanticAppDeliveryPolicy {

QList<SemanticAppDeliveryTarget> exactlyMentionedTargets(const QString& utterance,
                                                         const QList<SemanticAppDeliveryTarget>& targets,
                                                         const QStringList& excludedIdentityPhrases) {
    const QString folded = SpokenPayloadBoundaryPolicy::foldedText(utterance);
    QList<TextRange> excluded;
    for (const QString& phrase : excludedIdentityPhrases) excluded += exactScriptAwareRanges(phrase, folded);
    QList<SemanticAppDeliveryTarget> named;
    for (const SemanticAppDeliveryTarget& target : targets)
        if (mentions(folded, target, excluded)) named.append(target);
    return named;
}

std::optional<QString> boundDestination(const QString& destination, const QString& utterance,
                                        const QStringList& targetTerms) {
    const QString trimmed = destination.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (exactScriptAwareRanges(trimmed, SpokenPayloadBoundaryPolicy::foldedText(utterance)).isEmpty())
        return std::nullopt;
    const QString key = SpokenPayloadBoundaryPolicy::normalizedWords(trimmed).join(u' ');
    for (const QString& term : targetTerms)
        if (SpokenPayloadBoundaryPolicy::normalizedWords(term).join(u' ') == key) return std::nullopt;
    return trimmed;
}

std::optional<SemanticAppDeliveryPlan> bind(const AppDeliverySemanticProposal& proposal, const QString& utterance,
                                            const QList<SemanticAppDeliveryTarget>& targets) {
    if (proposal.operation != u"deliver" || proposal.confidence != u"high" || targets.isEmpty()) return std::nullopt;
    const auto target = std::ranges::find(targets, proposal.targetKey, &SemanticAppDeliveryTarget::key);
    if (target == targets.end()) return std::nullopt;
    // The user must have named the application in these very words.
    if (exactlyMentionedTargets(utterance, {*target}) != QList<SemanticAppDeliveryTarget>{*target}) return std::nullopt;

    bool submit = false;
    if (proposal.submitMode == u"submit")
        submit = true;
    else if (proposal.submitMode != u"insert_only")
        return std::nullopt;
    bool allowRepeat = false;
    if (proposal.repeatMode == u"repeat")
        allowRepeat = true;
    else if (proposal.repeatMode != u"deduplicate")
        return std::nullopt;

    const std::optional<QString> payload = SpokenPayloadBoundaryPolicy::deriveConservativePayload(
        utterance, proposal.routingPrefix, proposal.routingSuffix, target->spokenNames);
    if (!payload) return std::nullopt;
    const std::optional<QString> laidOut =
        SpokenPayloadBoundaryPolicy::applyingSemanticLayout(*payload, proposal.leadingLayout, proposal.trailingLayout);
    if (!laidOut) return std::nullopt;
    return SemanticAppDeliveryPlan{*target, *laidOut, submit,
                                   boundDestination(proposal.destination, utterance, target->spokenNames), allowRepeat};
}

}  // namespace SemanticAppDeliveryPolicy

}  // namespace qm
