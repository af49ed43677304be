#pragma once

#include <optional>
#include <variant>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"

// The keypad policy's vocabulary and lexer: the user's words as numbers,
// operator symbols and lower-case words, spelled-out numbers merged. Only the
// policy and its tests include this. Pure; the tables are built once.
namespace qm::KeypadSequencePolicy {

// The keys of one number: digits and at most one point.
struct NumberLexeme {
    QList<Key> keys;

    bool hasPoint() const { return keys.contains(Key{Key::Kind::point}); }
    friend bool operator==(const NumberLexeme&, const NumberLexeme&) = default;
};

// add, subtract, multiply, divide, equals or percent.
struct SymbolLexeme {
    Key key;

    friend bool operator==(const SymbolLexeme&, const SymbolLexeme&) = default;
};

struct WordLexeme {
    QString word;

    friend bool operator==(const WordLexeme&, const WordLexeme&) = default;
};

using Lexeme = std::variant<NumberLexeme, SymbolLexeme, WordLexeme>;

// zero to nineteen.
const QHash<QString, int>& units();
// twenty to ninety.
const QHash<QString, int>& tens();
// hundred, thousand ...: never computed, so one after a number refuses.
const QSet<QString>& scaleWords();
// Words that may surround an expression without changing it.
const QSet<QString>& leadWords();
// Words that refer to the value already on the display ("it", "the result").
const QSet<QString>& shownValueWords();
// "double", "halve" ...: the keys each stands for.
const QHash<QString, QList<Key>>& factorWords();

// The ASCII digit of a character that is one decimal digit scalar of any
// script; none for everything else, superscripts and fractions included.
std::optional<char> decimalDigit(QStringView character);

// The lexemes of the words; none when a spoken number cannot be read for
// certain ("one two", "five hundred", "three point one four"). Empty text
// gives an empty list.
std::optional<QList<Lexeme>> lexemes(const QString& text);

}  // namespace qm::KeypadSequencePolicy
