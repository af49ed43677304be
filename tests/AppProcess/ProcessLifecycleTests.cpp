#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// The signals the process has a handler for, from /proc; none once it is gone.
std::optional<quint64> caughtSignals(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return std::nullopt;
}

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
