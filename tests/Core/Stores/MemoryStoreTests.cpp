#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SupportDirectory.h"

namespace qm::memorystoretests {
namespace {

using namespace std::chrono_literals;

constexpr auto kDay = std::chrono::hours(24);

int modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

void writeFile(const QString& path, const QByteArray& data, int mode = 0644) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A path where a file cannot be written or removed: a folder that is not empty.
void blockWithFolder(const QString& path) {
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
}

// Seconds since 2001-01-01 UTC, as the habits file stores them.
double storedSeconds(const QDateTime& when) { return (when.toMSecsSinceEpoch() - 978307200000LL) / 1000.0; }

QJsonObject storedHabit(qint64 count, const QDateTime& lastUsed) {
    return {{QStringLiteral("count"), count}, {QStringLiteral("lastUsed"), storedSeconds(lastUsed)}};
}

class MemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    std::unique_ptr<MemoryStore> open() { return std::make_unique<MemoryStore>(clock, clock.now(), folder); }
    QString file(const QString& name) const { return folder + QLatin1Char('/') + name; }
    void writeHabits(const QJsonObject& habits) {
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(file(QStringLiteral("habits.json")), QJsonDocument(habits).toJson(QJsonDocument::Compact), 0600);
    }
    QJsonObject storedHabits() const {
        return QJsonDocument::fromJson(readFile(file(QStringLiteral("habits.json")))).object();
    }

    QTemporaryDir root;
    QString folder = root.path() + QStringLiteral("/Quillmere");
    ManualClock clock;
};

// --- notes ---

TEST_F(MemoryStoreTest, RememberWritesTrimmedNotesAsPrivateCompactJson) {
    auto store = open();
    int changes = 0;
    QObject::connect(store.get(), &MemoryStore::notesChanged, [&] { ++changes; });

    EXPECT_TRUE(store->remember(QStringLiteral("  buy oat milk\n")));
    EXPECT_TRUE(store->remember(QStringLiteral("the \"blue\" one")));

    EXPECT_EQ(store->notes(), QStringList({QStringLiteral("buy oat milk"), QStringLiteral("the \"blue\" one")}));
    EXPECT_EQ(changes, 2);
    // Written before remember() returned, not on the next queue turn.
    EXPECT_EQ(readFile(file(QStringLiteral("notes.json"))), QByteArray(R"(["buy oat milk","the \"blue\" one"])"));
    EXPECT_EQ(modeOf(file(QStringLiteral("notes.json"))), 0600);
    EXPECT_EQ(modeOf(folder), 0700);

    store.reset();
    EXPECT_EQ(open()->notes(), QStringList({QStringLiteral("buy oat milk"), QStringLiteral("the \"blue\" one")}));
}

TEST_F(MemoryStoreTest, BlankOrOverlongNoteIsRefusedWithoutTouchingTheFile) {
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(file(QStringLiteral("notes.json")), R"(["kept"])", 0600);
    auto store = open();

    EXPECT_FALSE(store->remember(QStringLiteral(" \n\t\u00a0 ")));
    EXPECT_FALSE(store->remember(QString()));
    EXPECT_FALSE(store->remember(QString(MemoryStore::noteMaxCharacters + 1, u'x')));
    EXPECT_FALSE(store->remember(QString(1 << 20, u'x')));

    EXPECT_EQ(store->notes(), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(readFile(file(QStringLiteral("notes.json"))), QByteArray(R"(["kept"])"));

    // The limit counts the trimmed note.
    const QString longest(MemoryStore::noteMaxCharacters, u'y');
    EXPECT_TRUE(store->remember(QStringLiteral("  ") + longest + QStringLiteral("\n")));
    EXPECT_EQ(store->notes(), (QStringList{QStringLiteral("kept"), longest}));
}

TEST_F(MemoryStoreTest, FailedNoteWriteLeavesTheNotesAsTheyWere) {
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(file(QStringLiteral("notes.json")), R"(["first"])", 0600);
    auto store = open();
    blockWithFolder(file(QStringLiteral("notes.json")));
    int changes = 0;
    QObject::connect(store.get(), &MemoryStore::notesChanged, [&] { ++changes; });

    EXPECT_FALSE(store->remember(QStringLiteral("second")));

    EXPECT_EQ(store->notes(), QStringList{QStringLiteral("first")});
    EXPECT_EQ(changes, 0);
}

TEST_F(MemoryStoreTest, UnreadableNotesFileStartsEmptyAndIsReplacedByTheNextNote) {
    const QList<QByteArray> contents = {"not json", R"({"a":"b"})", R"(["a",1])", R"(["a",null])", ""};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.toStdString());
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(file(QStringLiteral("notes.json")), content, 0600);
        {
            auto store = open();
            EXPECT_TRUE(store->notes().isEmpty());
        }
        EXPECT_EQ(readFile(file(QStringLiteral("notes.json"))), content);

        auto store = open();
        ASSERT_TRUE(store->remember(QStringLiteral("fresh")));
        EXPECT_EQ(readFile(file(QStringLiteral("notes.json"))), QByteArray(R"(["fresh"])"));
        store.reset();
        QFile::remove(file(QStringLiteral("notes.json")));
    }
}

