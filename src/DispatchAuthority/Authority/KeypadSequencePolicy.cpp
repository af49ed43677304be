#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"

#include <algorithm>
#include <span>

#include "DispatchAuthority/Authority/KeypadLexing.h"
#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::KeypadSequencePolicy {

namespace {

using Kind = Key::Kind;
using Lexemes = std::span<const Lexeme>;

constexpr qsizetype kMaximumPresses = 16;

// Keys on the display's value, and the lexemes they account for.
struct ShownValue {
    QList<Key> keys;
    QSet<qsizetype> used;
};

const QString* wordAt(Lexemes lexemes, qsizetype at) {
    if (at < 0 || at >= qsizetype(lexemes.size())) return nullptr;
    const auto* word = std::get_if<WordLexeme>(&lexemes[at]);
    return word ? &word->word : nullptr;
}

bool isWordAt(Lexemes lexemes, qsizetype at, QStringView word) {
    const QString* found = wordAt(lexemes, at);
    return found && *found == word;
}

const NumberLexeme* numberAt(Lexemes lexemes, qsizetype at) {
    if (at < 0 || at >= qsizetype(lexemes.size())) return nullptr;
    return std::get_if<NumberLexeme>(&lexemes[at]);
}

bool isEqualsSymbol(const Lexeme& lexeme) {
    const auto* symbol = std::get_if<SymbolLexeme>(&lexeme);
    return symbol && symbol->key.kind == Kind::equals;
}

bool hasOperator(const QList<Key>& keys) { return std::ranges::any_of(keys, &Key::isOperator); }

QList<qsizetype> numberPositions(Lexemes lexemes) {
    QList<qsizetype> positions;
    for (qsizetype at = 0; at < qsizetype(lexemes.size()); ++at)
        if (numberAt(lexemes, at)) positions.append(at);
    return positions;
}

// The operator a word names between two operands; "multiplied" and "divided"
// need the "by" after them.
std::optional<Key> operatorWord(Lexemes lexemes, qsizetype& at) {
    const QString* word = wordAt(lexemes, at);
    if (!word) return std::nullopt;
    if (*word == u"plus") return Key{Kind::add};
    if (*word == u"minus") return Key{Kind::subtract};
    if (*word == u"times" || *word == u"x" || *word == u"into") return Key{Kind::multiply};
    if (*word == u"over") return Key{Kind::divide};
    if ((*word == u"multiplied" || *word == u"divided") && isWordAt(lexemes, at + 1, u"by")) {
        ++at;
        return Key{*word == u"multiplied" ? Kind::multiply : Kind::divide};
    }
    return std::nullopt;
}

// "12 plus 7", "3 × 4"; "1 then 2" joins the digits. Never ends on an operator.
std::optional<QList<Key>> infixKeys(Lexemes lexemes) {
    const auto count = qsizetype(lexemes.size());
    QList<Key> keys;
    qsizetype at = 0;
    while (true) {
        const NumberLexeme* operand = numberAt(lexemes, at);
        if (!operand) return std::nullopt;
        keys.append(operand->keys);
        ++at;
        while (at < count && isWordAt(lexemes, at, u"then")) {
            const NumberLexeme* joined = numberAt(lexemes, at + 1);
            if (!joined) return std::nullopt;
            keys.append(joined->keys);
            at += 2;
        }
        if (at >= count) return keys;
        std::optional<Key> op;
        if (const auto* symbol = std::get_if<SymbolLexeme>(&lexemes[at]))
            op = symbol->key.isOperator() ? std::optional(symbol->key) : std::nullopt;
        else
            op = operatorWord(lexemes, at);
        if (!op) return std::nullopt;
        keys.append(*op);
        ++at;
        if (at >= count) return std::nullopt;
    }
}

// "double it", "multiply it by 3", "the result divided by 2", "add 5 to it".
std::optional<ShownValue> shownValueKeys(Lexemes lexemes) {
    const QList<qsizetype> numbers = numberPositions(lexemes);
    if (numbers.isEmpty()) {
        std::optional<ShownValue> factor;
        for (qsizetype at = 0; at < qsizetype(lexemes.size()); ++at) {
            const QString* word = wordAt(lexemes, at);
            if (!word || !factorWords().contains(*word)) continue;
            if (factor) return std::nullopt;
            factor = ShownValue{factorWords().value(*word), {at}};
        }
        return factor;
    }
    if (numbers.size() > 1) return std::nullopt;
    const qsizetype n = numbers.first();
    const QList<Key>& digits = numberAt(lexemes, n)->keys;
    const QString* before = wordAt(lexemes, n - 1);
    if (!before) return std::nullopt;
    ShownValue shown{{}, {n, n - 1}};

    if (*before == u"by") {
        const QString* verb = wordAt(lexemes, n - 2);
        if (!verb) return std::nullopt;
        qsizetype at = n - 2;
        if (*verb != u"multiplied" && *verb != u"divided") {
            while (wordAt(lexemes, at) && shownValueWords().contains(*wordAt(lexemes, at))) shown.used.insert(at--);
            if (at == n - 2) return std::nullopt;
            verb = wordAt(lexemes, at);
            if (!verb || (*verb != u"multiply" && *verb != u"divide")) return std::nullopt;
        }
        shown.used.insert(at);
        const bool multiplies = *verb == u"multiplied" || *verb == u"multiply";
        shown.keys = QList<Key>{Key{multiplies ? Kind::multiply : Kind::divide}} + digits;
        return shown;
    }
    if (*before == u"add" || *before == u"subtract") {
        const bool adds = *before == u"add";
        if (!isWordAt(lexemes, n + 1, adds ? u"to" : u"from")) return std::nullopt;
        shown.used.insert(n + 1);
        qsizetype at = n + 2;
        while (wordAt(lexemes, at) && shownValueWords().contains(*wordAt(lexemes, at))) shown.used.insert(at++);
        if (at == n + 2) return std::nullopt;
        shown.keys = QList<Key>{Key{adds ? Kind::add : Kind::subtract}} + digits;
        return shown;
    }
    return std::nullopt;
}

bool isLeadWord(const QString& word, const QSet<QString>& extraLeadWords) {
    return leadWords().contains(word) || extraLeadWords.contains(word);
}

// Every lexeme the keys do not account for may surround arithmetic.
bool isStrictAround(Lexemes lexemes, const QSet<qsizetype>& used, const QSet<QString>& extraLeadWords,
                    bool equalsAllowed) {
    for (qsizetype at = 0; at < qsizetype(lexemes.size()); ++at) {
        if (used.contains(at)) continue;
        if (equalsAllowed && isEqualsSymbol(lexemes[at])) continue;
        const QString* word = wordAt(lexemes, at);
        if (!word || (!isLeadWord(*word, extraLeadWords) && !shownValueWords().contains(*word))) return false;
    }
    return true;
}

// "add 5 and 3", "product of 6 and 7", "subtract 3 from 10": the operands in press order.
std::optional<QList<Key>> verbFormKeys(Lexemes lexemes, qsizetype first, qsizetype last, qsizetype& verbAt) {
    const QString* connector = wordAt(lexemes, first + 1);
    if (numberPositions(lexemes).size() != 2 || last != first + 2 || !connector || first == 0) return std::nullopt;
    static const QSet<QString> verbs{"add", "sum", "multiply", "product", "divide", "subtract"};
    verbAt = first - 1;
    while (verbAt >= 0 && !(wordAt(lexemes, verbAt) && verbs.contains(*wordAt(lexemes, verbAt)))) --verbAt;
    if (verbAt < 0) return std::nullopt;
    struct Form {
        QStringView verb;
        QStringView connector;
        Kind kind;
    };
    static constexpr Form kForms[]{{u"add", u"and", Kind::add},
                                   {u"add", u"to", Kind::add},
                                   {u"add", u"with", Kind::add},
                                   {u"sum", u"and", Kind::add},
                                   {u"multiply", u"by", Kind::multiply},
                                   {u"multiply", u"and", Kind::multiply},
                                   {u"multiply", u"with", Kind::multiply},
                                   {u"product", u"and", Kind::multiply},
                                   {u"divide", u"by", Kind::divide},
                                   {u"subtract", u"from", Kind::subtract}};
    const QString& verb = *wordAt(lexemes, verbAt);
    const auto form =
        std::ranges::find_if(kForms, [&](const Form& f) { return f.verb == verb && f.connector == *connector; });
    if (form == std::end(kForms)) return std::nullopt;
    const QList<Key>& left = numberAt(lexemes, first)->keys;
    const QList<Key>& right = numberAt(lexemes, last)->keys;
    // "subtract 3 from 10" is 10 - 3.
    if (form->kind == Kind::subtract) return right + QList<Key>{Key{form->kind}} + left;
    return left + QList<Key>{Key{form->kind}} + right;
}

// "plus 5", "multiply by 3": one operation on the value already shown.
std::optional<Expression> runningResultKeys(const QString& text, const QSet<QString>& extraLeadWords) {
    const std::optional<QList<Lexeme>> lexed = lexemes(text);
    if (!lexed) return std::nullopt;
    const Lexemes all(*lexed);
    const QList<qsizetype> numbers = numberPositions(all);
    if (numbers.size() != 1) return std::nullopt;
    const qsizetype n = numbers.first();
    const QString* word = wordAt(all, n - 1);
    if (!word) return std::nullopt;
    QSet<qsizetype> used{n, n - 1};
    std::optional<Kind> kind;
    if (*word == u"add" || *word == u"plus")
        kind = Kind::add;
    else if (*word == u"minus" || *word == u"subtract")
        kind = Kind::subtract;
    else if (*word == u"times" || *word == u"x")
        kind = Kind::multiply;
    else if (*word == u"over")
        kind = Kind::divide;
    else if (*word == u"by" && wordAt(all, n - 2)) {
        const QString& verb = *wordAt(all, n - 2);
        if (verb == u"multiply" || verb == u"multiplied")
            kind = Kind::multiply;
        else if (verb == u"divide" || verb == u"divided")
            kind = Kind::divide;
        used.insert(n - 2);
    }
    if (!kind) return std::nullopt;
    return Expression{QList<Key>{Key{*kind}} + numberAt(all, n)->keys,
                      isStrictAround(all, used, extraLeadWords, false)};
}

}  // namespace

