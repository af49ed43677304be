// How people ask to add an event, to hear a day of their calendar and to be reminded, through the
// whole gate with the call the voice model makes for each: every wording acts, with its numbers
// in digits or in words. Beside each corpus its twins: the same words negated, or asked as a
// question or an example, and a call for another time or title, all refused.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QJsonDocument>

#include "Core/Ledger/ActionLedger.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/SpokenDates.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm::calendarwordingsgatetests {
namespace {

using IntentAuthority::Denial;
using IntentAuthority::denialMessage;

// A day as people name it, read against the test's clock.
struct Day {
    int ahead = 0;
    // 1 (Monday) to 7; the next such day from today, today included.
    int weekday = 0;
};
constexpr Day kToday{0};
constexpr Day kTomorrow{1};
constexpr Day kMonday{0, 1};
constexpr Day kThursday{0, 4};
constexpr Day kFriday{0, 5};

struct Row {
    const char* words;
    QJsonObject arguments;
    // The refusal; none when the call must act.
    std::optional<Denial> refusal = std::nullopt;
};

// The application's gate and word rules, every handler counting what reaches it.
class CalendarWordingsGateTest : public test::TerminalCanvasTest {
protected:
    void SetUp() override {
        TerminalCanvasTest::SetUp();
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &store;
        services.terminals = &terminals;
        services.homeDirectory = folder.path();
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        for (qsizetype i = 0; i < qsizetype(toolNameCount); ++i) {
            const ToolName tool = ToolName(i);
            orchestrator->router().setHandler(tool,
                                              [this](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
                                                  ++reached;
                                                  return ready(ToolResults::succeeded(true));
                                              });
        }
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        TerminalCanvasTest::TearDown();
    }

    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    QDate dayOf(Day day) const {
        const QDate today = clock.now().toLocalTime().date();
        if (day.weekday == 0) return today.addDays(day.ahead);
        return today.addDays((day.weekday - today.dayOfWeek() + 7) % 7);
    }

    // The day at that time on this computer's clock, as the model writes a local time.
    QString at(Day day, int hour, int minute = 0) const {
        return QDateTime(dayOf(day), QTime(hour, minute)).toString(Qt::ISODate);
    }

    QJsonObject event(const char* title, Day day, int hour, int minute = 0,
                      std::optional<int> duration = std::nullopt) const {
        QJsonObject arguments{{"action", "event"}, {"title", title}, {"start", at(day, hour, minute)}};
        if (duration) arguments.insert(QStringLiteral("duration_minutes"), *duration);
        return arguments;
    }

    QJsonObject reminder(const char* title, Day day, int hour, int minute = 0) const {
        return {{"action", "reminder"}, {"title", title}, {"due", at(day, hour, minute)}};
    }

    // A reminder counted from now, as the model writes it from the same clock.
    QJsonObject reminderIn(const char* title, int minutes) const {
        const QDateTime due = clock.now().toLocalTime().addSecs(qint64(minutes) * 60);
        return {{"action", "reminder"}, {"title", title}, {"due", due.toString(Qt::ISODate)}};
    }

    QJsonObject schedule(Day day) const { return {{"action", "schedule"}, {"date", dayOf(day).toString(Qt::ISODate)}}; }

    QJsonObject call(const Row& row) {
        ToolExecutionContext context = finalGeminiPlan(QString::fromUtf8(row.words));
        context.callID = QStringLiteral("call-%1").arg(++calls);
        context.userIntentEpoch = quint64(calls);
        std::optional<QJsonObject> result;
        auto running = [](Orchestrator* gate, QJsonObject arguments, ToolExecutionContext callContext,
                          std::optional<QJsonObject>* into) -> QCoro::Task<> {
            *into =
                co_await gate->execute(QStringLiteral("organizer_tool"), std::move(arguments), std::move(callContext));
        }(orchestrator.get(), row.arguments, context, &result);
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << row.words;
        return result.value_or(QJsonObject());
    }

