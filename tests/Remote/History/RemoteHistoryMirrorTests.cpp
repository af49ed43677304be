#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Remote/History/RemoteHistoryMirror.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::remotehistorymirrortests {
namespace {

using namespace std::chrono_literals;
using State = RemoteHistoryMirror::State;
using Configuration = TerminalAgentLaunchConfiguration;

const QString kFolder = QStringLiteral("/work/my-app");

QByteArray userLine(const QString& uuid, const QString& text) {
    return QStringLiteral(R"({"type":"user","uuid":"%1","timestamp":"2026-01-01T00:00:00Z",)"
                          R"("message":{"role":"user","content":"%2"}})")
               .arg(uuid, text)
               .toUtf8() +
           '\n';
}

QByteArray assistantLine(const QString& uuid, const QString& text) {
    return QStringLiteral(R"({"type":"assistant","uuid":"%1","timestamp":"2026-01-01T00:00:01Z",)"
                          R"("message":{"id":"msg-%1","role":"assistant","content":[{"type":"text","text":"%2"}]}})")
               .arg(uuid, text)
               .toUtf8() +
           '\n';
}

void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Truncate) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

Configuration exactly(const QString& conversationID) {
    Configuration configuration;
    configuration.sessionMode = Configuration::SessionMode::exact;
    configuration.sessionSelector = conversationID;
    return configuration;
}

QStringList texts(const State& state) {
    QStringList found;
    for (const AgentChatMessage& message : state.transcript.messages) found.append(message.plainText());
    return found;
}

class RemoteHistoryMirrorTest : public ::testing::Test {
protected:
    RemoteHistoryMirrorTest() {
        QObject::connect(&mirror, &RemoteHistoryMirror::readFinished, [this] { ++reads; });
    }

    // A terminal card that is never started: the mirror reads only its kind, folder,
    // identifier and conversation.
    std::unique_ptr<TerminalSession> makeSession(AgentKind agent, std::optional<QString> conversationID,
                                                 QString folder = kFolder) {
        TerminalSession::Services services;
        services.clock = &clock;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        Configuration configuration = conversationID ? exactly(*conversationID) : Configuration();
        const std::optional<QString> executable =
            agent == AgentKind::shell ? std::nullopt : std::optional<QString>(QStringLiteral("/bin/false"));
        auto session = std::make_unique<TerminalSession>(QUuid::createUuid(), agent, executable, folder, std::nullopt,
                                                         configuration, false, services);
        EXPECT_EQ(session->conversationID(), conversationID);
        return session;
    }

    // Waits until `count` reads in all have landed.
    bool landed(int count) {
        return test::waitUntil([&] { return reads >= count; });
    }
    // Lets any read that was wrongly started land.
    void settle() {
        test::waitUntil([] { return false; }, 60ms);
    }

    QString claudeLog(const QString& id) const {
        return home.filePath(QStringLiteral(".claude/projects/-work-my-app/%1.jsonl").arg(id));
    }

    QTemporaryDir home;
    ManualClock clock;
    RemoteHistoryMirror mirror{home.path(), clock};
    int reads = 0;
};

TEST_F(RemoteHistoryMirrorTest, TerminalsWithoutAMirroredChatGetTheirSentence) {
    struct Case {
        AgentKind agent;
        std::optional<QString> conversationID;
        QString message;
    };
    const Case cases[] = {
        {AgentKind::shell, std::nullopt,
         "Chat view isn't available for Terminal while it runs as a terminal on your computer. Use Terminal view."},
        {AgentKind::opencode, "c1",
         "Chat view isn't available for OpenCode while it runs as a terminal on your computer. Use Terminal view."},
        {AgentKind::grok, std::nullopt,
         "Chat view isn't available for Grok Build while it runs as a terminal on your computer. Use Terminal view."},
        {AgentKind::cursor, std::nullopt,
         "Quillmere doesn't know which Cursor (Composer) conversation this terminal is in yet, so it can't show it "
         "as a chat. Use Terminal view."},
        {AgentKind::claude, std::nullopt,
         "Quillmere doesn't know which Claude Code conversation this terminal is in yet, so it can't show it as a "
         "chat. Use Terminal view."},
    };
    for (const Case& test : cases) {
        const auto session = makeSession(test.agent, test.conversationID);
        const State state = mirror.state(*session);
        EXPECT_EQ(state, State::unavailable(test.message)) << test.message.toStdString();
    }
    settle();
    EXPECT_EQ(reads, 0);
}

