#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonObject;

// Whether the user's own words carry a number, a list position or a phrase that a call
// needs: the third link, control 5, a 90-minute meeting, a value of 2.5, "remember this",
// "put the display to sleep", "message my sister". Pure, no state; any thread. A missing
// argument or one of another type gives false.
namespace qm::IntentAuthority {

// The utterance refers to exactly one index through a noun or action beside it ("third
// link", "click 3"), and that index is `number`. A second referenced index refuses.
bool indexedObjectIsBound(qint64 number, const QSet<QString>& nouns, const QSet<QString>& actions,
                          const QString& intent);

// A page link picked by "number", already resolved on a bound browser card.
bool browserLinkIndexIsBound(const QJsonObject& args, const QString& intent);

// An enabled screen control picked by "number" from the snapshot it was resolved in.
bool screenElementIndexIsBound(const QJsonObject& args, const QString& intent);

// `n` is spoken in digits, or (0 to 100) in words, among normalised utterance words.
bool intentContainsSpokenInteger(qint64 n, const QStringList& intentWords);

// Whether `numbersInDigits` writes ordinals ("third", "twenty first") as "3rd", "21st".
enum class OrdinalWords { kept, inDigits };

// The lower-cased text with each number said in words written in digits, every other
// character kept: "five minutes" reads "5 minutes", "twenty-one" "21", "a hundred and
// five" "105". A speech recogniser writes numbers either way, so a rule that reads digits
// reads both through this.
QString numbersInDigits(const QString& lowered, OrdinalWords ordinals = OrdinalWords::kept);

// The lengths of time the text speaks of, in minutes ("5 minutes", "an hour", "half an
// hour", "an hour and a half", "2 hours and 15 minutes"), digits or words.
QList<double> spokenDurationsInMinutes(const QString& text);

// The value, as "%g" prints it, stands in the utterance as a whole number token.
bool intentContainsExactNumber(double value, const QString& intent);

// "duration_minutes" (60 when absent) was spoken with its unit, or the default hour is meant.
bool calendarDurationIsBound(const QJsonObject& args, const QString& normalizedIntent);

// Some verb not negated just before it is followed within `window` words, before any
// negator, by an object word.
bool verbReachesObject(const QSet<QString>& verbs, const QSet<QString>& objects, const QStringList& words,
                       qsizetype window);

// "message" is used as a verb ("message my sister"), among normalised utterance words.
bool messageIsUsedAsSendVerb(const QStringList& words);

// The user asked that something be remembered.
bool explicitlyAuthorizesMemory(const QString& text);

// The user asked the display or the computer to sleep.
bool explicitlyTargetsSystemDisplaySleep(const QString& text);

}  // namespace qm::IntentAuthority
