#pragma once

#include <initializer_list>
#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

class QJsonObject;

// How the user's words and a call's arguments become words, and how words compare.
// Every authority decision reads the user through these, so that two decisions never
// disagree on what was said. Pure, total (an unreadable argument gives false), any
// thread.
namespace qm::IntentAuthority {

// Case and diacritics folded under the current locale, lower-cased, in NFC.
QString foldedText(const QString& text);

// The folded text with U+2019 read as an apostrophe and negated auxiliaries and negative
// contractions made the one word "not": what `normalizedWords` splits.
QString negationFoldedText(const QString& text);

// Folded alphanumeric words in order, repeats kept. Negated auxiliaries and negative
// contractions ("do not", "can't", "cannot", "dont") become the one word "not" first.
QStringList normalizedWords(const QString& text);

// Folded word tokens from the language-aware word breaker, so that scripts written
// without spaces split into words ("打开终端" gives 打开, 终端). No negation folding.
QStringList languageAwareWords(const QString& text);

// Whether `phrase` occurs as one contiguous run of `words`; an empty phrase never does.
bool contains(const QStringList& words, const QStringList& phrase);
// The same, with the phrase read through `normalizedWords` first.
bool contains(const QStringList& words, const QString& phrase);

// Whether the word is one of the listed words.
bool isOneOf(const QString& word, std::initializer_list<const char*> words);

// Whether the whole target was spoken as such: as a run of normalised words, as text
// whose ends meet a boundary of another script class, or as a run of language-aware words.
bool isContiguousWordSlice(const QString& target, const QString& utterance);

// Whether the folded target occurs in the folded text with each end at the text's
// edge, at a character without letters or digits, or at a character of the other
// script class (ASCII or not). "safari" is found in "用safari打开", not in "safarix".
bool exactTargetHasScriptAwareBoundaries(const QString& target, const QString& text);

// Whether `args[key]` is a non-blank string spoken whole in the intent.
bool strictTargetIsBound(const QString& key, const QJsonObject& args, const QString& intent);
// The same for a value the call carries outside its arguments.
bool strictTextIsBound(const std::optional<QString>& value, const QString& intent);

// Whether two words differ by one substitution, insertion or deletion of a
// user-perceived character, the longer having at least four. Notices a mis-hearing;
// never binds a target by itself.
bool oneEditApart(const QString& a, const QString& b);

// The utterance with each closed compound a recogniser may split or join ("time out" and
// "timeout", "log in" and "login") spaced as the call's own text spaces it: the same words,
// only the spacing differs. Nothing else changes, so nothing is widened.
QString compoundsSpacedAs(const QString& utterance, const QJsonObject& args);

// The normalised words of at least three characters that are not stop words.
QSet<QString> meaningfulTokens(const QString& text);

// The language-aware words when they are more than the normalised words, else the
// normalised words: what dictated payloads are compared in.
QStringList payloadBoundaryWords(const QString& text);

// An argument as the decisions read one: a string that is not blank, untrimmed. Absent,
// another type or blank is none.
std::optional<QString> textArgument(const QJsonObject& args, const QString& key);
// Any string argument, blank or not; none for another type.
std::optional<QString> stringArgument(const QJsonObject& args, const QString& key);
// Whether the argument is the Boolean true.
bool isTrueArgument(const QJsonObject& args, const QString& key);
// A whole JSON number that fits in 64 bits; a fraction or anything larger is none, never
// rounded or wrapped.
std::optional<qint64> integerArgument(const QJsonObject& args, const QString& key);

}  // namespace qm::IntentAuthority