// --- habits ---

TEST_F(MemoryStoreTest, HabitsCountByLowerCasedNameAndKeepTheLastNonEmptyDetail) {
    auto store = open();
    store->recordHabit(QStringLiteral("agent"), QStringLiteral("Claude Code"), QStringLiteral("~/src/site"));
    clock.advance(1h);
    store->recordHabit(QStringLiteral("agent"), QStringLiteral("claude code"), QStringLiteral(""));
    store->recordHabit(QStringLiteral("agent"), QStringLiteral("CLAUDE CODE"), std::nullopt);
    store->recordHabit(QStringLiteral("App"), QStringLiteral("Safari"), std::nullopt);

    const MemoryStore::Habits expected{
        {QStringLiteral("agent:claude code"), {3, clock.now(), QStringLiteral("~/src/site")}},
        {QStringLiteral("App:safari"), {1, clock.now(), std::nullopt}},
    };
    EXPECT_EQ(store->habits(), expected);

    store->recordHabit(QStringLiteral("agent"), QStringLiteral("claude code"), QStringLiteral("~/src/api"));
    EXPECT_EQ(store->habits().value(QStringLiteral("agent:claude code")).detail, QStringLiteral("~/src/api"));
}

TEST_F(MemoryStoreTest, HabitsFileRoundTripsWithTheStoredFormat) {
    auto store = open();
    store->recordHabit(QStringLiteral("agent"), QStringLiteral("Codex"), QStringLiteral("~/work"));
    clock.advance(1500ms);
    store->recordHabit(QStringLiteral("app"), QStringLiteral("Firefox"), std::nullopt);
    const MemoryStore::Habits recorded = store->habits();
    store.reset();  // finishes the queued writes

    const QJsonObject stored = storedHabits();
    ASSERT_EQ(stored.size(), 2);
    const QJsonObject codex = stored.value(QStringLiteral("agent:codex")).toObject();
    EXPECT_EQ(codex.value(QStringLiteral("count")).toVariant().typeId(), QMetaType::LongLong);
    EXPECT_EQ(codex.value(QStringLiteral("count")).toInteger(), 1);
    // 2026-01-01 00:00:00 UTC is 788,918,400 s after 2001-01-01.
    EXPECT_DOUBLE_EQ(codex.value(QStringLiteral("lastUsed")).toDouble(), 788918400.0);
    EXPECT_EQ(codex.value(QStringLiteral("detail")).toString(), QStringLiteral("~/work"));
    const QJsonObject firefox = stored.value(QStringLiteral("app:firefox")).toObject();
    EXPECT_DOUBLE_EQ(firefox.value(QStringLiteral("lastUsed")).toDouble(), 788918401.5);
    EXPECT_FALSE(firefox.contains(QStringLiteral("detail")));
    EXPECT_EQ(modeOf(file(QStringLiteral("habits.json"))), 0600);

    EXPECT_EQ(open()->habits(), recorded);
}

TEST_F(MemoryStoreTest, LoadingDropsHabitsOlderThanNinetyDaysAndRewritesTheFile) {
    const QDateTime now = clock.now();
    writeHabits({
        {QStringLiteral("app:exactly ninety days"), storedHabit(4, now.addSecs(-7776000))},
        {QStringLiteral("app:a moment older"), storedHabit(9, now.addMSecs(-7776000001LL))},
        {QStringLiteral("no colon key"), storedHabit(2, now)},
    });

    auto store = open();
    EXPECT_EQ(store->habits().keys(),
              QStringList({QStringLiteral("app:exactly ninety days"), QStringLiteral("no colon key")}));
    // A key without a colon counts as a habit but has no category to show under.
    const QString summary = store->habitSummary(4);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("- app: exactly ninety days (4x, "))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("colon"))) << summary.toStdString();
    store.reset();
    EXPECT_EQ(storedHabits().keys(),
              QStringList({QStringLiteral("app:exactly ninety days"), QStringLiteral("no colon key")}));
}