QString name(Verdict verdict) {
    switch (verdict) {
    case Verdict::grounded: return QStringLiteral("grounded");
    case Verdict::contradicted: return QStringLiteral("contradicted");
    case Verdict::unverifiable: return QStringLiteral("unverifiable");
    case Verdict::notKeypad: return QStringLiteral("notKeypad");
    }
    return {};
}

std::optional<Expression> spokenExpression(const QString& text, const QSet<QString>& extraLeadWords) {
    const std::optional<QList<Lexeme>> lexed = lexemes(text);
    if (!lexed) return std::nullopt;
    const Lexemes all(*lexed);
    if (const std::optional<ShownValue> shown = shownValueKeys(all))
        return Expression{shown->keys, isStrictAround(all, shown->used, extraLeadWords, true)};

    const QList<qsizetype> numbers = numberPositions(all);
    if (numbers.isEmpty()) return std::nullopt;
    const qsizetype first = numbers.first();
    const qsizetype last = numbers.last();
    qsizetype verbAt = -1;
    std::optional<QList<Key>> keys = infixKeys(all.subspan(first, last - first + 1));
    if (!keys) keys = verbFormKeys(all, first, last, verbAt);
    if (!keys) return std::nullopt;

    bool strict = true;
    for (qsizetype at = 0; at < qsizetype(all.size()) && strict; ++at) {
        if ((at >= first && at <= last) || at == verbAt) continue;
        const QString* word = wordAt(all, at);
        strict = word ? isLeadWord(*word, extraLeadWords) : at > last && isEqualsSymbol(all[at]);
    }
    return Expression{*keys, strict};
}

