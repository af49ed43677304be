// How long the canvas screen takes to show many shell cards and how much memory it holds
// for them, beside tmux holding as many windows of the same shell, in one run:
//   PlaceShellCards/n: a burst of n adds, as the toolbar's "Terminal" makes each card;
//   RestoreShellCards/n: a saved canvas of n shell cards restored at start;
//   PlaceCachedShellCards/n, RestoreCachedShellCards/n: the same with each card drawn from
//   its cached picture, as the window draws them while its aurora moves (it is active and
//   was used within the last minute); OpenGL only, as the software renderer draws every
//   card as it is. The families above have the aurora held still, as after a minute
//   without input, with less motion asked for, or on the software renderer;
//   TmuxWindows/n: the reference, n windows of one tmux server made in one call.
// Timed from the first add (or the restore's start) until every card is on the canvas,
// the view of every card near sight exists and a frame showing them has been drawn; each
// card runs a real login shell. Counters: in_sight (cards on screen), views_built (cards
// farther off build none until the camera brings them near), view_objects (the objects one
// built view holds), adds_s
// (until the last add returned), shells_s (until every card's shell had started: each is
// started off the main thread, so this may end after the timed span; a later figure is as
// seen at the end of that frame), peak_rss_mb (the process's high-water mark), rss_mb /
// mb_per_card (resident once placed, over the empty screen's; tmux: its server's), close_ms
// (the screen and its cards closed, their shells ended first), main_cpu_ms (the main
// thread's processor time while timed; the rest of the time it waited). After
// the runs each family's growth is printed as the exponent k of time ≈ c·n^k, and ours
// beside tmux at each size, from each size's median when the runs are repeated
// (--benchmark_repetitions=3: a single run of a size now and then takes half as long
// again). The high-water mark only rises, so for a clean peak run one size alone:
//   canvasCards --benchmark_filter=PlaceShellCards/400/
// QM_BENCH_BACKEND=gl renders with OpenGL (on a private Xvfb without a display); anything
// else uses the software renderer, offscreen by default.
// QM_BENCH_SCREENSHOT_DIR=<folder> saves each placement's screen there once timed
// (place-<n>.png, restore-<n>.png), to compare how the cards look between two builds.
#include <benchmark/benchmark.h>

#include "Support/Renderer.h"
#include "Support/SmokeRun.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QTimer>
#include <QVariant>

#include "Support/CanvasScreenStores.h"
#include "Support/TmuxWindows.h"

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Core/Execution/LoginShell.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"
#include "UI/Window/IncubationPacer.h"

namespace {

using namespace qm;

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// This thread's processor time so far.
double threadMilliseconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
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
    if (depth == 4) return false;
    for (const QQuickItem* child : item->childItems())
        if (holdsCardView(child, depth + 1)) return true;
    return false;
}

// How many objects one card's view holds (its items, their attached objects, loaders and
// components), where `slot` holds that view.
qsizetype objectsInView(const QQuickItem* slot) {
    if (slot->objectName().startsWith(QLatin1String("node-"))) return slot->findChildren<QObject*>().size() + 1;
    for (const QQuickItem* child : slot->childItems())
        if (const qsizetype objects = objectsInView(child)) return objects;
    return 0;
}

struct Scene : bench::CanvasScreenStores {
    QQuickWindow window;
    IncubationPacer incubation;
    TerminalItemRegistry terminalItems{terminals};
    QQuickItem* screen = nullptr;
    QQuickItem* nodeLayer = nullptr;

    // `cached`: the window is handed to the wallpaper and made active, so that its aurora
    // moves and the cards are drawn from their cached pictures.
    bool load(bool cached) {
        useQuietShells();

        TerminalItemRegistry::install(engine, terminalItems);
        canvasModel.setTerminalItemProvider(
            [this](TerminalSession& session) -> QQuickItem* { return terminalItems.itemFor(session.id); });
        // As in the application: views built asynchronously are built in slices of the
        // main thread between its other work.
        engine.setIncubationController(&incubation);

        // As in the application: views are built while the render thread draws.
        incubation.follow(window);
        screen = placeCanvasScreen(window);
        if (!screen) return false;
        nodeLayer = screen->findChild<QQuickItem*>(QStringLiteral("nodeLayer"));
        if (cached) wallpaper.setWindow(&window);
        window.show();
        if (cached && !cachesCards()) return false;
        waitForFrame();
        return nodeLayer != nullptr;
    }

    // Until the active window's aurora moves; false when it did not within ten seconds.
    bool cachesCards() {
        window.requestActivate();
        QEventLoop loop;
        QObject::connect(&wallpaper, &WallpaperModel::auroraMovesChanged, &loop, [&] {
            if (wallpaper.cardsCached()) loop.quit();
        });
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        if (!wallpaper.cardsCached()) loop.exec();
        return wallpaper.cardsCached();
    }

    ~Scene() { close(); }

