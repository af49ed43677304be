#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ExecutableScript.h"
#include "Support/IsolatedTerminals.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::test {

// A canvas with real terminal sessions (the fake agent on real terminals), scripted
// native chats and the manual clock, for the tests of an agent card's presentation
// and conversations.
class AgentCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        projectA = folder.filePath(QStringLiteral("projectA"));
        projectB = folder.filePath(QStringLiteral("projectB"));
        QDir().mkpath(projectA);
        QDir().mkpath(projectB);
        test::isolateTerminalSessions(terminals, folder.path(), &clock);
        workspaces.replaceForTesting({}, std::nullopt);
        chatFactory.install(chats);
        store.agents().setHomeDirectory(folder.path());
    }

    void TearDown() override { terminals.terminateAll(); }

    // Chats made from now on are real sessions whose adapters `chatAdapters` makes, each
    // agent's program the fake agent; turns are reported to `registry` when given.
    void useRealChats(std::function<TerminalTaskRegistry*()> registry = {}) {
        chats.sessionFactory = nullptr;
        chats.services = AgentChatServices{
            .makeAdapter = chatAdapters.factory(),
            .executable = [program = fakeAgent](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
                AgentChatServices::ExecutableResult found = std::optional<QString>(program);
                co_return found;
            },
            .catalog = nullptr,
            .taskSink = std::move(registry),
            .clock = &clock,
            .homeDirectory = folder.path(),
            .resumeBlockReason = [](AgentKind, const QString&, const QString&) { return std::optional<QString>(); }};
    }
    // The adapter of the current start of the card's chat, when it is a real session's.
    ScriptedAgentChatAdapter* chatAdapterOf(const QUuid& id) const {
        AgentChatSession* chat = chats.session(id);
        return chat ? dynamic_cast<ScriptedAgentChatAdapter*>(chat->adapter().get()) : nullptr;
    }

    QUuid activateWorkspace(const QString& folderPath) {
        const auto created = workspaces.create(folderPath);
        EXPECT_TRUE(created);
        if (!created) return {};
        EXPECT_TRUE(workspaces.activate(created->id));
        return created->id;
    }

    // A card whose agent is not started (its native chat form, or a terminal card
    // once `presentation` is `terminal` and the agent program is the fake agent).
    CanvasNode addCard(AgentKind agent, TerminalPresentationMode presentation, const QString& directory,
                       TerminalAgentLaunchConfiguration configuration = {}) {
        const auto card = store.addPreparedTerminal(agent, agentProgram(agent), directory, std::nullopt, configuration,
                                                    std::nullopt, presentation);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }

    // A script that runs the fake agent in `agent`'s style with `options`, whatever
    // the launch command passes it.
    QString agentProgram(AgentKind agent, const QString& options = {}) {
        if (agent == AgentKind::shell) return {};
        const QString style = rawValue(agent);
        const QString script = folder.filePath(QStringLiteral("bin/%1-%2").arg(style).arg(++m_scripts));
        EXPECT_TRUE(writeExecutableScript(
            script, QStringLiteral("#!/bin/sh\nexec '%1' --style %2 %3\n").arg(fakeAgent, style, options).toUtf8()));
        return script;
    }

    // A terminal card running the fake agent with `options`.
    CanvasNode addRunningCard(AgentKind agent, const QString& directory, const QString& options = {},
                              TerminalAgentLaunchConfiguration configuration = {}) {
        const auto card = store.addPreparedTerminal(agent, agentProgram(agent, options), directory, std::nullopt,
                                                    configuration, std::nullopt, TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }

    // Moves the manual clock on in small steps while the agent runs for real.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return waitUntil(
            [&] {
                clock.advance(std::chrono::milliseconds(100));
                return done();
            },
            limit);
    }

    TerminalSession& sessionOf(const CanvasNode& card) { return *terminals.session(card.id); }
    ScriptedAgentChatSession* chatOf(const QUuid& id) {
        return dynamic_cast<ScriptedAgentChatSession*>(chats.session(id));
    }
    std::optional<TerminalPresentationMode> presentationOf(const QUuid& id) const {
        const auto card = store.node(id);
        return card ? std::optional(card->presentation) : std::nullopt;
    }
    QString hintMessage() const { return store.hint() ? store.hint()->message : QString(); }

    const QString fakeAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent");
    QTemporaryDir folder;
    QString projectA;
    QString projectB;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    ScriptedChatFactory chatFactory;
    ScriptedAdapterFactory chatAdapters;
    CanvasStore store{terminals, workspaces, chats, clock};

private:
    int m_scripts = 0;
};

}  // namespace qm::test
