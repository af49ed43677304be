// Time for the voice model's find_chats to answer a query over a project's 2,000 Codex
// rollouts, through the router as a call reaches it: the search walks every rollout of
// the folder in its bounded steps and keeps the matches.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Sessions/TerminalManager.h"

using namespace qm;

namespace {

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// 2,000 rollouts begun in `project`, ten a day, each a few kilobytes long; every 100th
// is about the parser.
void writeRollouts(const QString& home, const QString& project) {
    QByteArray padding;
    for (int i = 0; i < 12; ++i)
        padding += line({{"type", "response_item"}, {"payload", QJsonObject{{"text", QString(240, u'x')}}}});
    for (int i = 0; i < 2000; ++i) {
        const QDate day = QDate(2026, 1, 1).addDays(i / 10);
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString path =
            QStringLiteral("%1/.codex/sessions/%2/rollout-%3T10-00-00-%4.jsonl")
                .arg(home, day.toString(QStringLiteral("yyyy/MM/dd")), day.toString(QStringLiteral("yyyy-MM-dd")), id);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) continue;
        const QString task = i % 100 == 0 ? QStringLiteral("rework the parser, part %1").arg(i)
                                          : QStringLiteral("tidy module %1").arg(i);
        file.write(line({{"type", "session_meta"}, {"payload", QJsonObject{{"id", id}, {"cwd", project}}}}));
        file.write(
            line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", task}}}}));
        file.write(padding);
    }
}

QCoro::Task<void> keep(QCoro::Task<QJsonObject> routing, std::optional<QJsonObject>& result) {
    result = co_await routing;
}

void findChatsOverTwoThousandRollouts(benchmark::State& state) {
    QTemporaryDir home;
    const QString project = home.filePath(QStringLiteral("work/app"));
    QDir().mkpath(project);
    writeRollouts(home.path(), project);

    SystemClock clock;
    TerminalManager terminals(clock);
    WorkspaceStore workspaces(home.filePath(QStringLiteral("support")), home.path(), clock);
    const auto workspace = workspaces.create(project, QStringLiteral("App"));
    if (!workspace || !workspaces.activate(workspace->id)) {
        state.SkipWithError("no workspace");
        return;
    }
    AgentChatManager chats;
    CanvasStore canvas(terminals, workspaces, chats, clock);
    AgentConversationCatalog catalog({.homeDirectory = home.path(), .environment = {}, .executable = {}});
    ToolRouter::Services services;
    services.clock = &clock;
    services.canvas = &canvas;
    services.workspaces = &workspaces;
    services.terminals = &terminals;
    services.catalog = &catalog;
    services.homeDirectory = home.path();
    ToolRouter router(services);
    const QJsonObject args{{QStringLiteral("agent"), QStringLiteral("codex")},
                           {QStringLiteral("query"), QStringLiteral("parser")}};

    for (auto _ : state) {
        std::optional<QJsonObject> result;
        auto task = keep(router.route(QStringLiteral("list_agent_conversations"), args, {},
                                      std::make_shared<EffectCancellationToken>()),
                         result);
        while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (result->value(QStringLiteral("total_saved")).toInt() != 20 ||
            !result->value(QStringLiteral("search_complete")).toBool()) {
            state.SkipWithError("expected the 20 parser chats of a complete search");
            return;
        }
    }
}
BENCHMARK(findChatsOverTwoThousandRollouts)->Unit(benchmark::kMillisecond);

}  // namespace
