#include "Orchestrator/Authority/GoverningClause.h"

#include <algorithm>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>

#include "Core/Tools/ToolArguments.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/SpeechActs.h"
#include "Orchestrator/Authority/TerminalPayloadConstraints.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"

namespace qm::IntentAuthority {
namespace {

const QSet<QString>& exampleRoutingVerbs() {
    static const QSet<QString> words{"send",   "pass", "deliver", "tell", "ask",
                                     "prompt", "give", "paste",   "put",  "type"};
    return words;
}

bool endsAuthorityClause(QStringView character) {
    return character == u";" || character == u"!" || character == u"?" || character == u"\n" || character == u"\r" ||
           character == u"\r\n";
}

// Every scalar is a letter, mark or number.
bool isWholeAlphanumericCharacter(QStringView character) {
    if (character.isEmpty()) return false;
    for (const char32_t scalar : character.toUcs4()) {
        if (!UnicodeText::isLetterOrNumber(scalar)) return false;
    }
    return true;
}

// The spans, and the words of "text" when they were made on the way.
QList<BoundDataSpan> boundSpans(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                const QStringList& intentWords, std::optional<QStringList>* textWords) {
    QList<BoundDataSpan> spans;
    if (intentWords.isEmpty()) return spans;
    QList<QStringList> values;
    const auto addValue = [&](QStringList words) {
        if (!words.isEmpty() && words.size() <= intentWords.size()) values.append(std::move(words));
    };
    for (const QString& key : dataArguments(tool)) {
        const QJsonValue value = args.value(key);
        if (!value.isString()) continue;
        QStringList words = normalizedWords(value.toString());
        if (textWords && key == u"text") *textWords = words;
        addValue(std::move(words));
    }
    for (const QString& value : bound.boundData(tool)) addValue(normalizedWords(value));
    std::ranges::stable_sort(values, [](const QStringList& a, const QStringList& b) {
        if (a.size() != b.size()) return a.size() > b.size();
        // Code-point order: UTF-16 order differs for text beyond the basic plane.
        return a.join(u' ').toUcs4() < b.join(u' ').toUcs4();
    });
    QList<bool> covered(intentWords.size(), false);
    for (const QStringList& words : values) {
        const qsizetype width = words.size();
        for (qsizetype j = 0; j + width <= intentWords.size(); ++j) {
            bool free = true;
            bool equal = true;
            for (qsizetype k = 0; k < width && free && equal; ++k) {
                free = !covered[j + k];
                equal = intentWords[j + k] == words[k];
            }
            if (!free || !equal) continue;
            spans.append({j, j + width});
            for (qsizetype k = j; k < j + width; ++k) covered[k] = true;
        }
    }
    return spans;
}

// Whether the word at `at` leads its clause: only fillers stand between it and the start of
// the utterance or a clause break.
bool leadsClause(const QStringList& words, qsizetype at, const QSet<qsizetype>& breaks) {
    static const QSet<QString> fillers{"please", "now", "just", "kindly", "and", "then", "also"};
    qsizetype start = at;
    while (start > 0 && !breaks.contains(start) && fillers.contains(words[start - 1])) --start;
    return start == 0 || breaks.contains(start);
}

}  // namespace

QList<BoundDataSpan> exactBoundDataSpans(ToolName tool, const QJsonObject& args, const QStringList& intentWords) {
    return exactBoundDataSpans(tool, args, GateBindingsJson::readForRules(args), intentWords);
}

QList<BoundDataSpan> exactBoundDataSpans(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                         const QStringList& intentWords) {
    return boundSpans(tool, args, bound, intentWords, nullptr);
}

QList<BoundDataSpan> exactBoundDataSpans(const QString& tool, const QJsonObject& args, const QStringList& intentWords) {
    const std::optional<ToolName> name = toolName(tool);
    if (!name) return {};
    return exactBoundDataSpans(*name, args, intentWords);
}

QSet<qsizetype> semanticallyGroundedPayloadIndices(const QString& payload, const QString& intent,
                                                   const QStringList& intentWords) {
    QJsonObject args;
    args.insert(QStringLiteral("text"), payload);
    if (!terminalDeliveryPayloadIsGrounded(args, GateBindings{}, intent, {})) return {};
    const QSet<QString> content = meaningfulTokens(payload);
    QStringList kept;
    for (const QString& word : normalizedWords(payload)) {
        if (content.contains(word) || terminalPayloadProtectedTokens().contains(word) || isNumericWord(word)) {
            kept.append(word);
        }
    }
    if (kept.isEmpty()) return {};
    std::optional<QList<qsizetype>> best;
    for (qsizetype i = 0; i < intentWords.size(); ++i) {
        if (intentWords[i] != kept.first()) continue;
        QList<qsizetype> matched{i};
        for (qsizetype k = 1; k < kept.size(); ++k) {
            const qsizetype found = intentWords.indexOf(kept[k], matched.last() + 1);
            if (found < 0) break;
            matched.append(found);
        }
        if (matched.size() != kept.size()) continue;
        if (!best || matched.last() - i < best->last() - best->first()) best = matched;
    }
    if (!best) return {};
    return QSet<qsizetype>(best->cbegin(), best->cend());
}

QSet<qsizetype> authorityClauseBreakOffsets(const QString& text) {
    QSet<qsizetype> offsets;
    // Without a character that can end a clause there is one clause.
    if (std::ranges::none_of(text, [](QChar c) { return QStringView(u";!?\n\r.").contains(c); })) return offsets;
    const QStringView view(text);
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    const qsizetype count = boundaries.size() - 1;
    const auto character = [&](qsizetype i) { return view.sliced(boundaries[i], boundaries[i + 1] - boundaries[i]); };
    QList<QString> clauses{QString()};
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView current = character(i);
        bool ends = endsAuthorityClause(current);
        if (current == u".") {
            // A full stop between two alphanumerics (3.14, notes.txt) is part of a word.
            ends = !(i > 0 && i + 1 < count && isWholeAlphanumericCharacter(character(i - 1)) &&
                     isWholeAlphanumericCharacter(character(i + 1)));
        }
        if (ends) {
            clauses.append(QString());
        } else {
            clauses.last().append(current);
        }
    }
    if (clauses.size() < 2) return offsets;
    qsizetype total = 0;
    for (qsizetype i = 0; i + 1 < clauses.size(); ++i) {
        total += normalizedWords(clauses[i]).size();
        if (total > 0) offsets.insert(total);
    }
    return offsets;
}

