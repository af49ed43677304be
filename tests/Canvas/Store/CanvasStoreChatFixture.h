#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::test {

// A store with scripted native chats, a toast centre and a workspace shown, on a
// manual clock. Agent cards run the fake agent when their terminal starts. After
// `useRealChats()` the cards' chats are real sessions driving scripted adapters.
class CanvasStoreChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        project = folder.filePath(QStringLiteral("project"));
        QDir().mkpath(project);
        const QString quiet = folder.filePath(QStringLiteral("quiet-zdotdir"));
        QDir().mkpath(quiet);
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.homeDirectory = folder.path();
        sessionServices.temporaryDirectory = folder.path();
        sessionServices.environment.insert(QStringLiteral("ZDOTDIR"), quiet);
        // The fake agents resume any conversation they are asked for: none is checked on disk.
        sessionServices.conversations.wroteConversation = {};
        terminals.setSessionServices(std::move(sessionServices));
        workspaces.replaceForTesting({}, std::nullopt);
        const auto created = workspaces.create(project);
        ASSERT_TRUE(created);
        workspaceID = created->id;
        ASSERT_TRUE(workspaces.activate(workspaceID));
        factory.install(chats);
        store.setErrorCenter(&errors);
    }

    void TearDown() override {
        chats.closeAll();
        terminals.terminateAll();
    }

    // An agent card; in the chat presentation its terminal does not start.
    CanvasNode addCard(AgentKind agent = AgentKind::claude,
                       TerminalPresentationMode presentation = TerminalPresentationMode::tui,
                       TerminalAgentLaunchConfiguration configuration = {}) {
        const std::optional<QString> executable =
            agent == AgentKind::shell ? std::nullopt : std::optional<QString>(fakeAgent);
        const auto card = store.addPreparedTerminal(agent, executable, std::nullopt, std::nullopt, configuration,
                                                    std::nullopt, presentation);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }

    static TerminalAgentLaunchConfiguration exactConversation(const QString& conversationID) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
        configuration.sessionSelector = conversationID;
        return configuration;
    }

    ScriptedAgentChatSession* chatOf(const QUuid& id) const {
        return dynamic_cast<ScriptedAgentChatSession*>(chats.session(id));
    }

    // Chats made from now on are real sessions whose adapters `adapters` makes; every
    // agent's program is the fake agent.
    void useRealChats() {
        chats.sessionFactory = nullptr;
        chats.services = AgentChatServices{
            .makeAdapter = adapters.factory(),
            .executable = [program = fakeAgent](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
                AgentChatServices::ExecutableResult found = std::optional<QString>(program);
                co_return found;
            },
            .catalog = nullptr,
            .taskSink = {},
            .clock = &clock,
            .homeDirectory = folder.path(),
            .resumeBlockReason = [](AgentKind, const QString&, const QString&) { return std::optional<QString>(); }};
    }
    AgentChatSession* realChatOf(const QUuid& id) const { return chats.session(id); }
    // The adapter of the card's chat's current start.
    ScriptedAgentChatAdapter* adapterOf(const QUuid& id) const {
        AgentChatSession* chat = chats.session(id);
        return chat ? static_cast<ScriptedAgentChatAdapter*>(chat->adapter().get()) : nullptr;
    }
    static QStringList sentTexts(const ScriptedAgentChatAdapter& adapter) {
        QStringList texts;
        for (const ScriptedAgentChatAdapter::Sent& sent : adapter.sent) texts.append(sent.text);
        return texts;
    }

    QJsonObject savedCard(int index = 0) const {
        QFile file(workspaces.canvasFilePath(workspaceID));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("nodes")][index].toObject();
    }

    const QString fakeAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent");
    QTemporaryDir folder;
    QString project;
    QUuid workspaceID;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    ScriptedChatFactory factory;
    ScriptedAdapterFactory adapters;
    ErrorCenter errors{clock};
    CanvasStore store{terminals, workspaces, chats, clock};
};

}  // namespace qm::test
