// Browser tools called as the model calls them, through the gate (binding, word authority,
// ledger) to the router's handler, on a browser card of a real canvas store over a real Qt
// WebEngine, its pages served by the local HTTPS fixture through the application's proxy.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <cstdio>
#include <memory>

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "WebEngine/WebEngineWorld.h"
#include "WebPages/WebEngineBrowserEngine.h"

namespace {

const QString kHost = QStringLiteral("https://pub.quillmere-fixture.net");

// One browser card on a fixture page, in a window, under the orchestrator with the default word
// authority and a real ledger.
class GatedCard {
public:
    GatedCard(const QString& path, const QString& bodyHtml) {
        qm::BrowserEngine::installFactory(qm::WebEngineBrowserEngine::factory(m_qml));
        m_workspaces.replaceForTesting({}, std::nullopt);
        if (auto opened = qm::ActionLedger::open(m_folder.filePath(QStringLiteral("action-ledger.json")), {}, m_clock))
            m_ledger = std::move(*opened);
        qm::ToolRouter::Services services;
        services.clock = &m_clock;
        services.canvas = &m_canvas;
        services.terminals = &m_terminals;
        qm::Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return m_ledger.get(); };
        m_orchestrator = std::make_unique<qm::Orchestrator>(services, gate);

        qm::test::WebEngineWorld::instance().fixture.setPage(
            path, qm::test::HttpsFixture::htmlPage(QStringLiteral("Bench"), bodyHtml));
        const QString address = kHost + path;
        const qm::CanvasNode node = m_canvas.addBrowserCommitted(QUrl(address), std::nullopt, true, false);
        m_model = std::get<qm::BrowserNodeContent>(node.content).model;
        auto* item = qobject_cast<QQuickItem*>(m_model->engine()->visualItem());
        item->setParentItem(m_window.contentItem());
        item->setSize(QSizeF(800, 600));
        m_window.resize(800, 600);
        m_window.show();
        const quint64 before = m_model->navigationState().navigationGeneration;
        m_model->navigate(address, nullptr);
        const QJsonObject receipt = QCoro::waitFor(m_model->awaitDirectNavigationReceipt(address, before, {}));
        m_ready = m_ledger && receipt.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded"));
    }
    ~GatedCard() {
        m_orchestrator.reset();
        m_canvas.setNodes({});
        qm::BrowserEngine::installFactory({});
    }
    GatedCard(const GatedCard&) = delete;
    GatedCard& operator=(const GatedCard&) = delete;

    bool ready() const { return m_ready; }

    // The model's call under the user's final words, each with a call identity of its own.
    QJsonObject execute(qm::ToolName tool, const QJsonObject& args, const QString& words) {
        qm::ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("call-%1").arg(++m_calls);
        context.sessionGeneration = 1;
        context.userIntentEpoch = 4;
        context.semanticAuthority = qm::ToolSemanticAuthority::trustedFinalGeminiPlan;
        return QCoro::waitFor(m_orchestrator->execute(qm::wireName(tool), args, context));
    }

private:
    QQmlEngine m_qml;
    qm::Clock& m_clock = qm::Clock::system();
    QTemporaryDir m_folder;
    qm::TerminalManager m_terminals{m_clock};
    qm::WorkspaceStore m_workspaces{m_folder.filePath(QStringLiteral("support")), m_folder.path(), m_clock};
    qm::AgentChatManager m_chats;
    qm::CanvasStore m_canvas{m_terminals, m_workspaces, m_chats, m_clock};
    std::unique_ptr<qm::ActionLedger> m_ledger;
    std::unique_ptr<qm::Orchestrator> m_orchestrator;
    QQuickWindow m_window;
    std::shared_ptr<qm::BrowserNodeModel> m_model;
    bool m_ready = false;
    int m_calls = 0;
};

// read_browser_page of a page of sixty links to its numbered reading.
void BM_ReadSixtyLinkPageThroughGate(benchmark::State& state) {
    QString body;
    for (int i = 1; i <= 60; ++i) body += QStringLiteral("<div><a href=\"/item/%1\">Item number %1</a></div>").arg(i);
    GatedCard card(QStringLiteral("/sixty"), body);
    if (!card.ready()) {
        state.SkipWithError("the page did not open");
        return;
    }
    for (auto _ : state) {
        const QJsonObject reading = card.execute(qm::ToolName::readBrowserPage, {}, QStringLiteral("read the page"));
        if (reading.value(QStringLiteral("links")).toArray().size() != 40) {
            state.SkipWithError("the page was not read");
            break;
        }
    }
}
BENCHMARK(BM_ReadSixtyLinkPageThroughGate)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(20));

// browser_fill of a search field to the value read back on the bound page.
void BM_FillToReadBackThroughGate(benchmark::State& state) {
    GatedCard card(QStringLiteral("/field"), QStringLiteral("<input name=\"q\" placeholder=\"Search\">"));
    if (!card.ready()) {
        state.SkipWithError("the page did not open");
        return;
    }
    const QJsonObject args{{QStringLiteral("field"), QStringLiteral("search")},
                           {QStringLiteral("text"), QStringLiteral("blue river")},
                           {QStringLiteral("submit"), false}};
    for (auto _ : state) {
        const QJsonObject filled =
            card.execute(qm::ToolName::browserFill, args, QStringLiteral("type blue river into the search field"));
        if (filled.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("succeeded"))) {
            state.SkipWithError("the field was not filled and read back");
            break;
        }
    }
}
BENCHMARK(BM_FillToReadBackThroughGate)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(20));

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qm::test::WebEngineWorld world;
    if (const std::optional<QString> failure = world.start()) {
        std::fprintf(stderr, "the pages' world could not start: %s\n", qPrintable(*failure));
        return 1;
    }
    QGuiApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