    // The screen and its cards closed, as when the window closes; how long that took, in
    // milliseconds.
    double close() {
        terminals.terminateAll();
        const auto start = std::chrono::steady_clock::now();
        delete screen;
        screen = nullptr;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Whether each of `count` cards has its slot and each near sight its view; asked every
    // frame, so a slot once seen holding its view is not searched again.
    bool placedCards(int count) {
        int slots = 0;
        bool near = true;
        for (const QQuickItem* child : nodeLayer->childItems()) {
            const QVariant nearSight = child->property("nearSight");
            if (!nearSight.isValid()) continue;
            ++slots;
            if (placed.contains(child)) continue;
            if (holdsCardView(child))
                placed.insert(child);
            else if (nearSight.toBool())
                near = false;
        }
        return slots >= count && near;
    }
    QSet<const QQuickItem*> placed;

    // Whether every card's shell has started (its process is known).
    bool shellsStarted(int count) const {
        const auto& sessions = terminals.sessions();
        if (sessions.size() < count) return false;
        return std::ranges::all_of(
            sessions, [](const TerminalSession* session) { return session->terminalView().processId() > 0; });
    }

    // How many cards show on screen, and how many views were built.
    void countViews(benchmark::State& state) {
        int inSight = 0;
        for (const QQuickItem* child : nodeLayer->childItems()) inSight += child->property("inSight").toBool();
        placedCards(0);
        state.counters["in_sight"] = inSight;
        state.counters["views_built"] = double(placed.size());
        if (!placed.isEmpty()) state.counters["view_objects"] = double(objectsInView(*placed.begin()));
    }

    // The screen as drawn, saved as <name>.png in the folder QM_BENCH_SCREENSHOT_DIR names, for a
    // person to look at; after the timed span, and nothing when it is not set.
    void saveScreenshotIfAsked(const QString& name) {
        const QString folder = qEnvironmentVariable("QM_BENCH_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        window.grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    void waitForFrame() {
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        window.update();
        loop.exec();
    }
};

// Until every card is on the canvas, the view of each near sight exists and a frame
// showing them has been drawn, with the views still all there after it; false when that
// took over three minutes. Cards farther off build no view until the camera brings them
// near, and the tiling that follows a burst may bring more near in that frame.
bool waitUntilPlaced(Scene& scene, int count, std::chrono::steady_clock::time_point start) {
    const auto deadline = start + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool placed = scene.placedCards(count);
        scene.waitForFrame();
        if (placed && scene.placedCards(count)) return true;
    }
    return false;
}

// Seconds from `start` until every card's shell had started, as seen between frames; -1 when
// that took over a minute.
double secondsUntilShellsStarted(Scene& scene, int count, std::chrono::steady_clock::time_point start) {
    const auto deadline = start + std::chrono::minutes(1);
    while (!scene.shellsStarted(count)) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportPlacement(benchmark::State& state, double seconds, double emptyResident, int count, double mainStart) {
    state.SetIterationTime(seconds);
    state.counters["main_cpu_ms"] = threadMilliseconds() - mainStart;
    const double resident = residentMegabytes();
    state.counters["rss_mb"] = resident;
    state.counters["mb_per_card"] = (resident - emptyResident) / count;
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}

void placeShellCards(benchmark::State& state, bool cached) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        Scene scene;
        if (!scene.load(cached)) {
            state.SkipWithError(cached ? "the canvas screen did not load or its aurora did not move"
                                       : "the canvas screen did not load");
            return;
        }
        const double emptyResident = residentMegabytes();
        const double mainStart = threadMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            if (!scene.canvas.addPreparedTerminal(AgentKind::shell, std::nullopt, scene.home.path(), std::nullopt,
                                                  {})) {
                state.SkipWithError("a shell card was refused");
                return;
            }
        }
        const double addsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!waitUntilPlaced(scene, count, start)) {
            state.SkipWithError("not every card was placed");
            return;
        }
        reportPlacement(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                        emptyResident, count, mainStart);
        state.counters["shells_s"] = secondsUntilShellsStarted(scene, count, start);
        scene.countViews(state);
        scene.saveScreenshotIfAsked(QStringLiteral("place-%1").arg(count));
        state.counters["adds_s"] = addsSeconds;
        state.counters["close_ms"] = scene.close();
    }
}

// A saved canvas of shell cards, tiled as the canvas tiles them in this window and shown
// as the tiling shows them, as the application saves a canvas after tiling it: restored,
// its tiling moves no card.
bool writeSavedShellCards(Scene& scene, int count) {
    const CanvasTiler& tiler = scene.canvas.tiler();
    CanvasNode shell;
    shell.content = TerminalNodeContent{QUuid(), AgentKind::shell};
    const std::optional<CanvasArrangementPolicy::TileLayout> tiles =
        CanvasArrangementPolicy::tileLayout(tiler.layoutMode(), count, tiler.contentRect(), tiler.layoutGap(),
                                            CanvasArrangementPolicy::minimumCardSize(shell));
    if (!tiles || tiles->frames.size() != count) return false;
    CanvasStoredLayout layout;
    layout.layoutMode = tiler.layoutMode();
    layout.layoutDensity = tiler.layoutDensity();
    layout.layoutGap = tiler.layoutGap();
    layout.offsetX = tiles->camera.offset.width();
    layout.offsetY = tiles->camera.offset.height();
    layout.scale = tiles->camera.scale;
    for (const QRectF& frame : tiles->frames) {
        CanvasStoredNode card;
        card.kind = CanvasStoredNode::terminalKind;
        card.id = QUuid::createUuid();
        card.agent = AgentKind::shell;
        card.directory = scene.home.path();
        card.title = QStringLiteral("Shell");
        card.x = frame.x();
        card.y = frame.y();
        card.width = frame.width();
        card.height = frame.height();
        card.presentation = TerminalPresentationMode::terminal;
        layout.nodes.append(card);
    }
    const std::optional<QUuid> workspace = scene.workspaces.activeWorkspaceID();
    const auto data = CanvasFileCodec::encode(layout);
    if (!workspace || !data) return false;
    QFile file(scene.workspaces.canvasFilePath(*workspace));
    return file.open(QIODevice::WriteOnly) && file.write(*data) == data->size();
}

