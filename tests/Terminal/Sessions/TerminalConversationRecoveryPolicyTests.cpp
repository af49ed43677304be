#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Terminal/Sessions/TerminalConversationRecoveryPolicy.h"

using namespace qm;
namespace Policy = TerminalConversationRecoveryPolicy;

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
    EXPECT_EQ(Policy::descendantPIDs(100, table), (QList<qint64>{101, 200, 300, 102, 201}));
    EXPECT_EQ(Policy::descendantPIDs(300, table), QList<qint64>{});
    EXPECT_EQ(Policy::descendantPIDs(100, QString()), QList<qint64>{});
    // A table that loops back to the process never lists it or repeats.
    EXPECT_EQ(Policy::descendantPIDs(7, QStringLiteral("8 7\n9 8\n7 9\n")), (QList<qint64>{8, 9}));
}

TEST(TerminalConversationRecoveryPolicy, DescendantsStopAtTheCap) {
    QString table;
    // A chain deeper than the cap: the walk must neither run away nor overflow.
    for (int pid = 2; pid < 5000; ++pid) table += QStringLiteral("%1 %2\n").arg(pid).arg(pid - 1);
    const QList<qint64> found = Policy::descendantPIDs(1, table);
    ASSERT_EQ(found.size(), Policy::maximumDescendants);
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
    for (const auto& c : cases) EXPECT_EQ(Policy::ownedCodexConversation(c.listing, c.pid, home), c.expected) << c.name;
    EXPECT_EQ(Policy::ownedCodexConversation("p41\n" + lock, 41, home + "/"), QStringLiteral("019a-thread"))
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
        return Policy::claudeLiveConversation(pids, directory, home());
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
