// The terminal item's cost per frame and under a flood of output.
//   FullScreen: a 200 × 50 screen of coloured text arrives; time from the bytes read
//     to the frame's scene graph ready (after synchronisation), in the main thread's CPU.
//   OneCharacterEcho: one typed character echoed back, the same measure.
//   CatFile: `cat` of a 50 MB mixed file into a visible item: throughput against the
//     emulator alone and against the terminal alone (the same `cat` on a terminal
//     whose output is dropped), against the kernel's pty with nothing of ours (a raw
//     pty read in a blocking loop), and the longest time without a frame with the main
//     thread's CPU time and all our threads' within it, and the most CPU time the main
//     thread spent within any gap over 16 ms; and, apart, the item's first frame of text.
// QM_BENCH_BACKEND=gl renders with OpenGL (on a private Xvfb without a display); anything
// else uses the software renderer, offscreen by default. Frames are drawn by Qt's own choice of
// render loop, as in the application: on OpenGL a thread of its own draws them, and the
// main thread's CPU time leaves the drawing out (with QSG_RENDER_LOOP=basic the main
// thread draws them, counted in its time).
#include <benchmark/benchmark.h>

#include "Support/Renderer.h"
#include "Support/SmokeRun.h"

#include <errno.h>
#include <pthread.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include "Terminal/Pty/PseudoTerminal.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"
#include "UI/Window/FramePacing.h"
#include "Vt/VtEmulator.h"

namespace {

using namespace qm;
using Seconds = std::chrono::duration<double>;

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Read on the render thread too: frames may be drawn and signalled there.
clockid_t mainThreadClock = CLOCK_THREAD_CPUTIME_ID;

double mainThreadCpuSeconds() { return cpuSeconds(mainThreadClock); }

// Every thread of this process: the renderer's and the terminal's own threads too.
double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

struct Scene {
    QTemporaryDir home;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalItemRegistry> registry;
    QQuickWindow window;
    QQuickItem* host = nullptr;
    TerminalItem* item = nullptr;
    std::atomic<double> syncedAtCpu = 0;

    void load() {
        TerminalSession::Services services;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        session = std::make_unique<TerminalSession>(QUuid::createUuid(), AgentKind::shell, std::nullopt, std::nullopt,
                                                    std::nullopt, TerminalAgentLaunchConfiguration{}, false, services);
        registry = std::make_unique<TerminalItemRegistry>(
            [this](const QUuid& id) { return id == session->id ? session.get() : nullptr; });
        item = registry->itemFor(session->id);
        // The grid of 200 × 50 cells inside the item's inset.
        const QPointF inset = TerminalGridPolicy::origin();
        const QSize size(int(200 * item->cellWidth() + 2 * inset.x()), int(50 * item->cellHeight() + 2 * inset.y()));
        window.resize(size);
        host = new QQuickItem(window.contentItem());
        host->setSize(size);
        item->adopt(host);
        QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &window, [this] { syncedAtCpu = mainThreadCpuSeconds(); },
            Qt::DirectConnection);
        window.show();
        waitForFrame();
    }