TEST_F(MemoryStoreTest, HabitsFileThatDoesNotDecodeWholeIsIgnoredAndLeftAlone) {
    const QDateTime now = clock.now();
    const double seconds = storedSeconds(now);
    const QList<QByteArray> contents = {
        "[]",
        "{\"app:a\":{\"count\":2.5,\"lastUsed\":" + QByteArray::number(seconds, 'f', 3) + "}}",
        "{\"app:a\":{\"count\":\"2\",\"lastUsed\":" + QByteArray::number(seconds, 'f', 3) + "}}",
        R"({"app:a":{"count":2}})",
        "{\"app:a\":{\"count\":2,\"lastUsed\":" + QByteArray::number(seconds, 'f', 3) + ",\"detail\":5}}",
        "{\"app:a\":{\"count\":2,\"lastUsed\":" + QByteArray::number(seconds, 'f', 3) + "},\"app:b\":7}",
    };
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.toStdString());
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(file(QStringLiteral("habits.json")), content, 0600);
        open().reset();
        EXPECT_EQ(readFile(file(QStringLiteral("habits.json"))), content);
    }

    // A whole-number count written with a fraction part, and a null detail, still read.
    writeFile(file(QStringLiteral("habits.json")),
              "{\"app:a\":{\"count\":2.0,\"lastUsed\":" + QByteArray::number(seconds, 'f', 3) + ",\"detail\":null}}",
              0600);
    EXPECT_EQ(open()->habits().value(QStringLiteral("app:a")), (MemoryStore::Habit{2, now, std::nullopt}));
}

TEST_F(MemoryStoreTest, TheHabitOverTheLimitCutsBackToTheHundredMostUsed) {
    const QDateTime now = clock.now();
    QJsonObject habits;
    for (int i = 0; i < 100; ++i) habits.insert(QStringLiteral("app:often %1").arg(i), storedHabit(3, now));
    for (int i = 0; i < 20; ++i) habits.insert(QStringLiteral("app:rarely %1").arg(i), storedHabit(1, now));
    writeHabits(habits);
    auto store = open();
    ASSERT_EQ(store->habits().size(), 120);

    // The 121st: it has the lowest count too, and is not spared for being new.
    store->recordHabit(QStringLiteral("app"), QStringLiteral("newcomer"), std::nullopt);

    ASSERT_EQ(store->habits().size(), 100);
    for (const MemoryStore::Habit& habit : store->habits()) EXPECT_EQ(habit.count, 3);
    store.reset();
    EXPECT_EQ(storedHabits().size(), 100);
}

TEST_F(MemoryStoreTest, HabitSummaryGroupsByCategoryAndRanksByCount) {
    auto store = open();
    store->recordHabit(QStringLiteral("app"), QStringLiteral("Safari"), std::nullopt);
    clock.advance(3 * kDay);
    store->recordHabit(QStringLiteral("agent"), QStringLiteral("Claude Code"), QStringLiteral("~/src/site"));
    store->recordHabit(QStringLiteral("agent"), QStringLiteral("Claude Code"), QStringLiteral("~/src/site"));

    EXPECT_EQ(store->habitSummary(4),
              QStringLiteral("- agent: claude code (2x, today) [~/src/site]\n- app: safari (1x, 3d ago)"));

    for (int i = 0; i < 3; ++i) store->recordHabit(QStringLiteral("app"), QStringLiteral("Terminal"), std::nullopt);
    store->recordHabit(QStringLiteral("app"), QStringLiteral("Mail"), std::nullopt);
    store->recordHabit(QStringLiteral("app"), QStringLiteral("Mail"), std::nullopt);
    store->recordHabit(QStringLiteral("music"), QStringLiteral("Lo-fi: beats"), std::nullopt);

    EXPECT_EQ(store->habitSummary(2), QStringLiteral("- agent: claude code (2x, today) [~/src/site]\n"
                                                     "- app: terminal (3x, today), mail (2x, today)\n"
                                                     "- music: lo-fi: beats (1x, today)"));
    EXPECT_EQ(store->habitSummary(0), QStringLiteral("- agent: \n- app: \n- music: "));
}

