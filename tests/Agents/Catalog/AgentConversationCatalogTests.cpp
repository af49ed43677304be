// The catalog over a fixture home holding each agent's files in their own formats.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Support/TestSupport.h"

namespace qm::agentconversationcatalogtests {
namespace {

using Record = AgentConversationCatalog::Record;
namespace Policy = TerminalPresentationPolicy;

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

class AgentConversationCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(project()));
    }
    void TearDown() override {
        for (const int fd : held) ::close(fd);
    }

    QString home() const { return root.filePath("home"); }
    QString project() const { return root.filePath("home/work/app"); }

    // Writes the file (folders made), dated `secondsAgo` before now.
    void write(const QString& path, const QByteArray& bytes, qint64 secondsAgo = 0) {
        test::writeDatedFile(path, bytes, secondsAgo);
    }

    QString claudeFolder() const {
        return home() + "/.claude/projects/" + Policy::claudeProjectDirectoryName(project());
    }
    QString codexRollout(const QString& day, const QString& id) const {
        return home() + "/.codex/sessions/" + day + "/rollout-2025-01-01T00-00-00-" + id + ".jsonl";
    }
    static QByteArray codexMeta(const QString& id, const QString& cwd, QJsonObject extra = {}) {
        extra.insert("id", id);
        extra.insert("cwd", cwd);
        return line({{"type", "session_meta"}, {"payload", extra}});
    }
    static QByteArray codexPrompt(const QString& text) {
        return line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", text}}}});
    }

    QList<Record> list(AgentKind agent, const QString& directory) {
        AgentConversationCatalog catalog({.homeDirectory = home(), .environment = {}, .executable = {}});
        std::optional<QList<Record>> result;
        auto task = collect(catalog, agent, directory, result);
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(QList<Record>());
    }

    QTemporaryDir root;
    QList<int> held;

private:
    static QCoro::Task<void> collect(const AgentConversationCatalog& catalog, AgentKind agent, QString directory,
                                     std::optional<QList<Record>>& result) {
        result = co_await catalog.conversations(agent, std::move(directory));
    }
};

TEST_F(AgentConversationCatalogTest, ClaudeListsTheFortyNewestTitledTranscriptsAndPassesOverStrangeFiles) {
    QStringList ids;
    for (int i = 0; i < 50; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids.append(id);
        write(claudeFolder() + "/" + id + ".jsonl",
              line({{"type", "user"}, {"message", QJsonObject{{"content", QString("task %1").arg(i)}}}}), 1000 - i);
    }
    write(claudeFolder() + "/notes.jsonl", line({{"type", "summary"}, {"summary", "not a session"}}));
    // A FIFO in a transcript's place would block an ordinary reader for ever.
    const QString fifo = claudeFolder() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jsonl";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const QList<Record> records = list(AgentKind::claude, project());
    ASSERT_EQ(records.size(), 40);
    EXPECT_EQ(records.first().id, ids.last());
    EXPECT_EQ(records.first().title, "task 49");
    EXPECT_EQ(records.last().title, "task 10");
    EXPECT_EQ(records.first().directory, project());

    // The same folder however it is written.
    ASSERT_TRUE(QFile::link(project(), root.filePath("link")));
    for (const QString& spelling : {root.filePath("link"), project() + "/../app", QStringLiteral("~/work/app")}) {
        SCOPED_TRACE(spelling.toStdString());
        const QList<Record> again = list(AgentKind::claude, spelling);
        ASSERT_EQ(again.size(), 40);
        EXPECT_EQ(again.first().id, ids.last());
    }
    EXPECT_TRUE(list(AgentKind::shell, project()).isEmpty());
}

