#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <limits>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Core/Update/UpdateHelperScripts.h"
#include "Support/TestSupport.h"

namespace qm::updatehelperscriptstests {
namespace {

using namespace std::chrono_literals;

QByteArray joined(const QList<QByteArray>& lines) { return lines.join('\n'); }

mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString zsh() { return QStandardPaths::findExecutable(QStringLiteral("zsh")); }

// The fields of /proc/PID/stat after the command name: state, parent, ….
QList<QByteArray> statFields(pid_t pid) {
    const QByteArray stat = contentsOf(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : stat.mid(end + 2).split(' ');
}

// A running process whose command line has `word` among its arguments.
std::optional<pid_t> processRunning(const QString& word) {
    const QByteArray wanted = QFile::encodeName(word);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric) continue;
        if (contentsOf(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').contains(wanted)) return pid;
    }
    return std::nullopt;
}

// A child of `parent` whose command name is `name`.
std::optional<pid_t> childNamed(pid_t parent, const QByteArray& name) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric) continue;
        if (contentsOf(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() != name) continue;
        if (statFields(pid).value(1).toInt() == parent) return pid;
    }
    return std::nullopt;
}

// A bundle whose executable records where its standard streams lead and the signals it
// was started holding, then ends.
void makeStubBundle(const QString& bundle, const QString& marker) {
    const QString executable = bundle + "/Contents/MacOS/Quillmere";
    test::writeDatedFile(executable,
                         "#!/bin/sh\nstreams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                         "held=$(grep SigBlk /proc/$$/status)\n"
                         "printf '%s\\n%s\\n' \"$streams\" \"$held\" > '" +
                             QFile::encodeName(marker) + "'\n");
    ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// What the stub recorded: its streams, and whether it started with SIGTERM held, so that a
// SIGTERM before the new build's handler is set up waits for that handler.
void expectStartedDetachedHoldingSigterm(const QString& marker) {
    EXPECT_TRUE(test::waitUntil([&] { return contentsOf(marker).count('\n') == 4; }, 5s)) << contentsOf(marker).data();
    const QList<QByteArray> lines = contentsOf(marker).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 3), QList<QByteArray>({"/dev/null", "/dev/null", "/dev/null"}));
    bool parsed = false;
    const quint64 held = lines[3].mid(lines[3].indexOf(':') + 1).trimmed().toULongLong(&parsed, 16);
    ASSERT_TRUE(parsed) << lines[3].data();
    EXPECT_TRUE(held & (quint64(1) << (SIGTERM - 1))) << lines[3].data();
}

TEST(UpdateHelperScriptsTest, TheUpdateHelperIsTheFifteenLinesStartingTheNewBuildDetached) {
    const QByteArray expected = joined({
        R"(#!/bin/zsh)",
        R"(set -u)",
        R"(APP_PID="$1")",
        R"(OLD_APP="$2")",
        R"(TX_DIR="$3")",
        R"(DEST="$4")",
        R"(for i in {1..20}; do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.25; done)",
        R"(kill -TERM "$APP_PID" 2>/dev/null || true)",
        R"(for i in {1..20}; do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.25; done)",
        R"(kill -KILL "$APP_PID" 2>/dev/null || true)",
        R"(for i in {1..20}; do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done)",
        R"(rm -rf -- "$OLD_APP")",
        R"(rmdir -- "$TX_DIR" 2>/dev/null || true)",
        R"("$DEST/Contents/MacOS/Quillmere" </dev/null >/dev/null 2>&1 &!)",
        R"(rm -f -- "$0")",
    });
    EXPECT_EQ(UpdateHelperScripts::updateHelperText(), expected);
}

TEST(UpdateHelperScriptsTest, TheRelocationHelperIsTheSevenLinesStartingTheMovedCopyDetached) {
    const QByteArray expected = joined({
        R"(#!/bin/zsh)",
        R"(set -u)",
        R"(APP_PID="$1")",
        R"(DEST="$2")",
        R"(for i in {1..80}; do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.125; done)",
        R"("$DEST/Contents/MacOS/Quillmere" </dev/null >/dev/null 2>&1 &!)",
        R"(rm -f -- "$0")",
    });
    EXPECT_EQ(UpdateHelperScripts::relocationHelperText(), expected);
}

TEST(UpdateHelperScriptsTest, WritesAPrivateScriptUnderAFreshNameWhateverTheUmask) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const mode_t previous = ::umask(0277);
    const auto written = UpdateHelperScripts::write(runtime.path(), QStringLiteral("quillmere-update-helper-"), "echo");
    ::umask(previous);
    ASSERT_TRUE(written.has_value()) << qPrintable(written.error().message);
    EXPECT_EQ(QFileInfo(*written).path(), runtime.path());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quillmere-update-helper-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{4}-[0-9A-F]{12}\\.zsh$"))
                    .match(QFileInfo(*written).fileName())
                    .hasMatch())
        << qPrintable(*written);
    EXPECT_EQ(modeOf(*written), mode_t(S_IFREG | 0700));
    EXPECT_EQ(contentsOf(*written), "echo");

    const auto second = UpdateHelperScripts::write(runtime.path(), QStringLiteral("quillmere-update-helper-"), "echo");
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *written);
}

