#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kBooted[] = "event=bootstrap";
constexpr char kShutdown[] = "event=shutdown";

class ProcessLifecycleTest : public ::testing::Test {
protected:
    QTemporaryDir home;
};

TEST_F(ProcessLifecycleTest, SecondStartAsksTheFirstToComeForwardAndExitsZero) {
    AppProcess first(home.path());
    first.start();
    ASSERT_TRUE(first.waitForLog(QString::fromLatin1(kBooted))) << first.log().toStdString();

    const QString support = home.path() + QStringLiteral("/data/Quillmere");
    EXPECT_EQ(QFileInfo(support).permissions() & 0x0077, 0) << "support folder must be private";
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/instance.lock")));

    AppProcess second(home.path());
    second.start();
    // The second start must hand over and leave, never linger; a sanitizer build on a busy two-core
    // machine needs seconds just to load, so the bound is about hanging, not speed.
    ASSERT_TRUE(second.waitForExit(15s)) << second.log().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.count(QString::fromLatin1(kBooted)), 0);

    EXPECT_TRUE(first.waitForLog(QStringLiteral("event=activation_requested"), 5s));
    EXPECT_TRUE(first.isRunning());
}

TEST_F(ProcessLifecycleTest, SigtermShutsDownOnceAndExitsZero) {
    AppProcess app(home.path());
    app.start();
    ASSERT_TRUE(app.waitForLog(QString::fromLatin1(kBooted))) << app.log().toStdString();

    QElapsedTimer timer;
    timer.start();
    app.signal(SIGTERM);
    app.signal(SIGTERM);  // the second one is ignored
    ASSERT_TRUE(app.waitForExit(5s)) << app.log().toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(app.count(QString::fromLatin1(kShutdown)), 1) << app.log().toStdString();
}

// A signal mask of the process from /proc ("SigCgt": those it has a handler for, "SigBlk":
// those its main thread holds back); none once it is gone.
std::optional<quint64> signalMask(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
    }
    return std::nullopt;
}

std::optional<quint64> caughtSignals(qint64 pid) { return signalMask(pid, "SigCgt"); }

bool catches(quint64 mask, int signalNumber) { return (mask >> (signalNumber - 1)) & 1U; }

TEST_F(ProcessLifecycleTest, SigtermAsSoonAsMainRunsExitsZero) {
    // main() takes SIGPIPE among its very first steps, long before Qt starts; a
    // SIGTERM sent the moment that handler appears must already be handled in order.
    for (int attempt = 0; attempt < 5; ++attempt) {
        AppProcess app(home.path());
        app.start();
        std::optional<quint64> mask;
        ASSERT_TRUE(waitUntil(
            [&] {
                mask = caughtSignals(app.pid());
                return !mask || catches(*mask, SIGPIPE);
            },
            20s));
        ASSERT_TRUE(mask.has_value()) << "the application ended by itself: " << app.log().toStdString();
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit(10s)) << "attempt " << attempt << ": " << app.log().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "attempt " << attempt;
        EXPECT_EQ(app.exitCode(), 0) << "attempt " << attempt << ": " << app.log().toStdString();
        EXPECT_LE(app.count(QString::fromLatin1(kShutdown)), 1);
    }
}

TEST_F(ProcessLifecycleTest, SigtermWhileTheLibrariesStillStartExitsZero) {
    // Long before main, while the libraries' constructors run, a SIGTERM must already wait
    // for main's handler rather than end the process. Each start is signalled the moment
    // SIGTERM is seen held back or handled, whichever comes first; a few of them must be
    // signalled while it was only held back, and every one must end the run in order.
    int early = 0;
    for (int attempt = 0; attempt < 20 && early < 3; ++attempt) {
        AppProcess app(home.path());
        app.start();
        std::optional<quint64> held;
        std::optional<quint64> caught;
        ASSERT_TRUE(waitUntil(
            [&] {
                held = signalMask(app.pid(), "SigBlk");
                caught = caughtSignals(app.pid());
                return !held || !caught || catches(*held, SIGTERM) || catches(*caught, SIGTERM);
            },
            20s));
        ASSERT_TRUE(held && caught) << "the application ended by itself: " << app.log().toStdString();
        if (catches(*held, SIGTERM) && !catches(*caught, SIGTERM)) ++early;
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit(10s)) << "attempt " << attempt << ": " << app.log().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "attempt " << attempt;
        EXPECT_EQ(app.exitCode(), 0) << "attempt " << attempt << ": " << app.log().toStdString();
        EXPECT_LE(app.count(QString::fromLatin1(kShutdown)), 1);
    }
    EXPECT_EQ(early, 3) << "SIGTERM was not held back before its handler came";
}

// Earlier still: a SIGTERM sent while the loader opens the program's libraries, before a
// single instruction of the program has run, must also wait for main's handler.
TEST_F(ProcessLifecycleTest, SigtermWhileTheLoaderStillOpensTheLibrariesExitsZero) {
    AppProcess app(home.path());
    app.setEnvironmentVariable(QStringLiteral("LD_AUDIT"), QStringLiteral(QM_TEST_PROGRAMS_DIR "/loader-signal.so"));
    app.start();
    ASSERT_TRUE(app.waitForExit(30s)) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QStringLiteral("loader-signal: SIGTERM sent"))) << app.log().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << app.log().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_LE(app.count(QString::fromLatin1(kShutdown)), 1);
}

