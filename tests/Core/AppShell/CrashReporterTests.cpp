#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Core/AppShell/CrashReporter.h"

namespace qm::crashreportertests {
namespace {

const QString kNoDetail = QString::fromLatin1(CrashReporter::kNoDetailText);

int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList numberedFrames(int count) {
    QStringList frames;
    for (int i = 0; i < count; ++i) frames.append(QStringLiteral("%1   Quillmere   0x%2 frame").arg(i).arg(i, 4, 16));
    return frames;
}

TEST(CrashReporterTest, FormatsTheExceptionLog) {
    const QString noReason = CrashReporter::exceptionLog(QStringLiteral("std::bad_alloc"), {}, numberedFrames(30));
    ASSERT_TRUE(noReason.startsWith(QStringLiteral("std::bad_alloc: (no reason)\n\n0   Quillmere")));
    const QStringList stack = noReason.section(QStringLiteral("\n\n"), 1).split(QLatin1Char('\n'));
    EXPECT_EQ(stack, numberedFrames(24));
    EXPECT_FALSE(noReason.endsWith(QLatin1Char('\n')));

    EXPECT_EQ(CrashReporter::exceptionLog(QStringLiteral("E"), QStringLiteral("why"), numberedFrames(2)),
              QStringLiteral("E: why\n\n") + numberedFrames(2).join(QLatin1Char('\n')));
    EXPECT_EQ(CrashReporter::exceptionLog(QStringLiteral("E"), QStringLiteral("why"), {}),
              QStringLiteral("E: why\n\n"));
}

TEST(CrashReporterTest, ConsumesWhatThePreviousRunLeftOnce) {
    struct Case {
        const char* name;
        bool marker;
        std::optional<QByteArray> log;
        std::optional<QString> result;
    };
    const Case cases[] = {
        {"first start", false, std::nullopt, std::nullopt},
        {"clean exit", false, std::nullopt, std::nullopt},
        {"forced quit: marker only", true, std::nullopt, kNoDetail},
        {"crash that left an empty log", true, QByteArray(), kNoDetail},
        {"crash that left an unreadable log", true, QByteArray("\xff\xfe", 2), kNoDetail},
        {"crash with details", true, QByteArray("E: why\n\nframe"), QStringLiteral("E: why\n\nframe")},
        {"log without a marker", false, QByteArray("E: why\n\nframe"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString marker = folder.filePath(QStringLiteral("session.running"));
        const QString log = folder.filePath(QStringLiteral("last-exception.log"));
        if (c.marker) writeFile(marker, {});
        if (c.log) writeFile(log, *c.log);

        EXPECT_EQ(CrashReporter::consumePreviousCrash(folder.path()), c.result);
        EXPECT_FALSE(QFile::exists(marker));
        EXPECT_FALSE(QFile::exists(log));
        EXPECT_EQ(CrashReporter::consumePreviousCrash(folder.path()), std::nullopt);
    }
}

// A run of the helper program that installs the reporter in the given folder
// and ends as told; the folder does not exist before it.
struct ChildRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QString errors;
};

ChildRun runChild(const QString& supportFolder, const QString& ending) {
    QProcess child;
    child.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/CrashingChild"), {supportFolder, ending});
    ChildRun run;
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished();
        run.errors = QStringLiteral("did not finish");
        return run;
    }
    run.status = child.exitStatus();
    run.code = child.exitCode();  // the signal's number after a crash
    run.errors = QString::fromUtf8(child.readAllStandardError());
    return run;
}

TEST(CrashReporterTest, InstallLeavesAPrivateMarkerUntilACleanExit) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("Quillmere"));
    const QString marker = folder + QStringLiteral("/session.running");

    const ChildRun quit = runChild(folder, QStringLiteral("quit"));
    ASSERT_EQ(quit.status, QProcess::NormalExit) << qPrintable(quit.errors);
    EXPECT_EQ(modeOf(folder), 0700);
    ASSERT_TRUE(QFile::exists(marker));
    EXPECT_EQ(modeOf(marker), 0600);
    EXPECT_EQ(QFile(marker).size(), 0);
    EXPECT_EQ(CrashReporter::consumePreviousCrash(folder), kNoDetail);

    const ChildRun clean = runChild(folder, QStringLiteral("clean"));
    ASSERT_EQ(clean.status, QProcess::NormalExit) << qPrintable(clean.errors);
    EXPECT_EQ(clean.code, 0);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(CrashReporter::consumePreviousCrash(folder), std::nullopt);
}

TEST(CrashReporterTest, ARealCrashIsReportedWithItsDetailsAtTheNextStart) {
    struct Case {
        const char* ending;
        int signal;
        const char* header;
        bool deepStack;  // 40 calls deep, though an optimised build may fold the calls together
    };
    const Case cases[] = {
        {"segfault", SIGSEGV, "SIGSEGV: Segmentation fault\n\n", true},
        {"abort", SIGABRT, "SIGABRT: Aborted\n\n", false},
        {"throw", SIGABRT, "std::runtime_error: disk on fire\n\n", true},
        {"throw-bare", SIGABRT, "std::runtime_error: (no reason)\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString folder = home.filePath(QStringLiteral("Quillmere"));
        const QString log = folder + QStringLiteral("/last-exception.log");

        const ChildRun crash = runChild(folder, QString::fromLatin1(c.ending));
        // The handler lets the signal end the process as it would have anyway.
        EXPECT_EQ(crash.status, QProcess::CrashExit) << qPrintable(crash.errors);
        EXPECT_EQ(crash.code, c.signal) << qPrintable(crash.errors);
        EXPECT_EQ(modeOf(log), 0600);
        // Only the marker and the log: nothing staged is left behind.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("last-exception.log"), QStringLiteral("session.running")}));

        const std::optional<QString> details = CrashReporter::consumePreviousCrash(folder);
        ASSERT_TRUE(details.has_value());
        const QString header = QString::fromLatin1(c.header);
        ASSERT_TRUE(details->startsWith(header)) << qPrintable(*details);
        EXPECT_FALSE(details->endsWith(QLatin1Char('\n'))) << qPrintable(*details);
        // A stack follows the header, one frame a line, cut at 24 lines.
        const QString frames = details->mid(header.size());
        ASSERT_FALSE(frames.trimmed().isEmpty()) << qPrintable(*details);
        const QStringList stack = frames.split(QLatin1Char('\n'));
        EXPECT_LE(stack.size(), 24) << qPrintable(*details);
        if (c.deepStack) {
            EXPECT_GE(stack.size(), 2) << qPrintable(*details);
        }
        EXPECT_FALSE(stack.contains(QString())) << qPrintable(*details);

        EXPECT_EQ(CrashReporter::consumePreviousCrash(folder), std::nullopt);
    }
}

}  // namespace
}  // namespace qm::crashreportertests
