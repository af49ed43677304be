#include "DispatchAuthority/Authority/KeypadLexing.h"

#include <QStringList>

#include "Foundation/Text/UnicodeText.h"

namespace qm::KeypadSequencePolicy {

namespace {

using Kind = Key::Kind;

std::optional<Key> symbolKey(QStringView character) {
    if (character == u"+") return Key{Kind::add};
    if (character == u"-" || character == u"\u2212") return Key{Kind::subtract};
    if (character == u"\u00d7" || character == u"*") return Key{Kind::multiply};
    if (character == u"/" || character == u"\u00f7") return Key{Kind::divide};
    if (character == u"=") return Key{Kind::equals};
    if (character == u"%") return Key{Kind::percent};
    return std::nullopt;
}

bool isLetter(QStringView character) {
    return !character.isEmpty() && UnicodeText::isLetter(character.toUcs4().constFirst());
}

bool isApostrophe(QStringView character) { return character == u"'" || character == u"\u2019"; }

// A "," inside a number is a thousands separator only before exactly three digits.
bool isThousandsSeparator(const QStringList& characters, qsizetype comma) {
    if (comma + 3 >= characters.size()) return false;
    for (qsizetype offset = 1; offset <= 3; ++offset)
        if (!decimalDigit(characters[comma + offset])) return false;
    return comma + 4 >= characters.size() || !decimalDigit(characters[comma + 4]);
}

// A letter run with its apostrophes, lower-cased; the typographic apostrophe is stored as "'".
QString wordAt(const QStringList& characters, qsizetype& at) {
    QString word;
    while (at < characters.size() && (isLetter(characters[at]) || isApostrophe(characters[at]))) {
        word += isApostrophe(characters[at]) ? QStringLiteral("'") : characters[at];
        ++at;
    }
    return word.toLower();
}

int unitValue(const QString& word) { return units().value(word, -1); }

// "twenty-five" is one number, while "five - three" and "5-3" are subtractions:
// a hyphen straight between a tens word and a unit from one to nine joins them.
bool hyphenJoinsNumber(const QStringList& characters, qsizetype hyphen, const QString& wordBefore) {
    if (hyphen + 1 >= characters.size() || characters[hyphen] != u"-" || !tens().contains(wordBefore)) return false;
    qsizetype next = hyphen + 1;
    const int value = unitValue(wordAt(characters, next));
    return value >= 1 && value <= 9;
}

const WordLexeme* wordIn(const QList<Lexeme>& lexemes, qsizetype at) {
    return at >= 0 && at < lexemes.size() ? std::get_if<WordLexeme>(&lexemes[at]) : nullptr;
}

NumberLexeme numberOf(int value) {
    NumberLexeme number;
    for (QChar digit : QString::number(value)) number.keys.append(Key::digitKey(digit.toLatin1()));
    return number;
}

// Spelled-out numbers become numbers; adjacent number words and scales after a
// number refuse rather than guess what was meant.
std::optional<QList<Lexeme>> mergingSpelledNumbers(const QList<Lexeme>& raw) {
    QList<Lexeme> merged;
    for (qsizetype at = 0; at < raw.size(); ++at) {
        const WordLexeme* word = wordIn(raw, at);
        if (word && (units().contains(word->word) || tens().contains(word->word))) {
            qsizetype next = at + 1;
            int value = 0;
            if (tens().contains(word->word)) {
                value = tens().value(word->word);
                const WordLexeme* unit = wordIn(raw, next);
                if (unit && unitValue(unit->word) >= 1 && unitValue(unit->word) <= 9) {
                    value += unitValue(unit->word);
                    ++next;
                }
            } else {
                value = units().value(word->word);
            }
            const WordLexeme* after = wordIn(raw, next);
            if (after &&
                (scaleWords().contains(after->word) || units().contains(after->word) || tens().contains(after->word)))
                return std::nullopt;
            merged.append(numberOf(value));
            at = next - 1;
            continue;
        }
        if (word && scaleWords().contains(word->word) && !merged.isEmpty() &&
            std::holds_alternative<NumberLexeme>(merged.last()))
            return std::nullopt;
        merged.append(raw[at]);
    }
    return merged;
}

// "three point five" is 3.5.
QList<Lexeme> mergingSpokenPoints(const QList<Lexeme>& lexemes) {
    QList<Lexeme> merged;
    for (qsizetype at = 0; at < lexemes.size(); ++at) {
        const WordLexeme* word = wordIn(lexemes, at);
        NumberLexeme* before = merged.isEmpty() ? nullptr : std::get_if<NumberLexeme>(&merged.last());
        const NumberLexeme* after = at + 1 < lexemes.size() ? std::get_if<NumberLexeme>(&lexemes[at + 1]) : nullptr;
        if (word && word->word == u"point" && before && !before->hasPoint() && after && !after->hasPoint()) {
            before->keys.append(Key{Kind::point});
            before->keys.append(after->keys);
            ++at;
            continue;
        }
        merged.append(lexemes[at]);
    }
    return merged;
}

}  // namespace

size_t qHash(const Key& key, size_t seed) {
    return ::qHash(static_cast<int>(key.kind) << 8 | static_cast<unsigned char>(key.digit), seed);
}

const QHash<QString, int>& units() {
    static const QHash<QString, int> table{{"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},
                                           {"four", 4},     {"five", 5},       {"six", 6},       {"seven", 7},
                                           {"eight", 8},    {"nine", 9},       {"ten", 10},      {"eleven", 11},
                                           {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15},
                                           {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
    return table;
}

const QHash<QString, int>& tens() {
    static const QHash<QString, int> table{{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                                           {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return table;
}

const QSet<QString>& scaleWords() {
    static const QSet<QString> words{"hundred", "thousand", "million", "billion", "lakh", "crore"};
    return words;
}

const QSet<QString>& leadWords() {
    static const QSet<QString> words{
        "in",   "on",     "the",   "a",      "an",      "app",    "calculate", "compute", "work",   "out",
        "what", "what's", "whats", "is",     "how",     "much",   "press",     "type",    "enter",  "tap",
        "hit",  "key",    "keys",  "button", "buttons", "please", "can",       "could",   "would",  "you",
        "for",  "me",     "now",   "equals", "equal",   "and",    "then",      "show",    "result", "answer",
        "do",   "solve",  "find",  "get",    "use",     "using",  "open",      "of",      "it",     "tell"};
    return words;
}

const QSet<QString>& shownValueWords() {
    static const QSet<QString> words{"it",    "that",    "this",   "the", "result", "number",  "answer", "value",
                                     "total", "display", "screen", "on",  "shown",  "current", "now"};
    return words;
}

const QHash<QString, QList<Key>>& factorWords() {
    static const QHash<QString, QList<Key>> table{
        {"double", {Key{Kind::multiply}, Key::digitKey('2')}},    {"twice", {Key{Kind::multiply}, Key::digitKey('2')}},
        {"triple", {Key{Kind::multiply}, Key::digitKey('3')}},    {"thrice", {Key{Kind::multiply}, Key::digitKey('3')}},
        {"quadruple", {Key{Kind::multiply}, Key::digitKey('4')}}, {"halve", {Key{Kind::divide}, Key::digitKey('2')}}};
    return table;
}

std::optional<char> decimalDigit(QStringView character) {
    const QList<uint> scalars = character.toUcs4();
    if (scalars.size() != 1 || QChar::category(char32_t(scalars.first())) != QChar::Number_DecimalDigit)
        return std::nullopt;
    const int value = QChar::digitValue(char32_t(scalars.first()));
    if (value < 0 || value > 9) return std::nullopt;
    return char('0' + value);
}

std::optional<Key> keyForTitle(const QString& title) {
    const QString text = title.trimmed().toLower();
    if (text.size() == 1 && text.front() >= u'0' && text.front() <= u'9') return Key::digitKey(text.front().toLatin1());
    static const QList<std::pair<Kind, QStringList>> titles{{Kind::point, {"point", "decimal", "decimal point", "."}},
                                                            {Kind::add, {"add", "plus", "+"}},
                                                            {Kind::subtract, {"subtract", "minus", "-", "\u2212"}},
                                                            {Kind::multiply, {"multiply", "times", "\u00d7", "*"}},
                                                            {Kind::divide, {"divide", "\u00f7", "/"}},
                                                            {Kind::equals, {"equals", "equal", "="}},
                                                            {Kind::percent, {"percent", "%"}},
                                                            {Kind::clear, {"all clear", "clear"}}};
    for (const auto& [kind, shown] : titles)
        if (shown.contains(text)) return Key{kind};
    return std::nullopt;
}

std::optional<QList<Lexeme>> lexemes(const QString& text) {
    const QStringList characters = UnicodeText::characters(text);
    QList<Lexeme> raw;
    qsizetype at = 0;
    while (at < characters.size()) {
        const QString& character = characters[at];
        if (const std::optional<char> first = decimalDigit(character)) {
            NumberLexeme number{{Key::digitKey(*first)}};
            for (++at; at < characters.size(); ++at) {
                if (const std::optional<char> digit = decimalDigit(characters[at])) {
                    number.keys.append(Key::digitKey(*digit));
                } else if (characters[at] == u"." && !number.hasPoint() && at + 1 < characters.size() &&
                           decimalDigit(characters[at + 1])) {
                    number.keys.append(Key{Kind::point});
                } else if (characters[at] != u"," || number.hasPoint() || !isThousandsSeparator(characters, at)) {
                    break;
                }
            }
            raw.append(number);
        } else if (isLetter(character)) {
            const QString word = wordAt(characters, at);
            raw.append(WordLexeme{word});
            if (hyphenJoinsNumber(characters, at, word)) ++at;
        } else {
            if (const std::optional<Key> symbol = symbolKey(character)) raw.append(SymbolLexeme{*symbol});
            ++at;
        }
    }
    const std::optional<QList<Lexeme>> spelled = mergingSpelledNumbers(raw);
    if (!spelled) return std::nullopt;
    return mergingSpokenPoints(*spelled);
}

}  // namespace qm::KeypadSequencePolicy
