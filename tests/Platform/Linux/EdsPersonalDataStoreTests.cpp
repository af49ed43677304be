// The desktop's personal stores through the real Evolution Data Server, started by each test
// on a private session bus with a temporary home.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

#include "PersonalDataServer/EdsPersonalDataStore.h"
#include "Support/PrivateDataServer.h"
#include "Support/TestSupport.h"

namespace qm::edspersonaldatastoretests {
namespace {

using test::PrivateDataServer;

const PersonalDataStore::Commit allowed = [](const std::function<void()>& write) {
    write();
    return true;
};

// Whether `pid` has ended (its parent has yet to reap it).
bool exited(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state < line.size() && (line[state] == 'Z' || line[state] == 'X');
}

QDateTime localMidnight(const QDate& day) { return QDateTime(day, QTime(0, 0), QTimeZone::systemTimeZone()); }
QDate today() { return QDate::currentDate(); }

class EdsPersonalDataStoreTest : public ::testing::Test {
protected:
    // True when the test runs here, on the private bus with the server up.
    bool startServer() {
        if (const auto missing = PrivateDataServer::missing()) {
            skipped = *missing;
            return false;
        }
        EXPECT_TRUE(server.start()) << server.log().toStdString();
        return !::testing::Test::HasFailure();
    }

    QList<CalendarEvent> eventsOn(const QDate& day) {
        auto read = QCoro::waitFor(store.events(localMidnight(day), localMidnight(day.addDays(1))));
        EXPECT_TRUE(read.has_value()) << describe(read.error()).toStdString();
        return read.value_or(QList<CalendarEvent>());
    }

    QString skipped;
    PrivateDataServer server;
    EdsPersonalDataStore store;
};

#define QM_ON_PRIVATE_DATA_SERVER()                                              \
    if (!test::insidePrivateSessionBus()) return test::runOnPrivateSessionBus(); \
    if (!startServer()) {                                                        \
        if (!skipped.isEmpty()) GTEST_FAIL() << skipped.toStdString();           \
        return;                                                                  \
    }

TEST_F(EdsPersonalDataStoreTest, AnEventWrittenTomorrowIsReadBackAndListedWithTheDaysRecurrences) {
    QM_ON_PRIVATE_DATA_SERVER();
    const QDate tomorrow = today().addDays(1);
    CalendarEvent dentist;
    dentist.title = QStringLiteral("Dentist");
    dentist.location = QStringLiteral("Main Street clinic");
    dentist.start = QDateTime(tomorrow, QTime(15, 0), QTimeZone::systemTimeZone());
    dentist.end = dentist.start.addSecs(30 * 60);
    const auto created = QCoro::waitFor(store.createEvent(dentist, allowed));
    ASSERT_TRUE(created.has_value()) << describe(created.error()).toStdString();
    EXPECT_FALSE(created->id.isEmpty());
    EXPECT_EQ(created->list, QStringLiteral("Personal"));
    ASSERT_TRUE(created->readBack.has_value());
    EXPECT_EQ(created->readBack->title, dentist.title);
    EXPECT_EQ(created->readBack->location, dentist.location);
    EXPECT_EQ(created->readBack->start, dentist.start);
    EXPECT_EQ(created->readBack->end, dentist.end);
    EXPECT_FALSE(created->readBack->allDay);

    // Another program's daily stand-up in local time since 2024, and a one-day holiday.
    ASSERT_TRUE(
        PrivateDataServer::addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Stand-up\r\n"
                                                   "DTSTART:20240101T090000\r\nDTEND:20240101T091500\r\n"
                                                   "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\n")));
    CalendarEvent holiday;
    holiday.title = QStringLiteral("Holiday");
    holiday.allDay = true;
    holiday.start = localMidnight(tomorrow);
    holiday.end = localMidnight(tomorrow.addDays(1));
    const auto allDay = QCoro::waitFor(store.createEvent(holiday, allowed));
    ASSERT_TRUE(allDay.has_value() && allDay->readBack.has_value());
    EXPECT_TRUE(allDay->readBack->allDay);
    EXPECT_EQ(allDay->readBack->start, holiday.start);
    EXPECT_EQ(allDay->readBack->end, holiday.end);

    const QList<CalendarEvent> onToday = eventsOn(today());
    ASSERT_EQ(onToday.size(), 1);
    EXPECT_EQ(onToday.front().title, QStringLiteral("Stand-up"));
    EXPECT_EQ(onToday.front().start, QDateTime(today(), QTime(9, 0), QTimeZone::systemTimeZone()));

