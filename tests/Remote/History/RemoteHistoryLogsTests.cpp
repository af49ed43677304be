#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Remote/History/RemoteHistoryLogs.h"
#include "Remote/History/RemoteHistoryMirror.h"

namespace qm::remotehistorylogstests {
namespace {

namespace Logs = RemoteHistoryLogs;

void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Sets an environment variable for one test and puts it back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

class RemoteHistoryLogsTest : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }
    QString at(const QString& relative) const { return m_home.filePath(relative); }

    QTemporaryDir m_home;
};

TEST_F(RemoteHistoryLogsTest, ClaudeAndCursorLogsLieUnderTheProjectFolderName) {
    const QString claude = at(".claude/projects/-work-my-app/c1.jsonl");
    const QString cursor = at(".cursor/projects/work-my-app/agent-transcripts/k1/k1.jsonl");
    writeFile(claude, "{}\n");
    writeFile(cursor, "{}\n");
    EXPECT_EQ(Logs::locate(AgentKind::claude, "c1", "/work/my.app", home()), claude);
    EXPECT_EQ(Logs::locate(AgentKind::cursor, "k1", "/work/my.app", home()), cursor);
    // The identifier is used as given, not lower-cased.
    EXPECT_EQ(Logs::locate(AgentKind::claude, "C1", "/work/my.app", home()), std::nullopt);
    EXPECT_EQ(Logs::locate(AgentKind::claude, "c1", "/work/other", home()), std::nullopt);
    for (const AgentKind agent : {AgentKind::shell, AgentKind::opencode, AgentKind::grok})
        EXPECT_EQ(Logs::locate(agent, "c1", "/work/my.app", home()), std::nullopt) << rawValue(agent).toStdString();
}

TEST_F(RemoteHistoryLogsTest, AFolderThroughALinkFindsTheLogOfEitherPathStoredFirst) {
    ASSERT_TRUE(QDir().mkpath(at("real/app")));
    ASSERT_TRUE(QFile::link(at("real"), at("linked")));
    const QString stored = at("linked/app");
    const QString resolved = QFileInfo(stored).canonicalFilePath();
    ASSERT_EQ(resolved, at("real/app"));
    const auto projectLog = [this](const QString& folder) {
        QString name = folder;
        for (QChar& c : name)
            if (!c.isLetterOrNumber()) c = u'-';
        return at(".claude/projects/" + name + "/c1.jsonl");
    };
    writeFile(projectLog(resolved), "{}\n");
    EXPECT_EQ(Logs::locate(AgentKind::claude, "c1", stored, home()), projectLog(resolved));
    writeFile(projectLog(stored), "{}\n");
    EXPECT_EQ(Logs::locate(AgentKind::claude, "c1", stored, home()), projectLog(stored));
    EXPECT_EQ(Logs::candidateFolders(stored), QStringList({stored, resolved}));
    EXPECT_EQ(Logs::candidateFolders(resolved), QStringList({resolved}));
    EXPECT_EQ(Logs::candidateFolders("/no/such/folder"), QStringList({"/no/such/folder"}));
}

TEST_F(RemoteHistoryLogsTest, ClaudeAndCursorIdentifiersOutsideTheStrictAlphabetReachNoPath) {
    // Files an unchecked identifier would reach from the project folder.
    writeFile(at(".claude/projects/-work-other/c1.jsonl"), "{}\n");
    writeFile(at(".claude/projects/x.jsonl"), "{}\n");
    writeFile(at(".cursor/projects/work-other/agent-transcripts/k1/k1.jsonl"), "{}\n");
    const QStringList refused = {
        "../-work-other/c1",          "..", "../x", "a/b", "", "-c1", ".c1", "c1\n", "c\\1", QString(129, u'a'),
        QString::fromUtf8("c\u00e91")};
    for (const QString& id : refused) {
        EXPECT_FALSE(Logs::isLogConversationID(id)) << id.toStdString();
        EXPECT_EQ(Logs::locate(AgentKind::claude, id, "/work/app", home()), std::nullopt) << id.toStdString();
        EXPECT_EQ(Logs::locate(AgentKind::cursor, id, "/work/app", home()), std::nullopt) << id.toStdString();
    }
    EXPECT_EQ(Logs::locate(AgentKind::cursor, "../../work-other/agent-transcripts/k1/k1", "/work/app", home()),
              std::nullopt);
    for (const QString& id :
         {QStringLiteral("0a1b2c3d-aaaa-bbbb-cccc-0123456789ab"), QStringLiteral("a.b_c-d"), QString(128, u'a')})
        EXPECT_TRUE(Logs::isLogConversationID(id)) << id.toStdString();
}

