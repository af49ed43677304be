#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatServices.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/CanvasStore.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Support/QmlHarness.h"

namespace qm::test {

// Writes the file, its folders made; false when it could not.
inline bool writeCardRunFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs the current test again in a child process drawing on a private X server, and
// records a failure unless it passed there. `extra` adds to the child's environment.
inline void rerunUnderPrivateXServer(const QProcessEnvironment& extra = {}) {
    PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(1600, 1000))) << "Xvfb did not report its display";
    QTemporaryDir scratch;
    // The X11 platform's D-Bus client keeps a buffer to the end; the leak is the system library's.
    const QString suppressions = scratch.filePath(QStringLiteral("lsan.supp"));
    ASSERT_TRUE(writeCardRunFile(suppressions, "leak:libdbus-1.so\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    environment.insert(extra);
    rerunCurrentTest({}, environment, std::chrono::minutes(3));
}

// Whether this run draws with OpenGL: the second run `rerunOnOpenGL` starts.
inline bool drawingWithOpenGL() { return qEnvironmentVariable("QM_UI_GRAPHICS") == QStringLiteral("opengl"); }

// Runs the current test again drawing with OpenGL, the renderer a user gets (Mesa's llvmpipe
// without a GPU), on a private X server. Mesa's software driver leaks from a library it unloads
// before the leak check, which no suppression can name; the same paths run leak-checked offscreen.
inline void rerunOnOpenGL() {
    QProcessEnvironment environment;
    // The test main reads it to pick OpenGL.
    environment.insert(QStringLiteral("QM_UI_GRAPHICS"), QStringLiteral("opengl"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    rerunUnderPrivateXServer(environment);
}

// The real canvas screen, store and chat manager over the real adapter factory; the
// scripted agent installed as an agent's program on the login shell's PATH.
class ChatCardRunFixture : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void TearDown() override {
        // Every agent is stopped and its exit handled before the harness goes.
        QList<std::shared_ptr<AgentChatAdapter>> adapters;
        for (AgentChatSession* chat : ui.chats->sessions())
            if (chat->adapter()) adapters << chat->adapter();
        ui.chats->closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (std::shared_ptr<AgentChatAdapter>& adapter : adapters) {
            adapter->stop();
            waitUntil([&] { return !adapter->isRunning() && adapter.use_count() == 1; });
            adapter->events = {};
        }
        QLocale::setDefault(QLocale::c());
    }

    // Installs the scripted agent, following `steps`, as the program of `agentKind`.
    void install(AgentKind agentKind, const QStringList& steps) { install(agentKind, QList<QStringList>{steps}); }
    // The same, following one list of `runs` for each start of the program.
    void install(AgentKind agentKind, const QList<QStringList>& runs) {
        agent.emplace(runs);
        const QString bin = agent->home.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        ASSERT_TRUE(QFile::link(kScriptedChatAgent, program(agentKind)));
        // The agent's home is the login shell's start-up folder.
        ASSERT_TRUE(writeCardRunFile(agent->home.filePath(QStringLiteral(".zshrc")),
                                     "export PATH='" + QFile::encodeName(bin) + "':/usr/bin:/bin\n"));
        ui.terminals->setHomeDirectory(agent->home.path());
        ui.canvas->agents().setHomeDirectory(agent->home.path());
        ui.chats->services = AgentChatServices{
            .makeAdapter =
                [this](const AgentChatLaunchContext& context) {
                    return AgentChatAdapterFactory::make(context, ui.clock, std::make_shared<QtImageCodec>());
                },
            .executable = [this](AgentKind kind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
                auto resolving = ui.terminals->prepareExecutable(kind);
                co_return co_await resolving;
            },
            .catalog = nullptr,
            .taskSink = {},
            .clock = &ui.clock,
            .homeDirectory = agent->home.path(),
            .resumeBlockReason = {}};
    }

    // Where `install` puts the program of `kind`.
    QString program(AgentKind kind) const {
        return agent->home.filePath(QStringLiteral("bin/") + *executableName(kind));
    }

    // The card of node `nodeID` on the canvas screen, and its parts.
    QQuickItem* card() const { return ui.find(QStringLiteral("node-") + nodeID.toString(QUuid::WithoutBraces)); }
    QQuickItem* part(const QString& name) const { return itemNamed(card(), name); }
    void screenshot(const QString& name) { ui.saveScreenshotIfAsked(name, ui.sceneRect(card()).toRect()); }

    QmlHarness ui;
    std::optional<ScriptedAgentHome> agent;
    QUuid nodeID;
};

}  // namespace qm::test