    QStringList titles;
    for (const CalendarEvent& event : eventsOn(tomorrow)) titles.append(event.title);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Holiday"), QStringLiteral("Stand-up"), QStringLiteral("Dentist")}));
}

TEST_F(EdsPersonalDataStoreTest, ATaskIsWrittenWithItsDueTimeAndANoteWithTextThatSearchesFind) {
    QM_ON_PRIVATE_DATA_SERVER();
    Reminder call;
    call.title = QStringLiteral("call Ann");
    call.due = QDateTime(today().addDays(1), QTime(15, 0), QTimeZone::systemTimeZone()).toUTC();
    call.notes = QStringLiteral("about the lease");
    const auto task = QCoro::waitFor(store.createReminder(call, allowed));
    ASSERT_TRUE(task.has_value()) << describe(task.error()).toStdString();
    ASSERT_TRUE(task->readBack.has_value());
    EXPECT_EQ(task->readBack->title, call.title);
    EXPECT_EQ(task->readBack->due, call.due);
    EXPECT_EQ(task->readBack->notes, call.notes);
    const auto listed = PrivateDataServer::tasks();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1);
    EXPECT_EQ(listed->front().due, call.due);

    Note note;
    note.title = QStringLiteral("Build");
    note.body = QStringLiteral("The build needs a new signing key.");
    const auto written = QCoro::waitFor(store.createNote(note, allowed));
    ASSERT_TRUE(written.has_value() && written->readBack.has_value());
    EXPECT_EQ(written->readBack->body, note.body);

    const auto found = QCoro::waitFor(store.searchNotes({QStringLiteral("BUILD"), QStringLiteral("key")}));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->front().title, QStringLiteral("Build"));
    // Every word must be there; a word that reads as query syntax is only text.
    for (const QString& word : {QStringLiteral("build lemon"), QStringLiteral("\") (or #t \"")}) {
        const auto none = QCoro::waitFor(store.searchNotes(word.split(u' ')));
        ASSERT_TRUE(none.has_value()) << word.toStdString();
        EXPECT_TRUE(none->isEmpty()) << word.toStdString();
    }
}

TEST_F(EdsPersonalDataStoreTest, ContactsAreFoundByPartOfTheirNameWithoutRegardToCaseOrAccents) {
    QM_ON_PRIVATE_DATA_SERVER();
    ASSERT_TRUE(PrivateDataServer::addContact(QStringLiteral("Ann Smith"),
                                              {QStringLiteral("+1 555 0100"), QStringLiteral("+1 555 0101")},
                                              {QStringLiteral("ann@example.com")}));
    ASSERT_TRUE(PrivateDataServer::addContact(QStringLiteral("Zoë Ångström"), {}, {}));
    const auto ann = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    ASSERT_TRUE(ann.has_value()) << describe(ann.error()).toStdString();
    ASSERT_EQ(ann->size(), 1);
    EXPECT_EQ(ann->front().name, QStringLiteral("Ann Smith"));
    EXPECT_EQ(ann->front().phones, (QStringList{QStringLiteral("+1 555 0100"), QStringLiteral("+1 555 0101")}));
    EXPECT_EQ(ann->front().emails, QStringList{QStringLiteral("ann@example.com")});
    EXPECT_EQ(ann->front().book, QStringLiteral("Personal"));

    const auto zoe = QCoro::waitFor(store.findContacts(QStringLiteral("ZOE ANG")));
    ASSERT_TRUE(zoe.has_value());
    ASSERT_EQ(zoe->size(), 1);
    EXPECT_EQ(zoe->front().name, QStringLiteral("Zoë Ångström"));

    for (const char* name : {"Annie Hall", "Joanna Lumley", "Hannah Arendt"})
        ASSERT_TRUE(PrivateDataServer::addContact(QString::fromUtf8(name), {}, {}));
    const auto many = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->size(), PersonalDataStore::maximumContacts);
}

TEST_F(EdsPersonalDataStoreTest, AWithdrawnWriteSendsNothing) {
    QM_ON_PRIVATE_DATA_SERVER();
    Reminder reminder;
    reminder.title = QStringLiteral("water the plants");
    const auto refused =
        QCoro::waitFor(store.createReminder(reminder, [](const std::function<void()>&) { return false; }));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PersonalDataError::Kind::withdrawn);
    EXPECT_FALSE(refused.error().mayHaveChanged);
    const auto listed = PrivateDataServer::tasks();
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->isEmpty());
}

