// The application's personal stores: the data server's client loaded from its module on the
// first call, through the real Evolution Data Server on a private session bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>

#include "Platform/Linux/LoadedPersonalDataStore.h"
#include "Support/PrivateDataServer.h"
#include "Support/TestSupport.h"

namespace qm::loadedpersonaldatastoretests {
namespace {

using test::PrivateDataServer;

TEST(LoadedPersonalDataStore, TheFirstCallLoadsTheClientAndLaterCallsReachTheServerThroughIt) {
    if (!test::insidePrivateSessionBus()) return test::runOnPrivateSessionBus();
    if (const auto missing = PrivateDataServer::missing()) GTEST_FAIL() << missing->toStdString();
    PrivateDataServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(PrivateDataServer::addContact(QStringLiteral("Ann Smith"), {QStringLiteral("+1 555 0100")}, {}));

    LoadedPersonalDataStore store(QStringLiteral(QM_PERSONAL_DATA_MODULE));
    const auto ann = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    ASSERT_TRUE(ann.has_value()) << describe(ann.error()).toStdString();
    ASSERT_EQ(ann->size(), 1);
    EXPECT_EQ(ann->front().phones, QStringList{QStringLiteral("+1 555 0100")});
    EXPECT_FALSE(store.failure().has_value());

    Reminder reminder;
    reminder.title = QStringLiteral("water the plants");
    bool asked = false;
    const auto written = QCoro::waitFor(store.createReminder(reminder, [&](const std::function<void()>& write) {
        asked = true;
        write();
        return true;
    }));
    ASSERT_TRUE(written.has_value()) << describe(written.error()).toStdString();
    EXPECT_TRUE(asked);
    const auto tasks = PrivateDataServer::tasks();
    ASSERT_TRUE(tasks.has_value());
    EXPECT_EQ(tasks->size(), 1);
}

// A tree without the module (a broken install): every call says its store is unreachable,
// asks for no commit, and the reason names the file.
TEST(LoadedPersonalDataStore, WithoutItsModuleEveryCallSaysItsStoreIsUnreachableAndSendsNothing) {
    LoadedPersonalDataStore store(QStringLiteral("/nonexistent/lib/quillmere/libqmPersonalDataServer.so"));
    bool asked = false;
    const PersonalDataStore::Commit commit = [&](const std::function<void()>& write) {
        asked = true;
        write();
        return true;
    };
    const QDateTime now = QDateTime::currentDateTime();
    const auto expectUnreachable = [](const auto& answer, PersonalStore expected, const char* call) {
        ASSERT_FALSE(answer.has_value()) << call;
        EXPECT_EQ(answer.error().kind, PersonalDataError::Kind::unreachable) << call;
        EXPECT_EQ(answer.error().store, expected) << call;
        EXPECT_FALSE(answer.error().mayHaveChanged) << call;
    };
    expectUnreachable(QCoro::waitFor(store.events(now, now.addDays(1))), PersonalStore::calendar, "events");
    CalendarEvent event;
    event.title = QStringLiteral("dentist");
    event.start = now.addDays(1);
    event.end = event.start.addSecs(3600);
    expectUnreachable(QCoro::waitFor(store.createEvent(event, commit)), PersonalStore::calendar, "createEvent");
    Reminder reminder;
    reminder.title = QStringLiteral("call Ann");
    expectUnreachable(QCoro::waitFor(store.createReminder(reminder, commit)), PersonalStore::taskList,
                      "createReminder");
    Note note;
    note.title = QStringLiteral("groceries");
    expectUnreachable(QCoro::waitFor(store.createNote(note, commit)), PersonalStore::memoList, "createNote");
    expectUnreachable(QCoro::waitFor(store.searchNotes({QStringLiteral("milk")})), PersonalStore::memoList,
                      "searchNotes");
    expectUnreachable(QCoro::waitFor(store.findContacts(QStringLiteral("ann"))), PersonalStore::addressBook,
                      "findContacts");
    EXPECT_FALSE(asked);
    ASSERT_TRUE(store.failure().has_value());
    EXPECT_TRUE(store.failure()->contains(QStringLiteral("/nonexistent/lib/quillmere/libqmPersonalDataServer.so")));
}

// A module that takes long to load, as the data server's libraries can on a busy machine:
// the load runs off the main thread, the call answers within its bound that its store timed
// out, and once the load has ended the next call has the module's own answer.
TEST(LoadedPersonalDataStore, AModuleStillLoadingPastTheCallBoundIsATimeOutAndTheLoadGoesOn) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray gate = QFile::encodeName(folder.filePath(QStringLiteral("gate")));
    ASSERT_EQ(::mkfifo(gate.constData(), 0600), 0);
    qputenv("QM_SLOW_MODULE_GATE", gate);
    const auto unset = qScopeGuard([] { qunsetenv("QM_SLOW_MODULE_GATE"); });
    // The gate opens once the first answer came, or after a minute should the load hold the
    // main thread, so that a failing run still ends.
    std::promise<void> answered;
    std::thread opener([&gate, answered = answered.get_future()] {
        answered.wait_for(std::chrono::minutes(1));
        const int descriptor = ::open(gate.constData(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0) return;
        [[maybe_unused]] const ssize_t written = ::write(descriptor, "x", 1);
        ::close(descriptor);
    });

    LoadedPersonalDataStore store(QStringLiteral(QM_SLOW_PERSONAL_DATA_MODULE));
    const auto first = QCoro::waitFor(store.findContacts(QStringLiteral("ann")));
    answered.set_value();
    opener.join();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, PersonalDataError::Kind::timedOut);
    EXPECT_EQ(first.error().store, PersonalStore::addressBook);
    EXPECT_FALSE(first.error().mayHaveChanged);
    EXPECT_FALSE(store.failure().has_value());