std::optional<Expression> chainExpression(const QString& text, const QSet<QString>& extraLeadWords) {
    const QStringList clauses = NamedControlSequencePolicy::clauses(text);
    if (clauses.size() < 2) return std::nullopt;
    Expression chain{{}, true};
    for (qsizetype index = 0; index < clauses.size(); ++index) {
        std::optional<Expression> step;
        if (index > 0) step = runningResultKeys(clauses[index], extraLeadWords);
        if (!step) step = spokenExpression(clauses[index], extraLeadWords);
        if (!step || step->keys.isEmpty() || !hasOperator(step->keys)) return std::nullopt;
        // A later clause continues from the previous result.
        if (index > 0 && !step->keys.first().isOperator()) return std::nullopt;
        chain.keys += step->keys;
        chain.keys.append(Key{Kind::equals});
        chain.strict = chain.strict && step->strict;
    }
    return chain;
}

std::optional<Expression> continuationExpression(const QString& text, const QSet<QString>& extraLeadWords) {
    // A whole arithmetic of its own ("add 5 and 3") is no continuation.
    if (const std::optional<Expression> spoken = spokenExpression(text, extraLeadWords);
        spoken && !spoken->keys.isEmpty() && spoken->keys.first().kind == Kind::digit && hasOperator(spoken->keys))
        return std::nullopt;
    return runningResultKeys(text, extraLeadWords);
}

std::optional<Expression> followingSumExpression(const QString& text, const QSet<QString>& extraLeadWords) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !trimmed.front().isDigit()) return std::nullopt;
    std::optional<Expression> spoken = spokenExpression(trimmed, extraLeadWords);
    if (!spoken || spoken->keys.isEmpty() || spoken->keys.first().kind != Kind::digit || !hasOperator(spoken->keys))
        return std::nullopt;
    return spoken;
}

std::optional<Expression> afterSumExpression(const QString& text, const QSet<QString>& extraLeadWords) {
    if (std::optional<Expression> continued = continuationExpression(text, extraLeadWords)) return continued;
    return followingSumExpression(text, extraLeadWords);
}

