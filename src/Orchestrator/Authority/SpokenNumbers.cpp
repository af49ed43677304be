#include "Orchestrator/Authority/SpokenNumbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::IntentAuthority {
namespace {

// Held together so that no name of this file meets a like-named one of another file
// compiled in the same batch.
struct NumberWords {
    QStringList ordinals{"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};
    QStringList cardinals{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    QStringList units{"zero",     "one",     "two",     "three",     "four",     "five",    "six",
                      "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
                      "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    QStringList tens{"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
};

const NumberWords& numberWords() {
    static const NumberWords words;
    return words;
}

bool isStringArgument(const QJsonObject& args, const QString& key) { return args.value(key).isString(); }

// The decimal text of a word made only of ASCII digits, without leading zeros; none for any
// other word and for zero. Kept as text so that a number of any length is compared, never
// overflowed.
std::optional<QString> positiveDecimal(const QString& word) {
    if (word.isEmpty()) return std::nullopt;
    for (const QChar character : word) {
        if (character < u'0' || character > u'9') return std::nullopt;
    }
    qsizetype first = 0;
    while (first < word.size() && word.at(first) == u'0') ++first;
    if (first == word.size()) return std::nullopt;
    return word.mid(first);
}

bool referencesIndex(const QStringList& words, const QString& decimal, const QStringList& nouns,
                     const QStringList& actions) {
    QStringList forms{decimal};
    std::optional<QString> ordinal;
    bool ok = false;
    const int small = decimal.size() <= 2 ? decimal.toInt(&ok) : 0;
    if (ok && small >= 1 && small <= 10) {
        forms.append(numberWords().cardinals.at(small - 1));
        ordinal = numberWords().ordinals.at(small - 1);
    }
    const QString number = QStringLiteral("number");
    const auto has = [&](const QStringList& phrase) { return contains(words, phrase); };
    for (const QString& form : forms) {
        for (const QString& noun : nouns) {
            if (has({noun, form}) || has({noun, number, form}) || has({number, form, noun})) return true;
        }
        for (const QString& action : actions) {
            if (has({action, form}) || has({action, number, form})) return true;
        }
    }
    if (!ordinal) return false;
    for (const QString& noun : nouns) {
        if (has({*ordinal, noun}) || has({noun, *ordinal})) return true;
    }
    const QString the = QStringLiteral("the");
    for (const QString& action : actions) {
        if (has({action, *ordinal}) || has({action, the, *ordinal}) ||
            has({action, the, *ordinal, QStringLiteral("one")}))
            return true;
    }
    return false;
}

bool isScaleWord(const QString& word) { return isOneOf(word, {"hundred", "thousand", "million", "billion"}); }

// One number said in words from `at`: "twenty one", "a hundred and five", "two thousand
// three". It ends where the next word cannot go on with it ("two three" is two numbers).
struct SpokenRun {
    qint64 value = 0;
    qsizetype end = 0;
};

std::optional<SpokenRun> spokenRunAt(const QStringList& words, qsizetype at) {
    enum class Last { none, unit, teen, tens, hundred, scale };
    Last last = Last::none;
    qint64 total = 0;
    qint64 group = 0;
    qint64 smallestScale = std::numeric_limits<qint64>::max();
    const auto isNumberWord = [&](qsizetype i) {
        return i < words.size() && (numberWords().units.contains(words.at(i)) ||
                                    numberWords().tens.contains(words.at(i)) || isScaleWord(words.at(i)));
    };
    qsizetype i = at;
    if (i + 1 < words.size() && words.at(i) == u"a" && isScaleWord(words.at(i + 1))) {
        group = 1;
        last = Last::unit;
        ++i;
    }
    for (; i < words.size(); ++i) {
        const QString& word = words.at(i);
        const qsizetype unit = numberWords().units.indexOf(word);
        const qsizetype tens = numberWords().tens.indexOf(word);
        const bool afterGroup = last == Last::none || last == Last::hundred || last == Last::scale;
        if (unit == 0) {
            if (last != Last::none) break;
            last = Last::unit;
        } else if (unit > 0 && unit < 10) {
            if (!afterGroup && last != Last::tens) break;
            group += unit;
            last = Last::unit;
        } else if (unit >= 10) {
            if (!afterGroup) break;
            group += unit;
            last = Last::teen;
        } else if (tens >= 0) {
            if (!afterGroup) break;
            group += (tens + 2) * 10;
            last = Last::tens;
        } else if (word == u"hundred") {
            if (last == Last::hundred || last == Last::scale || group >= 100) break;
            group = (group == 0 ? 1 : group) * 100;
            last = Last::hundred;
        } else if (isScaleWord(word)) {
            const qint64 scale = word == u"thousand" ? 1'000 : word == u"million" ? 1'000'000 : 1'000'000'000;
            if (group == 0 || scale >= smallestScale) break;
            total += group * scale;
            group = 0;
            smallestScale = scale;
            last = Last::scale;
        } else if (word == u"and" && (last == Last::hundred || last == Last::scale) && isNumberWord(i + 1) &&
                   !isScaleWord(words.at(i + 1))) {
            continue;
        } else {
            break;
        }
    }
    if (last == Last::none) return std::nullopt;
    return SpokenRun{total + group, i};
}

// The whole numbers said in words: each run as one number, never a part of it ("twenty"
// in "twenty one"). A run after "minus" or before "point" is no whole positive number.
QSet<qint64> wholeNumbersInWords(const QStringList& words) {
    QSet<qint64> numbers;
    for (qsizetype at = 0; at < words.size();) {
        const std::optional<SpokenRun> run = spokenRunAt(words, at);
        if (!run) {
            ++at;
            continue;
        }
        const bool negative = at > 0 && isOneOf(words.at(at - 1), {"minus", "negative"});
        const bool fraction = run->end < words.size() && words.at(run->end) == u"point";
        if (!negative && !fraction) numbers.insert(run->value);
        at = run->end;
    }
    return numbers;
}

// The ordinal words up to the thirty-first, by value; "twenty first" is a tens word and one
// of the first nine.
int ordinalValue(const QString& word) {
    static const QStringList ordinals{"first",      "second",     "third",     "fourth",    "fifth",       "sixth",
                                      "seventh",    "eighth",     "ninth",     "tenth",     "eleventh",    "twelfth",
                                      "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth",
                                      "nineteenth", "twentieth",  "thirtieth"};
    const qsizetype at = ordinals.indexOf(word);
    if (at < 0) return 0;
    if (at < 19) return int(at) + 1;
    return at == 19 ? 20 : 30;
}

QString ordinalInDigits(qint64 value) {
    const qint64 lastTwo = value % 100;
    const qint64 last = value % 10;
    const char* suffix = "th";
    if (lastTwo < 11 || lastTwo > 13) suffix = last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return QString::number(value) + QLatin1String(suffix);
}

// The word at `at` (a small cardinal or an ordinal) ends or begins a longer number: "twenty
// first", "one hundred".
bool partOfLongerNumber(const QStringList& words, qsizetype at) {
    const auto numeric = [&](qsizetype i) {
        if (i < 0 || i >= words.size()) return false;
        const QString& word = words.at(i);
        return numberWords().tens.contains(word) || isScaleWord(word) || word == u"point" || word == u"minus";
    };
    return numeric(at - 1) ||
           (at + 1 < words.size() && (isScaleWord(words.at(at + 1)) || words.at(at + 1) == u"point"));
}

}  // namespace

bool indexedObjectIsBound(qint64 number, const QSet<QString>& nouns, const QSet<QString>& actions,
                          const QString& intent) {
    const QStringList words = normalizedWords(intent);
    QSet<QString> mentioned;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (const auto decimal = positiveDecimal(word)) mentioned.insert(*decimal);
        if (const qsizetype ordinal = numberWords().ordinals.indexOf(word); ordinal >= 0)
            mentioned.insert(QString::number(partOfLongerNumber(words, i) ? -1 : ordinal + 1));
        if (const qsizetype cardinal = numberWords().cardinals.indexOf(word); cardinal >= 0)
            mentioned.insert(QString::number(partOfLongerNumber(words, i) ? -1 : cardinal + 1));
    }
    const QStringList nounList = nouns.values();
    const QStringList actionList = actions.values();
    std::optional<QString> referenced;
    for (const QString& decimal : std::as_const(mentioned)) {
        if (!referencesIndex(words, decimal, nounList, actionList)) continue;
        if (referenced) return false;
        referenced = decimal;
    }
    return referenced && *referenced == QString::number(number);
}

bool browserLinkIndexIsBound(const QJsonObject& args, const QString& intent) {
    const auto number = integerArgument(args, QStringLiteral("number"));
    if (!number || *number <= 0) return false;
    for (const QString& key : {GateKeys::kBrowserID, GateKeys::kLinkTitle, GateKeys::kHref}) {
        if (!isStringArgument(args, key)) return false;
    }
    return indexedObjectIsBound(*number, {"link", "result"}, {"click", "open", "follow", "choose", "select"}, intent);
}

bool screenElementIndexIsBound(const QJsonObject& args, const QString& intent) {
    const auto number = integerArgument(args, QStringLiteral("number"));
    if (!number || *number <= 0) return false;
    const QJsonValue token = args.value(QStringLiteral("snapshot_token"));
    const QJsonValue resolvedToken = args.value(GateKeys::kSnapshotToken);
    if (!token.isString() || token.toString().isEmpty() || !resolvedToken.isString() ||
        token.toString() != resolvedToken.toString())
        return false;
    if (!integerArgument(args, GateKeys::kPid)) return false;
    for (const QString& key : {GateKeys::kApp, GateKeys::kWindow, GateKeys::kElementTitle, GateKeys::kElementRole,
                               GateKeys::kElementAxRole}) {
        if (!isStringArgument(args, key)) return false;
    }
    const QJsonValue enabled = args.value(GateKeys::kElementEnabled);
    if (!enabled.isBool() || !enabled.toBool()) return false;
    return indexedObjectIsBound(*number, {"control", "element", "button", "item"},
                                {"click", "press", "select", "choose", "toggle", "tap"}, intent);
}

QString numbersInDigits(const QString& lowered, OrdinalWords ordinals) {
    static const QRegularExpression letters(QStringLiteral("[a-z]+"));
    static const QRegularExpression joiner(QStringLiteral("^[ \\t-]+$"));
    struct Token {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    QList<Token> tokens;
    QStringList words;
    for (auto it = letters.globalMatch(lowered); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        tokens.append({match.capturedStart(), match.capturedEnd()});
        words.append(match.captured());
    }
    // Each number as its span in the text and its written form, in order.
    struct Written {
        qsizetype start = 0;
        qsizetype end = 0;
        QString text;
    };
    QList<Written> written;
    const auto joined = [&](qsizetype i) {
        return joiner.match(QStringView(lowered).sliced(tokens[i].end, tokens[i + 1].start - tokens[i].end)).hasMatch();
    };
    for (qsizetype at = 0; at < words.size();) {
        // A run of words stays one number only across spaces and hyphens: "five, six" is two.
        qsizetype groupEnd = at + 1;
        while (groupEnd < words.size() && joined(groupEnd - 1)) ++groupEnd;
        const QStringList group = words.mid(at, groupEnd - at);
        for (qsizetype i = 0; i < group.size();) {
            const std::optional<SpokenRun> run = spokenRunAt(group, i);
            qsizetype end = run ? run->end : i;
            QString text = run ? QString::number(run->value) : QString();
            if (ordinals == OrdinalWords::inDigits && end < group.size()) {
                const int ordinal = ordinalValue(group.at(end));
                const bool tensBefore = run && run->value >= 20 && run->value <= 90 && run->value % 10 == 0;
                if (ordinal > 0 && (!run || (tensBefore && ordinal < 10))) {
                    text = ordinalInDigits((run ? run->value : 0) + ordinal);
                    ++end;
                }
            }
            if (end == i) {
                ++i;
                continue;
            }
            written.append({tokens[at + i].start, tokens[at + end - 1].end, text});
            i = end;
        }
        at = groupEnd;
    }
    QString result = lowered;
    for (auto it = written.crbegin(); it != written.crend(); ++it)
        result.replace(it->start, it->end - it->start, it->text);
    return result;
}

QList<double> spokenDurationsInMinutes(const QString& text) {
    // "an hour" in "half an hour" or "a quarter of an hour" is no hour of its own.
    static const QRegularExpression amount(
        QStringLiteral("(?<![\\w.])(?<!half )(?<!of )(?:(\\d{1,4}(?:\\.\\d{1,2})?)|an?|one)(\\s+and\\s+a\\s+half)?\\s+"
                       "(minutes?|mins?|hours?|hrs?)\\b(\\s+and\\s+a\\s+half)?"
                       "(?:\\s+and\\s+(\\d{1,3})\\s+(?:minutes?|mins?)\\b)?"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression halfAnHour(QStringLiteral("\\bhalf\\s+(?:an\\s+)?hour\\b"));
    static const QRegularExpression quarterOfAnHour(QStringLiteral("\\bquarter\\s+(?:of\\s+)?(?:an\\s+)?hour\\b"));
    const QString digits = numbersInDigits(text.toLower());
    QList<double> durations;
    for (auto it = amount.globalMatch(digits); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const double count = m.hasCaptured(1) ? m.captured(1).toDouble() : 1.0;
        const bool hours = m.captured(3).startsWith(u'h');
        const bool half = m.hasCaptured(2) || m.hasCaptured(4);
        double minutes = hours ? count * 60 : count;
        if (half) minutes += hours ? 30 : 0.5;
        if (hours && m.hasCaptured(5)) minutes += m.captured(5).toDouble();
        durations.append(minutes);
    }
    if (halfAnHour.match(digits).hasMatch()) durations.append(30);
    if (quarterOfAnHour.match(digits).hasMatch()) durations.append(15);
    return durations;
}

bool intentContainsSpokenInteger(qint64 n, const QStringList& intentWords) {
    if (intentWords.contains(QString::number(n))) return true;
    if (n < 0 || n > 100) return false;
    return wholeNumbersInWords(intentWords).contains(n);
}

bool intentContainsExactNumber(double value, const QString& intent) {
    if (!std::isfinite(value)) return false;
    // "%g" can print an exponent ("1e+06"), so the text is escaped before it becomes a
    // pattern. A trailing full stop ends a sentence ("set it to 5."), not the number.
    const QString printed = QString::asprintf("%g", value);
    const QRegularExpression pattern(QStringLiteral("(?<![0-9.])") + QRegularExpression::escape(printed) +
                                     QStringLiteral("(?![0-9]|\\.[0-9])"));
    return pattern.match(intent).hasMatch();
}

bool calendarDurationIsBound(const QJsonObject& args, const QString& normalizedIntent) {
    qint64 minutes = 60;
    if (const auto given = integerArgument(args, QStringLiteral("duration_minutes"))) {
        if (*given < 1 || *given > 1440) return false;
        minutes = *given;
    }
    const QStringList words = normalizedWords(normalizedIntent);
    const auto has = [&](const char* phrase) { return contains(words, QString::fromLatin1(phrase)); };
    const bool unitSpoken =
        has("minute") || has("minutes") || has("hour") || has("hours") || has("half hour") || has("half an hour");
    if (!unitSpoken) return minutes == 60;
    return spokenDurationsInMinutes(normalizedIntent).contains(double(minutes));
}

bool verbReachesObject(const QSet<QString>& verbs, const QSet<QString>& objects, const QStringList& words,
                       qsizetype window) {
    const auto isNegator = [&](qsizetype index) {
        return index >= 0 && (words.at(index) == u"not" || words.at(index) == u"never");
    };
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!verbs.contains(words.at(i))) continue;
        if (isNegator(i - 1) || isNegator(i - 2)) continue;
        for (qsizetype step = 1; step <= window && step < words.size() - i; ++step) {
            if (isNegator(i + step)) break;
            if (objects.contains(words.at(i + step))) return true;
        }
    }
    return false;
}

bool messageIsUsedAsSendVerb(const QStringList& words) {
    static const QSet<QString> typingVerbs{"paste", "put", "type", "write", "draft", "compose", "enter"};
    static const QSet<QString> nounMarkers{
        "a",       "an",     "the",      "this",     "that",  "these", "those", "my",    "your",  "his",
        "her",     "our",    "their",    "its",      "new",   "same",  "last",  "next",  "first", "group",
        "private", "slack",  "s",        "whatsapp", "draft", "long",  "short", "whole", "one",   "latest",
        "unread",  "pinned", "previous", "recent",   "old",   "every", "each"};
    static const QSet<QString> nounFollowers{"thread",  "threads", "box",      "field", "input",  "list", "history",
                                             "bar",     "pane",    "panel",    "view",  "window", "tab",  "composer",
                                             "preview", "request", "requests", "log",   "body",   "from"};
    if (words.isEmpty()) return false;
    for (const QString& word : words) {
        if (typingVerbs.contains(word)) return false;
    }
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words.at(i) != u"message") continue;
        if (i > 0) {
            const bool kindBefore = words.at(i - 1) == u"direct" || words.at(i - 1) == u"text";
            const qsizetype j = kindBefore ? i - 2 : i - 1;
            const bool letUs = j >= 1 && words.at(j - 1) == u"let" && words.at(j) == u"s";
            if (j >= 0 && !letUs && nounMarkers.contains(words.at(j))) continue;
        }
        if (i + 1 < words.size() && nounFollowers.contains(words.at(i + 1))) continue;
        return true;
    }
    return false;
}

bool explicitlyAuthorizesMemory(const QString& text) {
    const QString folded = foldedText(text);
    if (folded.contains(u"don't forget") || folded.contains(QStringLiteral("don\u2019t forget"))) return true;
    if (containsExplicitNegation(folded)) return false;
    for (const char* phrase :
         {"remember", "memorize", "save this preference", "save my preference", "note this for later"}) {
        if (folded.contains(QString::fromLatin1(phrase))) return true;
    }
    return false;
}

bool explicitlyTargetsSystemDisplaySleep(const QString& text) {
    static const QSet<QString> displayNouns{"computer", "display", "mac", "macbook", "monitor", "screen"};
    const QStringList words = normalizedWords(foldedText(text));
    const bool namesDisplay =
        std::any_of(words.cbegin(), words.cend(), [](const QString& word) { return displayNouns.contains(word); });
    if (!namesDisplay) return false;
    return words.contains(QStringLiteral("sleep")) || contains(words, QStringLiteral("turn off")) ||
           contains(words, QStringLiteral("switch off"));
}

}  // namespace qm::IntentAuthority