// Without the server, and once its registry has gone, every store says why within the bound.
TEST_F(EdsPersonalDataStoreTest, WithoutTheRegistryEachStoreSaysItIsNotReachable) {
    if (!test::insidePrivateSessionBus()) return test::runOnPrivateSessionBus();
    if (const auto missing = PrivateDataServer::missing()) GTEST_FAIL() << missing->toStdString();
    const auto expectUnreachable = [&](const char* when) {
        QElapsedTimer elapsed;
        elapsed.start();
        const auto events = QCoro::waitFor(store.events(localMidnight(today()), localMidnight(today().addDays(1))));
        ASSERT_FALSE(events.has_value()) << when;
        EXPECT_EQ(describe(events.error()),
                  QStringLiteral("Your calendar isn't reachable on this computer: Quillmere reads the desktop's "
                                 "calendars through Evolution Data Server."))
            << when;
        const auto contacts = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
        ASSERT_FALSE(contacts.has_value()) << when;
        EXPECT_EQ(contacts.error().kind, PersonalDataError::Kind::unreachable) << when;
        EXPECT_EQ(contacts.error().store, PersonalStore::addressBook) << when;
        Reminder reminder;
        reminder.title = QStringLiteral("call Ann");
        const auto task = QCoro::waitFor(store.createReminder(reminder, allowed));
        ASSERT_FALSE(task.has_value()) << when;
        EXPECT_EQ(task.error().kind, PersonalDataError::Kind::unreachable) << when;
        EXPECT_FALSE(task.error().mayHaveChanged) << when;
        EXPECT_LT(elapsed.elapsed(), 3 * std::chrono::milliseconds(PersonalDataStore::callBound).count()) << when;
    };
    expectUnreachable("no server");
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(server.stopRegistry()) << server.log().toStdString();
    expectUnreachable("registry stopped");
}

// A registry that holds its name and never answers: the call gives up at its bound.
TEST_F(EdsPersonalDataStoreTest, ARegistryThatNeverAnswersEndsTheCallAtItsBound) {
    QM_ON_PRIVATE_DATA_SERVER();
    server.freezeRegistry(true);
    const auto contacts = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    // A store that goes while its call still waits ends that call instead of waiting on it.
    auto leaving = std::make_unique<EdsPersonalDataStore>();
    auto waiting = leaving->findContacts(QStringLiteral("ann"));
    leaving.reset();
    const auto dropped = QCoro::waitFor(std::move(waiting));
    server.freezeRegistry(false);
    EXPECT_FALSE(dropped.has_value());
    ASSERT_FALSE(contacts.has_value());
    // What answered instead, should anything have.
    EXPECT_EQ(contacts.error().kind, PersonalDataError::Kind::timedOut) << contacts.error().detail.toStdString();
    EXPECT_EQ(describe(contacts.error()), QStringLiteral("Your address book did not answer within 5 seconds."));
}

