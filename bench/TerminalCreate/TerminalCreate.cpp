// Time for the voice model's create call to its result once the agent's program was found
// before: the launch settings checked and dry-run, the session made with its pty and
// process, the card placed and the canvas saved, through the router as a call reaches it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Sessions/TerminalManager.h"

using namespace qm;

namespace {

QCoro::Task<void> keep(QCoro::Task<QJsonObject> routing, std::optional<QJsonObject>& result) {
    result = co_await routing;
}

QJsonObject routed(ToolRouter& router, const QJsonObject& args) {
    std::optional<QJsonObject> result;
    auto task = keep(
        router.route(QStringLiteral("create_terminal"), args, {}, std::make_shared<EffectCancellationToken>()), result);
    while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return *result;
}

void createCodexCardWithItsProgramKnown(benchmark::State& state) {
    QTemporaryDir home;
    const QString project = home.filePath(QStringLiteral("work/app"));
    QDir().mkpath(project);
    // The agent's program: it waits, so the card's process runs while it is timed.
    const QString program = home.filePath(QStringLiteral(".local/bin/codex"));
    QDir().mkpath(QFileInfo(program).path());
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no program");
        return;
    }
    file.write("#!/bin/sh\nexec sleep 600\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    SystemClock clock;
    TerminalManager terminals(clock);
    terminals.setHomeDirectory(home.path());
    WorkspaceStore workspaces(home.filePath(QStringLiteral("support")), home.path(), clock);
    const auto workspace = workspaces.create(project, QStringLiteral("App"));
    if (!workspace || !workspaces.activate(workspace->id)) {
        state.SkipWithError("no workspace");
        return;
    }
    AgentChatManager chats;
    CanvasStore canvas(terminals, workspaces, chats, clock);
    ToolRouter::Services services;
    services.clock = &clock;
    services.canvas = &canvas;
    services.workspaces = &workspaces;
    services.terminals = &terminals;
    services.homeDirectory = home.path();
    ToolRouter router(services);
    const QJsonObject args{{QStringLiteral("agent"), QStringLiteral("codex")},
                           {QStringLiteral("reasoning_effort"), QStringLiteral("high")}};
    // The first call finds the program through the login shell; the rest use what it found.
    if (routed(router, args).value(QStringLiteral("status")).toString() != QLatin1String("succeeded")) {
        state.SkipWithError("the first create did not succeed");
        return;
    }

    for (auto _ : state) {
        const QJsonObject result = routed(router, args);
        state.PauseTiming();
        if (result.value(QStringLiteral("status")).toString() != QLatin1String("succeeded")) {
            state.SkipWithError("a create did not succeed");
            return;
        }
        // Each card is closed again so that every call lands on the same canvas.
        while (canvas.nodes().size() > 1) canvas.remove(canvas.nodes().back().id);
        state.ResumeTiming();
    }
}
BENCHMARK(createCodexCardWithItsProgramKnown)->Unit(benchmark::kMillisecond);

}  // namespace