    void waitForFrame() {
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // CPU seconds from taking in `bytes` to the scene graph holding them.
    double frameFor(const QByteArray& bytes) {
        const double start = mainThreadCpuSeconds();
        session->terminalView().receiveOutput(bytes);
        waitForFrame();
        return syncedAtCpu - start;
    }
};

Scene* scene = nullptr;

QByteArray colouredScreen(int variant) {
    QByteArray bytes = "\x1b[H";
    for (int row = 0; row < 50; ++row) {
        bytes += "\x1b[" + QByteArray::number(row + 1) + ";1H";
        for (int column = 0; column < 200; column += 10) {
            const int colour = (row * 7 + column + variant * 13) % 256;
            bytes += "\x1b[38;5;" + QByteArray::number(colour) + "m";
            if (column % 40 == 0) bytes += "\x1b[1m";
            if (column % 60 == 0) bytes += "\x1b[48;2;20;40;" + QByteArray::number(colour) + "m";
            bytes += variant % 2 ? "abcdefghij" : "0123456789";
            bytes += "\x1b[0m";
        }
    }
    return bytes;
}

void FullScreen(benchmark::State& state) {
    const QByteArray screens[2] = {colouredScreen(0), colouredScreen(1)};
    int i = 0;
    for (auto _ : state) state.SetIterationTime(scene->frameFor(screens[i++ % 2]));
}

// The emulator's share of FullScreen: the same bytes into a headless emulator.
void FullScreenEmulatorOnly(benchmark::State& state) {
    const QByteArray screens[2] = {colouredScreen(0), colouredScreen(1)};
    VtEmulator emulator(200, 50);
    int i = 0;
    for (auto _ : state) {
        const double start = mainThreadCpuSeconds();
        emulator.feed(screens[i++ % 2]);
        state.SetIterationTime(mainThreadCpuSeconds() - start);
    }
}

void OneCharacterEcho(benchmark::State& state) {
    scene->frameFor("\x1b[2J\x1b[H$ ");
    int column = 2;
    for (auto _ : state) {
        QByteArray bytes = "x";
        if (++column >= 199) {
            bytes = "\r\n$ x";
            column = 3;
        }
        state.SetIterationTime(scene->frameFor(bytes));
    }
}

// Coloured, plain, accented and wide text, tabs, and lines that wrap.
QByteArray mixedChunk(int seed) {
    QByteArray bytes;
    for (int line = 0; line < 64; ++line) {
        const int kind = (seed + line) % 5;
        if (kind == 0) {
            for (int i = 0; i < 8; ++i) {
                bytes += "\x1b[38;5;" + QByteArray::number((seed + line * 8 + i) % 256) + "mcoloured ";
            }
            bytes += "\x1b[0m\r\n";
        } else if (kind == 1) {
            bytes += "plain text line " + QByteArray::number(seed * 64 + line) + "\twith\ttabs\r\n";
        } else if (kind == 2) {
            bytes += "accents caf\xc3\xa9 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e wide \xe2\x9c\x93\r\n";
        } else if (kind == 3) {
            bytes += "\x1b[1;38;2;200;100;50m" + QByteArray(260, char('a' + seed % 26)) + "\x1b[0m\r\n";
        } else {
            bytes += "\x1b[2mdim\x1b[0m \x1b[4munderline\x1b[0m \x1b[7minverse\x1b[0m \x1b[9mstrike\x1b[0m\r\n";
        }
    }
    return bytes;
}

// `cat` of `path` on a pty read as fast as the kernel gives it, nothing else in
// the way: the ceiling for any terminal here. The pty keeps the kernel's own
// settings, output processing on, as a card's child gets them. Negative if it failed.
double kernelPtySeconds(const QString& path, qint64 expected) {
    const QByteArray file = QFile::encodeName(path);
    winsize size{50, 200, 0, 0};
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return -1;
    if (child == 0) {
        execl("/bin/cat", "cat", file.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::vector<char> buffer(1 << 20);
    qint64 received = 0;
    // Once `cat` has exited and its output is read, the master reports EIO.
    for (;;) {
        const ssize_t count = read(master, buffer.data(), buffer.size());
        if (count > 0) {
            received += count;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    if (received < expected || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds;
}

// The times between frames, from a restart: each frame is counted on the thread that
// signals it, the figures read on the main thread.
class FrameGaps {
public:
    struct Figures {
        double longest = 0;
        // The main thread's CPU time within the longest gap: near the gap, the gap is our
        // work; far below it, the thread was waiting for a core or for the bytes.
        double longestCpu = 0;
        // All our threads' CPU time within it: far above the main thread's, the gap went to
        // our other threads (the renderer's drawing the frame), not to waiting for a core.
        double longestProcessCpu = 0;
        // The most CPU time the main thread spent within any gap over 16 ms.
        double mostCpuOver16ms = 0;
        std::chrono::steady_clock::time_point longestEnd;
        int over50ms = 0;
        int over16ms = 0;
        int frames = 0;
    };

    FrameGaps() { restart(); }

    void restart() {
        const std::lock_guard lock(m_lock);
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = mainThreadCpuSeconds();
        m_lastProcessCpu = processCpuSeconds();
        m_figures = Figures{.longestEnd = m_last};
    }

    void frame() {
        const auto now = std::chrono::steady_clock::now();
        const double nowCpu = mainThreadCpuSeconds();
        const double nowProcessCpu = processCpuSeconds();
        const std::lock_guard lock(m_lock);
        const double gap = Seconds(now - m_last).count();
        if (gap > 0.05) ++m_figures.over50ms;
        if (gap > 0.016) {
            ++m_figures.over16ms;
            m_figures.mostCpuOver16ms = std::max(m_figures.mostCpuOver16ms, nowCpu - m_lastCpu);
        }
        if (gap > m_figures.longest) {
            m_figures.longest = gap;
            m_figures.longestCpu = nowCpu - m_lastCpu;
            m_figures.longestProcessCpu = nowProcessCpu - m_lastProcessCpu;
            m_figures.longestEnd = now;
        }
        m_last = now;
        m_lastCpu = nowCpu;
        m_lastProcessCpu = nowProcessCpu;
        ++m_figures.frames;
    }

    Figures figures() const {
        const std::lock_guard lock(m_lock);
        return m_figures;
    }

private:
    mutable std::mutex m_lock;
    std::chrono::steady_clock::time_point m_last;
    double m_lastCpu = 0;
    double m_lastProcessCpu = 0;
    Figures m_figures;
};

void CatFile(benchmark::State& state) {
    const qint64 target = qm::bench::measuring<qint64>(50 * 1024 * 1024, 2 * 1024 * 1024);
    const QString path = scene->home.filePath(QStringLiteral("mixed.txt"));
    QByteArray contents;
    contents.reserve(target + 65536);
    for (int seed = 0; contents.size() < target; ++seed) contents += mixedChunk(seed);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the file");
            return;
        }
        file.write(contents);
    }
    const double megabytes = double(contents.size()) / (1024 * 1024);

    for (auto _ : state) {
        // The emulator alone, fed in pieces as a terminal reads them.
        VtEmulator headless(200, 50);
        const auto headlessStart = std::chrono::steady_clock::now();
        for (qsizetype at = 0; at < contents.size(); at += 16384)
            headless.feed(QByteArrayView(contents).sliced(at, std::min<qsizetype>(16384, contents.size() - at)));
        const double headlessSeconds = Seconds(std::chrono::steady_clock::now() - headlessStart).count();

        // The terminal alone: the same `cat`, its output read and dropped.
        double ptySeconds = 0;
        {
            PseudoTerminal terminal;
            qint64 received = 0;
            bool ended = false;
            terminal.setOutputHandler([&](QByteArrayView bytes) { received += bytes.size(); });
            terminal.setExitHandler([&](const PseudoTerminalExit&) { ended = true; });
            const auto ptyStart = std::chrono::steady_clock::now();
            if (!terminal.start({QStringLiteral("/bin/cat"), {path}, {"PATH=/usr/bin:/bin"}, {}, 200, 50})) {
                state.SkipWithError("cat did not start");
                return;
            }
            while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            ptySeconds = Seconds(std::chrono::steady_clock::now() - ptyStart).count();
            if (received < contents.size()) {
                state.SkipWithError("the terminal lost output");
                return;
            }
        }

        const double kernelSeconds = kernelPtySeconds(path, contents.size());
        if (kernelSeconds < 0) {
            state.SkipWithError("cat on a raw pty failed");
            return;
        }

        // A card on screen has drawn its prompt before any flood: the first text a process
        // draws pays once for its glyphs and, on OpenGL, for compiling the text's shaders.
        // That frame is measured here, and the flood starts on an item that has drawn text.
        TranscriptTerminalView& view = scene->session->terminalView();
        {
            const auto coldStart = std::chrono::steady_clock::now();
            view.receiveOutput(QByteArrayView(contents).first(std::min<qsizetype>(65536, contents.size())));
            scene->waitForFrame();
            state.counters["first_text_frame_ms"] =
                Seconds(std::chrono::steady_clock::now() - coldStart).count() * 1000;
            view.resetEmulator();
            scene->waitForFrame();
        }

        // The same bytes from `cat` on the session's terminal, into the visible item.
        FrameGaps gaps;
        // Frames are signalled on the thread that draws them.
        const auto connection = QObject::connect(&scene->window, &QQuickWindow::frameSwapped, [&] { gaps.frame(); });
        // Gaps count from the first output: starting the child (a fork of this large
        // process) is not the terminal's time.
        bool outputSeen = false;
        const auto firstOutput = QObject::connect(&view, &TranscriptTerminalView::screenChanged, [&] {
            if (outputSeen) return;
            outputSeen = true;
            gaps.restart();
        });
        const QStringList environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        const auto start = std::chrono::steady_clock::now();
        gaps.restart();
        if (!view.startProcess(QStringLiteral("/bin/cat"), {path}, environment, {})) {
            state.SkipWithError("cat did not start");
            return;
        }
        while (view.isProcessRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double itemSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
        QObject::disconnect(firstOutput);
        const FrameGaps::Figures flood = gaps.figures();
        state.counters["longest_gap_cpu_ms"] = flood.longestCpu * 1000;
        state.counters["longest_gap_process_cpu_ms"] = flood.longestProcessCpu * 1000;
        state.counters["most_cpu_in_a_gap_over_16ms_ms"] = flood.mostCpuOver16ms * 1000;
        state.counters["gaps_over_50ms"] = flood.over50ms;
        state.counters["longest_gap_ends_at_s"] = Seconds(flood.longestEnd - start).count();

        // The same bytes replayed into the view in slices as the terminal's pump
        // hands them over in a flood, a turn of the event loop after each: the
        // emulator and the item without the pty.
        view.resetEmulator();
        const auto replayStart = std::chrono::steady_clock::now();
        gaps.restart();
        constexpr qsizetype sliceSize = 256 * 1024;
        for (qsizetype at = 0; at < contents.size(); at += sliceSize) {
            view.receiveOutput(QByteArrayView(contents).sliced(at, std::min(sliceSize, contents.size() - at)));
            QCoreApplication::processEvents();
        }
        scene->waitForFrame();
        const double replaySeconds = Seconds(std::chrono::steady_clock::now() - replayStart).count();
        QObject::disconnect(connection);
        const FrameGaps::Figures replay = gaps.figures();
        state.counters["replay_MBps"] = megabytes / replaySeconds;
        state.counters["replay_ratio"] = headlessSeconds / replaySeconds;
        state.counters["replay_longest_gap_ms"] = replay.longest * 1000;
        state.counters["replay_frames"] = replay.frames;
        state.counters["replay_gaps_over_16ms"] = replay.over16ms;

        state.SetIterationTime(itemSeconds);
        state.counters["headless_MBps"] = megabytes / headlessSeconds;
        state.counters["item_MBps"] = megabytes / itemSeconds;
        state.counters["ratio"] = headlessSeconds / itemSeconds;
        state.counters["pty_MBps"] = megabytes / ptySeconds;
        state.counters["pty_ratio"] = ptySeconds / itemSeconds;
        state.counters["kernel_pty_MBps"] = megabytes / kernelSeconds;
        state.counters["kernel_pty_ratio"] = kernelSeconds / itemSeconds;
        state.counters["longest_gap_ms"] = flood.longest * 1000;
        state.counters["frames"] = flood.frames;
        state.counters["gaps_over_16ms"] = flood.over16ms;
    }
}

}  // namespace

int main(int argc, char** argv) {
    pthread_getcpuclockid(pthread_self(), &mainThreadClock);
    if (!qm::bench::chooseRenderer()) return 1;
    qm::FramePacing::drawRequestedFramesSooner();
    QGuiApplication app(argc, argv);
    qm::bench::checkRenderer();
    Scene owned;
    scene = &owned;
    owned.load();
    benchmark::RegisterBenchmark("FullScreen200x50", FullScreen)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qm::bench::iterations(200));
    benchmark::RegisterBenchmark("FullScreen200x50/emulatorOnly", FullScreenEmulatorOnly)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qm::bench::iterations(200));
    benchmark::RegisterBenchmark("OneCharacterEcho", OneCharacterEcho)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qm::bench::iterations(1000));
    benchmark::RegisterBenchmark("CatFile50MB", CatFile)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
