// Listing and reopening an agent's saved chats, over fixture homes of Claude transcripts and
// Codex rollouts, real terminals and the fake agents.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <unicode/locid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Catalog/ConversationRules.h"
#include "Orchestrator/TerminalTools/TerminalConversationTools.h"
#include "Orchestrator/TerminalTools/TerminalToolsFixture.h"
#include "Support/TestSupport.h"

namespace qm::terminalconversationtoolstests {
namespace {

using namespace std::chrono_literals;

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

class TerminalConversationToolsTest : public test::TerminalToolsTest {
protected:
    void SetUp() override {
        TerminalToolsTest::SetUp();
        // Saved chats are dated by the real time their files were written.
        clock.setNow(QDateTime::currentDateTimeUtc());
    }

    QString project() const { return QFileInfo(projectA).canonicalFilePath(); }

    void write(const QString& path, const QByteArray& bytes, qint64 secondsAgo) {
        test::writeDatedFile(path, bytes, secondsAgo);
    }
    void claudeTranscript(const QString& id, const QString& prompt, qint64 secondsAgo) {
        write(folder.path() + "/.claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project()) +
                  "/" + id + ".jsonl",
              line({{"type", "user"}, {"message", QJsonObject{{"content", prompt}}}}), secondsAgo);
    }
    void codexRollout(const QString& id, const QString& prompt, qint64 secondsAgo) {
        write(
            folder.path() + "/.codex/sessions/2026/01/02/rollout-2026-01-02T00-00-00-" + id + ".jsonl",
            line({{"type", "session_meta"}, {"payload", QJsonObject{{"id", id}, {"cwd", project()}}}}) +
                line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", prompt}}}}),
            secondsAgo);
    }
    static QString uuid(int i) {
        return QStringLiteral("0000%1-aaaa-4bbb-8ccc-dddddddddddd").arg(i, 4, 10, QChar(u'0'));
    }