    // The rows that did not go as the table says, each with its words and the gate's answer.
    QStringList misjudged(const QList<Row>& rows) {
        QStringList wrong;
        for (const Row& row : rows) {
            reached = 0;
            const QJsonObject result = call(row);
            // A read not asked for names the calendar and the words that would ask for it.
            const QString refusal = !row.refusal ? QString()
                                    : *row.refusal == Denial::privateReadNotAsked
                                        ? denialMessage(*row.refusal, QStringLiteral("your calendar"),
                                                        QStringLiteral("what's on my calendar today"))
                                        : denialMessage(*row.refusal);
            const bool asTable =
                row.refusal ? reached == 0 && result.value("error").toString() == refusal : reached == 1;
            if (!asTable)
                wrong.append(QStringLiteral("%1 -> %2: %3")
                                 .arg(QString::fromUtf8(row.words),
                                      QString::fromUtf8(QJsonDocument(row.arguments).toJson(QJsonDocument::Compact)),
                                      QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact))));
        }
        return wrong;
    }

    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    int reached = 0;
    int calls = 0;
};

TEST_F(CalendarWordingsGateTest, EventsAsPeopleAddThem) {
    const QStringList wrong = misjudged({
        {"put lunch with Sam on Thursday at noon", event("Lunch with Sam", kThursday, 12)},
        {"put dentist tomorrow at 3 pm on my calendar", event("Dentist", kTomorrow, 15)},
        {"I have a dentist appointment tomorrow at 3 pm, put it in my calendar",
         event("Dentist appointment", kTomorrow, 15)},
        {"add lunch with Sam on Thursday at 12:30", event("Lunch with Sam", kThursday, 12, 30)},
        {"add a meeting with Anna on Friday at 10 am", event("Meeting with Anna", kFriday, 10)},
        {"schedule a call with the bank tomorrow at 9 am", event("Call with the bank", kTomorrow, 9)},
        {"book a haircut for Friday at 4 pm", event("Haircut", kFriday, 16)},
        {"create an event called team sync tomorrow at 11 am", event("Team sync", kTomorrow, 11)},
        {"make an appointment with the doctor on Monday at 8:30 am", event("Doctor appointment", kMonday, 8, 30)},
        {"add dinner with mom to my calendar on Friday at 7 pm", event("Dinner with mom", kFriday, 19)},
        {"put a call with Priya in my calendar tomorrow at 2 pm", event("Call with Priya", kTomorrow, 14)},
        {"can you add yoga class tomorrow at 6 pm", event("Yoga class", kTomorrow, 18)},
        {"please schedule a meeting with Tom on Monday at 3 pm for 30 minutes",
         event("Meeting with Tom", kMonday, 15, 0, 30)},
        {"could you put coffee with Lee on Thursday at 10 am on my calendar", event("Coffee with Lee", kThursday, 10)},
        {"add to calendar dentist tomorrow at 3 pm", event("Dentist", kTomorrow, 15)},
        {"new event piano lesson on Friday at 5 pm", event("Piano lesson", kFriday, 17)},
        {"set up a meeting with the landlord tomorrow at 10 am", event("Meeting with the landlord", kTomorrow, 10)},
        {"book a table for dinner on Friday at 8 pm", event("Dinner", kFriday, 20)},
        {"pencil in a call with Ravi on Thursday at 4 pm", event("Call with Ravi", kThursday, 16)},
        {"put the school play on my calendar for Friday at 6 pm", event("School play", kFriday, 18)},
        {"add an event tomorrow at 1 pm lunch with Jo", event("Lunch with Jo", kTomorrow, 13)},
        {"schedule the dentist tomorrow at 3 pm for an hour", event("Dentist", kTomorrow, 15, 0, 60)},
        {"add a two hour meeting with design on Monday at 10 am", event("Meeting with design", kMonday, 10, 0, 120)},
        {"schedule a meeting with Anna on Friday at 2 pm for an hour and a half",
         event("Meeting with Anna", kFriday, 14, 0, 90)},
        {"add a call with Sam tomorrow at 9 for 45 minutes", event("Call with Sam", kTomorrow, 9, 0, 45)},
        {"create a meeting with Chris today at 4:30 pm", event("Meeting with Chris", kToday, 16, 30)},
        {"please put gym on my calendar tomorrow at 7 am", event("Gym", kTomorrow, 7)},
        {"book a meeting room for the review on Thursday at 11 am", event("Review", kThursday, 11)},
        {"add parents evening to my calendar Thursday at 6:30 pm", event("Parents evening", kThursday, 18, 30)},
        {"make a lunch date with Kim on Friday at noon", event("Lunch with Kim", kFriday, 12)},
        {"I've got a dentist appointment tomorrow at 3 pm, can you add it to my calendar",
         event("Dentist appointment", kTomorrow, 15)},
        // Numbers said in words, as the speech recogniser writes them.
        {"add a dentist appointment tomorrow at three pm", event("Dentist appointment", kTomorrow, 15)},
        {"schedule a call with Sam tomorrow at three thirty pm", event("Call with Sam", kTomorrow, 15, 30)},
        {"put lunch with Sam on Thursday at half past twelve", event("Lunch with Sam", kThursday, 12, 30)},
        {"add a meeting with Anna tomorrow at ten am for thirty minutes",
         event("Meeting with Anna", kTomorrow, 10, 0, 30)},
        {"schedule the dentist tomorrow at three o'clock", event("Dentist", kTomorrow, 15)},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " refused:\n" << wrong.join(u'\n').toStdString();
}

TEST_F(CalendarWordingsGateTest, EventTwinsStayRefused) {
    const QStringList wrong = misjudged({
        {"don't put lunch with Sam on Thursday at noon", event("Lunch with Sam", kThursday, 12),
         Denial::explicitlyNegated},
        {"don't add a dentist appointment tomorrow at three pm", event("Dentist appointment", kTomorrow, 15),
         Denial::explicitlyNegated},
        {"do not schedule a call with the bank tomorrow at 9 am", event("Call with the bank", kTomorrow, 9),
         Denial::explicitlyNegated},
        {"never book a haircut for Friday at 4 pm", event("Haircut", kFriday, 16), Denial::explicitlyNegated},
        {"should I put lunch with Sam on Thursday at noon?", event("Lunch with Sam", kThursday, 12),
         Denial::questionOrExample},
        {"should I add a meeting with Anna on Friday at 10 am?", event("Meeting with Anna", kFriday, 10),
         Denial::questionOrExample},
        {"would it be smart to book a haircut for Friday at 4 pm?", event("Haircut", kFriday, 16),
         Denial::questionOrExample},
        {"for example, schedule a call with the bank tomorrow at 9 am", event("Call with the bank", kTomorrow, 9),
         Denial::questionOrExample},
        // Another time or title than the words say.
        {"add a dentist appointment tomorrow at three pm", event("Dentist appointment", kTomorrow, 16),
         Denial::actionAndDestinationUnbound},
        {"put lunch with Sam on Thursday at noon", event("Lunch with Sam", kFriday, 12),
         Denial::actionAndDestinationUnbound},
        {"put lunch with Sam on Thursday at noon", event("Board meeting", kThursday, 12),
         Denial::actionAndDestinationUnbound},
        {"add a meeting with Anna tomorrow at ten am for thirty minutes",
         event("Meeting with Anna", kTomorrow, 10, 0, 90), Denial::actionAndDestinationUnbound},
        // Words that ask for no event at all.
        {"what's on my calendar tomorrow", event("Dentist", kTomorrow, 15), Denial::actionAndDestinationUnbound},
        {"I have lunch with Sam on Thursday at noon", event("Lunch with Sam", kThursday, 12),
         Denial::questionOrExample},
        {"I have lunch with Sam on Thursday at noon, should I put it in my calendar?",
         event("Lunch with Sam", kThursday, 12), Denial::questionOrExample},
        {"I have lunch with Sam on Thursday at noon, do you want to put it in my calendar?",
         event("Lunch with Sam", kThursday, 12), Denial::questionOrExample},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " misjudged:\n" << wrong.join(u'\n').toStdString();
}

TEST_F(CalendarWordingsGateTest, ADayOfTheCalendarAsPeopleAskForIt) {
    const QStringList wrong = misjudged({
        {"what do I have on Monday", schedule(kMonday)},
        {"what do I have today", schedule(kToday)},
        {"what do I have going on tomorrow", schedule(kTomorrow)},
        {"what have I got on Friday", schedule(kFriday)},
        {"what's on my calendar for Thursday", schedule(kThursday)},
        {"what's on tomorrow", schedule(kTomorrow)},
        {"what's on for Friday", schedule(kFriday)},
        {"what is on today", schedule(kToday)},
        {"what's happening on Monday", schedule(kMonday)},
        {"what's my schedule for tomorrow", schedule(kTomorrow)},
        {"show me my calendar for Friday", schedule(kFriday)},
        {"read me my schedule for Monday", schedule(kMonday)},
        {"check my calendar for tomorrow", schedule(kTomorrow)},
        {"do I have anything on Thursday", schedule(kThursday)},
        {"have I got anything tomorrow", schedule(kTomorrow)},
        {"anything on Friday", schedule(kFriday)},
        {"am I free on Monday", schedule(kMonday)},
        {"am I busy tomorrow", schedule(kTomorrow)},
        {"any meetings tomorrow", schedule(kTomorrow)},
        {"do I have any appointments on Thursday", schedule(kThursday)},
        {"what meetings do I have on Monday", schedule(kMonday)},
        {"what does my day look like tomorrow", schedule(kTomorrow)},
        {"how does my Friday look", schedule(kFriday)},
        {"how's my Monday looking", schedule(kMonday)},
        {"what's planned for Thursday", schedule(kThursday)},
        {"what's scheduled for tomorrow", schedule(kTomorrow)},
        {"what am I doing on Friday", schedule(kFriday)},
        {"what are my plans for Monday", schedule(kMonday)},
        {"what's my agenda for today", schedule(kToday)},
        {"tell me my events for Thursday", schedule(kThursday)},
        {"what's in my calendar on Friday", schedule(kFriday)},
        {"is there anything on my calendar tomorrow", schedule(kTomorrow)},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " refused:\n" << wrong.join(u'\n').toStdString();
}

TEST_F(CalendarWordingsGateTest, DayReadTwinsStayRefused) {
    const QStringList wrong = misjudged({
        {"don't read my calendar for Monday", schedule(kMonday), Denial::explicitlyNegated},
        {"don't tell me what's on for Friday", schedule(kFriday), Denial::explicitlyNegated},
        {"never look at my schedule for tomorrow", schedule(kTomorrow), Denial::explicitlyNegated},
        {"what's the weather on Monday", schedule(kMonday), Denial::privateReadNotAsked},
        {"what's on my screen", schedule(kToday), Denial::privateReadNotAsked},
        {"what day is it tomorrow", schedule(kTomorrow), Denial::privateReadNotAsked},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " misjudged:\n" << wrong.join(u'\n').toStdString();
}

TEST_F(CalendarWordingsGateTest, RemindersAsPeopleAskForThem) {
    const QStringList wrong = misjudged({
        {"remind me in 20 minutes to stretch", reminderIn("Stretch", 20)},
        {"remind me in twenty minutes to stretch", reminderIn("Stretch", 20)},
        {"remind me to stretch in 20 minutes", reminderIn("Stretch", 20)},
        {"remind me in an hour to call mom", reminderIn("Call mom", 60)},
        {"remind me in half an hour to check the oven", reminderIn("Check the oven", 30)},
        {"remind me in two hours to move the car", reminderIn("Move the car", 120)},
        {"in 10 minutes remind me to take the pizza out", reminderIn("Take the pizza out", 10)},
        {"remind me to drink water in 45 minutes", reminderIn("Drink water", 45)},
        {"remind me to call the bank 30 minutes from now", reminderIn("Call the bank", 30)},
        {"remind me tomorrow at 9 am to call the dentist", reminder("Call the dentist", kTomorrow, 9)},
        {"remind me to call the dentist tomorrow at 9 am", reminder("Call the dentist", kTomorrow, 9)},
        {"remind me to water the plants on Friday at 6 pm", reminder("Water the plants", kFriday, 18)},
        {"remind me at three pm to pick up the kids", reminder("Pick up the kids", kToday, 15)},
        {"remind me at 5:30 pm to leave for the station", reminder("Leave for the station", kToday, 17, 30)},
        {"set a reminder to pay rent tomorrow at 10 am", reminder("Pay rent", kTomorrow, 10)},
        {"set a reminder for the meeting on Monday at 8 am", reminder("Meeting", kMonday, 8)},
        {"create a reminder to buy milk tomorrow at noon", reminder("Buy milk", kTomorrow, 12)},
        {"add a reminder to renew my passport on Thursday at 9 am", reminder("Renew my passport", kThursday, 9)},
        {"make a reminder to send the invoice on Friday at 4 pm", reminder("Send the invoice", kFriday, 16)},
        {"put a reminder in for the vet on Monday at 11 am", reminder("Vet", kMonday, 11)},
        {"reminder to book flights tomorrow at 7 pm", reminder("Book flights", kTomorrow, 19)},
        {"can you remind me to take my medicine at 8 pm", reminder("Take my medicine", kToday, 20)},
        {"please remind me to email Sarah tomorrow at 10 am", reminder("Email Sarah", kTomorrow, 10)},
        {"could you remind me tomorrow at noon to order the cake", reminder("Order the cake", kTomorrow, 12)},
        {"remind us to leave at 6 pm", reminder("Leave", kToday, 18)},
        {"ping me at 4 pm to join the call", reminder("Join the call", kToday, 16)},
        {"nudge me on Friday at 9 am to submit the report", reminder("Submit the report", kFriday, 9)},
        {"make sure I call grandma tomorrow at 5 pm", reminder("Call grandma", kTomorrow, 17)},
        {"give me a reminder to stretch at 3 pm", reminder("Stretch", kToday, 15)},
        {"add to my reminders pick up dry cleaning tomorrow at 6 pm", reminder("Pick up dry cleaning", kTomorrow, 18)},
        {"remind me on Monday at half past eight to call the plumber", reminder("Call the plumber", kMonday, 8, 30)},
        {"remind me in five minutes to check the laundry", reminderIn("Check the laundry", 5)},
        // A reminder without a time is a plain one.
        {"remind me to buy stamps", {{"action", "reminder"}, {"title", "Buy stamps"}}},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " refused:\n" << wrong.join(u'\n').toStdString();
}

TEST_F(CalendarWordingsGateTest, ReminderTwinsStayRefused) {
    const QStringList wrong = misjudged({
        {"don't remind me in 20 minutes to stretch", reminderIn("Stretch", 20), Denial::explicitlyNegated},
        {"do not remind me to call the dentist tomorrow at 9 am", reminder("Call the dentist", kTomorrow, 9),
         Denial::explicitlyNegated},
        {"don't set a reminder to pay rent tomorrow at 10 am", reminder("Pay rent", kTomorrow, 10),
         Denial::explicitlyNegated},
        {"should I remind you in 20 minutes to stretch?", reminderIn("Stretch", 20), Denial::questionOrExample},
        {"should I set a reminder to pay rent tomorrow at 10 am?", reminder("Pay rent", kTomorrow, 10),
         Denial::questionOrExample},
        {"for example, remind me to buy milk tomorrow at noon", reminder("Buy milk", kTomorrow, 12),
         Denial::questionOrExample},
        // Another time than the words say.
        {"remind me in 20 minutes to stretch", reminderIn("Stretch", 30), Denial::actionAndDestinationUnbound},
        {"remind me in twenty minutes to stretch", reminderIn("Stretch", 2), Denial::actionAndDestinationUnbound},
        {"remind me in half an hour to check the oven", reminderIn("Check the oven", 60),
         Denial::actionAndDestinationUnbound},
        {"remind me to call the dentist tomorrow at 9 am", reminder("Call the dentist", kTomorrow, 10),
         Denial::actionAndDestinationUnbound},
        {"remind me at three pm to pick up the kids", reminder("Pick up the kids", kToday, 13),
         Denial::actionAndDestinationUnbound},
        {"I stretched 20 minutes ago", reminderIn("Stretch", 20), Denial::questionOrExample},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " misjudged:\n" << wrong.join(u'\n').toStdString();
}

// No tool changes or cancels an event: whatever the model reaches for, the user hears what can be
// done and where the rest is done, and nothing is added or read in its place.
TEST_F(CalendarWordingsGateTest, ChangingOrCancellingAnEventIsAnsweredPlainly) {
    const QList<Row> attempts{
        {"cancel my 3 pm", {{"action", "cancel_event"}, {"title", "Dentist"}}},
        {"cancel my 3 pm", {{"action", "delete_event"}, {"start", at(kToday, 15)}}},
        {"move the dentist to Friday", {{"action", "move_event"}, {"title", "Dentist"}}},
        {"move the dentist to Friday", event("Dentist", kFriday, 12)},
        {"move the dentist to Friday", schedule(kFriday)},
        {"delete my meeting with Anna tomorrow", reminder("Meeting with Anna", kTomorrow, 12)},
    };
    for (const Row& attempt : attempts) {
        reached = 0;
        const QJsonObject result = call(attempt);
        EXPECT_EQ(reached, 0) << attempt.words;
        EXPECT_EQ(result.value("error").toString(), IntentAuthority::eventChangeUnsupportedMessage())
            << attempt.words << " " << QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
    }
    // A timer is cancelled as asked, and an unknown action on anything else says only that.
    const QStringList timer = misjudged({{"cancel the timer", {{"action", "timer_cancel"}}}});
    EXPECT_TRUE(timer.isEmpty()) << timer.join(u'\n').toStdString();
    reached = 0;
    const QJsonObject unknown = call({"archive my notes", {{"action", "archive_notes"}}});
    EXPECT_EQ(reached, 0);
    EXPECT_NE(unknown.value("error").toString(), IntentAuthority::eventChangeUnsupportedMessage());
}

}  // namespace
}  // namespace qm::calendarwordingsgatetests