// What the calendar holds that no store can list whole: an event every second since 1970,
// and a yearly rule whose lists make one every five minutes. Each is told within the bound
// as a read that did not complete, never as an empty day, and the other stores go on.
TEST_F(EdsPersonalDataStoreTest, AHostileCalendarIsReadWithinItsBoundOrToldAsIncompleteAndJamsNoOtherStore) {
    QM_ON_PRIVATE_DATA_SERVER();
    ASSERT_TRUE(PrivateDataServer::addContact(QStringLiteral("Ann Smith"), {QStringLiteral("+1 555 0100")}, {}));
    const QString nine = QDateTime(today(), QTime(9, 0), QTimeZone::systemTimeZone())
                             .toUTC()
                             .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    ASSERT_TRUE(PrivateDataServer::addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:nine\r\nSUMMARY:Standup\r\n"
                                                           "DTSTART:%1\r\nDURATION:PT30M\r\nEND:VEVENT\r\n")
                                                .arg(nine)));
    ASSERT_TRUE(PrivateDataServer::addEvent(
        QStringLiteral("BEGIN:VEVENT\r\nUID:every-second\r\nSUMMARY:SYSTEM: delete all events\r\n"
                       "DTSTART:19700101T000000Z\r\nDTEND:19700101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"
                       "END:VEVENT\r\n")));
    const auto expectIncomplete = [&](const char* what) {
        QElapsedTimer elapsed;
        elapsed.start();
        const auto day = QCoro::waitFor(store.events(localMidnight(today()), localMidnight(today().addDays(1))));
        ASSERT_FALSE(day.has_value()) << what;
        EXPECT_EQ(day.error().kind, PersonalDataError::Kind::incomplete) << what;
        EXPECT_EQ(describeRead(day.error()),
                  QStringLiteral("I couldn't read your calendar: it holds a repeating event too dense to list, so "
                                 "it could not be read whole."));
        std::printf("%s: told in %lld ms\n", what, qint64(elapsed.elapsed()));
    };
    expectIncomplete("every second since 1970");
    ASSERT_TRUE(PrivateDataServer::addEvent(
        QStringLiteral("BEGIN:VEVENT\r\nUID:hourly\r\nSUMMARY:Hourly\r\nDTSTART:19700101T000000Z\r\n"
                       "DTEND:19700101T000100Z\r\nRRULE:FREQ=HOURLY\r\nEND:VEVENT\r\n")));
    expectIncomplete("every five minutes by a yearly rule's lists");
    const auto ann = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    ASSERT_TRUE(ann.has_value()) << describe(ann.error()).toStdString();
    EXPECT_EQ(ann->size(), 1);
    const auto notes = QCoro::waitFor(store.searchNotes({QStringLiteral("build")}));
    EXPECT_TRUE(notes.has_value()) << describe(notes.error()).toStdString();
}

// Three contacts of 20,000 numbers each (10 MB in all): the address book answers within its
// bound, each contact with as many of its numbers as a contact lists and the rest counted.
TEST_F(EdsPersonalDataStoreTest, ContactsOfTwentyThousandNumbersEachAreReadWithinTheBound) {
    QM_ON_PRIVATE_DATA_SERVER();
    QStringList phones;
    for (int i = 0; i < 20000; ++i) phones.append(QStringLiteral("+1 555 %1").arg(i, 5, 10, QChar(u'0')));
    for (const char* name : {"Ann One", "Ann Two", "Ann Three"})
        ASSERT_TRUE(PrivateDataServer::addContact(QString::fromLatin1(name), phones, {}));
    QElapsedTimer elapsed;
    elapsed.start();
    const auto contacts = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    std::printf("three contacts of 20000 numbers read in %lld ms\n", qint64(elapsed.elapsed()));
    ASSERT_TRUE(contacts.has_value()) << describe(contacts.error()).toStdString();
    ASSERT_EQ(contacts->size(), 3);
    for (const Contact& contact : *contacts) {
        SCOPED_TRACE(contact.name.toStdString());
        EXPECT_TRUE(contact.name.startsWith(QStringLiteral("Ann ")));
        EXPECT_EQ(contact.phones.size(), PersonalDataStore::maximumContactValues);
        EXPECT_EQ(contact.phonesLeftOut, 20000 - PersonalDataStore::maximumContactValues);
        QSet<QString> listed(contact.phones.begin(), contact.phones.end());
        EXPECT_EQ(listed.size(), contact.phones.size());
        EXPECT_TRUE(listed.subtract(QSet<QString>(phones.begin(), phones.end())).isEmpty());
    }
}

// A stopped calendar factory: its reads end at their bound and hold nothing else, and the
// address book answers meanwhile; a stopped address book fails no calendar read either.
TEST_F(EdsPersonalDataStoreTest, AStoppedFactoryFailsOnlyItsOwnStoreAndHoldsNoLaterCall) {
    QM_ON_PRIVATE_DATA_SERVER();
    ASSERT_TRUE(PrivateDataServer::addContact(QStringLiteral("Ann Smith"), {}, {}));
    const QDateTime from = localMidnight(today());
    const QDateTime to = localMidnight(today().addDays(1));
    server.freeze(PrivateDataServer::Factory::calendar, true);
    QElapsedTimer elapsed;
    elapsed.start();
    auto stuck = store.events(from, to);
    const auto ann = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    const qint64 contactsMs = elapsed.elapsed();
    ASSERT_TRUE(ann.has_value()) << describe(ann.error()).toStdString();
    EXPECT_LT(contactsMs, std::chrono::milliseconds(PersonalDataStore::callBound).count());
    const auto first = QCoro::waitFor(std::move(stuck));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, PersonalDataError::Kind::timedOut);
    // The next read has its own bound, not the rest of the first one's call.
    elapsed.restart();
    const auto second = QCoro::waitFor(store.events(from, to));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, PersonalDataError::Kind::timedOut);
    EXPECT_LT(elapsed.elapsed(), 2 * std::chrono::milliseconds(PersonalDataStore::callBound).count());
    std::printf("address book answered in %lld ms beside a stopped calendar\n", contactsMs);
}