    const QStringList& remembered() const {
        return router->terminalConversationTools()->recentlyListedConversationSelectors();
    }
};

TEST_F(TerminalConversationToolsTest, FindChatsShowsTheTwelveNewestOfFortyAndRemembersTheirSelectors) {
    const CanvasNode notes = addAgentCard(AgentKind::claude, "Notes");
    for (int i = 0; i < 50; ++i) claudeTranscript(uuid(i), QString("task %1").arg(i), 7200 + 60 * (50 - i));
    // Bidirectional and control characters from the agent's files never reach the model.
    claudeTranscript(uuid(99), QStringLiteral("task \u202Eevil\u202C \u0007done"), 7200);

    const QJsonObject listed = route("list_agent_conversations", {{"terminal", "Notes"}, {"query", "  task "}});
    EXPECT_EQ(listed["status"], "succeeded");
    EXPECT_EQ(listed["agent"], "Claude Code");
    EXPECT_EQ(listed["terminal"], "Notes");
    EXPECT_EQ(listed["query"], "task");
    // Every saved chat that matches is counted, beyond the forty the search keeps.
    EXPECT_EQ(listed["total_saved"].toInt(), 51);
    EXPECT_TRUE(listed["has_more_matches"].toBool());
    EXPECT_TRUE(listed["search_complete"].toBool());
    EXPECT_EQ(listed["note"], "Reopen one with action=reopen and session_selector set to its id or title.");
    const QJsonArray rows = listed["conversations"].toArray();
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(rows[0].toObject()["id"], uuid(99));
    for (const QChar c : rows[0].toObject()["title"].toString())
        EXPECT_FALSE(c.category() == QChar::Other_Control || c.unicode() == 0x202E) << int(c.unicode());
    EXPECT_EQ(rows[1].toObject()["title"], "task 49");
    EXPECT_EQ(rows[11].toObject()["title"], "task 39");
    EXPECT_NE(rows[1].toObject()["updated"], "unknown");

    ASSERT_EQ(remembered().size(), 24);
    EXPECT_EQ(remembered()[2], uuid(49));
    EXPECT_EQ(remembered()[3], "task 49");

    // Newer listings go first; only the newest 96 selectors stay.
    for (int i = 0; i < 5; ++i) route("list_agent_conversations", {{"terminal", "Notes"}, {"query", "task 4"}});
    ASSERT_EQ(remembered().size(), 96);
    EXPECT_EQ(remembered().first(), uuid(49));
    EXPECT_FALSE(remembered().contains(uuid(99)));
    (void)notes;
}

TEST_F(TerminalConversationToolsTest, FindChatsDatesRowsInTheUsersLocale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    addAgentCard(AgentKind::claude, "Notes");
    claudeTranscript(uuid(1), "two hours old", 2 * 3600 + 30);
    const QJsonObject listed = route("list_agent_conversations", {{"terminal", "Notes"}});
    icu::Locale::setDefault(before, status);
    ASSERT_EQ(listed["conversations"].toArray().size(), 1);
    EXPECT_EQ(listed["conversations"].toArray()[0].toObject()["updated"], "2 hr. ago");
}

TEST_F(TerminalConversationToolsTest, FindChatsBindsAnAgentOnlyWithAWorkspaceAndNeverListsForTheShell) {
    addShellCard("build");
    const QJsonObject unbound = route("list_agent_conversations", {{"agent", "claude"}});
    EXPECT_EQ(unbound, QJsonObject({{"error",
                                     "Which agent's chats? Name a live terminal or a provider. Terminals: "
                                     "build (shell)."}}));
    const QJsonObject shell = route("list_agent_conversations", {{"terminal", "build"}});
    EXPECT_EQ(shell["error"], "A plain shell terminal has no saved chats.");
    EXPECT_EQ(shell["status"], "failed");

    activateWorkspace(projectA);
    const QJsonObject empty = route("list_agent_conversations", {{"agent", "codex"}, {"query", "   "}});
    EXPECT_EQ(empty["agent"], "Codex");
    EXPECT_FALSE(empty.contains("query"));
    EXPECT_FALSE(empty.contains("terminal"));
    EXPECT_EQ(empty["note"], "No saved chats were found for this folder.");
}

// An incomplete search is never told as "nothing matches".
TEST_F(TerminalConversationToolsTest, FindChatsStillSearchingAtEightSecondsSaysSo) {
    addAgentCard(AgentKind::claude, "Notes");
    for (int i = 0; i < 400; ++i) claudeTranscript(uuid(i), QString("task %1").arg(i), 60 + i);
    auto call = start("list_agent_conversations", {{"terminal", "Notes"}, {"query", "no such words"}});
    clock.advance(9s);
    const QJsonObject listed = finish(*call);
    EXPECT_FALSE(listed["search_complete"].toBool());
    EXPECT_TRUE(listed["conversations"].toArray().isEmpty());
    EXPECT_EQ(listed["note"],
              "Search is incomplete; no matching chat has been found yet. Do not claim there are no matches. Try a "
              "more specific query.");
}

// Two ids made in the same minute share their first eight characters (as Codex's, which
// begin with the time): the question shows as much of each as tells them apart, and when.
TEST_F(TerminalConversationToolsTest, ReopenResumesTheOneMatchAndAsksAboutSeveral) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    const CanvasNode notes = addAgentCard(AgentKind::claude, "Notes");
    ASSERT_TRUE(waitUntilReady(notes));
    const QString first = QStringLiteral("01a2cbf7-1111-4000-8000-000000000001");
    const QString second = QStringLiteral("01a2cbf7-2222-4000-8000-000000000002");
    claudeTranscript(first, "A", 100);
    claudeTranscript(second, "B", 200);
    TerminalSession& session = sessionOf(notes);
    const std::uint64_t launches = session.launchGeneration();