TEST_F(AgentConversationCatalogTest, CodexListsThisFoldersThreadsAndSaysWhichAreOpenElsewhere) {
    const QString mine = "019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b";
    const QString locked = "019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7c";
    const QString linked = "019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7d";
    write(codexRollout("2025/01/02", mine), codexMeta(mine, project()) + codexPrompt("run the tests"), 30);
    write(codexRollout("2025/01/02", locked), codexMeta(locked, project()) + codexPrompt("fix lint"), 20);
    write(codexRollout("2025/01/01", linked), codexMeta(linked, project()) + codexPrompt("write docs"), 10);
    write(codexRollout("2025/01/02", "other"), codexMeta("other", home()) + codexPrompt("elsewhere"));
    write(codexRollout("2025/01/02", "child"),
          codexMeta("child", project(), {{"source", QJsonObject{{"subagent", "review"}}}}) + codexPrompt("sub"));
    write(home() + "/.codex/sessions/2025/01/02/notes.jsonl", codexMeta("notes", project()) + codexPrompt("x"));

    const QString locks = home() + "/.codex/thread-writer-locks/";
    ASSERT_TRUE(QDir().mkpath(locks));
    const int fd = ::open(QFile::encodeName(locks + locked + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    held.append(fd);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    write(root.filePath("elsewhere.lock"), "");
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere.lock"), locks + linked + ".lock"));

    const QList<Record> records = list(AgentKind::codex, project());
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].title, "write docs");
    EXPECT_EQ(records[0].resumeBlockReason,
              "Quillmere could not check whether this conversation is already open. Check access to Codex's local "
              "history and try again.");
    EXPECT_EQ(records[1].title, "fix lint");
    EXPECT_EQ(records[1].resumeBlockReason,
              "This conversation is open in another Codex window. Close it there before continuing here, or choose "
              "a different conversation.");
    EXPECT_EQ(records[2].id, mine);
    EXPECT_EQ(records[2].resumeBlockReason, std::nullopt);
}

TEST_F(AgentConversationCatalogTest, GeminiCursorAndGrokFindTheirProjectsOwnFiles) {
    const QString gemini = home() + "/.gemini/tmp/abc123";
    write(gemini + "/.project_root", project().toUtf8() + "\n");
    write(gemini + "/chats/session-one.json",
          QJsonDocument(QJsonObject{{"messages", QJsonArray{QJsonObject{{"type", "user"}, {"content", "plan it"}}}}})
              .toJson());
    write(home() + "/.gemini/tmp/zzz/.project_root", "/somewhere/else");
    write(home() + "/.gemini/tmp/zzz/chats/session-two.json", R"({"title":"not mine"})");
    const QList<Record> geminiRecords = list(AgentKind::gemini, project());
    ASSERT_EQ(geminiRecords.size(), 1);
    EXPECT_EQ(geminiRecords[0].id, "one");
    EXPECT_EQ(geminiRecords[0].title, "plan it");

    const QString chat = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString cursorFolder = Policy::claudeProjectDirectoryName(project()).mid(1);
    write(home() + "/.cursor/projects/" + cursorFolder + "/agent-transcripts/" + chat + "/older.jsonl",
          line({{"role", "user"}, {"message", QJsonObject{{"content", "<user_query>ship it</user_query>"}}}}));
    const QList<Record> cursorRecords = list(AgentKind::cursor, project());
    ASSERT_EQ(cursorRecords.size(), 1);
    EXPECT_EQ(cursorRecords[0].id, chat);
    EXPECT_EQ(cursorRecords[0].title, "ship it");

    const QString sessions = home() + "/.grok/sessions/";
    const QString folder = sessions + Policy::grokSessionDirectoryName(project());
    const QString indexed = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString prompted = QUuid::createUuid().toString(QUuid::WithoutBraces);
    write(folder + "/" + indexed + "/chat_history.jsonl", "{}\n", 50);
    write(folder + "/" + prompted + "/chat_history.jsonl", "{}\n", 5);
    write(folder + "/prompt_history.jsonl", line({{"session_id", indexed}, {"prompt", "typed title"}}) +
                                                line({{"session_id", prompted}, {"prompt", "ls"}, {"is_bash", true}}) +
                                                line({{"session_id", prompted}, {"prompt", "refactor it"}}));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(sessions + "session_search.sqlite").constData(), &db), SQLITE_OK);
    const QByteArray insert =
        "create table session_docs(session_id text, cwd text, title text);"
        "insert into session_docs values('" +
        indexed.toUtf8() + "', '/x', 'From the index');";
    ASSERT_EQ(sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const QList<Record> grokRecords = list(AgentKind::grok, project());
    ASSERT_EQ(grokRecords.size(), 2);
    EXPECT_EQ(grokRecords[0].title, "refactor it");
    EXPECT_EQ(grokRecords[1].title, "From the index");
}