TEST_F(RemoteHistoryMirrorTest, AClaudeLogShowsAsAChatAndAnAppendedLineWithinTheCheckInterval) {
    writeFile(claudeLog("c1"), userLine("u1", "Fix the build") + assistantLine("a1", "On it."));
    const auto session = makeSession(AgentKind::claude, "c1");

    // The first call answers at once with an empty chat and reads in the background.
    EXPECT_EQ(mirror.state(*session), State::ready(AgentChatTranscript()));
    ASSERT_TRUE(landed(1));
    EXPECT_EQ(texts(mirror.state(*session)), QStringList({"Fix the build", "On it."}));

    writeFile(claudeLog("c1"), userLine("u2", "And the tests"), QIODevice::Append);
    clock.advance(399ms);
    EXPECT_EQ(texts(mirror.state(*session)).size(), 2);
    settle();
    ASSERT_EQ(reads, 1);

    clock.advance(1ms);
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(2));
    EXPECT_EQ(texts(mirror.state(*session)), QStringList({"Fix the build", "On it.", "And the tests"}));

    // An unchanged log is checked, not parsed: the chat stays as it is.
    clock.advance(400ms);
    const State before = mirror.state(*session);
    ASSERT_TRUE(landed(3));
    EXPECT_EQ(mirror.state(*session), before);
}

TEST_F(RemoteHistoryMirrorTest, ALogOfAThousandLinesIsRebuiltFromItsLastThreeHundred) {
    // 300 whole lines of 6,990 bytes fit the 2 MiB window; the piece before them is cut.
    QByteArray log;
    for (int i = 0; i < 1000; ++i) {
        QByteArray line =
            userLine(QStringLiteral("u%1").arg(i), QStringLiteral("prompt %1 ").arg(i, 4, 10, QChar(u'0')));
        line.insert(line.indexOf("\"}}"), QByteArray(6990 - line.size(), 'x'));
        ASSERT_EQ(line.size(), 6990);
        log += line;
    }
    writeFile(claudeLog("c1"), log);
    const auto session = makeSession(AgentKind::claude, "c1");
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(1));
    const QStringList shown = texts(mirror.state(*session));
    ASSERT_EQ(shown.size(), 300);
    EXPECT_TRUE(shown.first().startsWith("prompt 0700 ")) << shown.first().left(20).toStdString();
    EXPECT_TRUE(shown.last().startsWith("prompt 0999 "));
}

TEST_F(RemoteHistoryMirrorTest, AMissingLogIsSearchedEveryThreeSecondsAndAVanishedOneEmptiesTheChat) {
    const auto session = makeSession(AgentKind::claude, "c1");
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(1));
    writeFile(claudeLog("c1"), userLine("u1", "Hello"));
    clock.advance(2999ms);
    EXPECT_TRUE(mirror.state(*session).transcript.messages.isEmpty());
    settle();
    ASSERT_EQ(reads, 1);
    clock.advance(1ms);
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(2));
    EXPECT_EQ(texts(mirror.state(*session)), QStringList({"Hello"}));

    ASSERT_TRUE(QFile::remove(claudeLog("c1")));
    clock.advance(400ms);
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(3));
    EXPECT_EQ(mirror.state(*session), State::ready(AgentChatTranscript()));

    // Found again by the next search and read whole.
    writeFile(claudeLog("c1"), userLine("u1", "Hello") + userLine("u2", "Again"));
    clock.advance(3s);
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(4));
    EXPECT_EQ(texts(mirror.state(*session)), QStringList({"Hello", "Again"}));
}

TEST_F(RemoteHistoryMirrorTest, ALinkInTheLogsPlaceShowsNothing) {
    writeFile(home.filePath("elsewhere.jsonl"), userLine("u1", "Not this"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(claudeLog("c1")).absolutePath()));
    ASSERT_TRUE(QFile::link(home.filePath("elsewhere.jsonl"), claudeLog("c1")));
    const auto session = makeSession(AgentKind::claude, "c1");
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(1));
    EXPECT_EQ(mirror.state(*session), State::ready(AgentChatTranscript()));
}

TEST_F(RemoteHistoryMirrorTest, ANewConversationStartsOverAndTheOldReadIsDropped) {
    writeFile(claudeLog("c1"), userLine("u1", "Old conversation"));
    writeFile(claudeLog("c2"), userLine("u2", "New conversation"));
    const auto session = makeSession(AgentKind::claude, "c1");
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(1));
    ASSERT_EQ(texts(mirror.state(*session)), QStringList({"Old conversation"}));

    // A long read for the old conversation is in flight when the card moves on, and lands
    // after the new conversation's.
    QByteArray more;
    for (int i = 0; i < 2000; ++i) more += userLine(QStringLiteral("m%1").arg(i), QString(600, u'o'));
    writeFile(claudeLog("c1"), more, QIODevice::Append);
    clock.advance(400ms);
    (void)mirror.state(*session);
    session->adoptLaunchConfigurationAndConversation(exactly("c2"));
    ASSERT_EQ(session->conversationID(), "c2");
    EXPECT_EQ(mirror.state(*session), State::ready(AgentChatTranscript()));
    ASSERT_TRUE(landed(3));
    EXPECT_EQ(texts(mirror.state(*session)), QStringList({"New conversation"}));

    // After the phones left, the next call starts from a new entry and reads at once.
    mirror.clear();
    EXPECT_EQ(mirror.state(*session), State::ready(AgentChatTranscript()));
    ASSERT_TRUE(landed(4));
    EXPECT_EQ(texts(mirror.state(*session)), QStringList({"New conversation"}));
}

