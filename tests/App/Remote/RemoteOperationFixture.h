#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Kinds/AgentKind.h"
#include "App/AppServices.h"
#include "App/Remote/RemoteTestEnvironment.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Remote/Bridge/RemoteBridgeHost.h"
#include "Remote/Bridge/RemoteBridgeServices.h"
#include "Remote/Operations/RemoteApprovals.h"
#include "Remote/Operations/RemoteDelivery.h"
#include "Remote/Operations/RemoteSessionCreator.h"
#include "Support/ExecutableScript.h"
#include "Support/IsolatedTerminals.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::test {

// The bridge as the operations see it: counts pushes and snapshots, and routes the
// shared members to the operations under test.
class RecordingBridgeHost final : public RemoteBridgeHost {
public:
    int forcedPushes = 0;
    int duePushes = 0;
    int snapshots = 0;
    RemoteDelivery* delivery = nullptr;
    RemoteApprovals* approvals = nullptr;

    void pushChanges(RemoteSnapshotPass pass) override {
        if (pass == RemoteSnapshotPass::forced)
            ++forcedPushes;
        else
            ++duePushes;
    }
    RemoteSnapshot makeSnapshot() override {
        ++snapshots;
        return RemoteSnapshot{};
    }
    RemoteResponse okWithSnapshot(qint64 id) override {
        pushChanges(RemoteSnapshotPass::forced);
        return RemoteResponse(id, true, std::nullopt, makeSnapshot());
    }
    TerminalSession* session(const std::optional<QString>& id) const override { return delivery->session(id); }
    void ensureChatStarted(const QUuid& id) override { delivery->ensureChatStarted(id); }
    QCoro::Task<bool> switchWorkspace(QUuid id) override {
        auto switching = approvals->switchWorkspace(id);
        co_return co_await switching;
    }
    QCoro::Task<bool> bringWorkspaceForward(QUuid sessionID) override {
        auto bringing = approvals->bringWorkspaceForward(sessionID);
        co_return co_await bringing;
    }
};

// A real application container (its terminals on real ptys, its canvas, chats and
// workspaces) on the manual clock, with the phone operations over a recording host.
class RemoteOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        SupportDirectory::setOverride(home.filePath(QStringLiteral("Quillmere")));
        app = std::make_unique<AppServices>(environment());
        app->bootstrap();
        isolateTerminalSessions(app->terminals(), home.path(), &clock);
        bridgeServices = std::make_unique<RemoteBridgeServices>(app->remoteBridgeServices());
        delivery = std::make_unique<RemoteDelivery>(*bridgeServices, host);
        approvals = std::make_unique<RemoteApprovals>(*bridgeServices, host);
        creator = std::make_unique<RemoteSessionCreator>(*bridgeServices, host);
        host.delivery = delivery.get();
        host.approvals = approvals.get();
        projectA = folder(QStringLiteral("projectA"));
        projectB = folder(QStringLiteral("projectB"));
        workspaceA = addWorkspace(projectA);
        ASSERT_TRUE(app->workspaces().activate(workspaceA));
    }

    void TearDown() override {
        creator.reset();
        approvals.reset();
        delivery.reset();
        app->terminals().terminateAll();
        app->shutdown();
        app.reset();
        // Sleeps the shutdown stopped wake on the event loop, while their clock is still here.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        SupportDirectory::setOverride(QString());
    }

    virtual AppServices::Environment environment() {
        return test::remoteTestEnvironment(clock, home.filePath(QStringLiteral("Quillmere")));
    }

    QString folder(const QString& name) {
        const QString path = home.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QUuid addWorkspace(const QString& path) {
        const auto created = app->workspaces().create(path);
        EXPECT_TRUE(created);
        return created ? created->id : QUuid();
    }

    // A script that runs the fake agent in `agent`'s style with `options`.
    QString agentProgram(AgentKind agent, const QString& options = {}) {
        const QString script = home.filePath(QStringLiteral("bin/%1-%2").arg(rawValue(agent)).arg(++m_scripts));
        EXPECT_TRUE(test::writeExecutableScript(
            script,
            QStringLiteral("#!/bin/sh\nexec '%1' --style %2 %3\n").arg(fakeAgent, rawValue(agent), options).toUtf8()));
        return script;
    }

    // A card in the active workspace: the fake agent (or the shell) on a real terminal, or
    // the agent's native chat.
    CanvasNode addCard(AgentKind agent, TerminalPresentationMode presentation, const QString& options = {}) {
        std::optional<QString> program;
        if (agent != AgentKind::shell) program = agentProgram(agent, options);
        const auto card =
            app->canvas().addPreparedTerminal(agent, program, projectA, std::nullopt, {}, std::nullopt, presentation);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }

    TerminalSession& sessionOf(const CanvasNode& card) { return *app->terminals().session(card.id); }

    // Moves the manual clock on in small steps while real children run.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return waitUntil(
            [&] {
                clock.advance(std::chrono::milliseconds(100));
                return done();
            },
            limit);
    }

    // Starts an operation; the answer lands in the result once it finishes.
    static std::shared_ptr<std::optional<RemoteResponse>> start(QCoro::Task<RemoteResponse> task) {
        auto result = std::make_shared<std::optional<RemoteResponse>>();
        (void)collect(std::move(task), result);
        return result;
    }

    RemoteResponse finish(QCoro::Task<RemoteResponse> task) {
        const auto result = start(std::move(task));
        EXPECT_TRUE(runUntil([&] { return result->has_value(); }));
        return result->value_or(RemoteResponse());
    }

    const QString fakeAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent");
    QTemporaryDir home;
    ManualClock clock;
    std::unique_ptr<AppServices> app;
    std::unique_ptr<RemoteBridgeServices> bridgeServices;
    RecordingBridgeHost host;
    std::unique_ptr<RemoteDelivery> delivery;
    std::unique_ptr<RemoteApprovals> approvals;
    std::unique_ptr<RemoteSessionCreator> creator;
    QString projectA;
    QString projectB;
    QUuid workspaceA;

private:
    static QCoro::Task<> collect(QCoro::Task<RemoteResponse> task, std::shared_ptr<std::optional<RemoteResponse>> out) {
        *out = co_await task;
    }

    int m_scripts = 0;
};

}  // namespace qm::test
