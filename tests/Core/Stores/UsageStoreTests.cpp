#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Stores/StoreFiles.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::usagestoretests {
namespace {

using namespace std::chrono_literals;
using Kind = UsageStore::Event::Kind;

int usageFileMode(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

QByteArray readUsageFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeUsageFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QJsonObject totalsObject(qint64 value) {
    QJsonObject totals;
    for (const char* name : {"audioInputTokens", "textInputTokens", "imageInputTokens", "audioOutputTokens",
                             "textOutputTokens", "turns", "toolCalls", "voiceSessions"})
        totals.insert(QLatin1String(name), value);
    return totals;
}

QJsonObject eventObject(const QDateTime& date, const char* kind = "user", const char* text = "hello") {
    return QJsonObject{
        {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("date"), StoreFiles::storedSeconds(date)},
        {QStringLiteral("kind"), QLatin1String(kind)},
        {QStringLiteral("text"), QLatin1String(text)},
    };
}

class UsageStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<UsageStore> makeStore() { return std::make_unique<UsageStore>(clock, clock.now(), folder.path()); }
    QString file() const { return UsageStore::filePath(folder.path()); }

    QTemporaryDir folder;
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
};

TEST_F(UsageStoreTest, PersistsAllTimeCountersAndEventsButNotThisRun) {
    {
        auto store = makeStore();
        store->beginVoiceSession();
        store->recordToolCall(QStringLiteral("open_app"));
        store->recordTurnUsage(LiveTokenUsage{.promptText = 1,
                                              .promptAudio = 2,
                                              .promptImage = 3,
                                              .responseText = 4,
                                              .responseAudio = 5,
                                              .totalTokens = 99});
        store->recordToolOutcome(QJsonDocument::fromJson(R"({"status":"ok","verified":false})").object());
        store->recordToolOutcome(QJsonDocument::fromJson(R"({"status":"needs_user"})").object());
        store->recordToolOutcome(QJsonDocument::fromJson(R"({"error":"USER DID NOT APPROVE"})").object());
        store->recordToolOutcome(QJsonDocument::fromJson(R"({"status":"failed"})").object());
        store->recordTranscript(Kind::tandrel, QStringLiteral("  Done.\n"), QUuid::createUuid());
        EXPECT_EQ(store->thisRun(), store->allTime());
        store->waitForPendingWrites();
    }
    EXPECT_EQ(usageFileMode(file()), 0600);
    EXPECT_EQ(usageFileMode(folder.path()), 0700);

    auto reloaded = makeStore();
    const UsageStore::Totals expected{.audioInputTokens = 2,
                                      .textInputTokens = 1,
                                      .imageInputTokens = 3,
                                      .audioOutputTokens = 5,
                                      .textOutputTokens = 4,
                                      .turns = 1,
                                      .toolCalls = 1,
                                      .voiceSessions = 1};
    EXPECT_EQ(reloaded->allTime(), expected);
    EXPECT_EQ(reloaded->reliabilityAllTime(),
              (UsageStore::ReliabilityTotals{.confirmed = 1, .failed = 1, .protectedCalls = 1, .unverified = 1}));
    EXPECT_EQ(reloaded->thisRun(), UsageStore::Totals{});
    EXPECT_EQ(reloaded->reliabilityThisRun(), UsageStore::ReliabilityTotals{});
    ASSERT_EQ(reloaded->events().size(), 2);
    EXPECT_EQ(reloaded->events()[0].kind, Kind::command);
    EXPECT_EQ(reloaded->events()[0].text, QStringLiteral("open_app"));
    EXPECT_EQ(reloaded->events()[1].text, QStringLiteral("Done."));

    const QJsonObject stored = QJsonDocument::fromJson(readUsageFile(file())).object();
    const QString id =
        stored.value(QStringLiteral("events")).toArray()[0].toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(stored.value(QStringLiteral("reliability")).toObject().value(QStringLiteral("protected")).toInteger(), 1);
}

TEST_F(UsageStoreTest, EventTextLimitsAndReplacement) {
    auto store = makeStore();
    store->recordTranscript(Kind::user, QStringLiteral(" \n\t "), QUuid::createUuid());
    store->waitForPendingWrites();
    EXPECT_TRUE(store->events().isEmpty());
    EXPECT_FALSE(QFile::exists(file()));  // nothing written

    // 300 user-perceived characters, each two code units here.
    const QString accented = QString::fromUtf8("e\u0301");
    store->recordTranscript(Kind::user, accented.repeated(301), QUuid::createUuid());
    EXPECT_EQ(store->events().last().text, accented.repeated(300));

    const QUuid turn = QUuid::createUuid();
    store->recordTranscript(Kind::user, QStringLiteral("open"), turn);
    const QDateTime firstDate = store->events().last().date;
    store->recordTranscript(Kind::tandrel, QStringLiteral("other"), QUuid::createUuid());
    clock.advance(5s);
    store->recordTranscript(Kind::user, QStringLiteral("open safari"), turn);
    ASSERT_EQ(store->events().size(), 3);
    EXPECT_EQ(store->events()[1].text, QStringLiteral("open safari"));
    EXPECT_EQ(store->events()[1].date, firstDate);
    store->recordTranscript(Kind::command, QStringLiteral("open_app"), turn);  // another kind: new event
    EXPECT_EQ(store->events().size(), 4);
}

TEST_F(UsageStoreTest, KeepsTheNewest500EventsAcrossReload) {
    {
        auto store = makeStore();
        for (int i = 0; i < 501; ++i) store->recordToolCall(QStringLiteral("tool%1").arg(i));
        ASSERT_EQ(store->events().size(), 500);
        EXPECT_EQ(store->events().first().text, QStringLiteral("tool1"));
        EXPECT_EQ(store->allTime().toolCalls, 501);
        store->waitForPendingWrites();
    }
    auto reloaded = makeStore();
    ASSERT_EQ(reloaded->events().size(), 500);
    EXPECT_EQ(reloaded->events().first().text, QStringLiteral("tool1"));
    EXPECT_EQ(reloaded->events().last().text, QStringLiteral("tool500"));
}

TEST_F(UsageStoreTest, StartUpDropsEventsOlderThan30DaysAndRewrites) {
    const QDateTime now = clock.now();
    const QDateTime cutoff = now.addSecs(-UsageStore::eventRetentionSeconds);
    // Written before reliability counters existed.
    const QJsonObject root{
        {QStringLiteral("totals"), totalsObject(7)},
        {QStringLiteral("events"), QJsonArray{eventObject(cutoff.addMSecs(-1), "user", "old"),
                                              eventObject(cutoff, "user", "edge"), eventObject(now, "command", "new")}},
    };
    writeUsageFile(file(), QJsonDocument(root).toJson());
    auto store = makeStore();
    EXPECT_EQ(store->allTime().turns, 7);
    EXPECT_EQ(store->reliabilityAllTime(), UsageStore::ReliabilityTotals{});
    ASSERT_EQ(store->events().size(), 2);
    EXPECT_EQ(store->events()[0].text, QStringLiteral("edge"));
    store->waitForPendingWrites();
    const QJsonObject rewritten = QJsonDocument::fromJson(readUsageFile(file())).object();
    EXPECT_EQ(rewritten.value(QStringLiteral("events")).toArray().size(), 2);
    EXPECT_TRUE(rewritten.contains(QStringLiteral("reliability")));
}

TEST_F(UsageStoreTest, RetentionPruneWakesWhenTheEarliestEventExpires) {
    const QDateTime now = clock.now();
    const QJsonObject root{
        {QStringLiteral("totals"), totalsObject(0)},
        {QStringLiteral("events"),
         QJsonArray{eventObject(now.addSecs(-(30 * 86400 - 3600)), "user", "soon"), eventObject(now, "user", "fresh")}},
    };
    writeUsageFile(file(), QJsonDocument(root).toJson());
    auto store = makeStore();
    ASSERT_EQ(store->events().size(), 2);
    clock.advance(3600s);
    EXPECT_EQ(store->events().size(), 2);
    clock.advance(100ms);
    ASSERT_EQ(store->events().size(), 1);
    EXPECT_EQ(store->events()[0].text, QStringLiteral("fresh"));
    // The next wake-up is capped at a day.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(86'400s);
    EXPECT_EQ(store->events().size(), 1);

    EXPECT_TRUE(store->clearActivityHistory());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(makeStore()->events().isEmpty());
}

TEST_F(UsageStoreTest, ResetAndClearTouchOnlyTheirOwnPart) {
    auto store = makeStore();
    store->recordToolCall(QStringLiteral("open_app"));
    store->resetTotals();
    EXPECT_EQ(store->allTime(), UsageStore::Totals{});
    EXPECT_EQ(store->events().size(), 1);
    store->recordToolCall(QStringLiteral("open_app"));
    EXPECT_TRUE(store->clearActivityHistory());
    EXPECT_EQ(store->allTime().toolCalls, 1);
    EXPECT_TRUE(store->events().isEmpty());
}

TEST_F(UsageStoreTest, DamagedFileIsSetAsideNotOverwritten) {
    QJsonObject missingMember = totalsObject(1);
    missingMember.remove(QStringLiteral("turns"));
    const QByteArray cases[] = {
        "not json",
        QJsonDocument(QJsonObject{{QStringLiteral("totals"), missingMember}, {QStringLiteral("events"), QJsonArray{}}})
            .toJson(),
        QJsonDocument(QJsonObject{{QStringLiteral("totals"), totalsObject(1)},
                                  {QStringLiteral("events"), QJsonArray{eventObject(clock.now(), "robot")}}})
            .toJson(),
        QJsonDocument(QJsonObject{{QStringLiteral("totals"), totalsObject(1)}}).toJson(),
    };
    for (const QByteArray& damaged : cases) {
        SCOPED_TRACE(damaged.toStdString());
        writeUsageFile(file(), damaged);
        auto store = makeStore();
        EXPECT_EQ(store->allTime(), UsageStore::Totals{});
        ASSERT_TRUE(store->setAsideFile().has_value());
        EXPECT_EQ(readUsageFile(*store->setAsideFile()), damaged);
        EXPECT_FALSE(QFile::exists(file()));
        store->recordToolCall(QStringLiteral("open_app"));
        store->waitForPendingWrites();
        EXPECT_EQ(readUsageFile(*store->setAsideFile()), damaged);
        QFile::remove(file());
    }
    // Each one kept beside the file under its own name.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("usage.json.damaged-*")}).size(), 4);
}

TEST_F(UsageStoreTest, ALinkFifoOrOversizedFileInItsPlaceIsSetAsideUnread) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        mode_t kind;
    };
    const Case cases[] = {
        {"link to /dev/zero", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         S_IFLNK},
        {"fifo", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         S_IFIFO},
        {"sparse file over the cap",
         [](const QString& path) {
             QFile out(path);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             ASSERT_TRUE(out.resize(StoreFiles::maximumFileBytes + 1));
         },
         S_IFREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.make(file()));
        std::promise<void> opened;
        auto guard = std::async(std::launch::async, [path = file(), done = opened.get_future()] {
            if (done.wait_for(60s) == std::future_status::ready) return true;
            // Lets a reader stuck on the FIFO go, so the failure ends instead of hanging.
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            return false;
        });
        auto store = makeStore();
        opened.set_value();
        EXPECT_TRUE(guard.get()) << "opening blocked on the file";
        EXPECT_EQ(store->allTime(), UsageStore::Totals{});
        ASSERT_TRUE(store->setAsideFile().has_value());
        struct stat kept {};
        ASSERT_EQ(::lstat(QFile::encodeName(*store->setAsideFile()).constData(), &kept), 0);
        EXPECT_EQ(kept.st_mode & S_IFMT, c.kind);
        store->recordToolCall(QStringLiteral("open_app"));
        store->waitForPendingWrites();
        EXPECT_EQ(usageFileMode(file()), 0600);
        EXPECT_EQ(::lstat(QFile::encodeName(*store->setAsideFile()).constData(), &kept), 0);
        QFile::remove(*store->setAsideFile());
        QFile::remove(file());
    }
}

TEST_F(UsageStoreTest, OpeningRemovesTheLeftoversOfKilledWrites) {
    writeUsageFile(folder.filePath(QStringLiteral(".usage.json.AbC123")), "{\"tot");
    writeUsageFile(folder.filePath(QStringLiteral(".notes.json.AbC123")), "[");
    auto store = makeStore();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral(".notes.json.AbC123")})
        << "another store's leftovers are that store's to remove";
}

}  // namespace
}  // namespace qm::usagestoretests
