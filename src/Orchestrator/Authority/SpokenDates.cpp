#include "Orchestrator/Authority/SpokenDates.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/WordRules.h"

namespace qm::IntentAuthority {
namespace {

constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

// A day or a time the text speaks of, by its UTF-16 span in the lower-cased text.
struct Mention {
    qsizetype start = 0;
    qsizetype end = 0;
    bool isDay = false;
    QDate date;
    QTime defaultTime;
    bool evening = false;
    // A time without am or pm that reads both ways ("at 3": 03:00 and 15:00).
    QList<QTime> readings;
    // A moment counted from the reference ("in 20 minutes"), which pairs with no day.
    std::optional<QDateTime> moment;
};

int month(const QString& name) {
    static const QHash<QString, int> months{
        {"january", 1},  {"jan", 1},    {"february", 2},  {"feb", 2},       {"march", 3},     {"mar", 3},
        {"april", 4},    {"apr", 4},    {"may", 5},       {"june", 6},      {"jun", 6},       {"july", 7},
        {"jul", 7},      {"august", 8}, {"aug", 8},       {"september", 9}, {"sept", 9},      {"sep", 9},
        {"october", 10}, {"oct", 10},   {"november", 11}, {"nov", 11},      {"december", 12}, {"dec", 12},
    };
    return months.value(name, 0);
}

int weekday(const QString& name) {
    static const QHash<QString, int> days{
        {"monday", 1}, {"tuesday", 2}, {"wednesday", 3}, {"thursday", 4}, {"friday", 5}, {"saturday", 6}, {"sunday", 7},
    };
    return days.value(name, 0);
}

const QString& monthNames() {
    static const QString names = QStringLiteral(
        "january|february|march|april|may|june|july|august|september|october|november|december|"
        "jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec");
    return names;
}

// Numbers are ASCII digits of bounded length, so toInt never overflows.
int number(const QRegularExpressionMatch& match, int group) { return match.captured(group).toInt(); }

// A day without a year: this year's when it is not yet past, else next year's.
QDate upcoming(int monthNumber, int day, const QDate& today) {
    QDate date(today.year(), monthNumber, day);
    if (!date.isValid() || date < today) date = QDate(today.year() + 1, monthNumber, day);
    return date;
}

// A two-digit year is of this century.
int fullYear(const QString& digits) { return digits.size() == 2 ? 2000 + digits.toInt() : digits.toInt(); }

void addDay(QList<Mention>& mentions, const QRegularExpressionMatch& match, const QDate& date, bool evening = false) {
    if (!date.isValid()) return;
    mentions.append({.start = match.capturedStart(),
                     .end = match.capturedEnd(),
                     .isDay = true,
                     .date = date,
                     .defaultTime = evening ? QTime(20, 0) : QTime(12, 0),
                     .evening = evening});
}

// `meridiem` is "a", "p" or empty; hours and minutes are range-checked, never wrapped.
void addTime(QList<Mention>& mentions, const QRegularExpressionMatch& match, int hour, int minute,
             const QString& meridiem, bool bareHourReadsBothWays) {
    if (minute < 0 || minute > 59) return;
    QList<QTime> readings;
    if (!meridiem.isEmpty()) {
        if (hour < 1 || hour > 12) return;
        readings.append(QTime(hour % 12 + (meridiem == u"p" ? 12 : 0), minute));
    } else {
        if (hour < 0 || hour > 23) return;
        readings.append(QTime(hour, minute));
        if (bareHourReadsBothWays && hour >= 1 && hour <= 11) readings.append(QTime(hour + 12, minute));
    }
    mentions.append({.start = match.capturedStart(), .end = match.capturedEnd(), .readings = readings});
}

template <typename Visit>
void eachMatch(const QRegularExpression& expression, const QString& text, Visit visit) {
    for (auto it = expression.globalMatch(text); it.hasNext();) visit(it.next());
}

// "in 20 minutes", "in an hour and a half", "2 hours from now", "in 3 days": counted from the
// reference, a day count landing at the reference's time of day unless a time is said.
void addRelative(QList<Mention>& mentions, const QString& text, const QDateTime& reference, const QDate& today) {
    static const QRegularExpression ahead(
        QStringLiteral("\\b(in\\s+)?((?:\\d{1,4}|an?|one)(?:\\s+and\\s+a\\s+half)?\\s+(?:minutes?|mins?|hours?|hrs?)"
                       "(?:\\s+and\\s+a\\s+half)?(?:\\s+and\\s+\\d{1,3}\\s+(?:minutes?|mins?))?|half\\s+an\\s+hour|"
                       "a\\s+quarter\\s+of\\s+an\\s+hour)(\\s+from\\s+now)?\\b"),
        kOptions);
    static const QRegularExpression daysAhead(
        QStringLiteral("\\b(in\\s+)?(\\d{1,3}|an?|one)\\s+(days?|weeks?)(\\s+from\\s+(?:now|today))?\\b"), kOptions);
    eachMatch(ahead, text, [&](const QRegularExpressionMatch& m) {
        if (!m.hasCaptured(1) && !m.hasCaptured(3)) return;
        const QList<double> minutes = spokenDurationsInMinutes(m.captured(2));
        if (minutes.size() != 1 || minutes.first() <= 0 || minutes.first() > 60.0 * 24 * 366) return;
        mentions.append({.start = m.capturedStart(),
                         .end = m.capturedEnd(),
                         .moment = reference.addSecs(qint64(minutes.first() * 60))});
    });
    eachMatch(daysAhead, text, [&](const QRegularExpressionMatch& m) {
        if (!m.hasCaptured(1) && !m.hasCaptured(4)) return;
        const QString count = m.captured(2);
        const int n = count.front().isDigit() ? count.toInt() : 1;
        const int days = m.captured(3).startsWith(u'w') ? n * 7 : n;
        mentions.append({.start = m.capturedStart(),
                         .end = m.capturedEnd(),
                         .isDay = true,
                         .date = today.addDays(days),
                         .defaultTime = reference.time()});
    });
}

QList<Mention> mentions(const QString& text, const QDateTime& reference, const QDate& today) {
    static const QString meridiem = QStringLiteral("(?:\\s*([ap])\\.?m\\.?(?![\\w]))");
    static const QRegularExpression relativeDay(QStringLiteral("\\b(today|tomorrow|tonight)\\b"), kOptions);
    static const QRegularExpression weekdayName(
        QStringLiteral("\\b(?:(next|this)\\s+)?(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\\b"),
        kOptions);
    static const QRegularExpression nextPeriod(QStringLiteral("\\bnext\\s+(week|month|year)\\b"), kOptions);
    static const QRegularExpression monthThenDay(
        QStringLiteral(
            "\\b(%1)\\.?\\s+(?:the\\s+)?([0-9]{1,2})(?:st|nd|rd|th)?(?![\\w:])(?:,?\\s+([0-9]{4})(?![\\w:]))?")
            .arg(monthNames()),
        kOptions);
    static const QRegularExpression dayThenMonth(
        QStringLiteral(
            "(?<![\\w.:/-])([0-9]{1,2})(?:st|nd|rd|th)?\\s+(?:of\\s+)?(%1)\\b(?:,?\\s+([0-9]{4})(?![\\w:]))?")
            .arg(monthNames()),
        kOptions);
    static const QRegularExpression isoDate(
        QStringLiteral("(?<![\\w.:/-])([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?![\\w:/-])"), kOptions);
    static const QRegularExpression slashDate(
        QStringLiteral("(?<![\\w.:/-])([0-9]{1,2})/([0-9]{1,2})(?:/([0-9]{4}|[0-9]{2}))?(?![\\w:/-])"), kOptions);
    static const QRegularExpression clockTime(
        QStringLiteral("(?<![\\w.:/-])([0-9]{1,2}):([0-9]{2})(?![\\w:])%1?").arg(meridiem), kOptions);
    static const QRegularExpression hourWithMeridiem(QStringLiteral("(?<![\\w.:/-])([0-9]{1,2})%1").arg(meridiem),
                                                     kOptions);
    static const QRegularExpression atHour(QStringLiteral("\\bat\\s+([0-9]{1,2})(?![\\w:./])(?!%1)").arg(meridiem),
                                           kOptions);
    static const QRegularExpression noonOrMidnight(QStringLiteral("\\b(noon|midday|midnight)\\b"), kOptions);

    QList<Mention> found;
    addRelative(found, text, reference, today);
    eachMatch(relativeDay, text, [&](const QRegularExpressionMatch& m) {
        const QString word = m.captured(1);
        addDay(found, m, word == u"tomorrow" ? today.addDays(1) : today, word == u"tonight");
    });
    eachMatch(weekdayName, text, [&](const QRegularExpressionMatch& m) {
        // "next friday" is the first one after today; "friday" may be today.
        const int ahead = (weekday(m.captured(2)) - today.dayOfWeek() + 7) % 7;
        addDay(found, m, today.addDays(ahead == 0 && m.captured(1) == u"next" ? 7 : ahead));
    });
    eachMatch(nextPeriod, text, [&](const QRegularExpressionMatch& m) {
        const QString period = m.captured(1);
        addDay(found, m,
               period == u"week"    ? today.addDays(7)
               : period == u"month" ? today.addMonths(1)
                                    : today.addYears(1));
    });
    const auto monthDay = [&](const QRegularExpressionMatch& m, int monthGroup, int dayGroup) {
        const int monthNumber = month(m.captured(monthGroup));
        const int day = number(m, dayGroup);
        addDay(found, m, m.hasCaptured(3) ? QDate(number(m, 3), monthNumber, day) : upcoming(monthNumber, day, today));
    };
    eachMatch(monthThenDay, text, [&](const QRegularExpressionMatch& m) { monthDay(m, 1, 2); });
    eachMatch(dayThenMonth, text, [&](const QRegularExpressionMatch& m) { monthDay(m, 2, 1); });
    eachMatch(isoDate, text, [&](const QRegularExpressionMatch& m) {
        addDay(found, m, QDate(number(m, 1), number(m, 2), number(m, 3)));
    });
    // English numeric dates put the month first.
    eachMatch(slashDate, text, [&](const QRegularExpressionMatch& m) {
        const int monthNumber = number(m, 1);
        const int day = number(m, 2);
        addDay(found, m,
               m.hasCaptured(3) ? QDate(fullYear(m.captured(3)), monthNumber, day) : upcoming(monthNumber, day, today));
    });
    eachMatch(clockTime, text, [&](const QRegularExpressionMatch& m) {
        // "03:30" is plainly a 24-hour time; "3:30" may be afternoon.
        addTime(found, m, number(m, 1), number(m, 2), m.captured(3), !m.captured(1).startsWith(u'0'));
    });
    eachMatch(hourWithMeridiem, text,
              [&](const QRegularExpressionMatch& m) { addTime(found, m, number(m, 1), 0, m.captured(2), false); });
    eachMatch(atHour, text, [&](const QRegularExpressionMatch& m) { addTime(found, m, number(m, 1), 0, {}, true); });
    eachMatch(noonOrMidnight, text, [&](const QRegularExpressionMatch& m) {
        addTime(found, m, m.captured(1) == u"midnight" ? 0 : 12, 0, {}, false);
    });

    // Where two readings overlap, the one that starts first and then the longer one wins.
    std::ranges::sort(found, [](const Mention& a, const Mention& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    QList<Mention> kept;
    for (const Mention& mention : std::as_const(found)) {
        if (kept.isEmpty() || mention.start >= kept.last().end) kept.append(mention);
    }
    return kept;
}

// Times said as words, once their numbers are digits: "3 30 pm" and "at 3 15" are 3:30 pm and
// 3:15, "3 oh 5" is 3:05, "half past 3" 3:30, "quarter to 4" 3:45, "3 o'clock" 3.
QString clockTimesWritten(QString text) {
    static const QRegularExpression hourAndMinutes(
        QStringLiteral("(?<![\\w.:/-])(1[0-2]|0?[1-9]) (?:(oh|o) ([1-9])|([1-5][0-9]))(?=\\s*[ap]\\.?m\\b)"), kOptions);
    static const QRegularExpression atHourAndMinutes(
        QStringLiteral("\\bat (1[0-9]|2[0-3]|0?[0-9]) (?:(oh|o) ([1-9])|([1-5][0-9]))(?![\\w:])"), kOptions);
    static const QRegularExpression pastOrTo(
        QStringLiteral("\\b(?:a )?(half|quarter|(?:[1-5]?[0-9]) minutes?|[1-5]?[0-9]) (past|after|to|before) "
                       "(1[0-2]|[1-9])(?![\\w:])"),
        kOptions);
    static const QRegularExpression oClock(QStringLiteral("\\b(1[0-2]|[1-9]) o(?:'|\u2019| )?clock\\b"), kOptions);
    const auto joined = [](const QRegularExpressionMatch& m, int hourGroup) {
        const QString minutes =
            m.hasCaptured(hourGroup + 2) ? QStringLiteral("0") + m.captured(hourGroup + 2) : m.captured(hourGroup + 3);
        return m.captured(hourGroup) + u':' + minutes;
    };
    const auto rewrite = [&](const QRegularExpression& expression, const auto& written) {
        QString result;
        qsizetype copied = 0;
        for (auto it = expression.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const std::optional<QString> replacement = written(m);
            if (!replacement) continue;
            result += QStringView(text).sliced(copied, m.capturedStart() - copied);
            result += *replacement;
            copied = m.capturedEnd();
        }
        result += QStringView(text).sliced(copied);
        text = result;
    };
    rewrite(hourAndMinutes, [&](const QRegularExpressionMatch& m) -> std::optional<QString> { return joined(m, 1); });
    rewrite(atHourAndMinutes, [&](const QRegularExpressionMatch& m) -> std::optional<QString> {
        return QStringLiteral("at ") + joined(m, 1);
    });
    rewrite(pastOrTo, [&](const QRegularExpressionMatch& m) -> std::optional<QString> {
        const QString amount = m.captured(1);
        int minutes = amount == u"half" ? 30 : amount == u"quarter" ? 15 : amount.section(u' ', 0, 0).toInt();
        if (minutes < 1 || minutes > 59) return std::nullopt;
        int hour = m.captured(3).toInt();
        const QString way = m.captured(2);
        if (way == u"to" || way == u"before") {
            minutes = 60 - minutes;
            hour = hour == 1 ? 12 : hour - 1;
        }
        return QStringLiteral("%1:%2").arg(hour).arg(minutes, 2, 10, QLatin1Char('0'));
    });
    rewrite(oClock, [&](const QRegularExpressionMatch& m) -> std::optional<QString> { return m.captured(1); });
    return text;
}

bool joins(const QString& text, qsizetype from, qsizetype to, const QRegularExpression& gap) {
    return gap.match(QStringView(text).sliced(from, to - from)).hasMatch();
}

}  // namespace

QList<QDateTime> spokenDates(const QString& text, const QDateTime& reference, const QTimeZone& zone) {
    if (!reference.isValid() || !zone.isValid()) return {};
    static const QRegularExpression dayThenTime(QStringLiteral("^\\s*,?\\s*(?:(?:at|on)\\s+)?$"), kOptions);
    static const QRegularExpression timeThenDay(QStringLiteral("^\\s*,?\\s*(?:on\\s+)?$"), kOptions);
    const QDate today = reference.toTimeZone(zone).date();
    const QString lowered = clockTimesWritten(
        numbersInDigits(text.normalized(QString::NormalizationForm_C).toLower(), OrdinalWords::inDigits));
    const QList<Mention> found = mentions(lowered, reference.toTimeZone(zone), today);

    QList<QDateTime> dates;
    const auto add = [&](const QDate& date, const QTime& time) {
        const QDateTime moment(date, time, zone);
        if (moment.isValid()) dates.append(moment.toUTC());
    };
    const auto addDayAt = [&](const Mention& day, const Mention& time) {
        // "tonight at 9" is in the evening.
        QList<QTime> readings = time.readings;
        if (day.evening && readings.size() > 1) readings.removeFirst();
        for (const QTime& reading : std::as_const(readings)) add(day.date, reading);
    };
    for (qsizetype i = 0; i < found.size(); ++i) {
        const Mention& mention = found[i];
        if (mention.moment) {
            dates.append(mention.moment->toUTC());
            continue;
        }
        const bool hasNext = i + 1 < found.size();
        if (hasNext && found[i + 1].isDay != mention.isDay && !found[i + 1].moment) {
            const Mention& next = found[i + 1];
            const bool paired = mention.isDay ? joins(lowered, mention.end, next.start, dayThenTime)
                                              : joins(lowered, mention.end, next.start, timeThenDay);
            if (paired) {
                addDayAt(mention.isDay ? mention : next, mention.isDay ? next : mention);
                ++i;
                continue;
            }
        }
        if (mention.isDay) {
            add(mention.date, mention.defaultTime);
        } else {
            for (const QTime& reading : mention.readings) add(today, reading);
        }
    }
    return dates;
}

bool asksToChangeAnEvent(const QString& userIntent, const QDateTime& now) {
    static const QSet<QString> changes{"cancel", "delete", "remove", "move",     "reschedule", "postpone",
                                       "change", "push",   "shift",  "update",   "edit",       "rename",
                                       "drop",   "clear",  "erase",  "call off", "bring"};
    static const QSet<QString> events{"appointment", "appointments", "event",  "events",  "meeting", "meetings",
                                      "calendar",    "lunch",        "dinner", "booking", "call",    "date"};
    const QStringList words = normalizedWords(foldedText(userIntent));
    const auto at = std::ranges::find_if(words, [](const QString& word) { return changes.contains(word); });
    if (at == words.end()) return false;
    const qsizetype verb = at - words.begin();
    if (verb > 0 && isOneOf(words.at(verb - 1), {"not", "dont", "never", "t"})) return false;
    const bool namesEvent = std::any_of(at + 1, words.end(), [](const QString& word) { return events.contains(word); });
    return namesEvent || !spokenDates(userIntent, now, QTimeZone::systemTimeZone()).isEmpty();
}

QString eventChangeUnsupportedMessage() {
    return QStringLiteral(
        "Quillmere adds calendar events and reads them, but it doesn't change or cancel them. Move or cancel the "
        "event in your calendar app (GNOME Calendar), and Quillmere will read the change back.");
}

}  // namespace qm::IntentAuthority