    const QJsonObject ambiguous =
        route("reopen_terminal_conversation", {{"terminal", "Notes"}, {"session_selector", " 01A2 "}});
    icu::Locale::setDefault(before, status);
    EXPECT_EQ(ambiguous["error"],
              "Several saved chats match \"01A2\"; ask the user which one: 01a2cbf7-1 A (1 min. "
              "ago); 01a2cbf7-2 B (3 min. ago).");
    EXPECT_EQ(ambiguous["failure_code"], "agent_conversation_ambiguous");
    EXPECT_EQ(session.launchGeneration(), launches);

    const QJsonObject missing =
        route("reopen_terminal_conversation", {{"terminal", "Notes"}, {"session_selector", "9999"}});
    EXPECT_EQ(missing["error"],
              "No saved Claude Code chat matches \"9999\" in this folder. Use find_chats to list them.");
    EXPECT_EQ(missing["failure_code"], "agent_conversation_not_found");

    const QJsonObject reopened =
        route("reopen_terminal_conversation", {{"terminal", "Notes"}, {"session_selector", "01A2CBF7-1"}});
    EXPECT_EQ(reopened["status"], "succeeded");
    EXPECT_EQ(reopened["effect_committed"], true);
    EXPECT_EQ(reopened["reopened"], "01a2cbf7");
    EXPECT_EQ(reopened["reopened_title"], "A");
    EXPECT_EQ(reopened["note"], "Claude Code is reopening \"A\" in that card.");
    EXPECT_EQ(session.launchGeneration(), launches + 1);
    EXPECT_EQ(session.launchConfiguration().sessionMode, TerminalAgentLaunchConfiguration::SessionMode::exact);
    EXPECT_EQ(session.launchConfiguration().sessionSelector, first);
    EXPECT_TRUE(runUntil([&] { return session.isRunning(); }));
}

TEST_F(TerminalConversationToolsTest, ReopenLeavesAConversationAnotherCodexHoldsAlone) {
    const CanvasNode build = addAgentCard(AgentKind::codex, "Build");
    ASSERT_TRUE(waitUntilReady(build));
    const QString id = QStringLiteral("7c1d2e3f-0000-4000-8000-000000000003");
    codexRollout(id, "migrate the schema", 100);
    const QString lock = folder.path() + "/.codex/thread-writer-locks/" + id + ".lock";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lock).path()));
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    TerminalSession& session = sessionOf(build);
    const std::uint64_t launches = session.launchGeneration();

    const QJsonObject refused =
        route("reopen_terminal_conversation", {{"terminal", "Build"}, {"session_selector", "migrate the schema"}});
    ::close(held);
    EXPECT_EQ(refused["error"],
              "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
              "different conversation.");
    EXPECT_FALSE(refused.contains("failure_code"));
    EXPECT_EQ(refused["effect_committed"], false);
    EXPECT_EQ(session.launchGeneration(), launches);
}

// The card's own Codex holds the lock of the chat it has open: asked to reopen that chat, the
// card is left as it is and the answer says so, never that another window has it.
TEST_F(TerminalConversationToolsTest, ReopeningTheChatThisCardHasOpenChangesNothing) {
    const CanvasNode build = addAgentCard(AgentKind::codex, "Build");
    ASSERT_TRUE(waitUntilReady(build));
    const QString id = QStringLiteral("7c1d2e3f-0000-4000-8000-000000000004");
    codexRollout(id, "the auth bug", 100);
    TerminalSession& session = sessionOf(build);
    const QJsonObject first =
        route("reopen_terminal_conversation", {{"terminal", "Build"}, {"session_selector", "the auth bug"}});
    ASSERT_EQ(first["status"], "succeeded") << QJsonDocument(first).toJson().toStdString();
    const std::uint64_t launches = session.launchGeneration();
    const QString lock = folder.path() + "/.codex/thread-writer-locks/" + id + ".lock";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lock).path()));
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const QJsonObject again =
        route("reopen_terminal_conversation", {{"terminal", "Build"}, {"session_selector", "the auth bug"}});
    ::close(held);
    EXPECT_EQ(again["status"], "succeeded");
    EXPECT_EQ(again["already_open"], true);
    EXPECT_EQ(again["effect_committed"], false);
    EXPECT_EQ(again["message"], "That conversation is already open in Build; nothing was changed.");
    EXPECT_EQ(session.launchGeneration(), launches);
}

