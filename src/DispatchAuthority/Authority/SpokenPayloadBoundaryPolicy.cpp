#include "DispatchAuthority/Authority/SpokenPayloadBoundaryPolicy.h"

#include <algorithm>

#include <QList>

#include "Foundation/Text/UnicodeText.h"

namespace qm::SpokenPayloadBoundaryPolicy {
namespace {

using UnicodeText::TextRange;

// The default comparison: case and accents count, canonically equivalent
// spellings of a character match, and a match never starts or ends inside one.
constexpr UnicodeText::FoldOptions kExactSearch{
    .caseInsensitive = false, .diacriticInsensitive = false, .widthInsensitive = false, .lowerCase = false};

const QString kBlankLine = QStringLiteral("\n\n");

bool isBlank(QStringView text) { return text.trimmed().isEmpty(); }

// The user-perceived character that ends (starts) at a character boundary.
QStringView characterBefore(QStringView text, qsizetype offset) {
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text.first(offset));
    const qsizetype start = boundaries.size() > 1 ? boundaries.at(boundaries.size() - 2) : 0;
    return text.sliced(start, offset - start);
}

QStringView characterAfter(QStringView text, qsizetype offset) {
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text.sliced(offset));
    return text.sliced(offset, boundaries.size() > 1 ? boundaries.at(1) : 0);
}

QStringView firstCharacter(QStringView text) { return characterAfter(text, 0); }
QStringView lastCharacter(QStringView text) { return characterBefore(text, text.size()); }

qsizetype nextCharacterBoundary(QStringView text, qsizetype offset) {
    return offset + characterAfter(text, offset).size();
}

std::optional<TextRange> looseFind(const QString& haystack, QStringView needle, qsizetype from = 0) {
    return UnicodeText::find(haystack, needle, from);
}

bool exactScriptAwareContains(const QString& term, const QString& text) {
    const UnicodeText::FoldedText folded(text, UnicodeText::looseSearch);
    const QString needle = UnicodeText::FoldedText(term, UnicodeText::looseSearch).folded();
    const QStringView first = firstCharacter(term);
    const QStringView last = lastCharacter(term);
    qsizetype from = 0;
    while (const std::optional<TextRange> found = folded.find(needle, from)) {
        const bool leading = found->start == 0 || isScriptAwareBoundary(characterBefore(text, found->start), first);
        const bool trailing =
            found->end() == text.size() || isScriptAwareBoundary(last, characterAfter(text, found->end()));
        if (leading && trailing) return true;
        if (found->end() == text.size()) return false;
        from = nextCharacterBoundary(text, found->start);
    }
    return false;
}

bool wrapperContainsTarget(const QString& wrapper, const QStringList& targetTerms) {
    const QStringList wrapperWords = normalizedWords(wrapper);
    if (wrapperWords.isEmpty()) return false;
    for (const QString& term : targetTerms) {
        if (UnicodeText::containsRun(wrapperWords, normalizedWords(term))) return true;
    }
    return std::any_of(targetTerms.begin(), targetTerms.end(),
                       [&](const QString& term) { return !term.isEmpty() && exactScriptAwareContains(term, wrapper); });
}

bool isWholeEdgeSegment(const QString& segment, bool prefix, const QString& utterance) {
    const QString trimmed = segment.trimmed();
    if (trimmed.isEmpty()) return false;
    const std::optional<TextRange> found =
        prefix ? UnicodeText::find(utterance, trimmed) : UnicodeText::findLast(utterance, trimmed);
    if (!found) return false;
    QStringView left;
    QStringView right;
    if (prefix) {
        if (!isBlank(QStringView(utterance).first(found->start))) return false;
        if (found->end() == utterance.size()) return true;
        left = lastCharacter(trimmed);
        right = characterAfter(utterance, found->end());
    } else {
        if (!isBlank(QStringView(utterance).sliced(found->end()))) return false;
        if (found->start == 0) return true;
        left = characterBefore(utterance, found->start);
        right = firstCharacter(trimmed);
    }
    if (!isWordCharacter(left) || !isWordCharacter(right)) return true;
    return isScriptAwareBoundary(left, right);
}

}  // namespace

std::optional<QString> separator(const QString& layout) {
    if (layout == u"unchanged") return QString();
    if (layout == u"space") return QStringLiteral(" ");
    if (layout == u"newline") return QStringLiteral("\n");
    if (layout == u"blank_line") return kBlankLine;
    if (layout == u"tab") return QStringLiteral("\t");
    return std::nullopt;
}

std::optional<QString> applyingSemanticLayout(const QString& payload, const QString& leading, const QString& trailing) {
    if (payload.isEmpty()) return std::nullopt;
    const std::optional<QString> before = separator(leading);
    const std::optional<QString> after = separator(trailing);
    if (!before || !after) return std::nullopt;
    QString result = payload;
    if (!before->isEmpty() && !result.startsWith(*before)) {
        if (*before == kBlankLine && result.startsWith(QLatin1Char('\n')))
            result.prepend(QLatin1Char('\n'));
        else
            result.prepend(*before);
    }
    if (!after->isEmpty() && !result.endsWith(*after)) {
        if (*after == kBlankLine && result.endsWith(QLatin1Char('\n')))
            result.append(QLatin1Char('\n'));
        else
            result.append(*after);
    }
    return result;
}

