#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include "Orchestrator/Authority/SpokenDates.h"

using namespace qm::IntentAuthority;

namespace {

// Wednesday 4 March 2026, 11:00 in a zone one hour east of UTC.
const QDateTime kReference(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());
const QTimeZone kZone(3600);

QStringList localDates(const char* text, const QDateTime& reference = kReference, const QTimeZone& zone = kZone) {
    QStringList shown;
    for (const QDateTime& date : spokenDates(QString::fromUtf8(text), reference, zone)) {
        EXPECT_EQ(date.timeSpec(), Qt::UTC);
        shown.append(date.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    return shown;
}

}  // namespace

TEST(SpokenDates, DaysAndTimesAsSpoken) {
    struct Case {
        const char* text;
        QStringList dates;
    };
    const Case cases[] = {
        // A day and its time, either way round.
        {"remind me tomorrow at 3 pm", {"2026-03-05 15:00"}},
        {"remind me at 3 p.m. tomorrow", {"2026-03-05 15:00"}},
        {"Tomorrow at 3PM", {"2026-03-05 15:00"}},
        {"tomorrow, 3:30 pm", {"2026-03-05 15:30"}},
        {"friday at noon", {"2026-03-06 12:00"}},
        {"noon on friday", {"2026-03-06 12:00"}},
        {"march 5th at 15:30", {"2026-03-05 15:30"}},
        {"on 2026-03-09 at 9 am", {"2026-03-09 09:00"}},
        {"tomorrow at midnight", {"2026-03-05 00:00"}},
        // An hour without am or pm reads both ways, except in the evening or with a leading zero.
        {"tomorrow at 3", {"2026-03-05 03:00", "2026-03-05 15:00"}},
        {"at 3:30", {"2026-03-04 03:30", "2026-03-04 15:30"}},
        {"at 03:30", {"2026-03-04 03:30"}},
        {"tonight at 9", {"2026-03-04 21:00"}},
        {"tonight at 9 am", {"2026-03-04 09:00"}},
        // A day alone is at noon (tonight in the evening); a time alone is on the reference day.
        {"today", {"2026-03-04 12:00"}},
        {"tonight", {"2026-03-04 20:00"}},
        {"15:30", {"2026-03-04 15:30"}},
        {"at 12 am", {"2026-03-04 00:00"}},
        {"at 12 pm", {"2026-03-04 12:00"}},
        // Weekdays: the reference day's own name is today, "next" is the first one after it.
        {"wednesday", {"2026-03-04 12:00"}},
        {"this friday", {"2026-03-06 12:00"}},
        {"next friday", {"2026-03-06 12:00"}},
        {"next wednesday", {"2026-03-11 12:00"}},
        {"monday", {"2026-03-09 12:00"}},
        {"next week", {"2026-03-11 12:00"}},
        {"next month", {"2026-04-04 12:00"}},
        {"next year", {"2027-03-04 12:00"}},
        // Month names and numeric dates, month first; a past day without a year is next year's.
        {"on march 5", {"2026-03-05 12:00"}},
        {"Sept. 1st, 2027", {"2027-09-01 12:00"}},
        {"5 march 2027", {"2027-03-05 12:00"}},
        {"the 3rd of march", {"2027-03-03 12:00"}},
        {"12/25", {"2026-12-25 12:00"}},
        {"3/5/2026 at 8 pm", {"2026-03-05 20:00"}},
        {"3/5/27", {"2027-03-05 12:00"}},
        // Every date spoken, in order.
        {"call mom tomorrow and the dentist friday at 3 pm", {"2026-03-05 12:00", "2026-03-06 15:00"}},
    };
    for (const Case& c : cases) EXPECT_EQ(localDates(c.text), c.dates) << c.text;
}

// Speech recognisers write numbers in words as often as in digits, and people count from now.
TEST(SpokenDates, NumbersInWordsAndTimesCountedFromNow) {
    struct Case {
        const char* text;
        QStringList dates;
    };
    const Case cases[] = {
        {"tomorrow at three pm", {"2026-03-05 15:00"}},
        {"at three thirty pm", {"2026-03-04 15:30"}},
        {"at ten fifteen", {"2026-03-04 10:15", "2026-03-04 22:15"}},
        {"at three oh five pm", {"2026-03-04 15:05"}},
        {"at three o'clock tomorrow", {"2026-03-05 03:00", "2026-03-05 15:00"}},
        {"friday at half past twelve", {"2026-03-06 12:30"}},
        {"friday at a quarter to four", {"2026-03-06 03:45", "2026-03-06 15:45"}},
        {"march fifth at eight pm", {"2026-03-05 20:00"}},
        {"on the twenty first of march", {"2026-03-21 12:00"}},
        {"in 20 minutes", {"2026-03-04 11:20"}},
        {"remind me in twenty minutes to stretch", {"2026-03-04 11:20"}},
        {"in an hour", {"2026-03-04 12:00"}},
        {"in half an hour", {"2026-03-04 11:30"}},
        {"in an hour and a half", {"2026-03-04 12:30"}},
        {"in 2 hours and 15 minutes", {"2026-03-04 13:15"}},
        {"thirty minutes from now", {"2026-03-04 11:30"}},
        {"in 14 hours", {"2026-03-05 01:00"}},
        {"in 3 days", {"2026-03-07 11:00"}},
        {"in a week at 9 am", {"2026-03-11 09:00"}},
    };
    for (const Case& c : cases) EXPECT_EQ(localDates(c.text), c.dates) << c.text;
}

TEST(SpokenDates, NothingThatIsNotADate) {
    const char* texts[] = {
        "",
        "open the report",
        // Out of range, never wrapped.
        "at 13 pm",
        "at 0 am",
        "25:00",
        "at 10:61",
        "february 30",
        "13/40",
        "2026-13-01",
        "at 99",
        // Numbers that are not dates or times.
        "version 1.2.3",
        "set a timer for 5 minutes",
        "set a timer for five minutes",
        "it took 20 minutes",
        "20 minutes ago",
        "one of them",
        "open tab 3",
        "run 12345",
        "listen on port 8080:80",
        // Other languages are not read.
        "mañana a las 3",
        "demain à 15h",
        "明天下午三点",
    };
    for (const char* text : texts) EXPECT_EQ(localDates(text), QStringList{}) << text;
}

TEST(SpokenDates, RelativeDaysFollowTheZoneNotUtc) {
    // 23:30 UTC is already the next day one hour east and still the same day one hour west.
    const QDateTime lateEvening(QDate(2026, 3, 4), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(localDates("tomorrow at 9 am", lateEvening, QTimeZone(3600)), QStringList{"2026-03-06 09:00"});
    EXPECT_EQ(localDates("tomorrow at 9 am", lateEvening, QTimeZone(-3600)), QStringList{"2026-03-05 09:00"});
    EXPECT_EQ(spokenDates(QStringLiteral("tomorrow"), QDateTime(), kZone), QList<QDateTime>{});
}

TEST(SpokenDates, AChangeOrCancellingOfAnEventNamedByKindOrTime) {
    const QDateTime now(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());
    const struct {
        const char* words;
        bool asks;
    } cases[] = {
        {"cancel my 3 pm", true},
        {"move the dentist to Friday", true},
        {"delete the meeting with Anna", true},
        {"reschedule lunch with Sam", true},
        {"push my dentist appointment to next week", true},
        {"can you cancel tomorrow's call", true},
        {"don't cancel my 3 pm", false},
        {"cancel the timer", false},
        {"move notes.txt to the trash", false},
        {"add lunch with Sam on Friday", false},
        {"what do I have on Monday", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(asksToChangeAnEvent(QString::fromUtf8(c.words), now), c.asks) << c.words;
}