    std::optional<PersonalDataError> later;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto answer =
                QCoro::waitFor(store.events(QDateTime::currentDateTime(), QDateTime::currentDateTime()));
            if (answer.has_value()) return true;
            later = answer.error();
            return later->kind != PersonalDataError::Kind::timedOut;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->kind, PersonalDataError::Kind::unreachable);
    EXPECT_EQ(later->store, PersonalStore::calendar);
    ASSERT_TRUE(store.failure().has_value());
    EXPECT_TRUE(store.failure()->contains(QStringLiteral("made no store"))) << store.failure()->toStdString();
}

// The release bundle as tools/package-bundle makes it from this build: the program's folder
// inside it finds the module where the application looks, and the calendar is read through it.
TEST(LoadedPersonalDataStore, APackagedInstallReadsTheCalendarThroughTheModuleItShips) {
    if (!test::insidePrivateSessionBus()) return test::runOnPrivateSessionBus(std::chrono::minutes(4));
    if (const auto missing = PrivateDataServer::missing()) GTEST_FAIL() << missing->toStdString();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess packager;
    packager.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"));
    packager.setProcessEnvironment(environment);
    packager.start(
        QStringLiteral(QM_SOURCE_DIR "/tools/package-bundle"),
        {QStringLiteral("--build-dir"), QStringLiteral(QM_BUILD_DIR), QStringLiteral("--version"),
         QStringLiteral("1.0"), QStringLiteral("--build"), QStringLiteral("1"), QStringLiteral("--out"), out.path()});
    ASSERT_TRUE(packager.waitForFinished(120'000));
    ASSERT_EQ(packager.exitCode(), 0) << packager.readAll().toStdString();

    PrivateDataServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const QDate today = QDate::currentDate();
    ASSERT_TRUE(PrivateDataServer::addEvent(
        QStringLiteral(
            "BEGIN:VEVENT\r\nUID:packaged\r\nSUMMARY:Dentist\r\nDTSTART:%1\r\nDURATION:PT1H\r\nEND:VEVENT\r\n")
            .arg(QDateTime(today, QTime(11, 0), QTimeZone::systemTimeZone())
                     .toUTC()
                     .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")))));

    const QString module = LoadedPersonalDataStore::modulePathBeside(
        QDir(out.path()).filePath(QStringLiteral("quillmere/Contents/MacOS")));
    EXPECT_TRUE(module.startsWith(out.path())) << module.toStdString();
    LoadedPersonalDataStore store(module);
    const auto events =
        QCoro::waitFor(store.events(QDateTime(today, QTime(0, 0), QTimeZone::systemTimeZone()),
                                    QDateTime(today.addDays(1), QTime(0, 0), QTimeZone::systemTimeZone())));
    ASSERT_TRUE(events.has_value()) << describe(events.error()).toStdString() << " "
                                    << store.failure().value_or(QString()).toStdString();
    ASSERT_EQ(events->size(), 1);
    EXPECT_EQ(events->front().title, QStringLiteral("Dentist"));
}

}  // namespace
}  // namespace qm::loadedpersonaldatastoretests