TEST_F(AgentConversationCatalogTest, OpenCodesListingIsReadPastItsNoiseAndKeptForTheFolder) {
    const QString output =
        "Loading sessions...\n" +
        QString::fromUtf8(
            QJsonDocument(QJsonArray{QJsonObject{{"id", "a"}, {"title", "Mine"}, {"directory", project()}},
                                     QJsonObject{{"id", "b"}, {"title", "Other"}, {"directory", "/else"}},
                                     QJsonObject{{"id", "c"}, {"title", "Anywhere"}}})
                .toJson());
    QStringList ids;
    for (const Record& record : AgentConversationCatalog::openCodeConversations(output, project(), home()))
        ids.append(record.id);
    EXPECT_EQ(ids, (QStringList{"a", "c"}));
    EXPECT_TRUE(AgentConversationCatalog::openCodeConversations("no json here", project(), home()).isEmpty());
}

// Gemini CLI 0.72 names a chat by the first eight characters of its session id and writes
// it as JSON lines; this chat is the one it wrote for a session started with that id and
// resumed once. Only the header's id says whose chat a matching name is.
TEST_F(AgentConversationCatalogTest, AGeminiChatIsFoundAgainByItsShortNameAndHeader) {
    const QString session = "3cc7a872-5d1e-4a8b-9f0e-2b6c4d8e1a90";
    const QString name = "session-2026-12-27T14-33-3cc7a872.jsonl";
    QFile recorded(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/Gemini/chats/") + name);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray chat = recorded.readAll();
    const QString folder = home() + "/.gemini/tmp/myproj";
    write(folder + "/.project_root", project().toUtf8());
    write(folder + "/chats/" + name, chat);

    EXPECT_TRUE(AgentConversationCatalog::conversationExists(session, AgentKind::gemini, project(), home()));
    // The same first eight characters name another session: its own header would say so.
    EXPECT_FALSE(AgentConversationCatalog::conversationExists("3cc7a872-0000-4000-8000-000000000000", AgentKind::gemini,
                                                              project(), home()));
    // A piece of a chat's name is no session id.
    EXPECT_FALSE(AgentConversationCatalog::conversationExists("2026-12-27T14", AgentKind::gemini, project(), home()));

    const QList<Record> records = list(AgentKind::gemini, project());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].id, session);
    EXPECT_EQ(records[0].title, "first prompt");
}

