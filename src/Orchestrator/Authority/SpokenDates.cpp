#include "Orchestrator/Authority/SpokenDates.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QTimeZone>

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

QList<Mention> mentions(const QString& text, const QDate& today) {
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

bool joins(const QString& text, qsizetype from, qsizetype to, const QRegularExpression& gap) {
    return gap.match(QStringView(text).sliced(from, to - from)).hasMatch();
}

}  // namespace

QList<QDateTime> spokenDates(const QString& text, const QDateTime& reference, const QTimeZone& zone) {
    if (!reference.isValid() || !zone.isValid()) return {};
    static const QRegularExpression dayThenTime(QStringLiteral("^\\s*,?\\s*(?:(?:at|on)\\s+)?$"), kOptions);
    static const QRegularExpression timeThenDay(QStringLiteral("^\\s*,?\\s*(?:on\\s+)?$"), kOptions);
    const QDate today = reference.toTimeZone(zone).date();
    const QString lowered = text.normalized(QString::NormalizationForm_C).toLower();
    const QList<Mention> found = mentions(lowered, today);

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
        const bool hasNext = i + 1 < found.size();
        if (hasNext && found[i + 1].isDay != mention.isDay) {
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

}  // namespace qm::IntentAuthority