TEST_F(RemoteHistoryLogsTest, ALinkAFifoOrAFolderInTheLogsPlaceIsNoLog) {
    writeFile(at("elsewhere.jsonl"), "{\"secret\":1}\n");
    ASSERT_TRUE(QDir().mkpath(at(".claude/projects/-work-app")));
    ASSERT_TRUE(QFile::link(at("elsewhere.jsonl"), at(".claude/projects/-work-app/linked.jsonl")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(".claude/projects/-work-app/fifo.jsonl")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(at(".claude/projects/-work-app/folder.jsonl")));
    for (const char* id : {"linked", "fifo", "folder"}) {
        EXPECT_EQ(Logs::locate(AgentKind::claude, id, "/work/app", home()), std::nullopt) << id;
        const QString path = at(QStringLiteral(".claude/projects/-work-app/%1.jsonl").arg(id));
        // Opened without following the link and without waiting on the FIFO.
        EXPECT_TRUE(Logs::headLines(path, 1024).isEmpty()) << id;
        EXPECT_TRUE(Logs::tailLines(path, 100, 1024).isEmpty()) << id;
        const Logs::ReadResult read = Logs::read(AgentKind::claude, "x", "/work/app", home(), path, std::nullopt,
                                                 agentChatTimestamp(QDateTime::currentDateTimeUtc()));
        EXPECT_EQ(read.file, std::nullopt) << id;
        EXPECT_EQ(read.transcript, std::nullopt) << id;
    }
}

TEST_F(RemoteHistoryLogsTest, CodexRolloutsAreFoundByNameWithoutRegardToCase) {
    const QString sessions = at(".codex/sessions");
    const QString timeless = "ABCDEF-thread";
    // The walk accepts a name without the "rollout-" prefix and skips hidden entries.
    writeFile(sessions + "/.hidden/abcdef-thread.jsonl", "{}\n");
    writeFile(sessions + "/2025/01/02/named-abcdef-thread.jsonl", "{}\n");
    EXPECT_EQ(Logs::locate(AgentKind::codex, timeless, "/work", home()),
              sessions + "/2025/01/02/named-abcdef-thread.jsonl");

    // A version-7 thread is looked for in its day folders first.
    const qint64 ms = QDateTime(QDate(2026, 3, 4), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const QString stamp = QString::number(ms, 16).rightJustified(12, u'0');
    const QString thread = stamp.left(8) + "-" + stamp.mid(8, 4) + "-7abc-8def-0123456789AB";
    const QStringList days =
        TerminalConversationRecoveryPolicy::codexDayFolders(thread.toLower(), QTimeZone::systemTimeZone());
    ASSERT_EQ(days.size(), 3);
    const QString rollout =
        sessions + "/" + days.first() + "/rollout-2026-03-04T12-00-00-" + thread.toLower() + ".jsonl";
    writeFile(rollout, "{}\n");
    EXPECT_EQ(Logs::locate(AgentKind::codex, thread, "/work", home()), rollout);

    for (const QString& id : {QString(), QStringLiteral("a/abcdef-thread"), QStringLiteral("missing")})
        EXPECT_EQ(Logs::locate(AgentKind::codex, id, "/work", home()), std::nullopt) << id.toStdString();
}

TEST_F(RemoteHistoryLogsTest, CodexHomeNamesTheDataFolderUnlessEmpty) {
    writeFile(at(".codex/sessions/rollout-home-t1.jsonl"), "{}\n");
    writeFile(at("custom/sessions/rollout-custom-t1.jsonl"), "{}\n");
    {
        const ScopedVariable variable("CODEX_HOME", QFile::encodeName(at("custom")));
        EXPECT_EQ(Logs::locate(AgentKind::codex, "t1", "/work", home()), at("custom/sessions/rollout-custom-t1.jsonl"));
    }
    const ScopedVariable empty("CODEX_HOME", "");
    EXPECT_EQ(Logs::locate(AgentKind::codex, "t1", "/work", home()), at(".codex/sessions/rollout-home-t1.jsonl"));
}

TEST_F(RemoteHistoryLogsTest, GeminiChatsAreFoundByProjectRootAndSessionID) {
    writeFile(at(".gemini/tmp/other/.project_root"), "/work/other");
    writeFile(at(".gemini/tmp/other/chats/session-a.json"), R"({"sessionId":"s1"})");
    writeFile(at(".gemini/tmp/p1/.project_root"), "  /work/app\n");
    writeFile(at(".gemini/tmp/p1/chats/broken.json"), "{\"sessionId\":");
    writeFile(at(".gemini/tmp/p1/chats/list.json"), R"([{"sessionId":"s1"}])");
    writeFile(at(".gemini/tmp/p1/chats/lined.jsonl"), R"({"sessionId":"s1"})");
    writeFile(at(".gemini/tmp/p1/chats/session-b.json"), R"({"sessionId":"s1","messages":[]})");
    writeFile(at(".gemini/tmp/p1/chats/session-c.json"), R"({"sessionId":12345})");
    EXPECT_EQ(Logs::locate(AgentKind::gemini, "s1", "/work/app", home()), at(".gemini/tmp/p1/chats/session-b.json"));
    EXPECT_EQ(Logs::locate(AgentKind::gemini, "12345", "/work/app", home()), at(".gemini/tmp/p1/chats/session-c.json"));
    EXPECT_EQ(Logs::locate(AgentKind::gemini, "S1", "/work/app", home()), std::nullopt);
    EXPECT_EQ(Logs::locate(AgentKind::gemini, "s1", "/work/third", home()), std::nullopt);
}

TEST_F(RemoteHistoryLogsTest, HeadAndTailWindowsDropCutLinesAndEmptyOnes) {
    const QString path = at("log.jsonl");
    writeFile(path, "one\n\ntwo\nthree\xff\nfour");
    struct Case {
        const char* name;
        QStringList lines;
        QStringList expected;
    };
    const qint64 size = QFileInfo(path).size();
    const Case cases[] = {
        {"a head longer than the file keeps its last line",
         Logs::headLines(path, 1000),
         {"one", "two", QString::fromUtf8("three\uFFFD"), "four"}},
        {"a filled head window drops its last piece", Logs::headLines(path, 7), {"one"}},
        {"a head of exactly the file's size loses the last line",
         Logs::headLines(path, size),
         {"one", "two", QString::fromUtf8("three\uFFFD")}},
        {"a tail longer than the file keeps its first line",
         Logs::tailLines(path, size, 1000),
         {"one", "two", QString::fromUtf8("three\uFFFD"), "four"}},
        {"a tail from inside the file drops its first piece",
         Logs::tailLines(path, size, 12),
         {QString::fromUtf8("three\uFFFD"), "four"}},
        {"a tail reads on past the size it was given",
         Logs::tailLines(path, 5, 4),
         {"two", QString::fromUtf8("three\uFFFD"), "four"}},
        {"a missing file has no lines", Logs::headLines(at("missing"), 10), {}},
        {"no bytes, no lines", Logs::headLines(path, 0), {}},
    };
    for (const Case& test : cases) EXPECT_EQ(test.lines, test.expected) << test.name;
    // The mirror's own entry points are the same readers.
    EXPECT_EQ(RemoteHistoryMirror::headLines(path, 7), QStringList({"one"}));
    EXPECT_EQ(RemoteHistoryMirror::tailLines(path, size, 12).size(), 2);
}

TEST_F(RemoteHistoryLogsTest, TitlesComeFromClaudeAndCodexLogsOnly) {
    writeFile(at(".claude/projects/-work-app/c1.jsonl"),
              R"({"type":"user","message":{"role":"user","content":"Fix the login page"}})"
              "\n");
    writeFile(
        at(".codex/sessions/rollout-x-t1.jsonl"),
        R"({"type":"session_meta","payload":{"id":"t1","cwd":"/work/app"}})"
        "\n"
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Add a dark mode"}]}})"
        "\n");
    writeFile(at(".codex/sessions/rollout-x-t2.jsonl"),
              R"({"type":"session_meta","payload":{"id":"t2","cwd":"/work/app"}})"
              "\n");
    const ScopedVariable codexHome("CODEX_HOME", "");
    EXPECT_EQ(Logs::readTitle(AgentKind::claude, "c1", "/work/app", home()), "Fix the login page");
    EXPECT_EQ(Logs::readTitle(AgentKind::codex, "t1", "/work/app", home()), "Add a dark mode");
    // A rollout without a title gives none.
    EXPECT_EQ(Logs::readTitle(AgentKind::codex, "t2", "/work/app", home()), std::nullopt);
    EXPECT_EQ(Logs::readTitle(AgentKind::claude, "missing", "/work/app", home()), std::nullopt);
    for (const AgentKind agent : AgentKinds::allCases())
        EXPECT_EQ(Logs::hasTitles(agent), agent == AgentKind::claude || agent == AgentKind::codex);
}

TEST_F(RemoteHistoryLogsTest, AClaudeTitleBeyondTheHeadWindowIsReadFromTheTail) {
    QByteArray log = R"({"type":"user","message":{"role":"user","content":"First prompt"}})"
                     "\n";
    const QByteArray filler = R"({"type":"progress","data":")" + QByteArray(1000, 'x') + "\"}\n";
    while (log.size() < Logs::titleHeadBytes + 10'000) log += filler;
    log += R"({"type":"custom-title","customTitle":"Renamed late in the session"})"
           "\n";
    writeFile(at(".claude/projects/-work-app/c1.jsonl"), log);
    EXPECT_EQ(Logs::readTitle(AgentKind::claude, "c1", "/work/app", home()), "Renamed late in the session");
}

}  // namespace
}  // namespace qm::remotehistorylogstests