std::optional<QString> derivePayload(const QString& utterance, const QString& routingPrefix,
                                     const QString& routingSuffix) {
    const QString prefix = routingPrefix.trimmed();
    const QString suffix = routingSuffix.trimmed();
    if (prefix.isEmpty() && suffix.isEmpty()) return std::nullopt;

    qsizetype start = 0;
    if (!prefix.isEmpty()) {
        const std::optional<TextRange> found = looseFind(utterance, prefix);
        if (!found || !isBlank(QStringView(utterance).first(found->start))) return std::nullopt;
        start = found->end();
    }
    qsizetype end = utterance.size();
    if (!suffix.isEmpty()) {
        const std::optional<TextRange> found = looseFind(utterance, suffix, start);
        if (!found || !isBlank(QStringView(utterance).sliced(found->end()))) return std::nullopt;
        end = found->start;
    }
    if (end < start) return std::nullopt;
    const QString payload = utterance.mid(start, end - start).trimmed();
    if (payload.isEmpty()) return std::nullopt;
    return payload;
}

std::optional<QString> deriveExactCurrentAppProviderCore(const QString& utterance, const QString& proposedPayload) {
    const QString core = proposedPayload.trimmed();
    const QString spoken = utterance.trimmed();
    if (core.isEmpty() || core == spoken) return std::nullopt;

    const UnicodeText::FoldedText text(spoken, kExactSearch);
    const std::optional<TextRange> found = text.find(UnicodeText::FoldedText(core, kExactSearch).folded());
    if (!found) return std::nullopt;
    const bool leading =
        found->start == 0 || isScriptAwareBoundary(characterBefore(spoken, found->start), firstCharacter(core));
    const bool trailing = found->end() == spoken.size() ||
                          isScriptAwareBoundary(lastCharacter(core), characterAfter(spoken, found->end()));
    if (!leading || !trailing) return std::nullopt;
    if (isBlank(QStringView(spoken).first(found->start)) && isBlank(QStringView(spoken).sliced(found->end())))
        return std::nullopt;
    return core;
}

std::optional<QString> deriveCurrentAppPayloadWithIndependentAgreement(const QString& utterance,
                                                                       const QString& routingPrefix,
                                                                       const QString& routingSuffix,
                                                                       const QString& proposedPayload) {
    if (isBlank(proposedPayload)) return std::nullopt;
    const std::optional<QString> derived = derivePayload(utterance, routingPrefix, routingSuffix);
    if (!derived || proposedPayload.trimmed() != derived->trimmed()) return std::nullopt;
    return derived;
}

std::optional<QString> deriveConservativePayload(const QString& utterance, const QString& routingPrefix,
                                                 const QString& routingSuffix, const QStringList& targetTerms) {
    const QStringList utteranceWords = normalizedWords(utterance);
    const bool mentionsTarget =
        std::any_of(
            targetTerms.begin(), targetTerms.end(),
            [&](const QString& term) { return UnicodeText::containsRun(utteranceWords, normalizedWords(term)); }) ||
        std::any_of(targetTerms.begin(), targetTerms.end(),
                    [&](const QString& term) { return !term.isEmpty() && exactScriptAwareContains(term, utterance); });
    const bool prefixHasTarget = wrapperContainsTarget(routingPrefix, targetTerms);
    const bool suffixHasTarget = wrapperContainsTarget(routingSuffix, targetTerms);

    // A prefix that names a target is never blank, so content followed only by
    // routing words is always refused.
    if (isBlank(routingPrefix)) return std::nullopt;
    if (!mentionsTarget) {
        if (!isBlank(routingSuffix)) return std::nullopt;
        return derivePayload(utterance, routingPrefix, QString());
    }

    const bool prefixIsEdge = isWholeEdgeSegment(routingPrefix, true, utterance);
    const bool suffixIsEdge = isWholeEdgeSegment(routingSuffix, false, utterance);
    // Unless a kept wrapper holds the target's words, they could be part of the payload.
    if (!(prefixHasTarget && prefixIsEdge) && !(suffixHasTarget && suffixIsEdge)) return std::nullopt;
    return derivePayload(utterance, prefixIsEdge ? routingPrefix : QString(), suffixIsEdge ? routingSuffix : QString());
}

QString foldedText(QStringView text) { return UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::posix}); }

QStringList normalizedWords(QStringView text) {
    return UnicodeText::words(text, {.locale = UnicodeText::FoldLocale::posix});
}

int scriptClass(QStringView character) { return UnicodeText::scriptClass(character); }

bool isScriptAwareBoundary(QStringView left, QStringView right) {
    return UnicodeText::isScriptAwareBoundary(left, right);
}

bool isWordCharacter(QStringView character) {
    if (character.isEmpty()) return false;
    const QList<uint> scalars = character.toUcs4();
    return std::all_of(scalars.begin(), scalars.end(),
                       [](uint scalar) { return UnicodeText::isLetterOrNumber(char32_t(scalar)); });
}

}  // namespace qm::SpokenPayloadBoundaryPolicy
