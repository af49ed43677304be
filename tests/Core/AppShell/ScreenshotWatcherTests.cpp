#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "Core/AppShell/ScreenshotWatcher.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::screenshotwatchertests {
namespace {

using namespace std::chrono_literals;

bool filesystemKeepsBirthTimes(const QString& path) {
    struct statx info {};
    return statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) == 0 &&
           (info.stx_mask & STATX_BTIME);
}

class ScreenshotWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Pictures/Screenshots")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("elsewhere")));
    }

    // The watcher's clock starts at the real time (plus `ahead`), since file
    // birth times are real.
    void makeWatcher(std::chrono::milliseconds ahead = 0ms) {
        watcher.reset();
        clock = std::make_unique<ManualClock>(QDateTime::currentDateTimeUtc().addMSecs(ahead.count()));
        watcher = std::make_unique<ScreenshotWatcher>(*clock, pictures());
        QObject::connect(watcher.get(), &ScreenshotWatcher::screenshotTaken,
                         [this](const QString& path) { delivered << path; });
    }

    QString pictures() const { return root.filePath(QStringLiteral("Pictures")); }
    QString captures() const { return root.filePath(QStringLiteral("Pictures/Screenshots")); }
    QString elsewhere() const { return root.filePath(QStringLiteral("elsewhere")); }

    static void write(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }

    static void move(const QString& from, const QString& to) {
        ASSERT_EQ(::rename(QFile::encodeName(from), QFile::encodeName(to)), 0);
    }

    // Writes a capture that must be accepted, and waits for it: every change
    // made before it has been looked at by then.
    void sync() {
        const QString marker = captures() + QStringLiteral("/marker-%1.png").arg(++markers);
        const std::size_t before = clock->pendingTimers();
        write(marker);
        ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() > before; }));
        expectedMarkers << marker;
    }

    // Lets everything accepted settle; answers what was delivered, markers left out.
    QStringList settle() {
        clock->advance(ScreenshotWatcher::settleDelay);
        QStringList result;
        for (const QString& path : delivered)
            if (!expectedMarkers.contains(path)) result << path;
        delivered.clear();
        return result;
    }

    QTemporaryDir root;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ScreenshotWatcher> watcher;
    QStringList delivered;
    QStringList expectedMarkers;
    int markers = 0;
};

TEST_F(ScreenshotWatcherTest, DeliversAFinishedCaptureOnceAfterItSettles) {
    makeWatcher();
    write(captures() + QStringLiteral("/old.png"));  // before watching: never delivered
    watcher->start();

    // The tool writes a hidden file, then renames it into place.
    const QString hidden = captures() + QStringLiteral("/.temp-capture.png");
    const QString finished = captures() + QStringLiteral("/Screenshot 1.png");
    write(hidden);
    move(hidden, finished);
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() == 1; }));
    clock->advance(599ms);
    EXPECT_TRUE(delivered.isEmpty());
    clock->advance(1ms);
    EXPECT_EQ(delivered, QStringList{finished});
    delivered.clear();

    // Written again, and renamed away and back: still the same capture.
    write(finished);
    move(finished, elsewhere() + QStringLiteral("/x.png"));
    move(elsewhere() + QStringLiteral("/x.png"), finished);
    sync();
    EXPECT_TRUE(settle().isEmpty());
}

