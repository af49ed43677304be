#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "App/QuillmereMain.h"

extern char** environ;

namespace qm {
namespace {

TEST(SingleInstanceLockTest, IsExclusivePrivateAndReleasedWithItsDescriptor) {
    QTemporaryDir home;
    const QString support = home.path() + QStringLiteral("/a/b/Quillmere");
    const int held = QuillmereMain::acquireSingleInstanceLock(support);
    ASSERT_GE(held, 0);
    EXPECT_EQ(QFileInfo(support).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(support + QStringLiteral("/instance.lock")).permissions() & 0x0077, 0);
    EXPECT_TRUE(fcntl(held, F_GETFD) & FD_CLOEXEC);

    EXPECT_EQ(QuillmereMain::acquireSingleInstanceLock(support), -1);
    close(held);
    const int again = QuillmereMain::acquireSingleInstanceLock(support);
    EXPECT_GE(again, 0);
    close(again);
}

TEST(SingleInstanceLockTest, AFolderThatCannotBeMadeMeansNoLock) {
    QTemporaryDir home;
    QFile blocker(home.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(QuillmereMain::acquireSingleInstanceLock(blocker.fileName() + QStringLiteral("/Quillmere")), -1);
}

// The mask of signals in a /proc status line, e.g. "SigIgn:\t0000000000001000".
unsigned long long statusMask(const QByteArray& status, const char* field) {
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().toULongLong(nullptr, 16);
    return ~0ULL;
}

pid_t spawn(std::vector<const char*> argv, int* outputFd) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    *outputFd = pipeFds[0];
    return pid;
}

TEST(ChildSignalsTest, ChildrenKeepTheDefaultSigpipeAndSigtermActions) {
    QuillmereMain::installNoOpSignalHandler(SIGPIPE);
    QuillmereMain::installNoOpSignalHandler(SIGTERM);

    int output = -1;
    const pid_t reader = spawn({"/bin/cat", "/proc/self/status"}, &output);
    ASSERT_GT(reader, 0);
    QFile status;
    ASSERT_TRUE(status.open(output, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QByteArray text = status.readAll();
    int exitStatus = 0;
    waitpid(reader, &exitStatus, 0);
    const unsigned long long bits = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGTERM - 1));
    EXPECT_EQ(statusMask(text, "SigIgn:") & bits, 0u);
    EXPECT_EQ(statusMask(text, "SigBlk:") & bits, 0u);

    int unused = -1;
    const pid_t sleeper = spawn({"/bin/sleep", "30"}, &unused);
    ASSERT_GT(sleeper, 0);
    close(unused);
    kill(sleeper, SIGTERM);
    ASSERT_EQ(waitpid(sleeper, &exitStatus, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(exitStatus));
    EXPECT_EQ(WTERMSIG(exitStatus), SIGTERM);

    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace qm