TEST_F(MemoryStoreTest, HabitSummaryOfNothingIsEmpty) { EXPECT_EQ(open()->habitSummary(4), QString()); }

TEST_F(MemoryStoreTest, HabitAgeCountsWholeDaysOfTheLocalCalendar) {
    struct Case {
        const char* what;
        QDateTime used;
        QDateTime asked;
        const char* age;
    };
    const auto local = [](int month, int day, int hour, int minute) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
    };
    const Case cases[] = {
        {"late yesterday, early this morning", local(1, 1, 22, 30), local(1, 2, 7, 0), "today"},
        {"a minute short of a day", local(1, 1, 22, 30), local(1, 2, 22, 29), "today"},
        {"the same time next day", local(1, 1, 22, 30), local(1, 2, 22, 30), "1d ago"},
        {"three days and a bit", local(1, 1, 8, 0), local(1, 4, 9, 0), "3d ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock at(c.used);
        QTemporaryDir place;
        MemoryStore store(at, at.now(), place.path());
        store.recordHabit(QStringLiteral("app"), QStringLiteral("x"), std::nullopt);
        at.setNow(c.asked);
        EXPECT_EQ(store.habitSummary(1), QStringLiteral("- app: x (1x, %1)").arg(QLatin1String(c.age)));
    }
}

TEST_F(MemoryStoreTest, HabitAgeCountsACalendarDayAcrossADaylightSavingChange) {
    const QByteArray previous = qgetenv("TZ");
    const bool hadPrevious = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "America/New_York");
    ::tzset();
    const auto restore = qScopeGuard([&] {
        if (hadPrevious)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        ::tzset();
    });
    const QDateTime before(QDate(2026, 3, 7), QTime(12, 0), Qt::LocalTime);
    const QDateTime after(QDate(2026, 3, 8), QTime(12, 0), Qt::LocalTime);
    if (before.secsTo(after) != 23 * 3600) GTEST_SKIP() << "the local time zone could not be changed";

    ManualClock at(before);
    MemoryStore store(at, at.now(), folder);
    store.recordHabit(QStringLiteral("app"), QStringLiteral("x"), std::nullopt);
    at.setNow(after);
    EXPECT_EQ(store.habitSummary(1), QStringLiteral("- app: x (1x, 1d ago)"));
}

TEST_F(MemoryStoreTest, RetentionPruneWakesWhenTheOldestHabitExpires) {
    writeHabits({{QStringLiteral("app:old"), storedHabit(5, clock.now().addSecs(-(89 * 24 + 23) * 3600))},
                 {QStringLiteral("app:recent"), storedHabit(1, clock.now().addDays(-1))}});
    auto store = open();

    clock.advance(1h);
    EXPECT_TRUE(store->habits().contains(QStringLiteral("app:old")));
    clock.advance(100ms);
    EXPECT_EQ(store->habits().keys(), QStringList{QStringLiteral("app:recent")});
    store.reset();
    EXPECT_EQ(storedHabits().keys(), QStringList{QStringLiteral("app:recent")});
}