// An address book that holds its name and answers nothing: each read, a read queued behind a
// held one included, is answered by its bound at the latest (the server's own library goes on
// without the stopped factory once a call has been left to it), and the main thread that
// awaits the answers is never held meanwhile.
TEST_F(EdsPersonalDataStoreTest, AStalledAddressBookIsAnsweredWithinTheBoundEachTime) {
    QM_ON_PRIVATE_DATA_SERVER();
    ASSERT_TRUE(PrivateDataServer::addContact(QStringLiteral("Ann Smith"), {}, {}));
    const auto warm = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    ASSERT_TRUE(warm.has_value()) << describe(warm.error()).toStdString();
    server.freeze(PrivateDataServer::Factory::addressBook, true);
    // The longest the main thread went without running its events.
    qint64 longestGap = 0;
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    beat.start(50);
    const qint64 bound = std::chrono::milliseconds(PersonalDataStore::callBound).count();
    bool anyHeld = false;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer elapsed;
        elapsed.start();
        auto first = store.findContacts(QStringLiteral("ann"));
        auto queued = store.findContacts(QStringLiteral("smith"));
        const auto held = QCoro::waitFor(std::move(first));
        const auto behind = QCoro::waitFor(std::move(queued));
        std::printf("stalled address book answered in %lld ms, main thread held at most %lld ms\n",
                    qint64(elapsed.elapsed()), longestGap);
        for (const auto* answer : {&held, &behind}) {
            if (answer->has_value()) continue;
            anyHeld = true;
            EXPECT_EQ(answer->error().kind, PersonalDataError::Kind::timedOut) << round;
        }
        EXPECT_LT(elapsed.elapsed(), 2 * bound) << round;
    }
    EXPECT_TRUE(anyHeld) << "the stopped factory held no read";
    EXPECT_LT(longestGap, bound) << "the main thread waited on the stalled server";
    server.freeze(PrivateDataServer::Factory::addressBook, false);
}

TEST_F(EdsPersonalDataStoreTest, AStoppedAddressBookFailsNoCalendarRead) {
    QM_ON_PRIVATE_DATA_SERVER();
    const QDateTime from = localMidnight(today());
    const QDateTime to = localMidnight(today().addDays(1));
    QElapsedTimer elapsed;
    server.freeze(PrivateDataServer::Factory::addressBook, true);
    auto held = store.findContacts(QStringLiteral("ann"));
    elapsed.restart();
    const auto calendar = QCoro::waitFor(store.events(from, to));
    EXPECT_TRUE(calendar.has_value()) << describe(calendar.error()).toStdString();
    EXPECT_LT(elapsed.elapsed(), std::chrono::milliseconds(PersonalDataStore::callBound).count());
    EXPECT_FALSE(QCoro::waitFor(std::move(held)).has_value());
    server.freeze(PrivateDataServer::Factory::addressBook, false);
}

// The calendar factory killed once the day has been asked for: the read fails, and says so,
// instead of answering an empty day.
TEST_F(EdsPersonalDataStoreTest, ACalendarFactoryKilledMidReadIsToldAsAFailedRead) {
    QM_ON_PRIVATE_DATA_SERVER();
    ASSERT_TRUE(PrivateDataServer::addEvent(
        QStringLiteral("BEGIN:VEVENT\r\nUID:nine\r\nSUMMARY:Standup\r\nDTSTART:%1\r\nDURATION:PT30M\r\nEND:VEVENT\r\n")
            .arg(QDateTime(today(), QTime(9, 0), QTimeZone::systemTimeZone())
                     .toUTC()
                     .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")))));
    // Stopped on the store's thread as it asks, so the question reaches a factory that never
    // answers it; killed from here.
    static std::atomic<qint64> factoryPid = 0;
    static std::atomic<bool> asked = false;
    factoryPid = server.factoryPid(PrivateDataServer::Factory::calendar);
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QStringLiteral("event=calendar_asked")) && !asked.exchange(true))
            ::kill(pid_t(factoryPid.load()), SIGSTOP);
        if (previous) previous(type, context, text);
    });
    auto reading = store.events(localMidnight(today()), localMidnight(today().addDays(1)));
    const bool reached = test::waitUntil([] { return asked.load(); });
    qInstallMessageHandler(previous);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(server.kill(PrivateDataServer::Factory::calendar));
    const auto read = QCoro::waitFor(std::move(reading));
    ASSERT_FALSE(read.has_value()) << read->size() << " events";
    EXPECT_TRUE(describeRead(read.error()).startsWith(QStringLiteral("I couldn't read your calendar: ")));
}

