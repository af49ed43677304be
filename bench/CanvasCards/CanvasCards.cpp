// How long the canvas screen takes to place a burst of shell cards and how much memory
// it holds for them: from the first add until every card's view exists and a frame
// showing them has been drawn. Each card runs a real login shell, as the toolbar's
// "Terminal" makes it. Counters: adds_s (until the last add returned; the rest of the
// time the screen takes to build and draw the cards), peak_rss_mb (the process's
// high-water mark) and rss_mb / mb_per_card (resident once placed, over the empty
// screen's). The high-water mark only rises, so for a clean peak run one size alone:
//   canvasCards --benchmark_filter=PlaceShellCards/400/
// QM_BENCH_BACKEND=gl renders with OpenGL (on a display); anything else uses the
// software renderer. Runs offscreen by default.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "Support/CanvasScreenStores.h"

#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace {

using namespace qm;

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A card counts as placed once its view exists, whether it sits straight on the node
// layer or inside whatever builds it there.
bool holdsCardView(const QQuickItem* item, int depth = 0) {
    if (item->objectName().startsWith(QLatin1String("node-"))) return true;
    if (depth == 3) return false;
    for (const QQuickItem* child : item->childItems())
        if (holdsCardView(child, depth + 1)) return true;
    return false;
}

struct Scene : bench::CanvasScreenStores {
    QQuickWindow window;
    TerminalItemRegistry terminalItems{terminals};
    QQuickItem* screen = nullptr;
    QQuickItem* nodeLayer = nullptr;

    bool load() {
        useQuietShells();

        TerminalItemRegistry::install(engine, terminalItems);
        canvasModel.setTerminalItemProvider(
            [this](TerminalSession& session) -> QQuickItem* { return terminalItems.itemFor(session.id); });
        // The application's engine takes its window's controller, so views built
        // asynchronously are built between that window's frames.
        engine.setIncubationController(window.incubationController());

        screen = placeCanvasScreen(window);
        if (!screen) return false;
        nodeLayer = screen->findChild<QQuickItem*>(QStringLiteral("nodeLayer"));
        window.show();
        waitForFrame();
        return nodeLayer != nullptr;
    }

    ~Scene() {
        terminals.terminateAll();
        delete screen;
    }

    int placedCards() const {
        int placed = 0;
        for (const QQuickItem* child : nodeLayer->childItems())
            if (holdsCardView(child)) ++placed;
        return placed;
    }

    void waitForFrame() {
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        window.update();
        loop.exec();
    }
};

void placeShellCards(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        Scene scene;
        if (!scene.load()) {
            state.SkipWithError("the canvas screen did not load");
            return;
        }
        const double emptyResident = residentMegabytes();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            if (!scene.canvas.addPreparedTerminal(AgentKind::shell, std::nullopt, scene.home.path(), std::nullopt,
                                                  {})) {
                state.SkipWithError("a shell card was refused");
                return;
            }
        }
        const double addsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto deadline = start + std::chrono::minutes(3);
        while (scene.placedCards() < count && std::chrono::steady_clock::now() < deadline) scene.waitForFrame();
        scene.waitForFrame();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (scene.placedCards() < count) {
            state.SkipWithError("not every card was placed");
            return;
        }
        state.SetIterationTime(seconds);
        const double resident = residentMegabytes();
        state.counters["adds_s"] = addsSeconds;
        state.counters["rss_mb"] = resident;
        state.counters["mb_per_card"] = (resident - emptyResident) / count;
        state.counters["peak_rss_mb"] = peakResidentMegabytes();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool gl = qgetenv("QM_BENCH_BACKEND") == "gl";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(gl ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::RegisterBenchmark("PlaceShellCards", placeShellCards)
        ->Arg(40)
        ->Arg(100)
        ->Arg(400)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