TEST_F(MemoryStoreTest, RetentionPruneWaitsADayAtMostAndKeepsTheNinetiethDay) {
    auto store = open();
    store->recordHabit(QStringLiteral("app"), QStringLiteral("today"), std::nullopt);
    ASSERT_EQ(clock.pendingTimers(), 1u);

    // Wakes daily, finds nothing due and goes back to sleep, until the last 0.1 s.
    clock.advance(90 * kDay);
    EXPECT_EQ(store->habits().size(), 1);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(100ms);
    EXPECT_TRUE(store->habits().isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// --- session transcript and user turns ---

TEST_F(MemoryStoreTest, TranscriptReplacesALineByIdAndKeepsTheNewestFourHundred) {
    auto store = open();
    const QUuid turn = QUuid::createUuid();
    store->log(QStringLiteral("user"), QStringLiteral("open the"), turn);
    store->log(QStringLiteral("tandrel"), QStringLiteral("  Opening.  "), QUuid::createUuid());
    store->log(QStringLiteral("user"), QStringLiteral("open the browser"), turn);
    store->log(QStringLiteral("user"), QStringLiteral(" \n "), QUuid::createUuid());
    EXPECT_EQ(store->recentTranscript(16),
              QStringList({QStringLiteral("user: open the browser"), QStringLiteral("tandrel: Opening.")}));
    EXPECT_EQ(store->recentTranscript(1), QStringList{QStringLiteral("tandrel: Opening.")});
    EXPECT_TRUE(store->recentTranscript(0).isEmpty());

    for (int i = 0; i < 401; ++i) store->log(QStringLiteral("user"), QString::number(i), QUuid::createUuid());
    const QStringList all = store->recentTranscript(1000);
    ASSERT_EQ(all.size(), 400);
    EXPECT_EQ(all.first(), QStringLiteral("user: 1"));
    EXPECT_EQ(all.last(), QStringLiteral("user: 400"));
}

TEST_F(MemoryStoreTest, FinalUserTurnsKeepTheNewestEighty) {
    auto store = open();
    store->recordFinalUserTurn(QStringLiteral("   "));
    for (int i = 0; i < 81; ++i) store->recordFinalUserTurn(QStringLiteral(" turn %1 ").arg(i));

    EXPECT_TRUE(store->recentUserMessages(0).isEmpty());
    EXPECT_TRUE(store->recentUserMessages(-3).isEmpty());
    EXPECT_EQ(store->recentUserMessages(2), QStringList({QStringLiteral("turn 79"), QStringLiteral("turn 80")}));
    const QStringList all = store->recentUserMessages(500);
    ASSERT_EQ(all.size(), 80);
    EXPECT_EQ(all.first(), QStringLiteral("turn 1"));
}

TEST_F(MemoryStoreTest, StartSessionEmptiesTheSessionOnly) {
    auto store = open();
    ASSERT_TRUE(store->remember(QStringLiteral("note")));
    store->recordHabit(QStringLiteral("app"), QStringLiteral("x"), std::nullopt);
    store->log(QStringLiteral("user"), QStringLiteral("hi"), QUuid::createUuid());
    store->recordFinalUserTurn(QStringLiteral("hi"));

    store->startSession();

    EXPECT_TRUE(store->recentTranscript(10).isEmpty());
    EXPECT_TRUE(store->recentUserMessages(10).isEmpty());
    EXPECT_EQ(store->notes().size(), 1);
    EXPECT_EQ(store->habits().size(), 1);
}

// --- erasing ---

TEST_F(MemoryStoreTest, EraseEmptiesMemoryAndRemovesFilesWrittenJustBefore) {
    auto store = open();
    ASSERT_TRUE(store->remember(QStringLiteral("note")));
    store->log(QStringLiteral("user"), QStringLiteral("hi"), QUuid::createUuid());
    store->recordFinalUserTurn(QStringLiteral("hi"));
    writeFile(file(QStringLiteral("transcript.log")), "old");
    int changes = 0;
    QObject::connect(store.get(), &MemoryStore::notesChanged, [&] { ++changes; });
    // Their writes are still queued when the erase begins; none may land afterwards.
    for (int i = 0; i < 100; ++i) store->recordHabit(QStringLiteral("app"), QString::number(i), std::nullopt);

    EXPECT_TRUE(store->deleteAllConversationAndLearnedData());

    EXPECT_TRUE(store->notes().isEmpty());
    EXPECT_TRUE(store->habits().isEmpty());
    EXPECT_TRUE(store->recentTranscript(10).isEmpty());
    EXPECT_TRUE(store->recentUserMessages(10).isEmpty());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    store.reset();
    for (const char* name : {"notes.json", "habits.json", "transcript.log"}) {
        EXPECT_FALSE(QFileInfo::exists(file(QLatin1String(name)))) << name;
    }
}

TEST_F(MemoryStoreTest, EraseWithNothingOnDiskSucceeds) { EXPECT_TRUE(open()->deleteAllConversationAndLearnedData()); }

TEST_F(MemoryStoreTest, EraseReportsAFileItCouldNotRemoveAndStillRemovesTheRest) {
    auto store = open();
    ASSERT_TRUE(store->remember(QStringLiteral("note")));
    writeFile(file(QStringLiteral("transcript.log")), "old");
    blockWithFolder(file(QStringLiteral("habits.json")));

    EXPECT_FALSE(store->deleteAllConversationAndLearnedData());

    EXPECT_TRUE(store->notes().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("notes.json"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("transcript.log"))));
}

TEST_F(MemoryStoreTest, StartUpRemovesTheLegacyTranscriptFile) {
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(file(QStringLiteral("transcript.log")), "user: from an earlier version");
    open().reset();
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("transcript.log"))));
}