void restoreShellCards(benchmark::State& state, bool cached) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        Scene scene;
        if (!scene.load(cached) || !writeSavedShellCards(scene, count)) {
            state.SkipWithError(cached
                                    ? "the canvas screen or its saved canvas did not load, or its aurora did not move"
                                    : "the canvas screen or its saved canvas did not load");
            return;
        }
        const double emptyResident = residentMegabytes();
        const double mainStart = threadMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        auto restoring = scene.canvas.restore();
        if (!waitUntilPlaced(scene, count, start)) {
            state.SkipWithError("not every card was restored");
            return;
        }
        reportPlacement(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                        emptyResident, count, mainStart);
        state.counters["shells_s"] = secondsUntilShellsStarted(scene, count, start);
        scene.countViews(state);
        scene.saveScreenshotIfAsked(QStringLiteral("restore-%1").arg(count));
        if (!QCoro::waitFor(std::move(restoring)).isEmpty()) state.SkipWithError("the restore gave warnings");
        state.counters["close_ms"] = scene.close();
    }
}

// The reference: the same shells, each in a tmux window.
void tmuxWindows(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        bench::CanvasScreenStores stores;
        const std::optional<bench::TmuxWindows> windows =
            bench::openTmuxWindows(count, LoginShell::ofThisUser().path, stores.quietShellEnvironment());
        if (!windows) {
            state.SkipWithError("tmux is missing or refused");
            return;
        }
        state.SetIterationTime(windows->seconds);
        state.counters["rss_mb"] = windows->residentMegabytes;
        state.counters["mb_per_card"] = windows->residentMegabytes / count;
    }
}

// Prints, after the runs, each family's exponent k of time ≈ c·n^k (least squares over
// log n and log time) and ours beside tmux at each size.
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    GrowthReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // With repetitions, each size's median.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string& family = run.run_name.function_name;
            const int count = std::stoi(run.run_name.args);
            if (median || !m_medians[family].contains(count)) m_times[family][count] = run.GetAdjustedRealTime();
            if (median) m_medians[family].insert(count);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::map<int, double> tmux =
            m_times.contains("TmuxWindows") ? m_times.at("TmuxWindows") : std::map<int, double>{};
        for (const auto& [family, times] : m_times) {
            std::printf("%-18s", family.c_str());
            for (const auto& [count, milliseconds] : times) {
                std::printf("  n=%d %.0f ms", count, milliseconds);
                if (family != "TmuxWindows" && tmux.contains(count))
                    std::printf(" (%.1fx tmux)", milliseconds / tmux.at(count));
            }
            if (times.size() > 1) std::printf("  exponent %.2f", exponent(times));
            std::printf("\n");
        }
    }

private:
    static double exponent(const std::map<int, double>& times) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = double(times.size());
        for (const auto& [count, milliseconds] : times) {
            const double x = std::log(double(count)), y = std::log(milliseconds);
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }

    std::map<std::string, std::map<int, double>> m_times;
    std::map<std::string, std::set<int>> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
    const bool gl = qm::bench::openGLAsked();
    if (!qm::bench::chooseRenderer()) return 1;
    QGuiApplication app(argc, argv);
    qm::bench::checkRenderer();
    using Family = std::function<void(benchmark::State&)>;
    std::vector<std::pair<const char*, Family>> families{
        {"PlaceShellCards", [](benchmark::State& state) { placeShellCards(state, false); }},
        {"RestoreShellCards", [](benchmark::State& state) { restoreShellCards(state, false); }}};
    if (gl) {
        families.emplace_back("PlaceCachedShellCards", [](benchmark::State& state) { placeShellCards(state, true); });
        families.emplace_back("RestoreCachedShellCards",
                              [](benchmark::State& state) { restoreShellCards(state, true); });
    }
    families.emplace_back("TmuxWindows", &tmuxWindows);
    for (const auto& [name, function] : families) {
        auto* family = benchmark::RegisterBenchmark(name, function);
        for (const int count : qm::bench::smokeRun() ? std::vector{10, 20} : std::vector{50, 100, 200, 400, 800})
            family->Arg(count);
        family->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