TEST_F(ScreenshotWatcherTest, OnlyRegularCaptureFilesCount) {
    makeWatcher();
    watcher->start();
    // In the pictures folder only names of captures count.
    write(pictures() + QStringLiteral("/holiday.png"));
    write(pictures() + QStringLiteral("/Screenshot from 2026-01-01.png"));
    write(pictures() + QStringLiteral("/screenshot_2.png"));
    // Links, pipes and folders moved in are not captures, whatever their target.
    const QString target = elsewhere() + QStringLiteral("/target.png");
    write(target);
    ASSERT_EQ(::symlink(QFile::encodeName(target), QFile::encodeName(elsewhere() + QStringLiteral("/link.png"))), 0);
    move(elsewhere() + QStringLiteral("/link.png"), captures() + QStringLiteral("/link.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere() + QStringLiteral("/pipe.png")), 0600), 0);
    move(elsewhere() + QStringLiteral("/pipe.png"), captures() + QStringLiteral("/pipe.png"));
    ASSERT_TRUE(QDir(elsewhere()).mkdir(QStringLiteral("folder.png")));
    move(elsewhere() + QStringLiteral("/folder.png"), captures() + QStringLiteral("/folder.png"));
    sync();
    EXPECT_EQ(settle(), (QStringList{pictures() + QStringLiteral("/Screenshot from 2026-01-01.png"),
                                     pictures() + QStringLiteral("/screenshot_2.png")}));
}

TEST_F(ScreenshotWatcherTest, CapturesFromJustBeforeTheStartStillCount) {
    if (!filesystemKeepsBirthTimes(root.path())) GTEST_SKIP() << "no file birth times here";
    // Two captures made outside, one of them made earlier; the clock puts the
    // start 1.5 s after the newer one, so the older lies beyond the 2 s grace.
    const QString older = elsewhere() + QStringLiteral("/older.png");
    write(older);
    QThread::msleep(700);
    const QString newer = elsewhere() + QStringLiteral("/newer.png");
    write(newer);
    makeWatcher(1500ms);
    watcher->start();
    move(older, captures() + QStringLiteral("/older.png"));
    move(newer, captures() + QStringLiteral("/newer.png"));
    sync();
    EXPECT_EQ(settle(), QStringList{captures() + QStringLiteral("/newer.png")});
}

TEST_F(ScreenshotWatcherTest, ACaptureGoneBeforeItSettledIsNotTakenAgainUntilTheNextStart) {
    makeWatcher();
    watcher->start();
    const QString path = captures() + QStringLiteral("/Screenshot.png");
    write(path);
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() == 1; }));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(settle().isEmpty());

    write(path);
    sync();
    EXPECT_TRUE(settle().isEmpty());

    // Without a receiver a capture is still accepted, and dropped.
    const QString unheard = captures() + QStringLiteral("/unheard.png");
    QObject::disconnect(watcher.get(), &ScreenshotWatcher::screenshotTaken, nullptr, nullptr);
    write(unheard);
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() == 1; }));
    clock->advance(ScreenshotWatcher::settleDelay);
    QObject::connect(watcher.get(), &ScreenshotWatcher::screenshotTaken, [this](const QString& p) { delivered << p; });
    write(unheard);
    sync();
    EXPECT_TRUE(settle().isEmpty());

    // A new start makes both eligible again (made afresh: only captures from
    // just before a start count).
    watcher->stop();
    clock->setNow(QDateTime::currentDateTimeUtc());
    watcher->start();
    for (const QString& p : {path, unheard}) {
        ASSERT_TRUE(QFile::remove(p));
        write(p);
    }
    sync();
    EXPECT_EQ(settle(), (QStringList{path, unheard}));
}

TEST_F(ScreenshotWatcherTest, ACaptureFolderMadeWhileWatchingIsWatchedToo) {
    ASSERT_TRUE(QDir(captures()).removeRecursively());
    makeWatcher();
    watcher->start();
    ASSERT_TRUE(QDir(pictures()).mkdir(QStringLiteral("Screenshots")));
    // A capture in the pictures folder after the folder appeared shows its event was seen.
    write(pictures() + QStringLiteral("/Screenshot a.png"));
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() == 1; }));
    const QString inside = captures() + QStringLiteral("/b.png");
    write(inside);
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() == 2; }));
    clock->advance(ScreenshotWatcher::settleDelay);
    EXPECT_EQ(delivered, (QStringList{pictures() + QStringLiteral("/Screenshot a.png"), inside}));
}

TEST_F(ScreenshotWatcherTest, StoppedOrGoneMeansNothingMoreIsWatchedOrDelivered) {
    makeWatcher();
    watcher->start();
    EXPECT_TRUE(watcher->isWatching());
    watcher->stop();
    EXPECT_FALSE(watcher->isWatching());
    // A second watcher of the same folder is the fence: the system queues the event
    // for every watch at once, so once it has heard the file, so would the first.
    ManualClock controlClock(QDateTime::currentDateTimeUtc());
    ScreenshotWatcher control(controlClock, pictures());
    control.start();
    write(captures() + QStringLiteral("/after-stop.png"));
    ASSERT_TRUE(test::waitUntil([&] { return controlClock.pendingTimers() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(clock->pendingTimers(), 0u);
    control.stop();

    watcher->start();
    write(captures() + QStringLiteral("/pending.png"));
    ASSERT_TRUE(test::waitUntil([&] { return clock->pendingTimers() == 1; }));
    watcher.reset();  // its pending delivery goes with it
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock->advance(1s);
    EXPECT_TRUE(delivered.isEmpty());

    // No pictures folder: starting watches nothing and does not fail.
    ScreenshotWatcher none(*clock, QString());
    none.start();
    EXPECT_FALSE(none.isWatching());
}

}  // namespace
}  // namespace qm::screenshotwatchertests
