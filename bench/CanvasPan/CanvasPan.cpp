// Frame time of the canvas screen while the camera pans over 40 cards.
// QM_BENCH_BACKEND=gl renders with OpenGL (Mesa under Xvfb, a private one without a display);
// anything else uses the software renderer, offscreen by default.
#include <benchmark/benchmark.h>

#include "Support/Renderer.h"
#include "Support/SmokeRun.h"

#include <chrono>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "Support/CanvasScreenStores.h"

#include "Terminal/Sessions/TerminalManager.h"

namespace {

using namespace qm;

struct Scene : bench::CanvasScreenStores {
    QQuickWindow window;
    QQuickItem* screen = nullptr;

    bool load() {
        QList<CanvasNode> nodes;
        for (int i = 0; i < 40; ++i) {
            CanvasNode node;
            node.id = QUuid::createUuid();
            node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind(i % 7)};
            node.title = QStringLiteral("Agent %1").arg(i + 1);
            node.position = QPointF((i % 8) * 800, (i / 8) * 520);
            node.size = QSizeF(760, 480);
            node.z = i;
            nodes.append(node);
        }
        canvas.setNodes(nodes);
        screen = placeCanvasScreen(window);
        if (!screen) return false;
        window.show();
        canvas.camera().zoom(0.35, QPointF(0, 0));
        return true;
    }

    // Moves the camera and waits until the frame showing it is on screen.
    void panOneFrame(double dx, double dy) {
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        canvas.camera().pan(QSizeF(dx, dy));
        window.update();
        loop.exec();
    }
};

Scene* scene = nullptr;

void PanFortyCards(benchmark::State& state) {
    int step = 0;
    for (int i = 0; i < 30; ++i) scene->panOneFrame(1, 0);  // warm up
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double dx = (step++ / 60) % 2 == 0 ? 4 : -4;
        scene->panOneFrame(dx, 1.5 * (dx > 0 ? 1 : -1));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    const bool gl = qm::bench::openGLAsked();
    if (!qm::bench::chooseRenderer()) return 1;
    QGuiApplication app(argc, argv);
    qm::bench::checkRenderer();
    Scene owned;
    scene = &owned;
    if (!owned.load()) return 1;
    benchmark::RegisterBenchmark(gl ? "PanFortyCards/gl" : "PanFortyCards/software", PanFortyCards)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qm::bench::iterations(600));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