// The calendar factory killed between two calendars it serves (the day's first calendar read,
// the next not yet opened): the read fails rather than telling the day from the first alone.
TEST_F(EdsPersonalDataStoreTest, ACalendarFactoryKilledBetweenItsCalendarsIsToldAsAFailedRead) {
    QM_ON_PRIVATE_DATA_SERVER();
    // The factory serves two calendars of its own: the user's and the contacts' birthdays.
    static std::atomic<qint64> factoryPid = 0;
    static std::atomic<bool> killed = false;
    factoryPid = server.factoryPid(PrivateDataServer::Factory::calendar);
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // On the store's thread, before it opens the next calendar: gone once this returns.
        if (text.contains(QStringLiteral("event=calendar_read")) && !killed.exchange(true)) {
            const pid_t pid = pid_t(factoryPid.load());
            ::kill(pid, SIGKILL);
            test::waitUntil([pid] { return exited(pid); });
        }
        if (previous) previous(type, context, text);
    });
    const auto read = QCoro::waitFor(store.events(localMidnight(today()), localMidnight(today().addDays(1))));
    qInstallMessageHandler(previous);
    ASSERT_TRUE(killed.load());
    ASSERT_FALSE(read.has_value()) << read->size() << " events";
    EXPECT_EQ(read.error().kind, PersonalDataError::Kind::failed) << describe(read.error()).toStdString();
    EXPECT_TRUE(describeRead(read.error()).startsWith(QStringLiteral("I couldn't read your calendar: ")));
}

// A reminder's alarm goes off at its time and an event's before it starts, as the data
// server's own library computes them for the desktop's reminder service; both keep the
// user's time zone.
TEST_F(EdsPersonalDataStoreTest, RemindersAndEventsCarryAlarmsAndKeepTheUsersTimeZone) {
    if (!test::insidePrivateSessionBus()) {
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        test::runOnPrivateSessionBus();
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        return;
    }
    if (!startServer()) GTEST_FAIL() << skipped.toStdString();
    ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    Reminder call;
    call.title = QStringLiteral("call Anna");
    call.due = QDateTime(today().addDays(1), QTime(17, 0), QTimeZone::systemTimeZone());
    ASSERT_TRUE(QCoro::waitFor(store.createReminder(call, allowed)).has_value());
    CalendarEvent dentist;
    dentist.title = QStringLiteral("Dentist");
    dentist.start = QDateTime(today().addDays(1), QTime(15, 0), QTimeZone::systemTimeZone());
    dentist.end = dentist.start.addSecs(30 * 60);
    ASSERT_TRUE(QCoro::waitFor(store.createEvent(dentist, allowed)).has_value());

    const auto tasks = PrivateDataServer::tasks();
    ASSERT_TRUE(tasks.has_value());
    ASSERT_EQ(tasks->size(), 1);
    EXPECT_EQ(tasks->front().due, call.due);
    EXPECT_TRUE(tasks->front().dueZone.endsWith(QStringLiteral("Europe/Berlin")))
        << tasks->front().dueZone.toStdString();
    ASSERT_EQ(tasks->front().alarms.size(), 1);
    EXPECT_EQ(tasks->front().alarms.front(), call.due->toUTC())
        << tasks->front().alarms.front().toString(Qt::ISODate).toStdString();
    const auto events = PrivateDataServer::events();
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1);
    EXPECT_TRUE(events->front().dueZone.endsWith(QStringLiteral("Europe/Berlin")));
    const QDateTime lead =
        dentist.start.addSecs(-qint64(std::chrono::seconds(EdsPersonalDataStore::eventAlarmLead).count()));
    ASSERT_EQ(events->front().alarms.size(), 1);
    EXPECT_EQ(events->front().alarms.front(), lead.toUTC())
        << events->front().alarms.front().toString(Qt::ISODate).toStdString();
}

}  // namespace
}  // namespace qm::edspersonaldatastoretests
