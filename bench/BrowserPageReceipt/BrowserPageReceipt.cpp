// A browser card opening a page of the local HTTPS fixture on a real Qt WebEngine, through
// the application's pinned proxy and the harness seam, until its receipt says the page
// finished loading and was read back. Each iteration opens a new address.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <cstdio>
#include <memory>

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Foundation/Runtime/Clock.h"
#include "WebEngine/WebEngineWorld.h"
#include "WebPages/WebEngineBrowserEngine.h"

namespace {

void BM_FixturePageToReceipt(benchmark::State& state) {
    qm::test::WebEngineWorld& world = qm::test::WebEngineWorld::instance();
    world.fixture.setPage(
        QStringLiteral("/bench"),
        qm::test::HttpsFixture::htmlPage(QStringLiteral("Bench"), QStringLiteral("<h1>A page</h1><p>Some words.</p>")));
    QQmlEngine qml;
    std::unique_ptr<qm::WebEngineBrowserEngine> engine = qm::WebEngineBrowserEngine::make(qml, {});
    QQuickWindow window;
    window.resize(800, 600);
    auto* item = qobject_cast<QQuickItem*>(engine->visualItem());
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(800, 600));
    window.show();
    qm::BrowserNodeModel card(std::move(engine), std::nullopt, true, false, qm::Clock::system());
    int opened = 0;
    for (auto _ : state) {
        const QString address = QStringLiteral("https://pub.quillmere-fixture.net/bench?n=%1").arg(++opened);
        const quint64 before = card.navigationState().navigationGeneration;
        card.navigate(address, nullptr);
        const QJsonObject receipt = QCoro::waitFor(card.awaitDirectNavigationReceipt(address, before, {}));
        if (receipt.value(QStringLiteral("status")).toString() != QStringLiteral("succeeded")) {
            state.SkipWithError("the page's receipt did not succeed");
            break;
        }
    }
}
BENCHMARK(BM_FixturePageToReceipt)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(20));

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
