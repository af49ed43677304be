// A key pressed in a visible terminal item until its echo is drawn: the key goes
// through the window to the item, over a real terminal to `cat` (raw, so that
// the program echoes it, as a shell's line editor does), back through the
// terminal's reader to the emulator, and ends when the scene graph holds the
// row with the echoed glyph (the row's node rebuilt in a frame's
// synchronisation). Wall time; median and 99th percentile as counters.
//   KeyToScreen: keys one at a time, each once the previous one is drawn.
// QM_BENCH_BACKEND=gl renders with OpenGL (on a private Xvfb without a display); anything
// else uses the software renderer, offscreen by default.
#include <benchmark/benchmark.h>

#include "Support/Renderer.h"
#include "Support/SmokeRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"
#include "UI/Window/FramePacing.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kColumns = 120;
constexpr int kRows = 40;
// Keys overwrite the first row from its start again after this many.
constexpr int kKeysPerLine = 100;

struct Scene {
    QTemporaryDir home;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalItemRegistry> registry;
    QQuickWindow window;
    QQuickItem* host = nullptr;
    TerminalItem* item = nullptr;

    bool load() {
        TerminalSession::Services services;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        session = std::make_unique<TerminalSession>(QUuid::createUuid(), AgentKind::shell, std::nullopt, std::nullopt,
                                                    std::nullopt, TerminalAgentLaunchConfiguration{}, false, services);
        registry = std::make_unique<TerminalItemRegistry>(
            [this](const QUuid& id) { return id == session->id ? session.get() : nullptr; });
        item = registry->itemFor(session->id);
        // The grid of kColumns × kRows cells inside the item's inset.
        const QPointF inset = TerminalGridPolicy::origin();
        const QSize size(int(kColumns * item->cellWidth() + 2 * inset.x()),
                         int(kRows * item->cellHeight() + 2 * inset.y()));
        window.resize(size);
        host = new QQuickItem(window.contentItem());
        host->setSize(size);
        item->adopt(host);
        window.show();
        window.requestActivate();
        item->focusTerminal();
        waitUntil([this] { return item->hasActiveFocus(); }, 2000);

        const QStringList environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        TranscriptTerminalView& view = session->terminalView();
        if (!view.startProcess(QStringLiteral("/bin/sh"), {"-c", "stty raw -echo; printf 'ready\\r'; exec cat"},
                               environment, {})) {
            return false;
        }
        return waitUntil(
            [this] {
                const VtScreen& screen = session->terminalView().screen();
                return screen.rowText(0) == QStringLiteral("ready") && screen.cursorColumn() == 0;
            },
            5000);
    }

    bool waitUntil(const std::function<bool()>& done, int milliseconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return done();
    }

    void press(Qt::Key key, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&window, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&window, &up);
    }

    // Milliseconds from pressing the key to the frame whose synchronisation drew
    // `glyph` at `column` of the first row; negative when it never came.
    double keyToScreen(Qt::Key key, const QString& text, int column, QChar glyph) {
        QEventLoop loop;
        // Set on the thread that synchronises the frame: the render thread on OpenGL.
        std::atomic<double> elapsed = -1;
        const auto drawnBefore = item->rowsRebuilt();
        const auto start = Clock::now();
        const auto synced = QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &window,
            [&] {
                const QString row = session->terminalView().screen().rowText(0);
                if (item->rowsRebuilt() == drawnBefore || row.size() <= column || row[column] != glyph) return;
                elapsed = Milliseconds(Clock::now() - start).count();
                loop.quit();
            },
            Qt::DirectConnection);
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        press(key, text);
        loop.exec();
        QObject::disconnect(synced);
        return elapsed;
    }
};

Scene* scene = nullptr;

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::min<double>(double(values.size() - 1), fraction * double(values.size() - 1)));
    return values[at];
}

void KeyToScreen(benchmark::State& state) {
    if (!scene->item->hasActiveFocus()) {
        state.SkipWithError("the terminal item has no keyboard focus");
        return;
    }
    std::vector<double> times;
    int typed = 0;
    for (auto _ : state) {
        const int column = typed % kKeysPerLine;
        if (column == 0 && typed > 0) {
            // Back to the row's start, untimed: the next keys overwrite it.
            scene->press(Qt::Key_Return, QStringLiteral("\r"));
            scene->waitUntil([] { return scene->session->terminalView().screen().cursorColumn() == 0; }, 1000);
        }
        const char letter = char('a' + (typed / kKeysPerLine + column) % 26);
        const double milliseconds =
            scene->keyToScreen(Qt::Key(Qt::Key_A + (letter - 'a')), QString(QChar(letter)), column, QChar(letter));
        if (milliseconds < 0) {
            state.SkipWithError("an echo never reached the screen");
            return;
        }
        times.push_back(milliseconds);
        state.SetIterationTime(milliseconds / 1000);
        ++typed;
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["max_ms"] = percentile(times, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qm::bench::chooseRenderer()) return 1;
    qm::FramePacing::drawRequestedFramesSooner();
    QGuiApplication app(argc, argv);
    qm::bench::checkRenderer();
    Scene owned;
    scene = &owned;
    if (!owned.load()) {
        fprintf(stderr, "cat did not start on the terminal\n");
        return 1;
    }
    benchmark::RegisterBenchmark("KeyToScreen", KeyToScreen)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qm::bench::iterations(500));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
