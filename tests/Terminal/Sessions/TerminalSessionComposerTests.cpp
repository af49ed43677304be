// A session's reading of its agent's composer, end to end: the fake agent runs
// through zsh on the session's own terminal.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::terminalsessioncomposertests {
namespace {

using namespace std::chrono_literals;

class TerminalSessionComposerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // The launch command's own arguments mean nothing to the fake agent.
    QString agentScript(AgentKind agent) {
        const QString path = home.filePath("agent-" + rawValue(agent));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly)) return {};
        script.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2\n")
                         .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), rawValue(agent))
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    std::unique_ptr<TerminalSession> makeSession(AgentKind agent) {
        TerminalSession::Services services;
        services.clock = &clock;
        services.errors = &errors;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", home.path());
        services.environment = environment;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        return std::make_unique<TerminalSession>(QUuid::createUuid(), agent, agentScript(agent), std::nullopt,
                                                 std::nullopt, TerminalAgentLaunchConfiguration{}, true, services);
    }

    // Polls the session on the manual clock until `done` holds for its screen.
    bool pollUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            clock.advance(250ms);
            return done();
        });
    }

    QTemporaryDir home;
    ManualClock clock;
    ErrorCenter errors{clock};
};

TEST_F(TerminalSessionComposerTest, ClaudeAndCodexReachReadyAndReportTheirComposer) {
    for (const AgentKind agent : {AgentKind::claude, AgentKind::codex}) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        const auto session = makeSession(agent);
        ASSERT_TRUE(session->isRunning());
        ASSERT_TRUE(pollUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }))
            << session->terminalView().screen().visibleText().toStdString();
        // The dim placeholder is no draft.
        EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::empty);

        EXPECT_TRUE(session->sendInput("fix the parser"));
        ASSERT_TRUE(test::waitUntil([&] { return session->deliveryComposerState() == TerminalComposerState::draft; }))
            << session->terminalView().screen().visibleText().toStdString();
        EXPECT_EQ(session->composerPreview(100), "fix the parser");
        EXPECT_EQ(session->composerPreview(3), "fix");

        EXPECT_TRUE(session->sendInput("\x15"));  // Ctrl-U clears the composer
        ASSERT_TRUE(test::waitUntil([&] { return session->deliveryComposerState() == TerminalComposerState::empty; }));
        session->terminate();
        EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::busyOrUnverified);
        // Reaching ready starts the search for the agent's conversation: let it end.
        ASSERT_TRUE(pollUntil([&] { return !session->conversationDiscoveryInFlight(); }));
    }
}

TEST_F(TerminalSessionComposerTest, ShellComposerFollowsItsReadinessAlone) {
    const auto shell = makeSession(AgentKind::shell);
    EXPECT_EQ(shell->composerPreview(100), std::nullopt);
    EXPECT_EQ(shell->deliveryComposerState(), TerminalComposerState::busyOrUnverified);
    ASSERT_TRUE(pollUntil([&] { return shell->runtimeState() == TerminalRuntimeState::ready; }));
    EXPECT_EQ(shell->deliveryComposerState(), TerminalComposerState::empty);
    shell->terminate();
}

}  // namespace
}  // namespace qm::terminalsessioncomposertests
