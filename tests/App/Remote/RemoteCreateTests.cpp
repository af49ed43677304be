#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/AgentKind.h"
#include "RemoteOperationFixture.h"
#include "Support/FakePackageManagers.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::remotecreatetests {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The program lookup's login shell sees only the test's agents.
class RemoteCreateTest : public test::RemoteOperationTest {
protected:
    void SetUp() override {
        agents = folder(QStringLiteral("agents"));
        const QString zdotdir = folder(QStringLiteral("lookup-zdotdir"));
        test::FakePackageManagers::write(zdotdir + QStringLiteral("/.zshrc"),
                                         "export PATH='" + QFile::encodeName(agents) + "'\n");
        hadZdotdir = qEnvironmentVariableIsSet("ZDOTDIR");
        previousZdotdir = qgetenv("ZDOTDIR");
        qputenv("ZDOTDIR", QFile::encodeName(zdotdir));
        RemoteOperationTest::SetUp();
        app->terminals().setHomeDirectory(folder(QStringLiteral("lookup-home")));
        chats.install(app->chats());
    }
    void TearDown() override {
        RemoteOperationTest::TearDown();
        if (hadZdotdir)
            qputenv("ZDOTDIR", previousZdotdir);
        else
            qunsetenv("ZDOTDIR");
    }

    void installAgent(AgentKind agent) {
        test::FakePackageManagers::writeExecutable(
            agents + u'/' + *executableName(agent),
            "#!/bin/sh\nexec '" + QFile::encodeName(fakeAgent) + "' --style " + rawValue(agent).toUtf8() + "\n");
    }
    RemoteResponse create(std::optional<RemoteAgentKind> agent, std::optional<QString> workspace = {},
                          std::optional<QString> text = {}) {
        RemoteArgs args;
        args.agent = agent;
        args.workspaceId = std::move(workspace);
        args.text = std::move(text);
        auto creating = creator->create(args, 21);
        return finish(std::move(creating));
    }
    int tasksOf(const QUuid& terminal) {
        int count = 0;
        for (const auto& task : app->terminalTasks().tasks())
            if (task.terminalID == terminal && task.promptSummary == QStringLiteral("echo created")) ++count;
        return count;
    }

    QString agents;
    bool hadZdotdir = false;
    QByteArray previousZdotdir;
    test::ScriptedChatFactory chats;
};

TEST_F(RemoteCreateTest, ACodingAgentOpensAsAChatInTheAskedWorkspaceWithItsFirstPrompt) {
    installAgent(AgentKind::codex);
    const QUuid workspaceB = addWorkspace(projectB);
    const RemoteResponse answer =
        create(RemoteAgentKind::codex, workspaceB.toString(QUuid::WithoutBraces), QStringLiteral("  run the tests \n"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or(QString()).toStdString();
    EXPECT_EQ(app->workspaces().activeWorkspaceID(), workspaceB);
    ASSERT_TRUE(answer.sessionId.has_value());
    EXPECT_EQ(*answer.sessionId, answer.sessionId->toUpper());
    const QUuid id(*answer.sessionId);
    const auto card = app->canvas().node(id);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->presentation, TerminalPresentationMode::tui);
    EXPECT_EQ(app->terminals().session(id)->agent, AgentKind::codex);
    EXPECT_EQ(app->terminals().session(id)->directory, projectB);
    EXPECT_FALSE(app->terminals().session(id)->isRunning());
    ASSERT_EQ(chats.made.size(), 1);
    EXPECT_EQ(chats.made.first()->sent, QStringList{QStringLiteral("run the tests")});
    EXPECT_TRUE(answer.snapshot.has_value());
    EXPECT_EQ(host.duePushes, 1);
}

TEST_F(RemoteCreateTest, AShellOpensAsATerminalAndItsFirstPromptIsSubmittedAndRecordedOnce) {
    const RemoteResponse answer =
        create(RemoteAgentKind::terminal, QStringLiteral("not a uuid"), QStringLiteral("echo created"));
    ASSERT_TRUE(answer.ok) << answer.error.value_or(QString()).toStdString();
    const QUuid id(*answer.sessionId);
    EXPECT_EQ(app->canvas().node(id)->presentation, TerminalPresentationMode::terminal);
    EXPECT_EQ(app->terminals().session(id)->directory, projectA);
    ASSERT_TRUE(runUntil([&] { return tasksOf(id) == 1; }));
    for (int step = 0; step < 20; ++step) clock.advance(100ms);
    EXPECT_EQ(tasksOf(id), 1);
    EXPECT_TRUE(chats.made.isEmpty());
}

TEST_F(RemoteCreateTest, AWhiteSpacePromptOpensTheCardAndSendsNothing) {
    installAgent(AgentKind::claude);
    const RemoteResponse answer = create(RemoteAgentKind::claude, std::nullopt, QStringLiteral(" \n\t"));
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(chats.made.size(), 1);
    EXPECT_TRUE(chats.made.first()->sent.isEmpty());
}

TEST_F(RemoteCreateTest, FailuresLeaveNoCard) {
    const qsizetype cards = app->canvas().nodes().size();
    EXPECT_EQ(create(std::nullopt, QUuid::createUuid().toString()),
              RemoteResponse::failure(21, QStringLiteral("Pick an agent.")));
    EXPECT_EQ(app->workspaces().activeWorkspaceID(), workspaceA);

    const RemoteResponse missing = create(RemoteAgentKind::grok);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.error.value_or(QString()).startsWith(QStringLiteral("Couldn't start Grok Build: ")))
        << missing.error.value_or(QString()).toStdString();

    EXPECT_EQ(create(RemoteAgentKind::terminal, QUuid::createUuid().toString()),
              RemoteResponse::failure(21, QStringLiteral("Your computer couldn't open that workspace.")));

    app->workspaces().replaceForTesting({}, std::nullopt);
    EXPECT_EQ(create(RemoteAgentKind::terminal),
              RemoteResponse::failure(21, QStringLiteral("Open a workspace on your computer first.")));
    EXPECT_EQ(app->canvas().nodes().size(), cards);
}

}  // namespace
}  // namespace qm::remotecreatetests