TEST_F(AgentConversationCatalogTest, ExistenceIsCheckedInEachAgentsOwnPlaceAndNoIDReachesAnotherPath) {
    const QString thread = "019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b";
    const QString codexHome = home() + "/.codex";
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    write(claudeFolder() + "/" + session + ".jsonl", "{}\n");
    write(home() + "/.claude/projects/-elsewhere/other.jsonl", "{}\n");
    write(home() + "/.gemini/tmp/.hidden/chats/session-gem1.json",
          R"({"messages":[{"type":"user","content":[{"text":"hi"}]}]})");
    // Gemini CLI writes a chat's file as it starts: one without a turn is nothing to resume.
    write(home() + "/.gemini/tmp/.hidden/chats/session-gem2.json", R"({"sessionId":"gem2","messages":[]})");
    ASSERT_TRUE(QDir().mkpath(home() + "/.cursor/projects/" + Policy::claudeProjectDirectoryName(project()).mid(1) +
                              "/agent-transcripts/cur1"));
    ASSERT_TRUE(QDir().mkpath(home() + "/.grok/sessions/" + Policy::grokSessionDirectoryName(project()) + "/grok1"));
    // A file the catalog must never be led to by an identifier.
    write(home() + "/.claude/projects/secret.jsonl", "{}\n");

    const struct {
        const char* label;
        AgentKind agent;
        QString id;
        bool exists;
    } cases[] = {
        {"claude, this project's transcript", AgentKind::claude, session, true},
        {"claude, another project's", AgentKind::claude, "other", false},
        {"claude, a path out of the folder", AgentKind::claude, "../secret", false},
        {"gemini, any project's chat", AgentKind::gemini, "gem1", true},
        {"gemini, a chat without a turn", AgentKind::gemini, "gem2", false},
        {"gemini, an empty id", AgentKind::gemini, "", false},
        {"gemini, a NUL", AgentKind::gemini, QString("gem1") + QChar(0), false},
        {"cursor, the chat folder", AgentKind::cursor, "cur1", true},
        {"cursor, a back-slash", AgentKind::cursor, "cur\\1", false},
        {"grok, the session folder", AgentKind::grok, "grok1", true},
        {"grok, a control character", AgentKind::grok, "grok1\n", false},
        {"codex, nowhere", AgentKind::codex, thread, false},
        {"shell", AgentKind::shell, "", true},
        {"opencode", AgentKind::opencode, "anything", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AgentConversationCatalog::conversationExists(c.id, c.agent, project(), home()), c.exists);
    }

    using State = CodexRolloutState;
    EXPECT_EQ(AgentConversationCatalog::codexRolloutState(thread, codexHome), State::missing);
    EXPECT_EQ(AgentConversationCatalog::codexRolloutState("a/b", codexHome), State::missing);
    write(codexHome + "/archived_sessions/rollout-x-" + thread + ".jsonl", "{}\n");
    EXPECT_EQ(AgentConversationCatalog::codexRolloutState(thread.toUpper(), codexHome), State::archived);
    // Filed only under a date its identifier does not point to: found by the full walk.
    ASSERT_TRUE(QFile::remove(codexHome + "/archived_sessions/rollout-x-" + thread + ".jsonl"));
    write(codexHome + "/sessions/2019/01/01/rollout-x-" + thread + ".jsonl", "{}\n");
    EXPECT_EQ(AgentConversationCatalog::codexRolloutState(thread, codexHome), State::present);
    EXPECT_TRUE(AgentConversationCatalog::conversationExists(thread, AgentKind::codex, project(), home()));

    // In its own day folder and in the archive: present, without the walk.
    const QString other = "019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7e";
    const QStringList days = TerminalConversationRecoveryPolicy::codexDayFolders(other, QTimeZone::systemTimeZone());
    ASSERT_FALSE(days.isEmpty());
    write(codexHome + "/sessions/" + days.first() + "/rollout-y-" + other + ".jsonl", "{}\n");
    write(codexHome + "/archived_sessions/rollout-y-" + other + ".jsonl", "{}\n");
    EXPECT_EQ(AgentConversationCatalog::codexRolloutState(other, codexHome), State::present);

    QProcessEnvironment environment;
    environment.insert("CODEX_HOME", "");
    EXPECT_EQ(AgentConversationCatalog::codexDataFolder(home(), environment), home() + "/.codex");
    environment.insert("CODEX_HOME", "/opt/codex");
    EXPECT_EQ(AgentConversationCatalog::codexDataFolder(home(), environment), "/opt/codex");

    const AgentConversationCatalog catalog({.homeDirectory = home(), .environment = {}, .executable = {}});
    const auto search = catalog.recoverySearch(AgentKind::claude, project() + "/../app", " \n login bug \t");
    EXPECT_EQ(search->query(), "login bug");
    EXPECT_EQ(search->directory(), project());
}

}  // namespace
}  // namespace qm::agentconversationcatalogtests
