#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Support/TestSupport.h"

using namespace qm;
namespace RecoveryPolicy = TerminalConversationRecoveryPolicy;

TEST(TerminalConversationRecoveryPolicy, AFailedResumeIsToldByTheFirstPhraseFound) {
    EXPECT_EQ(RecoveryPolicy::failedResumeMessage("Error: No Rollout Found\nthread has an active writer"),
              "This conversation is open in another Codex window. Close it there before continuing here, or choose "
              "a different conversation.");
    EXPECT_EQ(RecoveryPolicy::failedResumeMessage("No conversation found with session ID: X"),
              "The agent could not find that saved conversation. Choose another conversation or start a new chat.");
    EXPECT_EQ(RecoveryPolicy::failedResumeMessage("thread IS ARCHIVED"),
              "Codex could not unarchive that conversation. Choose another conversation or start a new chat.");
    EXPECT_EQ(RecoveryPolicy::failedResumeMessage("resume a sub-agent through its parent"),
              "This is a child agent conversation. Reopen its parent conversation instead, or start a new chat here. "
              "Your saved conversation is unchanged.");
    EXPECT_EQ(RecoveryPolicy::failedResumeMessage("all good"), std::nullopt);
    // Gemini CLI's words for a folder with no saved conversation at all speak of none.
    EXPECT_EQ(
        RecoveryPolicy::failedResumeMessage("Error resuming session: No previous sessions found for this project."),
        "The agent has no saved conversation in this folder to reopen. Start a new chat here.");
    EXPECT_EQ(RecoveryPolicy::failedResumeMessage("Error resuming session: Invalid session identifier \"x\"."),
              "The agent could not find that saved conversation. Choose another conversation or start a new chat.");
}

TEST(TerminalConversationRecoveryPolicy, ACodexThreadIsLookedForOnItsCreationDayFirst) {
    // Created 2025-03-04 23:30 UTC: the next day two hours east of UTC.
    const qint64 created = QDateTime(QDate(2025, 3, 4), QTime(23, 30), Qt::UTC).toMSecsSinceEpoch();
    const QString hex = QStringLiteral("%1").arg(created, 12, 16, QChar(u'0'));
    const QString id = hex.left(8) + u'-' + hex.mid(8, 4) + QStringLiteral("-7abc-8def-0123456789AB");
    EXPECT_EQ(RecoveryPolicy::codexDayFolders(id, QTimeZone(2 * 3600)),
              (QStringList{"2025/03/05", "2025/03/04", "2025/03/06"}));
    EXPECT_EQ(RecoveryPolicy::codexDayFolders(id, QTimeZone::utc()),
              (QStringList{"2025/03/04", "2025/03/03", "2025/03/05"}));
    QString version4 = id;
    version4[14] = u'4';
    EXPECT_TRUE(RecoveryPolicy::codexDayFolders(version4, QTimeZone::utc()).isEmpty());
    EXPECT_TRUE(RecoveryPolicy::codexDayFolders(QStringLiteral("not-a-thread"), QTimeZone::utc()).isEmpty());
    EXPECT_TRUE(RecoveryPolicy::codexDayFolders(id.left(35) + u'g', QTimeZone::utc()).isEmpty());
}

TEST(TerminalConversationRecoveryPolicy, DescendantsAreFoundDepthFirstOnce) {
    const QString table = QStringLiteral(
        "    1     0\n"
        "  100     1\n"
        "  101   100\n"
        "  200   101\n"
        "  102   100\n"
        "  201   102\n"
        "  300   200\n"
        "junk line\n"
        "  -5   100\n"
        "  400\n"
        "  500   999\n"
        "  101   100\n");
    EXPECT_EQ(RecoveryPolicy::descendantPIDs(100, table), (QList<qint64>{101, 200, 300, 102, 201}));
    EXPECT_EQ(RecoveryPolicy::descendantPIDs(300, table), QList<qint64>{});
    EXPECT_EQ(RecoveryPolicy::descendantPIDs(100, QString()), QList<qint64>{});
    // A table that loops back to the process never lists it or repeats.
    EXPECT_EQ(RecoveryPolicy::descendantPIDs(7, QStringLiteral("8 7\n9 8\n7 9\n")), (QList<qint64>{8, 9}));
}

TEST(TerminalConversationRecoveryPolicy, DescendantsStopAtTheCap) {
    QString table;
    // A chain deeper than the cap: the walk must neither run away nor overflow.
    for (int pid = 2; pid < 5000; ++pid) table += QStringLiteral("%1 %2\n").arg(pid).arg(pid - 1);
    const QList<qint64> found = RecoveryPolicy::descendantPIDs(1, table);
    ASSERT_EQ(found.size(), RecoveryPolicy::maximumDescendants);
    EXPECT_EQ(found.first(), 2);
    EXPECT_EQ(found.last(), 65);
}

