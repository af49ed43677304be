#include "Orchestrator/Authority/Negation.h"

#include <algorithm>

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/SpeechActs.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"

namespace qm::IntentAuthority {
namespace {

using WordSet = QSet<QString>;

const WordSet kNegationWordSet{"dont", "never", "not"};

const WordSet& negatedEffectVerbs() {
    static const WordSet verbs{
        "append", "ask",    "attach",  "browse",   "call",    "cancel",  "capture", "click", "close",    "compose",
        "copy",   "create", "delete",  "delegate", "deliver", "do",      "draw",    "email", "enter",    "execute",
        "fill",   "find",   "focus",   "give",     "hit",     "install", "launch",  "list",  "move",     "open",
        "pass",   "paste",  "pause",   "play",     "press",   "prompt",  "put",     "read",  "remember", "remove",
        "rename", "replay", "restart", "resume",   "run",     "save",    "search",  "send",  "set",      "skip",
        "spin",   "start",  "stop",    "submit",   "tell",    "toggle",  "trash",   "type",  "use",      "write"};
    return verbs;
}

// The direct-command verbs without "check" and "think", with "spin".
const WordSet& shortRangeActionVerbs() {
    static const WordSet verbs = [] {
        WordSet set = actionVerbs();
        set.remove(QStringLiteral("check"));
        set.remove(QStringLiteral("think"));
        set.insert(QStringLiteral("spin"));
        return set;
    }();
    return verbs;
}

QString withAsciiApostrophes(const QString& text) {
    QString result = text;
    result.replace(QChar(0x2019), u'\'');
    return result;
}

// Whether the negation at `k` of one clause governs an effect of that clause.
bool negationGoverns(const QStringList& clause, qsizetype k, const QList<qsizetype>& verbPositions) {
    static const WordSet contrast{"actually", "but"};
    if (isNonGoverningNegationPreface(clause, k, verbPositions)) return false;
    if (std::any_of(verbPositions.cbegin(), verbPositions.cend(), [&](qsizetype verb) { return verb > k; }))
        return true;
    if (!verbPositions.isEmpty() && k == clause.size() - 1) return true;
    if (k > 0 && contrast.contains(clause.at(k - 1))) return true;
    return k + 1 < clause.size() && (clause.at(k + 1) == u"now" || negatedEffectVerbs().contains(clause.at(k + 1)));
}

bool appearsContiguously(const QStringList& needle, const QStringList& slice) { return contains(slice, needle); }

}  // namespace

bool isNonGoverningNegationPreface(const QStringList& words, qsizetype negationIndex,
                                   const QList<qsizetype>& actionIndices) {
    static const WordSet dismissalObjects{"care", "mind", "worry"};
    static const WordSet conditionals{"can",     "could",  "if",     "maybe",   "might",
                                      "perhaps", "should", "unless", "whether", "would"};
    const qsizetype i = negationIndex;
    if (i < 0 || i + 1 >= words.size() || !dismissalObjects.contains(words.at(i + 1))) return false;
    const auto action =
        std::find_if(actionIndices.cbegin(), actionIndices.cend(), [&](qsizetype index) { return index > i + 1; });
    if (action == actionIndices.cend() || *action < i + 3 || *action > words.size()) return false;
    const qsizetype a = *action;
    if (words.at(a - 1) == u"to") return false;
    for (qsizetype between = i + 2; between < a; ++between) {
        if (conditionals.contains(words.at(between))) return false;
    }
    return true;
}

namespace {

bool negatesAnEffect(const QString& governingIntent) {
    const QString text = withAsciiApostrophes(governingIntent);
    const QStringList words = normalizedWords(text);
    if (words.isEmpty()) return false;
    QList<qsizetype> ends;
    for (const qsizetype offset : authorityClauseBreakOffsets(text)) {
        if (offset > 0 && offset < words.size()) ends.append(offset);
    }
    std::sort(ends.begin(), ends.end());
    ends.append(words.size());
    qsizetype begin = 0;
    for (const qsizetype end : std::as_const(ends)) {
        const QStringList clause = words.mid(begin, end - begin);
        begin = end;
        QList<qsizetype> verbPositions;
        for (qsizetype i = 0; i < clause.size(); ++i) {
            if (negatedEffectVerbs().contains(clause.at(i))) verbPositions.append(i);
        }
        for (qsizetype k = 0; k < clause.size(); ++k) {
            if (kNegationWordSet.contains(clause.at(k)) && negationGoverns(clause, k, verbPositions)) return true;
        }
    }
    return false;
}

}  // namespace

bool effectIsExplicitlyNegated(ToolName tool, const QJsonObject& args, const QString& governingIntent) {
    Q_UNUSED(tool);
    Q_UNUSED(args);
    return negatesAnEffect(governingIntent);
}

bool effectIsExplicitlyNegated(const QString& tool, const QJsonObject& args, const QString& governingIntent) {
    Q_UNUSED(tool);
    Q_UNUSED(args);
    return negatesAnEffect(governingIntent);
}

namespace {

// A name as text that is no tool binds no data and presses no numbered control.
bool targetIsNegated(std::optional<ToolName> tool, const QJsonObject& callArgs, const GateBindings& bindings,
                     const QString& intent) {
    const QStringList words = normalizedWords(intent);
    const auto breaks = authorityClauseBreakOffsets(intent);
    QSet<qsizetype> bound;
    const QList<BoundDataSpan> spans =
        tool ? exactBoundDataSpans(*tool, callArgs, bindings, words) : QList<BoundDataSpan>();
    for (const auto& span : spans) {
        for (qsizetype index = span.lower; index < span.upper; ++index) bound.insert(index);
    }
    QList<QStringList> suffixes;
    for (qsizetype k = 0; k < words.size(); ++k) {
        if (!kNegationWordSet.contains(words.at(k)) || bound.contains(k)) continue;
        qsizetype end = words.size();
        for (const qsizetype offset : breaks) {
            if (offset > k) end = std::min(end, offset);
        }
        suffixes.append(k + 1 < end ? words.mid(k + 1, end - k - 1) : QStringList());
    }
    if (suffixes.isEmpty()) return false;

    // Any text the call carries may be what the words negate, the bound card's names too.
    QJsonObject args = GateBindingsJson::withoutBoundKeys(callArgs);
    GateBindingsJson::writeAll(args, bindings);

    for (auto entry = args.constBegin(); entry != args.constEnd(); ++entry) {
        if (!entry.value().isString()) continue;
        const QStringList valueWords = normalizedWords(entry.value().toString());
        for (const QStringList& suffix : std::as_const(suffixes)) {
            if (appearsContiguously(valueWords, suffix)) return true;
        }
    }
    if (tool && toolRow(*tool).has(ToolTrait::numberedControlPress)) {
        if (const auto number = integerArgument(args, QStringLiteral("number"))) {
            const QString decimal = QString::number(*number);
            for (const QStringList& suffix : std::as_const(suffixes)) {
                if (suffix.contains(decimal)) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool proposedTargetIsExplicitlyNegated(ToolName tool, const QJsonObject& args, const QString& intent) {
    return targetIsNegated(tool, args, GateBindingsJson::readForRules(args), intent);
}

bool proposedTargetIsExplicitlyNegated(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                       const QString& intent) {
    return targetIsNegated(tool, args, bound, intent);
}

bool proposedTargetIsExplicitlyNegated(const QString& tool, const QJsonObject& args, const QString& intent) {
    return targetIsNegated(toolName(tool), args, GateBindingsJson::readForRules(args), intent);
}

bool isNegationWord(const QString& word) {
    QString prepared = withAsciiApostrophes(word);
    prepared.replace(QStringLiteral("don't"), QStringLiteral("dont"));
    const QStringList words = normalizedWords(prepared);
    return std::ranges::any_of(words, [](const QString& w) { return kNegationWordSet.contains(w); });
}

bool containsExplicitNegation(const QString& text) {
    QString prepared = withAsciiApostrophes(text);
    prepared.replace(QStringLiteral("don't"), QStringLiteral("dont"));
    const QStringList words = normalizedWords(prepared);
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!kNegationWordSet.contains(words.at(i))) continue;
        const qsizetype end = std::min(i + 7, words.size());
        for (qsizetype j = i + 1; j < end; ++j) {
            if (shortRangeActionVerbs().contains(words.at(j))) return true;
        }
    }
    return false;
}

bool negationHeardInDoubt(const QString& heard, const QStringList& unsure) {
    WordSet doubted;
    for (const QString& word : unsure)
        for (const QString& each : normalizedWords(word)) doubted.insert(each);
    if (doubted.isEmpty()) return false;
    const QStringList words = normalizedWords(heard);
    for (qsizetype i = 0; i < words.size(); ++i)
        if (kNegationWordSet.contains(words.at(i)) &&
            (doubted.contains(words.at(i)) || (i > 0 && doubted.contains(words.at(i - 1)))))
            return true;
    return false;
}

}  // namespace qm::IntentAuthority