TEST_F(RemoteHistoryMirrorTest, AGeminiChatFileIsReadWholeAndAnUnreadableOneLeavesTheChat) {
    writeFile(home.filePath(".gemini/tmp/p1/.project_root"), kFolder.toUtf8() + '\n');
    const QString chat = home.filePath(".gemini/tmp/p1/chats/session-1.json");
    const QByteArray whole = R"({"sessionId":"s1","messages":[{"type":"user","content":"Explain this"},)"
                             R"({"type":"gemini","content":[{"text":"It sorts."}]}]})";
    writeFile(chat, whole);
    const auto session = makeSession(AgentKind::gemini, "s1");
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(1));
    const QStringList shown = {"Explain this", "It sorts."};
    ASSERT_EQ(texts(mirror.state(*session)), shown);

    // Caught half written, then grown past 16 MiB: the chat stays as it was.
    writeFile(chat, whole.left(30));
    clock.advance(400ms);
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(2));
    EXPECT_EQ(texts(mirror.state(*session)), shown);
    writeFile(chat, whole.left(whole.size() - 1) + QByteArray(16 * 1024 * 1024, ' ') + '}');
    clock.advance(400ms);
    (void)mirror.state(*session);
    ASSERT_TRUE(landed(3));
    EXPECT_EQ(texts(mirror.state(*session)), shown);
}

TEST_F(RemoteHistoryMirrorTest, CodexAndCursorLogsShowAsChats) {
    writeFile(
        home.filePath(".codex/sessions/rollout-x-t1.jsonl"),
        R"({"type":"session_meta","payload":{"id":"t1","cwd":"/work/my-app"}})"
        "\n"
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Add a test"}]}})"
        "\n");
    writeFile(home.filePath(".cursor/projects/work-my-app/agent-transcripts/k1/k1.jsonl"),
              R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>Rename it</user_query>"}]}})"
              "\n"
              R"({"role":"assistant","message":{"content":[{"type":"text","text":"Renamed."}]}})"
              "\n");
    qputenv("CODEX_HOME", "");
    const auto codex = makeSession(AgentKind::codex, "t1");
    const auto cursor = makeSession(AgentKind::cursor, "k1");
    (void)mirror.state(*codex);
    (void)mirror.state(*cursor);
    ASSERT_TRUE(landed(2));
    EXPECT_EQ(texts(mirror.state(*codex)), QStringList({"Add a test"}));
    EXPECT_EQ(texts(mirror.state(*cursor)), QStringList({"Rename it", "Renamed."}));
    qunsetenv("CODEX_HOME");
}

TEST_F(RemoteHistoryMirrorTest, TitlesAreCachedForTwentySecondsAndRefreshedBehindTheOldOne) {
    writeFile(claudeLog("c1"), userLine("u1", "Fix the login page"));
    writeFile(claudeLog("c2"), userLine("u2", "Write the release notes"));
    const auto session = makeSession(AgentKind::claude, "c1");

    EXPECT_EQ(mirror.title(*session, QStringLiteral("c1")), std::nullopt);
    // One read at a time per terminal.
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c1")), std::nullopt);
    ASSERT_TRUE(landed(1));
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c1")), "Fix the login page");

    writeFile(claudeLog("c1"),
              R"({"type":"custom-title","customTitle":"Login page rework"})"
              "\n",
              QIODevice::Append);
    clock.advance(19s);
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c1")), "Fix the login page");
    settle();
    ASSERT_EQ(reads, 1);
    clock.advance(1s);
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c1")), "Fix the login page");
    ASSERT_TRUE(landed(2));
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c1")), "Login page rework");

    // Another conversation has none until its own title is read.
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c2")), std::nullopt);
    ASSERT_TRUE(landed(3));
    EXPECT_EQ(mirror.title(*session, QStringLiteral("c2")), "Write the release notes");

    // Only Claude Code and Codex terminals with a conversation have titles.
    EXPECT_EQ(mirror.title(*session, std::nullopt), std::nullopt);
    for (const AgentKind agent : {AgentKind::gemini, AgentKind::cursor, AgentKind::opencode}) {
        const auto other = makeSession(agent, "c1");
        EXPECT_EQ(mirror.title(*other, QStringLiteral("c1")), std::nullopt);
    }
    settle();
    EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace qm::remotehistorymirrortests