// The support folder's JSON files, each with whether it still parses.
QMap<QString, bool> savedState(const QString& support) {
    QMap<QString, bool> files;
    QDirIterator each(support, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        QFile file(path);
        QJsonParseError error{};
        const bool read = file.open(QIODevice::ReadOnly) && !QJsonDocument::fromJson(file.readAll(), &error).isNull();
        files.insert(QDir(support).relativeFilePath(path), read);
    }
    return files;
}

// What a run left that the next start would tell of, and whether every file the run before
// saved is still there and whole; empty when all is in order.
std::string leftUnclean(const QString& support, const QMap<QString, bool>& saved) {
    std::string faults;
    if (QFileInfo::exists(support + QStringLiteral("/last-exception.log"))) faults += "a crash log; ";
    if (QFileInfo::exists(support + QStringLiteral("/session.running"))) faults += "the running marker; ";
    const QMap<QString, bool> after = savedState(support);
    for (const auto& [file, whole] : saved.asKeyValueRange())
        if (whole && !after.value(file)) faults += file.toStdString() + " lost or cut; ";
    return faults;
}

// A SIGTERM at any moment of the start, from its first milliseconds to well into the
// window's making, ends the run through its handler: status 0, no crash told at the next
// start, and every file the first run saved still there and whole. Before the loader has
// taken the program's audit module no code of the program has run, and the kernel itself
// acts on the signal; each moment is therefore taken from when the program can hold it,
// about a millisecond after the start returns here and some more on a busy machine.
TEST_F(ProcessLifecycleTest, SigtermAtAnyMomentOfTheStartEndsTheRunInOrder) {
    const QString support = home.path() + QStringLiteral("/data/Quillmere");
    {
        AppProcess first(home.path());
        first.start();
        ASSERT_TRUE(first.waitForLog(QString::fromLatin1(kBooted))) << first.log().toStdString();
        first.signal(SIGTERM);
        ASSERT_TRUE(first.waitForExit(10s)) << first.log().toStdString();
        ASSERT_EQ(first.exitCode(), 0);
    }
    const QMap<QString, bool> saved = savedState(support);
    ASSERT_FALSE(saved.isEmpty()) << "the first run saved nothing";

    // The kernel keeps a signal held across exec: a launcher that holds SIGTERM while it
    // starts the program has it handled in order even at the very first instant.
    {
        AppProcess app(home.path());
        app.setChildSetup([] {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            sigprocmask(SIG_BLOCK, &term, nullptr);
        });
        app.start();
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit(20s)) << app.log().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << app.log().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
        EXPECT_EQ(leftUnclean(support, saved), "");
    }

    for (const int milliseconds : {0, 1, 2, 3, 5, 8, 12, 20, 30, 50, 75, 100, 150, 200, 250, 300}) {
        SCOPED_TRACE(milliseconds);
        AppProcess app(home.path());
        app.start();
        QElapsedTimer sinceStart;
        sinceStart.start();
        // The moment is what is tested: the signal goes then, whatever the run has reached.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto held = signalMask(app.pid(), "SigBlk");
                const auto caught = caughtSignals(app.pid());
                if (!held || !caught) return true;
                return sinceStart.elapsed() >= milliseconds && (catches(*held, SIGTERM) || catches(*caught, SIGTERM));
            },
            std::chrono::milliseconds(milliseconds) + 20s));
        const qint64 sentAt = sinceStart.elapsed();
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit(20s)) << app.log().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "sent at " << sentAt << " ms: " << app.log().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << "sent at " << sentAt << " ms: " << app.log().toStdString();
        EXPECT_LE(app.count(QString::fromLatin1(kShutdown)), 1);
        EXPECT_EQ(leftUnclean(support, saved), "") << "sent at " << sentAt << " ms";
    }
}

TEST_F(ProcessLifecycleTest, AStartAfterAKilledInstanceTakesTheLockOver) {
    AppProcess crashed(home.path());
    crashed.start();
    ASSERT_TRUE(crashed.waitForLog(QString::fromLatin1(kBooted))) << crashed.log().toStdString();
    crashed.signal(SIGKILL);
    ASSERT_TRUE(crashed.waitForExit(5s));

    AppProcess next(home.path());
    next.start();
    EXPECT_TRUE(next.waitForLog(QString::fromLatin1(kBooted))) << next.log().toStdString();
    EXPECT_TRUE(next.isRunning());

    // Its activation socket replaced the one the killed instance left behind.
    AppProcess third(home.path());
    third.start();
    ASSERT_TRUE(third.waitForExit(15s)) << third.log().toStdString();
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(next.waitForLog(QStringLiteral("event=activation_requested"), 5s));
}

}  // namespace
}  // namespace qm::test