TEST(UpdateHelperScriptsTest, RefusesTakenNamesAndFoldersThatAreNotPrivatelyOurs) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path() + "/run";
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    test::writeDatedFile(folder + "/taken.zsh", "theirs");
    test::writeDatedFile(root.path() + "/target", "target");
    ASSERT_TRUE(QFile::link(root.path() + "/target", folder + "/linked.zsh"));
    ASSERT_TRUE(QFile::link(folder, root.path() + "/run-link"));
    const QString shared = root.path() + "/shared";
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0770), 0);
    const QString foreign = root.path() + "/foreign";
    ASSERT_TRUE(QDir().mkdir(foreign));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    const struct {
        const char* what;
        QString directory;
        QString name;
    } cases[] = {
        {"an existing file", folder, QStringLiteral("taken.zsh")},
        {"a link under the name", folder, QStringLiteral("linked.zsh")},
        {"a linked folder", root.path() + "/run-link", QStringLiteral("fresh.zsh")},
        {"a name that is a path", root.path(), QStringLiteral("run/fresh.zsh")},
        {"a missing folder", root.path() + "/missing", QStringLiteral("fresh.zsh")},
        {"a folder others may write to", shared, QStringLiteral("fresh.zsh")},
        {"another account's folder", ::geteuid() == 0 ? foreign : QStringLiteral("/"), QStringLiteral("fresh.zsh")},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.what);
        const auto written = UpdateHelperScripts::writeNamed(refusal.directory, refusal.name, "ours");
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().message.startsWith(QStringLiteral("Quillmere could not write its update helper")));
    }
    EXPECT_EQ(contentsOf(folder + "/taken.zsh"), "theirs");
    EXPECT_EQ(contentsOf(root.path() + "/target"), "target");
    EXPECT_FALSE(QFile::exists(folder + "/fresh.zsh"));
    EXPECT_FALSE(QFile::exists(shared + "/fresh.zsh"));
    EXPECT_FALSE(QFile::exists(foreign + "/fresh.zsh"));
}

TEST(UpdateHelperScriptsTest, AProgramThatCannotStartIsAnError) {
    const auto started = UpdateHelperScripts::startDetached(QStringLiteral("/nonexistent/zsh"),
                                                            QStringLiteral("/nonexistent/script.zsh"), {});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, QStringLiteral("Quillmere could not start its update helper."));
}

// The real helper under the real zsh: it waits for the old process, then replaces and
// restarts, and leaves nothing of itself behind. The build it starts holds SIGTERM.
TEST(UpdateHelperScriptsTest, TheUpdateHelperWaitsForTheOldProcessThenFinishesTheInstall) {
    if (zsh().isEmpty()) GTEST_FAIL() << "needs zsh (scripts/bootstrap installs it)";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString runtime = root.path() + "/run";
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString destination = root.path() + "/opt/quillmere";
    const QString marker = root.path() + "/started";
    makeStubBundle(destination, marker);
    const QString transaction = root.path() + "/opt/.quillmere-install-1";
    const QString old = transaction + "/quillmere";
    test::writeDatedFile(old + "/Contents/Info.plist", "230");

    // The old process ignores SIGTERM, so that only the helper's SIGKILL, 5 s after its
    // SIGTERM, could end it before the test does.
    QProcess standIn;
    standIn.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 30")});
    ASSERT_TRUE(standIn.waitForStarted());
    const auto script = UpdateHelperScripts::write(runtime, QStringLiteral("quillmere-update-helper-"),
                                                   UpdateHelperScripts::updateHelperText());
    ASSERT_TRUE(script.has_value()) << qPrintable(script.error().message);
    const auto started = UpdateHelperScripts::startDetached(
        zsh(), *script, {QString::number(standIn.processId()), old, transaction, destination});
    ASSERT_TRUE(started.has_value()) << qPrintable(started.error().message);

    // While the old process lives, nothing is touched: the helper has looked at it, found
    // it alive and gone back to waiting twice (two of its sleeps seen).
    QSet<pid_t> sleeps;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            if (const auto helper = processRunning(*script))
                if (const auto sleeping = childNamed(*helper, "sleep")) sleeps.insert(*sleeping);
            return sleeps.size() >= 2;
        },
        30s))
        << "the helper never waited";
    EXPECT_TRUE(QFile::exists(old));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(contentsOf(old + "/Contents/Info.plist"), "230");

    standIn.kill();
    ASSERT_TRUE(standIn.waitForFinished());  // reaped: no zombie answers the helper's signal 0
    EXPECT_TRUE(test::waitUntil(
        [&] { return QFile::exists(marker) && !QFile::exists(*script) && !QFile::exists(transaction); }, 10s));
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(destination + "/Contents/MacOS/Quillmere"));
    expectStartedDetachedHoldingSigterm(marker);
}

TEST(UpdateHelperScriptsTest, TheRelocationHelperStartsTheMovedCopyOnceTheProcessIsGone) {
    if (zsh().isEmpty()) GTEST_FAIL() << "needs zsh (scripts/bootstrap installs it)";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString destination = root.path() + "/opt/quillmere";
    const QString marker = root.path() + "/started";
    makeStubBundle(destination, marker);
    // Above any pid the kernel hands out: a process that is gone.
    const QString gone = QString::number(std::numeric_limits<int>::max());
    const auto script = UpdateHelperScripts::write(root.path(), QStringLiteral("quillmere-relocation-helper-"),
                                                   UpdateHelperScripts::relocationHelperText());
    ASSERT_TRUE(script.has_value()) << qPrintable(script.error().message);
    ASSERT_TRUE(UpdateHelperScripts::startDetached(zsh(), *script, {gone, destination}));

    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(marker) && !QFile::exists(*script); }, 10s));
    expectStartedDetachedHoldingSigterm(marker);
}

}  // namespace
}  // namespace qm::updatehelperscriptstests
