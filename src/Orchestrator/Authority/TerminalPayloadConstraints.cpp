#include "Orchestrator/Authority/TerminalPayloadConstraints.h"

#include <algorithm>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>

#include <unicode/uchar.h>

#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"

namespace qm::IntentAuthority {
namespace {

const QSet<QString>& payloadAuthorityWords() {
    static const QSet<QString> words = [] {
        QSet<QString> set = canvasTerminalDeliveryAuthorityWords();
        set.insert(QStringLiteral("have"));
        return set;
    }();
    return words;
}

const QSet<QString>& coordinatingConjunctions() {
    static const QSet<QString> words{"and", "but", "then"};
    return words;
}

const QSet<QString>& payloadDeliveryNouns() {
    static const QSet<QString> words{"agent", "draft", "message", "prompt", "terminal", "text"};
    return words;
}

const QSet<QString>& directiveLeadingFillers() {
    static const QSet<QString> words{"also", "just", "please", "that", "to"};
    return words;
}

const QSet<QString>& directiveDeicticWords() {
    static const QSet<QString> words{"here", "me", "there", "us"};
    return words;
}

const QSet<QString>& directiveSubmissionVerbs() {
    static const QSet<QString> words{"execute", "submit"};
    return words;
}

const QSet<QString>& directiveSubmissionObjects() {
    static const QSet<QString> words{"draft", "it", "message", "now", "only", "prompt", "that", "the", "this"};
    return words;
}

const QSet<QString>& directiveTrailingPrepositions() {
    static const QSet<QString> words{"to", "in", "into", "for"};
    return words;
}

const QSet<QString>& directivePreTargetFillers() {
    static const QSet<QString> words{"agent", "draft",  "for",  "in",  "into", "message", "my",
                                     "only",  "prompt", "that", "the", "this", "to"};
    return words;
}

const QSet<QString>& directiveNegationOpeners() {
    static const QSet<QString> words{"never", "no", "not", "without"};
    return words;
}

const QSet<QString>& directiveModalVerbs() {
    static const QSet<QString> words{"can", "could", "do", "must", "should", "will", "would"};
    return words;
}

const QSet<QString>& constraintStopWords() {
    static const QSet<QString> words = payloadAuthorityWords() + payloadDeliveryNouns();
    return words;
}

// Where the constraint extractor's words come from: the clause cut of the folded
// utterance and what the call says about its terminal.
struct PayloadClause {
    QStringList words;
};

struct PayloadTargetReferences {
    // "terminal", then the bound title, each with at least one word.
    QList<QStringList> references;
    QSet<QString> referenceWords;
    // The title may be matched in its spoken, near-miss form.
    bool spokenTitleRule = false;
    QStringList titleWords;
};

struct PayloadDeliveryClause {
    qsizetype index = 0;
    qsizetype verb = 0;
};

struct ConstraintReading {
    PayloadTargetReferences call;
    QList<PayloadClause> clauses;
    std::optional<PayloadDeliveryClause> delivery;
};

bool holdsAnyOf(const QStringList& words, const QSet<QString>& set) {
    for (const QString& word : words) {
        if (set.contains(word)) return true;
    }
    return false;
}

bool isMarkerOrNumeric(const QString& word) {
    return terminalPayloadConstraintMarkers().contains(word) || isNumericWord(word);
}

PayloadTargetReferences readTargetReferences(const QJsonObject& args, const GateBindings& bound) {
    PayloadTargetReferences call;
    const auto addReference = [&](const QString& reference) {
        const QStringList words = normalizedWords(reference);
        if (words.isEmpty()) return;
        call.references.append(words);
        for (const QString& word : words) call.referenceWords.insert(word);
    };
    if (const QJsonValue value = args.value(QStringLiteral("terminal")); value.isString())
        addReference(value.toString());
    if (bound.terminal.title) addReference(*bound.terminal.title);
    call.spokenTitleRule = bound.terminal.uniqueNearSpokenTitle;
    if (bound.terminal.title) call.titleWords = normalizedWords(*bound.terminal.title);
    return call;
}

QList<PayloadClause> payloadClauses(const QString& intent) {
    QList<PayloadClause> clauses;
    QString current;
    const QString folded = foldedText(intent);
    const auto close = [&] {
        clauses.append({normalizedWords(current)});
        current.clear();
    };
    for (const QChar c : folded) {
        switch (c.unicode()) {
        case u',':
        case u'.':
        case u';':
        case u'!':
        case u'?':
        case u'\n':
        case u':': close(); break;
        default: current.append(c);
        }
    }
    close();
    return clauses;
}

// The raw clause is both the utterance and the evidence; its words are the clause words.
bool spokenTitleInSlot(const PayloadTargetReferences& call, const PayloadClause& clause) {
    return call.spokenTitleRule && !call.titleWords.isEmpty() &&
           !terminalReferenceSlotOffsetsInWords(call.titleWords, clause.words, clause.words, true).isEmpty();
}

std::optional<PayloadDeliveryClause> findDeliveryClause(const QList<PayloadClause>& clauses,
                                                        const PayloadTargetReferences& call) {
    for (qsizetype i = 0; i < clauses.size(); ++i) {
        const PayloadClause& clause = clauses[i];
        if (!holdsAnyOf(clause.words, payloadAuthorityWords())) continue;
        bool named = false;
        for (const QStringList& reference : call.references) {
            if (contains(clause.words, reference)) {
                named = true;
                break;
            }
        }
        if (!named && !spokenTitleInSlot(call, clause)) continue;
        const QSet<QString>& verbs = canvasTerminalDeliveryAuthorityWords();
        qsizetype verb = -1;
        for (qsizetype p = 0; p < clause.words.size() && verb < 0; ++p) {
            if (verbs.contains(clause.words[p])) verb = p;
        }
        if (verb < 0) verb = clause.words.indexOf(QStringLiteral("have"));
        return PayloadDeliveryClause{i, verb};
    }
    return std::nullopt;
}

ConstraintReading readConstraintContext(const QJsonObject& args, const GateBindings& bound, const QString& intent) {
    ConstraintReading reading{readTargetReferences(args, bound), payloadClauses(intent), std::nullopt};
    reading.delivery = findDeliveryClause(reading.clauses, reading.call);
    return reading;
}

// --- Constraints -------------------------------------------------------------

struct ConstraintFragment {
    QStringList words;
    qsizetype clause = 0;
    qsizetype start = 0;
    qsizetype end = 0;
};

QList<ConstraintFragment> constraintFragments(const QStringList& words, qsizetype clause) {
    QList<ConstraintFragment> fragments;
    qsizetype start = 0;
    const auto at = [&](qsizetype p) -> std::optional<QString> {
        if (p < words.size()) return words[p];
        return std::nullopt;
    };
    for (qsizetype p = 0; p < words.size(); ++p) {
        if (!coordinatingConjunctions().contains(words[p]) || start >= p) continue;
        bool leftConstrained = false;
        for (qsizetype k = start; k < p && !leftConstrained; ++k) leftConstrained = isMarkerOrNumeric(words[k]);
        const std::optional<QString> next = at(p + 1);
        const std::optional<QString> afterNext = at(p + 2);
        const QSet<QString>& markers = terminalPayloadConstraintMarkers();
        bool cuts = false;
        if (next && markers.contains(*next)) {
            cuts = true;
        } else if (next && (*next == u"do" || *next == u"make") && afterNext && markers.contains(*afterNext)) {
            cuts = true;
        } else if (next) {
            cuts = leftConstrained || isNumericWord(*next);
        } else {
            cuts = leftConstrained;
        }
        if (!cuts) continue;
        fragments.append({words.mid(start, p - start), clause, start, p});
        start = p + 1;
    }
    if (start < words.size()) fragments.append({words.mid(start), clause, start, words.size()});
    return fragments;
}

// The bound title as the binder heard it: each word equal or one edit apart.
bool nearTitleAt(const PayloadTargetReferences& call, const QStringList& words, qsizetype j) {
    const QStringList& title = call.titleWords;
    if (!call.spokenTitleRule || title.isEmpty() || j < 0 || j + title.size() > words.size()) return false;
    for (qsizetype k = 0; k < title.size(); ++k) {
        if (title[k] != words[j + k] && !oneEditApart(title[k], words[j + k])) return false;
    }
    return true;
}

// The end of the last occurrence of a reference in `words` that ends at or before `limit`.
// A misheard title counts too, so its words never become part of a constraint.
qsizetype lastReferenceEndBefore(const QStringList& words, const PayloadTargetReferences& call, qsizetype limit) {
    qsizetype cut = 0;
    for (const QStringList& reference : call.references) {
        for (qsizetype j = 0; j + reference.size() <= limit; ++j) {
            if (std::equal(reference.cbegin(), reference.cend(), words.cbegin() + j))
                cut = std::max(cut, j + reference.size());
        }
    }
    for (qsizetype j = 0; j + call.titleWords.size() <= limit; ++j) {
        if (nearTitleAt(call, words, j)) cut = std::max(cut, j + call.titleWords.size());
    }
    return cut;
}

std::optional<TerminalPayloadRequirement> constraintOf(const ConstraintFragment& fragment,
                                                       const ConstraintReading& reading) {
    const QStringList& words = fragment.words;
    if (fragment.clause == reading.delivery->index && fragment.end <= reading.delivery->verb) return std::nullopt;
    qsizetype marker = -1;
    qsizetype authority = -1;
    for (qsizetype p = 0; p < words.size(); ++p) {
        if (marker < 0 && isMarkerOrNumeric(words[p])) marker = p;
        if (authority < 0 && payloadAuthorityWords().contains(words[p])) authority = p;
    }
    if (marker < 0) return std::nullopt;
    if (authority >= 0 && marker <= authority) {
        for (const QStringList& reference : reading.call.references) {
            if (contains(words, reference)) return std::nullopt;
        }
        for (qsizetype j = 0; j < words.size(); ++j) {
            if (nearTitleAt(reading.call, words, j)) return std::nullopt;
        }
    }
    const QStringList tail = words.mid(lastReferenceEndBefore(words, reading.call, marker));
    const QSet<QString> content = meaningfulTokens(tail.join(u' '));
    TerminalPayloadRequirement candidate;
    bool hasPlainWord = false;
    for (const QString& word : tail) {
        const bool kept =
            content.contains(word) || terminalPayloadProtectedTokens().contains(word) || isMarkerOrNumeric(word);
        if (!kept || constraintStopWords().contains(word) || reading.call.referenceWords.contains(word)) continue;
        candidate.append(word);
        hasPlainWord = hasPlainWord || !isMarkerOrNumeric(word);
    }
    if (!hasPlainWord) return std::nullopt;
    return candidate;
}

QList<TerminalPayloadRequirement> constraintRequirements(const ConstraintReading& reading) {
    QList<TerminalPayloadRequirement> requirements;
    if (!reading.delivery) return requirements;
    for (qsizetype i = reading.delivery->index; i < reading.clauses.size(); ++i) {
        for (const ConstraintFragment& fragment : constraintFragments(reading.clauses[i].words, i)) {
            if (auto requirement = constraintOf(fragment, reading)) requirements.append(*requirement);
        }
    }
    return requirements;
}

// --- Directives --------------------------------------------------------------

struct DirectiveTargetRange {
    qsizetype lower = 0;
    qsizetype upper = 0;
};

std::optional<DirectiveTargetRange> directiveTargetRange(const QStringList& words, qsizetype from,
                                                         const PayloadTargetReferences& call) {
    for (const QStringList& reference : call.references) {
        for (qsizetype j = from; j + reference.size() <= words.size(); ++j) {
            if (std::equal(reference.cbegin(), reference.cend(), words.cbegin() + j)) {
                return DirectiveTargetRange{j, j + reference.size()};
            }
        }
    }
    for (qsizetype j = from; j + call.titleWords.size() <= words.size(); ++j) {
        if (nearTitleAt(call, words, j)) return DirectiveTargetRange{j, j + call.titleWords.size()};
    }
    return std::nullopt;
}

QList<QStringList> splitCoordinated(const QStringList& words) {
    QList<QStringList> parts;
    QStringList current;
    for (const QString& word : words) {
        if (!coordinatingConjunctions().contains(word)) {
            current.append(word);
        } else if (!current.isEmpty()) {
            parts.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) parts.append(current);
    return parts;
}

qsizetype leadingFillerCount(const QStringList& words) {
    qsizetype count = 0;
    while (count < words.size() && directiveLeadingFillers().contains(words[count])) ++count;
    return count;
}

QStringList strippedLeadingFillers(const QStringList& words) { return words.mid(leadingFillerCount(words)); }

std::optional<QStringList> directiveCore(const QStringList& part, bool inheritsDirective) {
    const qsizetype n = part.size();
    if (n == 0) return std::nullopt;
    qsizetype first = 0;
    const qsizetype lastPlease = part.lastIndexOf(QStringLiteral("please"));
    if (lastPlease >= 0 && lastPlease != n - 1) {
        first = lastPlease + 1;
    } else {
        const QStringList stripped = strippedLeadingFillers(part);
        const bool directive = directiveNegationOpeners().contains(part[0]) ||
                               (n >= 2 && part[0] == u"make" && part[1] == u"sure") ||
                               (!stripped.isEmpty() && payloadAuthorityWords().contains(stripped[0])) ||
                               part[0] == u"to" || inheritsDirective;
        if (!directive) return std::nullopt;
        first = n - stripped.size();
    }
    if (first >= n) return std::nullopt;
    qsizetype coreStart = first;
    if (payloadAuthorityWords().contains(part[first])) {
        for (qsizetype p = first + 1; p <= first + 3 && p < n - 1; ++p) {
            if (part[p] == u"to") {
                coreStart = p + 1;
                break;
            }
        }
    }
    QStringList core = strippedLeadingFillers(part.mid(coreStart));
    if (core.isEmpty()) return std::nullopt;
    return core;
}

bool isOuterSubmission(const QStringList& part, bool afterDirective) {
    const QStringList stripped = strippedLeadingFillers(part);
    if (!afterDirective || stripped.isEmpty()) return false;
    if (!payloadAuthorityWords().contains(stripped[0]) && !directiveSubmissionVerbs().contains(stripped[0]))
        return false;
    for (qsizetype p = 1; p < stripped.size(); ++p) {
        if (!directiveSubmissionObjects().contains(stripped[p])) return false;
    }
    return true;
}

QStringList directiveSignature(QStringList core, const PayloadTargetReferences& call) {
    if (core.size() >= 2 && core[0] == u"make" && core[1] == u"sure") core.remove(0, 2);
    const QSet<QString>& referenceWords = call.referenceWords;
    const auto isNounOrReference = [&](const QString& word) {
        return payloadDeliveryNouns().contains(word) || referenceWords.contains(word);
    };
    std::optional<QString> anchor;
    for (const QString& word : core) {
        if (terminalPayloadProtectedTokens().contains(word) || directiveModalVerbs().contains(word) ||
            isNounOrReference(word))
            continue;
        anchor = word;
        break;
    }
    const bool deictic =
        anchor && payloadAuthorityWords().contains(*anchor) && holdsAnyOf(core, directiveDeicticWords());
    QStringList kept;
    QList<bool> keptAt(core.size(), false);
    for (qsizetype p = 0; p < core.size(); ++p) {
        const QString& word = core[p];
        const bool wanted = terminalPayloadProtectedTokens().contains(word) || isNumericWord(word) ||
                            (anchor && word == *anchor) || (deictic && directiveDeicticWords().contains(word));
        if (!wanted || isNounOrReference(word)) continue;
        kept.append(word);
        keptAt[p] = true;
    }
    if (!deictic) {
        const QSet<QString> content = meaningfulTokens(core.join(u' '));
        for (qsizetype p = core.size() - 1; p >= 0; --p) {
            const QString& word = core[p];
            if (!content.contains(word) || isNounOrReference(word)) continue;
            // A word already kept at this place is not asked for twice ("keep 4" is not "keep 4 keep").
            if (!keptAt[p] && (kept.isEmpty() || kept.last() != word)) kept.append(word);
            break;
        }
    }
    return kept;
}

QList<TerminalPayloadRequirement> directiveRequirements(const ConstraintReading& reading) {
    QList<TerminalPayloadRequirement> requirements;
    if (!reading.delivery) return requirements;
    const QStringList& words = reading.clauses[reading.delivery->index].words;
    const qsizetype verb = reading.delivery->verb;
    QList<QStringList> segments;
    if (const std::optional<DirectiveTargetRange> target = directiveTargetRange(words, verb + 1, reading.call);
        !target) {
        segments.append(words.mid(verb + 1));
    } else if (target->lower == verb + 1) {
        segments.append(words.mid(target->upper));
    } else {
        QStringList between = words.mid(verb + 1, target->lower - verb - 1);
        while (!between.isEmpty() && directiveTrailingPrepositions().contains(between.last())) between.removeLast();
        bool onlyFillers = true;
        for (const QString& word : between) onlyFillers = onlyFillers && directivePreTargetFillers().contains(word);
        if (!between.isEmpty() && !onlyFillers) segments.append(between);
    }
    for (qsizetype i = reading.delivery->index + 1; i < reading.clauses.size(); ++i) {
        segments.append(reading.clauses[i].words);
    }
    bool afterDirective = false;
    for (const QStringList& segment : segments) {
        bool inheritsDirective = false;
        for (const QStringList& part : splitCoordinated(segment)) {
            if (afterDirective && isOuterSubmission(part, afterDirective)) continue;
            const std::optional<QStringList> core = directiveCore(part, inheritsDirective);
            if (!core) continue;
            const QStringList found = directiveSignature(*core, reading.call);
            if (found.isEmpty()) continue;
            requirements.append(found);
            inheritsDirective = true;
            afterDirective = true;
        }
    }
    return requirements;
}

}  // namespace

const QSet<QString>& terminalPayloadProtectedTokens() {
    static const QSet<QString> words{"not",   "never", "without", "except", "unless",  "until",   "only",
                                     "all",   "any",   "none",    "no",     "before",  "after",   "must",
                                     "under", "over",  "less",    "more",   "maximum", "minimum", "exactly"};
    return words;
}

const QSet<QString>& terminalPayloadConstraintMarkers() {
    static const QSet<QString> words{"ensure",   "keep",    "avoid",    "exclude",  "include",
                                     "preserve", "require", "required", "restrict", "limit"};
    return words;
}

const QSet<QString>& canvasTerminalDeliveryAuthorityWords() {
    static const QSet<QString> words{"send",    "tell", "ask", "prompt", "pass",  "paste", "delegate",
                                     "deliver", "give", "put", "type",   "write", "enter"};
    return words;
}

bool isNumericWord(const QString& word) {
    if (word.isEmpty()) return false;
    bool first = true;
    for (const char32_t scalar : word.toUcs4()) {
        const auto breakKind = static_cast<UGraphemeClusterBreak>(
            u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK));
        // Marks that extend a character belong to it; only a character's first scalar decides.
        const bool extends =
            !first && (breakKind == U_GCB_EXTEND || breakKind == U_GCB_SPACING_MARK || breakKind == U_GCB_ZWJ);
        first = false;
        if (extends) continue;
        if (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

bool wordsOccurInOrder(const QStringList& needle, const QStringList& haystack) {
    qsizetype cursor = 0;
    for (const QString& word : needle) {
        const qsizetype found = haystack.indexOf(word, cursor);
        if (found < 0) return false;
        cursor = found + 1;
    }
    return true;
}

bool terminalPayloadPreservesConstraints(const QJsonObject& args, const QString& intent, const QString& payload) {
    return terminalPayloadPreservesConstraints(args, intent, normalizedWords(payload));
}

bool terminalPayloadPreservesConstraints(const QJsonObject& args, const QString& intent,
                                         const QStringList& payloadWords) {
    return terminalPayloadPreservesConstraints(args, GateBindingsJson::readForRules(args), intent, payloadWords);
}

bool terminalPayloadPreservesConstraints(const QJsonObject& args, const GateBindings& bound, const QString& intent,
                                         const QStringList& payloadWords) {
    const ConstraintReading reading = readConstraintContext(args, bound, intent);
    if (!reading.delivery) return true;
    const QList<TerminalPayloadRequirement> requirements =
        constraintRequirements(reading) + directiveRequirements(reading);
    if (requirements.isEmpty()) return true;
    for (const TerminalPayloadRequirement& requirement : requirements) {
        if (!wordsOccurInOrder(requirement, payloadWords)) return false;
    }
    return true;
}

QList<TerminalPayloadRequirement> terminalPayloadConstraintRequirements(const QJsonObject& args,
                                                                        const QString& intent) {
    return constraintRequirements(readConstraintContext(args, GateBindingsJson::readForRules(args), intent));
}

QList<TerminalPayloadRequirement> terminalPayloadDirectiveRequirements(const QJsonObject& args, const QString& intent) {
    return directiveRequirements(readConstraintContext(args, GateBindingsJson::readForRules(args), intent));
}

}  // namespace qm::IntentAuthority