QString governingAuthorityIntent(const QString& tool, const QJsonObject& args, const QString& userIntent) {
    const std::optional<ToolName> name = toolName(tool);
    if (!name) return userIntent;
    return governingAuthorityIntent(*name, args, userIntent);
}

QString governingAuthorityIntent(const QString& tool, const QJsonObject& args, const QString& userIntent,
                                 const QStringList& intentWords) {
    const std::optional<ToolName> name = toolName(tool);
    if (!name) return userIntent;
    return governingAuthorityIntent(*name, args, userIntent, intentWords);
}

QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const QString& userIntent) {
    return governingAuthorityIntent(tool, args, userIntent, normalizedWords(userIntent));
}

QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const QString& userIntent,
                                 const QStringList& words) {
    return governingAuthorityIntent(tool, args, GateBindingsJson::readForRules(args), userIntent, words);
}

QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                 const QString& userIntent) {
    return governingAuthorityIntent(tool, args, bound, userIntent, normalizedWords(userIntent));
}

QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                 const QString& userIntent, const QStringList& words) {
    const ToolRow& row = toolRow(tool);
    // Folding is idempotent, so the words of the folded intent are the utterance's words.
    const QString folded = foldedText(userIntent);
    std::optional<QStringList> textWords;
    const QList<BoundDataSpan> spans = boundSpans(tool, args, bound, words, &textWords);
    const QJsonValue textValue = args.value(QLatin1String("text"));
    const bool carriesPayload = row.has(ToolTrait::dictatedPrompt) && textValue.isString();
    if (!textWords && textValue.isString() && !spans.isEmpty()) textWords = normalizedWords(textValue.toString());
    const QStringList payloadWords = textWords.value_or(QStringList());

    const auto spanWords = [&](const BoundDataSpan& span) { return words.mid(span.lower, span.upper - span.lower); };
    QSet<qsizetype> grounded;
    if (carriesPayload) {
        const bool payloadIsSpan =
            std::ranges::any_of(spans, [&](const BoundDataSpan& span) { return spanWords(span) == payloadWords; });
        if (!payloadIsSpan) grounded = semanticallyGroundedPayloadIndices(textValue.toString(), folded, words);
    }
    if (spans.isEmpty() && grounded.isEmpty()) return userIntent;

    QList<bool> dropped(words.size(), false);
    for (const qsizetype p : grounded) {
        if (p >= 0 && p < words.size()) dropped[p] = true;
    }
    std::optional<QSet<qsizetype>> breaks;
    for (const BoundDataSpan& span : spans) {
        // "search for blue river" into a field the model named "search": the verb that asks
        // for the action stays the clause's verb. A dictated payload is data whatever it says.
        if (span.upper - span.lower == 1 && actionVerbs().contains(words[span.lower]) &&
            spanWords(span) != payloadWords) {
            if (!breaks) breaks = authorityClauseBreakOffsets(folded);
            if (leadsClause(words, span.lower, *breaks)) continue;
        }
        for (qsizetype p = span.lower; p < span.upper; ++p) dropped[p] = true;
    }
    if (tool == ToolName::deliverAppPrompt && textValue.isString()) {
        // "type in notes for example buy milk": the lead-in belongs to the dictated text.
        for (const BoundDataSpan& span : spans) {
            const qsizetype n = span.lower;
            if (spanWords(span) != payloadWords || n < 2) continue;
            if (words[n - 2] != u"for" || words[n - 1] != u"example") continue;
            const bool routed = std::any_of(words.cbegin(), words.cbegin() + (n - 2),
                                            [](const QString& word) { return exampleRoutingVerbs().contains(word); });
            if (!routed) continue;
            dropped[n - 2] = true;
            dropped[n - 1] = true;
        }
    }

    QStringList output;
    bool anyDeliveryWord = false;
    std::optional<qsizetype> previous;
    for (qsizetype p = 0; p < words.size(); ++p) {
        if (dropped[p]) continue;
        if (previous) {
            if (!breaks) breaks = authorityClauseBreakOffsets(folded);
            const bool broken = std::ranges::any_of(*breaks, [&](qsizetype b) { return *previous < b && b <= p; });
            if (broken) output.append(QStringLiteral(";"));
        }
        output.append(words[p]);
        anyDeliveryWord =
            anyDeliveryWord || words[p] == u"have" || canvasTerminalDeliveryAuthorityWords().contains(words[p]);
        previous = p;
    }
    // The delivery verb lay inside the dictated text, so the whole utterance governs.
    if (row.has(ToolTrait::terminalPrompt) && !anyDeliveryWord) return userIntent;
    if (!output.isEmpty() || tool == ToolName::deepReasoning) return output.join(u' ');
    return userIntent;
}

}  // namespace qm::IntentAuthority