TEST(TerminalConversationRecoveryPolicy, CodexConversationIsTheWriterLockTheProcessHolds) {
    const QString home = QStringLiteral("/home/ada");
    const QString lock = QStringLiteral("n/home/ada/.codex/thread-writer-locks/019a-thread.lock\n");
    const struct {
        const char* name;
        QString listing;
        qint64 pid;
        std::optional<QString> expected;
    } cases[] = {
        {"held by the process", "p41\nfcwd\nn/work\nf12\n" + lock, 41, QStringLiteral("019a-thread")},
        {"held by another process", "p41\nf3\nn/dev/null\np42\nf9\n" + lock, 41, std::nullopt},
        {"the other process asked", "p41\nf3\nn/dev/null\np42\nf9\n" + lock, 42, QStringLiteral("019a-thread")},
        {"no process line", lock, 41, std::nullopt},
        {"another user's home", "p41\nn/home/bob/.codex/thread-writer-locks/x.lock\n", 41, std::nullopt},
        {"not a lock", "p41\nn/home/ada/.codex/thread-writer-locks/x.json\n", 41, std::nullopt},
        {"nested deeper", "p41\nn/home/ada/.codex/thread-writer-locks/a/b.lock\n", 41, std::nullopt},
        {"bare suffix", "p41\nn/home/ada/.codex/thread-writer-locks/.lock\n", 41, std::nullopt},
        {"deleted lock", "p41\nn/home/ada/.codex/thread-writer-locks/x.lock (deleted)\n", 41, std::nullopt},
        {"empty listing", QString(), 41, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecoveryPolicy::ownedCodexConversation(c.listing, c.pid, home), c.expected) << c.name;
    EXPECT_EQ(RecoveryPolicy::ownedCodexConversation("p41\n" + lock, 41, home + "/"), QStringLiteral("019a-thread"))
        << "a home given with a trailing slash";
}

class ClaudeSessionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(sessions()));
        ASSERT_TRUE(QDir().mkpath(project()));
    }
    QString home() const { return root.filePath("home"); }
    QString sessions() const { return home() + "/.claude/sessions"; }
    QString project() const { return home() + "/src/app"; }
    void write(qint64 pid, const QByteArray& json) {
        QFile file(QStringLiteral("%1/%2.json").arg(sessions()).arg(pid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    std::optional<QString> find(const QList<qint64>& pids, const QString& directory) const {
        return RecoveryPolicy::claudeLiveConversation(pids, directory, home());
    }

    QTemporaryDir root;
};

TEST_F(ClaudeSessionFiles, FirstCandidateWhoseFileMatchesWins) {
    write(10, R"({"pid":10,"cwd":"/elsewhere","sessionId":"wrong-folder"})");
    write(11, R"({"pid":99,"cwd":"~/src/app","sessionId":"wrong-pid"})");
    write(12, R"({"cwd":"~/src/app/","sessionId":"no-pid-recorded"})");
    write(13, R"({"pid":13,"cwd":"~/src/app","sessionId":"later"})");
    write(14, R"({"pid":"14","cwd":"~/src/app","sessionId":"pid-as-text"})");
    write(15, R"(not json)");
    EXPECT_EQ(find({10, 11, 14, 15, 12, 13}, project()), QStringLiteral("no-pid-recorded"));
    EXPECT_EQ(find({10, 11, 13, 12}, project()), QStringLiteral("later"));
    EXPECT_EQ(find({10, 11, 14, 15, 16}, project()), std::nullopt);
    EXPECT_EQ(find({}, project()), std::nullopt);
}

TEST_F(ClaudeSessionFiles, FoldersCompareWithLinksResolved) {
    const QString link = root.filePath("link-to-app");
    ASSERT_TRUE(QFile::link(project(), link));
    write(20, R"({"pid":20,"cwd":")" + link.toUtf8() + R"(","sessionId":"through-link"})");
    EXPECT_EQ(find({20}, project()), QStringLiteral("through-link"));
    EXPECT_EQ(find({20}, project() + "/../app"), QStringLiteral("through-link"));
    EXPECT_EQ(find({20}, home() + "/src"), std::nullopt);
}

TEST_F(ClaudeSessionFiles, SessionFilesAreNeverFollowedOrWaitedOn) {
    const QString outside = root.filePath("planted.json");
    QFile planted(outside);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write(R"({"pid":30,"cwd":")" + project().toUtf8() + R"(","sessionId":"planted"})");
    planted.close();
    ASSERT_TRUE(QFile::link(outside, sessions() + "/30.json"));
    // A fifo would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sessions() + "/31.json").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(sessions() + "/32.json"));
    EXPECT_EQ(find({30, 31, 32}, project()), std::nullopt);
}

class CodexWriterLocks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(locks()));
    }
    void TearDown() override {
        for (const int fd : held) ::close(fd);
    }
    QString home() const { return root.filePath("home"); }
    QString locks() const { return home() + "/.codex/thread-writer-locks"; }
    QString lockFile(const QString& name) const { return locks() + "/" + name + ".lock"; }
    // Another open file description holds the lock, as another Codex process would.
    int hold(const QString& name, int operation) {
        const QString path = lockFile(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, operation | LOCK_NB), 0);
        held.append(fd);
        return fd;
    }
    std::optional<QString> reason(AgentKind agent, const QString& id) const {
        return RecoveryPolicy::resumeBlockReason(agent, id, home());
    }

    static inline const QString thread = QStringLiteral("019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b");
    static inline const QString openElsewhere = QStringLiteral(
        "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
        "different conversation.");
    static inline const QString cannotOpen = QStringLiteral(
        "Quillmere could not check whether this conversation is already open. Check access to Codex's local history "
        "and try again.");
    QTemporaryDir root;
    QList<int> held;
};

