#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::test {

// The router over real terminals and the fake agents, with the keys the gate would bind and
// calls run while the test moves the clock and the agents.
class TerminalToolsTest : public TerminalCanvasTest {
protected:
    // One routed call, run on while the test moves the clock and the agents.
    struct RunningCall {
        QCoro::Task<void> task;
        std::optional<QJsonObject> result;
    };

    void SetUp() override {
        TerminalCanvasTest::SetUp();
        services.clock = &clock;
        services.canvas = &store;
        services.workspaces = &workspaces;
        services.terminals = &terminals;
        services.errors = &errors;
        services.homeDirectory = folder.path();
        services.terminalTasks = [this] { return tasks.get(); };
        tasks = std::make_unique<TerminalTaskRegistry>(terminals, clock);
        // No agent program is installed: model lists are the built-in ones.
        catalog = std::make_unique<AgentConversationCatalog>(AgentConversationCatalog::Settings{
            .homeDirectory = folder.path(),
            .environment = {},
            .executable = [](AgentKind) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
            .clock = &searchClock});
        services.catalog = catalog.get();
        router = std::make_unique<ToolRouter>(services);
    }

    // The router again, over `services` as the test has changed them.
    void rebuildRouter() {
        router.reset();
        router = std::make_unique<ToolRouter>(services);
    }

    void TearDown() override {
        router.reset();
        catalog.reset();
        tasks.reset();
        TerminalCanvasTest::TearDown();
    }

    // The keys the gate binds for `card` as it is now.
    QJsonObject bound(const CanvasNode& card, QJsonObject args = {}) {
        TerminalSession& session = sessionOf(card);
        args.insert("_resolved_terminal_id", StoredJson::uuidText(session.id));
        args.insert("_resolved_terminal_agent", rawValue(session.agent));
        args.insert("_resolved_terminal_directory", session.directory);
        args.insert("_resolved_terminal_title", session.title());
        return args;
    }

    std::unique_ptr<RunningCall> start(const QString& name, const QJsonObject& args,
                                       EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        auto call = std::make_unique<RunningCall>();
        call->task = keepResult(router->route(name, args, {}, std::move(token)), call->result);
        return call;
    }

    // Runs the call to its answer, moving the clock on as it waits.
    QJsonObject finish(RunningCall& call) {
        EXPECT_TRUE(runUntil([&] { return call.result.has_value(); }));
        return call.result.value_or(QJsonObject());
    }

    QJsonObject route(const QString& name, const QJsonObject& args,
                      EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        auto call = start(name, args, std::move(token));
        return finish(*call);
    }

    ErrorCenter errors{clock};
    // The history searches' own time, which stays put: each of their steps examines its
    // full count of entries, while `clock` alone decides when a search has run too long.
    ManualClock searchClock;
    std::unique_ptr<AgentConversationCatalog> catalog;
    std::unique_ptr<TerminalTaskRegistry> tasks;
    ToolRouter::Services services;
    std::unique_ptr<ToolRouter> router;

private:
    static QCoro::Task<void> keepResult(QCoro::Task<QJsonObject> routing, std::optional<QJsonObject>& result) {
        result = co_await routing;
    }
};

}  // namespace qm::test