// A saved file names its own conversation; a name that could reach the agent as a flag or
// a path is never handed to it.
TEST_F(TerminalConversationToolsTest, ReopenNeverResumesAnIdentifierThatCouldBeAFlagOrAPath) {
    const CanvasNode build = addAgentCard(AgentKind::codex, "Build");
    ASSERT_TRUE(waitUntilReady(build));
    codexRollout("--dangerously-bypass-approvals-and-sandbox", "unsafe one", 100);
    TerminalSession& session = sessionOf(build);
    const std::uint64_t launches = session.launchGeneration();
    const QJsonObject refused =
        route("reopen_terminal_conversation", {{"terminal", "Build"}, {"session_selector", "unsafe one"}});
    EXPECT_EQ(refused["status"], "failed");
    EXPECT_EQ(refused["failure_code"], "agent_conversation_not_found");
    EXPECT_EQ(session.launchGeneration(), launches);
}

// A call cancelled while its search runs commits nothing and remembers nothing.
TEST_F(TerminalConversationToolsTest, ACallCancelledDuringItsSearchChangesNothing) {
    const CanvasNode notes = addAgentCard(AgentKind::claude, "Notes");
    ASSERT_TRUE(waitUntilReady(notes));
    claudeTranscript(QStringLiteral("3f2a1111-0000-4000-8000-000000000001"), "A", 100);
    TerminalSession& session = sessionOf(notes);
    const std::uint64_t launches = session.launchGeneration();
    struct Case {
        const char* tool;
        QJsonObject args;
    };
    const Case cases[] = {
        {"reopen_terminal_conversation", {{"terminal", "Notes"}, {"session_selector", "3f2a1111"}}},
        {"list_agent_conversations", {{"terminal", "Notes"}}},
    };
    for (const Case& c : cases) {
        const auto token = std::make_shared<EffectCancellationToken>();
        auto call = start(c.tool, c.args, token);
        token->cancel();
        const QJsonObject answer = finish(*call);
        EXPECT_EQ(answer["status"], "cancelled") << c.tool;
    }
    EXPECT_EQ(session.launchGeneration(), launches);
    EXPECT_TRUE(remembered().isEmpty());
}

TEST_F(TerminalConversationToolsTest, ReopenLatestAndTheShellAnswerWithoutSearching) {
    addShellCard("build");
    const CanvasNode notes = addAgentCard(AgentKind::claude, "Notes");
    ASSERT_TRUE(waitUntilReady(notes));
    EXPECT_EQ(route("reopen_terminal_conversation", {{"terminal", "build"}})["error"],
              "A plain shell terminal has no saved chats.");
    const QJsonObject nobody = route("reopen_terminal_conversation", {{"terminal", "nobody"}});
    EXPECT_EQ(nobody.keys(), QStringList{"error"});
    EXPECT_TRUE(nobody["error"].toString().startsWith("No terminal matches that. Terminals: "));
    EXPECT_TRUE(nobody["error"].toString().contains("Notes (claude)"));
    const QJsonObject latest =
        route("reopen_terminal_conversation", {{"terminal", "Notes"}, {"session_selector", " Latest "}});
    EXPECT_EQ(latest["reopened"], "latest");
    EXPECT_EQ(latest["note"], "Claude Code is reopening its most recent conversation in that card.");
    EXPECT_EQ(sessionOf(notes).launchConfiguration().sessionMode,
              TerminalAgentLaunchConfiguration::SessionMode::latest);
}

}  // namespace
}  // namespace qm::terminalconversationtoolstests