TEST_F(CodexWriterLocks, OnlyACodexThreadHeldElsewhereIsBlocked) {
    hold(thread, LOCK_EX);
    // Names a path only the identifier check keeps it from reaching.
    hold("not-a-thread", LOCK_EX);
    struct Case {
        const char* name;
        AgentKind agent;
        QString id;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"held exclusively by another writer", AgentKind::codex, thread, openElsewhere},
        {"upper-case identifier is looked up in lower case", AgentKind::codex, thread.toUpper(), openElsewhere},
        {"claude is never blocked", AgentKind::claude, thread, std::nullopt},
        {"the shell is never blocked", AgentKind::shell, thread, std::nullopt},
        {"not a UUID", AgentKind::codex, "not-a-thread", std::nullopt},
        {"a UUID in braces", AgentKind::codex, "{" + thread + "}", std::nullopt},
        {"a UUID without hyphens", AgentKind::codex, QString(thread).remove('-'), std::nullopt},
        {"a path", AgentKind::codex, "../../.codex/thread-writer-locks/" + thread, std::nullopt},
        {"no lock file", AgentKind::codex, "7d1e0c52-93a4-4b6f-8e21-0f9c3b5a7d64", std::nullopt},
        {"empty", AgentKind::codex, QString(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reason(c.agent, c.id), c.expected) << c.name;
}

TEST_F(CodexWriterLocks, AFreeOrSharedLockBlocksNothingAndIsLeftAsFound) {
    // A file nobody holds, then one another reader holds shared.
    const int fd = hold(thread, LOCK_SH);
    EXPECT_EQ(reason(AgentKind::codex, thread), std::nullopt);
    ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    EXPECT_EQ(reason(AgentKind::codex, thread), std::nullopt);
    // The check released its own lock: a writer can take the file at once.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Without the locks folder nothing is open anywhere.
    EXPECT_EQ(RecoveryPolicy::resumeBlockReason(AgentKind::codex, thread, root.filePath("nobody")), std::nullopt);
}

TEST_F(CodexWriterLocks, ALockThatCannotBeOpenedSafelyCannotBeChecked) {
    const QString elsewhere = root.filePath("elsewhere.lock");
    QFile planted(elsewhere);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    ASSERT_TRUE(QFile::link(elsewhere, lockFile(thread)));
    EXPECT_EQ(reason(AgentKind::codex, thread), cannotOpen);

    // A fifo in the lock's place is neither waited on nor taken for a free lock.
    const QString other = QStringLiteral("0c4f8e21-5b3a-4d9c-a1e7-6f2b8d0c3e59");
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile(other)).constData(), 0600), 0);
    EXPECT_NE(reason(AgentKind::codex, other), openElsewhere);
}

TEST_F(CodexWriterLocks, AnUnreadableLockCannotBeChecked) {
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    hold(thread, LOCK_SH);
    ASSERT_EQ(::chmod(QFile::encodeName(lockFile(thread)).constData(), 0), 0);
    EXPECT_EQ(reason(AgentKind::codex, thread), cannotOpen);
}