TEST_F(MemoryStoreTest, OpeningRemovesTheLeftoversOfKilledWrites) {
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {".notes.json.AbC123", ".habits.json.x9Y8z7", ".usage.json.AbC123"})
        writeFile(file(QLatin1String(name)), "[", 0600);
    writeFile(file(QStringLiteral("notes.json")), R"(["kept"])", 0600);

    auto store = open();
    EXPECT_EQ(store->notes(), QStringList{QStringLiteral("kept")});
    QStringList listed = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral(".usage.json.AbC123"), QStringLiteral("notes.json")}))
        << "another store's leftovers are that store's to remove";
}

// --- support and captures folders ---

class MemoryStoreSupportFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        SupportDirectory::setOverride(folder);
    }
    void TearDown() override { SupportDirectory::setOverride({}); }

    QTemporaryDir root;
    QString folder = root.path() + QStringLiteral("/Quillmere");
    QString legacy = root.path() + QStringLiteral("/Tandrel");
};

TEST_F(MemoryStoreSupportFolderTest, TightensTheFolderAndTheKnownPrivateFilesOnly) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QStringList tightened = {"notes.json",         "habits.json",     "usage.json",        "workspace.json",
                                   "action-ledger.json", "session.running", "last-exception.log"};
    const QStringList untouched = {"transcript.log", "request-metrics.json"};
    for (const QString& name : tightened + untouched) writeFile(folder + QLatin1Char('/') + name, "x");

    EXPECT_EQ(MemoryStore::supportDirectory(), folder);

    EXPECT_EQ(modeOf(folder), 0700);
    for (const QString& name : tightened)
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0600) << name.toStdString();
    for (const QString& name : untouched)
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0644) << name.toStdString();
}

TEST_F(MemoryStoreSupportFolderTest, ALinkedSupportFolderIsNeitherFollowedNorWrittenThrough) {
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(elsewhere, folder));

    EXPECT_EQ(MemoryStore::supportDirectory(), folder);
    ManualClock clock;
    MemoryStore store(clock, clock.now(), folder);
    EXPECT_FALSE(store.remember(QStringLiteral("a note")));

    EXPECT_EQ(modeOf(elsewhere), 0755);
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST_F(MemoryStoreSupportFolderTest, MovesTheLegacyFolderInWhenTheNewOneIsMissing) {
    ASSERT_TRUE(QDir().mkpath(legacy));
    writeFile(legacy + QStringLiteral("/notes.json"), R"(["from before"])");

    EXPECT_EQ(MemoryStore::supportDirectory(), folder);

    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/notes.json")), 0600);
    ManualClock clock;
    EXPECT_EQ(MemoryStore(clock, clock.now(), folder).notes(), QStringList{QStringLiteral("from before")});
}

TEST_F(MemoryStoreSupportFolderTest, LeavesTheLegacyFolderWhenTheNewOneExists) {
    ASSERT_TRUE(QDir().mkpath(legacy));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(legacy + QStringLiteral("/notes.json"), R"(["old"])");

    MemoryStore::supportDirectory();

    EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/notes.json")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/notes.json")));
}

TEST_F(MemoryStoreSupportFolderTest, CapturesFolderMakesEveryEntryPrivateAtEachAccess) {
    const QString captures = folder + QStringLiteral("/Captures");
    EXPECT_EQ(MemoryStore::capturesDirectory(), captures);
    EXPECT_EQ(modeOf(captures), 0700);

    writeFile(captures + QStringLiteral("/shot.png"), "png");
    writeFile(captures + QStringLiteral("/.hidden.png"), "png");
    const QString outside = root.path() + QStringLiteral("/outside.sh");
    writeFile(outside, "#!/bin/sh\n", 0755);
    ASSERT_TRUE(QFile::link(outside, captures + QStringLiteral("/link.png")));

    EXPECT_EQ(MemoryStore::capturesDirectory(), captures);

    EXPECT_EQ(modeOf(captures + QStringLiteral("/shot.png")), 0600);
    EXPECT_EQ(modeOf(captures + QStringLiteral("/.hidden.png")), 0600);
    // A link's target lies outside the folder and keeps its mode.
    EXPECT_EQ(modeOf(outside), 0755);
}

}  // namespace
}  // namespace qm::memorystoretests