bool isPlainArithmetic(const QString& text, const QSet<QString>& appWords) {
    if (const std::optional<Expression> spoken = spokenExpression(text, appWords); spoken && spoken->strict)
        return true;
    if (const std::optional<Expression> continued = continuationExpression(text, appWords);
        continued && continued->strict)
        return true;
    const std::optional<Expression> chain = chainExpression(text, appWords);
    return chain && chain->strict;
}

Verdict verdict(const QStringList& selectedTitles, const QString& utterance) {
    if (selectedTitles.isEmpty()) return Verdict::notKeypad;
    QList<Key> keys;
    for (const QString& title : selectedTitles) {
        const std::optional<Key> key = keyForTitle(title);
        if (!key) return Verdict::notKeypad;
        keys.append(*key);
    }
    if (std::ranges::none_of(keys, [](const Key& key) { return key.kind == Kind::digit; })) return Verdict::notKeypad;
    while (!keys.isEmpty() && keys.first().kind == Kind::clear) keys.removeFirst();

    if (const std::optional<Expression> chain = chainExpression(utterance))
        return keys == chain->keys ? Verdict::grounded : Verdict::contradicted;
    std::optional<Expression> spoken = continuationExpression(utterance);
    if (!spoken) spoken = spokenExpression(utterance);
    if (!spoken) return Verdict::unverifiable;
    if (!keys.isEmpty() && keys.last().kind == Kind::equals)
        keys.removeLast();
    else if (hasOperator(spoken->keys))
        // An operation was asked for and never completed.
        return Verdict::contradicted;
    return keys == spoken->keys ? Verdict::grounded : Verdict::contradicted;
}

std::optional<QList<Key>> pressedKeys(const QString& utterance, const QSet<QString>& appWords) {
    QList<Key> keys;
    if (const std::optional<Expression> spoken = spokenExpression(utterance, appWords); spoken && spoken->strict) {
        keys = spoken->keys;
        if (hasOperator(keys)) keys.append(Key{Kind::equals});
    } else if (const std::optional<Expression> chain = chainExpression(utterance, appWords); chain && chain->strict) {
        keys = chain->keys;
    } else if (const std::optional<Expression> continued = continuationExpression(utterance, appWords);
               continued && continued->strict) {
        keys = continued->keys;
        keys.append(Key{Kind::equals});
    } else {
        return std::nullopt;
    }
    return keys;
}

std::optional<NamedAppControlSemanticProposal> compiledProposal(const QString& utterance,
                                                                const SemanticAppDeliveryTarget& target,
                                                                const SemanticNamedAppControlSnapshot& snapshot) {
    QSet<QString> appWords;
    for (const QString& name : QStringList{target.appName, snapshot.appName} + target.spokenNames)
        for (const QString& word : UnicodeText::runs(name.toLower(), &UnicodeText::isLetter)) appWords.insert(word);

    const std::optional<QList<Key>> pressed = pressedKeys(utterance, appWords);
    if (!pressed) return std::nullopt;
    const QList<Key>& keys = *pressed;

    const auto isButton = [](const SemanticNamedAppControlCandidate& candidate) {
        return candidate.enabled && candidate.axRole == u"AXButton";
    };
    QStringList targetKeys;
    // A new calculation starts from a cleared display; a continuation keeps it.
    if (hasOperator(keys) && keys.first().kind == Kind::digit) {
        QList<SemanticNamedAppControlCandidate> clears;
        for (const SemanticNamedAppControlCandidate& candidate : snapshot.candidates)
            if (isButton(candidate) && candidate.title.compare(u"Clear", Qt::CaseInsensitive) == 0)
                clears.append(candidate);
        if (clears.size() == 1) targetKeys.append(clears.first().key);
    }
    for (const Key& key : keys) {
        QStringList buttons;
        for (const SemanticNamedAppControlCandidate& candidate : snapshot.candidates)
            if (isButton(candidate) && keyForTitle(candidate.title) == key) buttons.append(candidate.key);
        // A missing key or one shown twice refuses rather than guesses.
        if (buttons.size() != 1) return std::nullopt;
        targetKeys.append(buttons.first());
    }
    if (targetKeys.isEmpty() || targetKeys.size() > kMaximumPresses) return std::nullopt;
    return NamedAppControlSemanticProposal{QStringLiteral("click"), targetKeys, QStringLiteral("high")};
}

bool isCalculatorApplication(const QString& appId) {
    static const QSet<QString> calculators{QStringLiteral("org.gnome.calculator"), QStringLiteral("org.kde.kcalc"),
                                           QStringLiteral("galculator"), QStringLiteral("mate-calc"),
                                           QStringLiteral("qalculate-gtk")};
    return calculators.contains(appId.toLower());
}

}  // namespace qm::KeypadSequencePolicy
