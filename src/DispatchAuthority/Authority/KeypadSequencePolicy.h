#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/Authority/NamedAppControlSemanticProposal.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"

// Arithmetic by voice on the calculator keypad another application shows: the
// user's words become keypad keys, each key is bound to one visible button, and
// a proposed press sequence is judged against the words. A number that cannot
// be read for certain refuses the whole utterance; nothing is guessed. Pure;
// any thread.
namespace qm::KeypadSequencePolicy {

struct Key {
    enum class Kind : std::uint8_t { digit, point, add, subtract, multiply, divide, equals, percent, clear };

    Kind kind = Kind::digit;
    // The ASCII digit '0' to '9' of a digit key; 0 for every other key.
    char digit = 0;

    static Key digitKey(char ascii) { return {Kind::digit, ascii}; }
    bool isOperator() const {
        return kind == Kind::add || kind == Kind::subtract || kind == Kind::multiply || kind == Kind::divide;
    }

    friend bool operator==(const Key&, const Key&) = default;
};

size_t qHash(const Key& key, size_t seed = 0);

// What the words ask for. `strict`: every word outside the arithmetic is one
// that may surround it ("what's", "calculate", the app's name ...), so the
// utterance is nothing but arithmetic.
struct Expression {
    QList<Key> keys;
    bool strict = false;

    friend bool operator==(const Expression&, const Expression&) = default;
};

// How a selection of pressed controls compares with the spoken arithmetic.
enum class Verdict : std::uint8_t {
    // The selected keys are exactly the spoken arithmetic.
    grounded,
    // Keypad keys that differ from it.
    contradicted,
    // Keypad keys, but the words are no arithmetic this can read.
    unverifiable,
    // No keypad sequence: a title that is no key, nothing selected, or no digit.
    notKeypad,
};

// The case's name, for diagnostics.
QString name(Verdict verdict);

// The key a button title shows ("7", "+", "×", "Clear" ...); none for any other title.
std::optional<Key> keyForTitle(const QString& title);

// Infix ("12 plus 7"), verb ("add 5 and 3", "subtract 3 from 10") and display
// ("double it", "add 5 to it") forms. None when no form reads the words.
std::optional<Expression> spokenExpression(const QString& text, const QSet<QString>& extraLeadWords = {});
// Two or more clauses, each later one continuing from the previous result
// ("add 5 and 3, then multiply by 2"); every clause ends with equals.
std::optional<Expression> chainExpression(const QString& text, const QSet<QString>& extraLeadWords = {});
// One operation on the value the display shows, said alone ("add 5", "times 3",
// "multiply by 2"): the operator first. None for anything else.
std::optional<Expression> continuationExpression(const QString& text, const QSet<QString>& extraLeadWords = {});
// A whole sum said alone, its words beginning with its first number ("23 plus 8"): right after
// a sum, the calculator just used need not be named again. None for a question ("what is 23
// plus 8") or anything else.
std::optional<Expression> followingSumExpression(const QString& text, const QSet<QString>& extraLeadWords = {});
// What goes on from the calculator's last sum: one operation on its result, or a sum of its own
// as above.
std::optional<Expression> afterSumExpression(const QString& text, const QSet<QString>& extraLeadWords = {});
// Whether the application is a calculator: its app id in any
// letter case is one of the calculators this knows.
bool isCalculatorApplication(const QString& appId);
// Whether the words are nothing but arithmetic, the application's name aside.
bool isPlainArithmetic(const QString& text, const QSet<QString>& appWords);

// The keys that compute words which are nothing but arithmetic, `appWords` aside, in press
// order with equals last where an operation needs it; no Clear. None for any other words.
std::optional<QList<Key>> pressedKeys(const QString& utterance, const QSet<QString>& appWords);

// Judges the titles of the selected controls, in press order, against the words.
Verdict verdict(const QStringList& selectedTitles, const QString& utterance);

// The presses of the snapshot's keypad buttons that compute the spoken
// arithmetic: Clear first for a new calculation (when exactly one Clear button
// is there), equals last. None when a needed key is missing or shown twice, or
// more than 16 presses would be needed.
std::optional<NamedAppControlSemanticProposal> compiledProposal(const QString& utterance,
                                                                const SemanticAppDeliveryTarget& target,
                                                                const SemanticNamedAppControlSnapshot& snapshot);

}  // namespace qm::KeypadSequencePolicy
