// What an idle canvas costs: eight shell cards and four chat cards over finished
// conversations, on the canvas screen over the default wallpaper (the aurora), in the
// application's CPU time per second of wall time, for the ways a window is left:
//   Inactive: another window in front;
//   Idle: the window in front, no input for longer than the wallpaper waits (a minute
//     passes before the measured seconds);
//   Moving: the window in front and the user at it, so the aurora drifts: the figure the
//     still ones are read against.
// Aim: under 1 % of a core (core_percent) in the still states; cards_cached says whether the
// cards were drawn from cached layers (OpenGL only). The same canvas at work: the four chat
// cards each in a running turn (its status light, activity spinner and streaming caret
// live) and the eight shells each printing a line a second, with another window in front
// (RunningCardsInactive, aim under 2 % of a core; RunningChatsInactive the same with the
// shells still) and with the window in front, the aurora held, so that only the turns' motion
// and the output draw (RunningCardsFocused; RunningChatsFocused the same with the shells
// still, aim under 10 %); frames_per_second says how often
// the window drew. One of the running chats streaming its reply at 20 text deltas a second,
// behind another window (StreamingChatInactive, aim under 10 %; StreamingChatInactiveUnpaced
// the same with the text handed on as often as in front, the reference) and in front
// (StreamingChatFocused, aim under 25 %); text_frames_per_second says how often a frame
// showed new text (aim at least 10). The voice pill listening with nothing said over the idle canvas, behind
// another window (ListeningInactive, aim under 5 %) and in front with the aurora held
// (ListeningFocused, aim under 15 %), beside IdleCardsInactive without it. Resident memory: rss_mb of
// the process with no cards (EmptyCanvas) and with the eight shell cards (ShellCards), beside
// what the platform itself costs on the same path: a bare Qt Quick window of the same size in
// a process of its own (BareWindow, idleCardsBareWindow).
// QM_BENCH_BACKEND=gl renders with OpenGL (Qt Quick's default; here Mesa's llvmpipe, on a
// private Xvfb without a display); anything else uses the software renderer, offscreen by default. As in the
// application, no browser card means no browser engine in the process. A smoke run leaves
// out the idle state's minute of waiting.
// QM_BENCH_SCREENSHOT_DIR=<folder> saves each state's screen there once settled
// (<state>.png), to look at how the cards show.
#include <benchmark/benchmark.h>

#include "Support/Renderer.h"
#include "Support/SmokeRun.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "Support/CanvasScreenStores.h"

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Canvas/Store/CanvasNode.h"
#include "Core/AppShell/VoicePhase.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"
#include "UI/Window/WallpaperMotion.h"
#include "UI/Window/WindowSceneSetup.h"

namespace {

using namespace qm;

constexpr int kShellCards = 8;
constexpr int kChatCards = 4;
constexpr QSizeF kCardSize(380, 300);
constexpr QSize kWindowSize(1600, 1000);

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

AgentChatTranscript finishedConversation() {
    AgentChatTranscript transcript;
    transcript.apply(AgentChatEvent::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
    for (int i = 0; i < 12; ++i) {
        const QString reply = QStringLiteral("reply-%1").arg(i);
        transcript.apply(
            AgentChatEvent::UserMessage{QStringLiteral("user-%1").arg(i), QStringLiteral("Fix module %1").arg(i), {}},
            at(i));
        transcript.apply(
            AgentChatEvent::AssistantTextDelta{reply, reply + QStringLiteral(".text"),
                                               QStringLiteral("The build of module %1 passes now.").arg(i)},
            at(i));
        transcript.apply(AgentChatEvent::TurnCompleted{}, at(i));
    }
    return transcript;
}

// A conversation whose last turn is running: the prompt sent, the agent thinking and then
// streaming its reply.
AgentChatTranscript runningConversation() {
    AgentChatTranscript transcript = finishedConversation();
    const QString reply = QStringLiteral("reply-live");
    transcript.apply(
        AgentChatEvent::UserMessage{QStringLiteral("user-live"), QStringLiteral("Now run the whole suite"), {}},
        at(20));
    transcript.apply(AgentChatEvent::TurnStarted{}, at(20));
    transcript.apply(
        AgentChatEvent::AssistantTextDelta{reply, reply + QStringLiteral(".text"), QStringLiteral("Running the suite")},
        at(21));
    return transcript;
}

// A chat whose agent is at work on a turn. The canvas starts a chat that is not running,
// and a start with no agent behind it ends the turn at once: this one stands for an agent
// that runs, so the card keeps showing its turn.
class RunningChatSession final : public AgentChatSession {
public:
    explicit RunningChatSession(const QUuid& id) : AgentChatSession(id) { setTranscript(runningConversation()); }
    bool isRunning() const override { return true; }
    QCoro::Task<> start() override { co_return; }

    // The agent's reply coming as text deltas, `perSecond` of them a second, into the live
    // message, as an adapter hands them on.
    void stream(int perSecond) {
        QObject::connect(&m_deltas, &QTimer::timeout, this, [this] {
            ++m_sent;
            receive(AgentChatEvent::AssistantTextDelta{QStringLiteral("reply-live"), QStringLiteral("reply-live.text"),
                                                       QStringLiteral(" step%1").arg(m_sent)});
        });
        // Precise: a coarse timer of 50 ms falls on the clock's own twentieths of a second, as
        // no agent's output does, each delta then coming in the moment its beat is handed on.
        m_deltas.setTimerType(Qt::PreciseTimer);
        m_deltas.start(1000 / perSecond);
    }
    int sent() const { return m_sent; }

private:
    QTimer m_deltas;
    int m_sent = 0;
};

void idle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Away { inactive, idle, moving, focused };

// Cards at work: none, the chats in a running turn, one of those streaming its reply, or
// the chats in a running turn and the shells printing.
enum class Work { none, chats, streaming, streamingUnpaced, chatsAndShells };

constexpr int kDeltasPerSecond = 20;

struct Scene : bench::CanvasScreenStores {
    QQuickWindow window;
    // Takes the front when the window is to be inactive.
    QWindow other;
    TerminalItemRegistry terminalItems{terminals};
    QQuickItem* root = nullptr;

    Work work = Work::none;
    // The chat streaming its reply (Work::streaming).
    RunningChatSession* streaming = nullptr;
    // The voice pill at the foot of the window, listening with nothing said.
    bool listening = false;

    Scene() {
        // A chat card's session over a finished conversation, with no agent behind it, or
        // one in a running turn.
        chats.sessionFactory = [this](const AgentChatSessionSettings& settings) -> AgentChatSession* {
            if (work != Work::none) {
                auto* session = new RunningChatSession(settings.id);
                if ((work == Work::streaming || work == Work::streamingUnpaced) && !streaming) streaming = session;
                return session;
            }
            auto* session = new AgentChatSession(settings.id);
            session->setTranscript(finishedConversation());
            return session;
        };
        useQuietShells();
        TerminalItemRegistry::install(engine, terminalItems);
        canvasModel.setTerminalItemProvider(
            [this](TerminalSession& session) -> QQuickItem* { return terminalItems.itemFor(session.id); });
        engine.setIncubationController(window.incubationController());
        other.resize(40, 40);
    }

    ~Scene() {
        chats.closeAll();
        terminals.terminateAll();
        delete root;
    }

    // The window's screen as the application stacks it: the wallpaper under the canvas, the
    // two cached as one picture while only the beat's motions move.
    bool load() {
        QQmlComponent component(&engine);
        const QByteArray pill = listening ? "  VoiceHUD { anchors.bottom: parent.bottom; anchors.bottomMargin: 22;"
                                            " anchors.horizontalCenter: parent.horizontalCenter }\n"
                                          : "";
        component.setData(
            "import QtQuick\nimport Quillmere.UI\n"
            "Item {\n"
            "  StillScene {\n"
            "    anchors.fill: parent\n"
            "    mayCache: !Env.wallpaper.auroraMoves && !Env.canvas.interactionHold\n"
            "    WallpaperView { anchors.fill: parent }\n"
            "    CanvasScreen { anchors.fill: parent }\n"
            "  }\n" +
                pill + "}",
            QUrl(QStringLiteral("qrc:/Quillmere/UI/IdleCards.qml")));
        root = qobject_cast<QQuickItem*>(component.create());
        if (!root) return false;
        window.resize(kWindowSize);
        WindowSceneSetup::prepare(window);
        root->setParentItem(window.contentItem());
        root->setSize(kWindowSize);
        window.show();
        window.requestActivate();
        return true;
    }

    bool addCards(int shells, int chatCards) {
        QList<CanvasNode> nodes;
        for (int i = 0; i < shells + chatCards; ++i) {
            const bool chat = i >= shells;
            const AgentKind agent = chat ? AgentKind::claude : AgentKind::shell;
            const bool prints = work == Work::chatsAndShells && !chat;
            if (prints && i == 0) makeShellsPrint();
            const auto session = terminals.createPreparedSession(agent, QStringLiteral("/bin/sh"), home.path(),
                                                                 std::nullopt, {}, prints);
            if (!session) return false;
            if (!chat && !prints)
                (*session)->terminalView().receiveOutput("$ make\r\nall targets are up to date\r\n$ ");
            CanvasNode node;
            node.id = (*session)->id;
            node.content = TerminalNodeContent{node.id, agent};
            node.presentation = chat ? TerminalPresentationMode::tui : TerminalPresentationMode::terminal;
            node.position = QPointF((i % 4) * (kCardSize.width() + 10), (i / 4) * (kCardSize.height() + 10));
            node.size = kCardSize;
            node.z = i;
            nodes.append(node);
        }
        canvas.setNodes(nodes);
        return true;
    }

    // The login shells' start-up files (zsh's and bash's) run a loop that prints a line of a
    // build's progress every second, as a card with a build running shows.
    void makeShellsPrint() {
        const QByteArray loop =
            "n=0; while :; do n=$((n+1)); echo \"[$n/400] Building CXX object "
            "src/Core/CMakeFiles/qmCore.dir/Unity/unity_$n.cxx.o\"; sleep 1; done\n";
        for (const QString& path : {QDir(home.path()).filePath(QStringLiteral("zdotdir/.zshrc")),
                                    home.filePath(QStringLiteral(".bash_profile"))}) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) file.write(loop);
        }
    }

    // The chat sessions whose turn shows as running.
    int runningTurns() const {
        int running = 0;
        for (const AgentChatSession* session : chats.sessions())
            running += session->transcript().status.kind == AgentChatStatus::Kind::working ? 1 : 0;
        return running;
    }

    // The shells whose output shows the printer's lines.
    int printingShells() const {
        int printing = 0;
        for (const TerminalSession* session : terminals.sessionList())
            printing += session->transcript().text().contains(QLatin1String("Building CXX object")) ? 1 : 0;
        return printing;
    }

    // Until the window has drawn no frame for half a second, the aurora held meanwhile:
    // building the cards, starting their shells and the first frames are not idle. A
    // listening pill never stops drawing, so its states wait out the bound: twenty seconds
    // when measuring, two in a smoke run, whose figures mean nothing.
    void settle() {
        wallpaper.setReducedMotion(true);
        // Shared with the slot: the render thread's swaps reach it queued, and one queued
        // before the disconnect still runs after this returns.
        const auto frames = std::make_shared<int>(0);
        const QMetaObject::Connection counting =
            QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [frames] { ++*frames; });
        const int bound = bench::measuring(80, 8);
        for (int quiet = 0, waited = 0; quiet < 2 && waited < bound; ++waited) {
            const int before = *frames;
            idle(250);
            quiet = *frames == before ? quiet + 1 : 0;
        }
        QObject::disconnect(counting);
        wallpaper.setReducedMotion(false);
    }

    // The screen as drawn, saved as <name>.png in the folder QM_BENCH_SCREENSHOT_DIR names, for a
    // person to look at; nothing when it is not set.
    void saveScreenshotIfAsked(const char* name) {
        const QString folder = qEnvironmentVariable("QM_BENCH_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        window.grabWindow().save(QDir(folder).filePath(QLatin1StringView(name) + QStringLiteral(".png")));
    }

    // The user's hand on the mouse, as far as the window can tell.
    void nudge() {
        const QPointF at(kWindowSize.width() / 2.0, kWindowSize.height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &move);
    }

    void leave(Away away) {
        switch (away) {
        case Away::inactive:
            other.show();
            other.requestActivate();
            idle(500);
            break;
        case Away::idle:
            if (!bench::smokeRun())
                idle(int(std::chrono::duration_cast<std::chrono::milliseconds>(WallpaperMotion::idleAfter).count()) +
                     500);
            break;
        case Away::moving: nudge(); break;
        case Away::focused:
            // The aurora held, so that what draws is the cards' own motion and output.
            wallpaper.setReducedMotion(true);
            window.requestActivate();
            idle(500);
            break;
        }
    }
};

// Each iteration is one second of wall time; its time is the CPU the process spent in it.
void idleSeconds(benchmark::State& state, const char* name, Away away, Work work, bool listening) {
    Scene scene;
    scene.work = work;
    scene.listening = listening;
    if (listening) scene.state.setVoicePhase(VoicePhase::listening());
    const bool working = work != Work::none;
    if (!scene.load() || !scene.addCards(kShellCards, kChatCards)) {
        state.SkipWithError("the cards did not load");
        return;
    }
    // Cards at work never stop drawing in the window in front: they settle behind another.
    if (working) scene.leave(Away::inactive);
    scene.settle();
    scene.leave(away);
    // The idle state's minute is left out of a smoke run, so its aurora may still move.
    const bool idleWaited = away != Away::idle || !bench::smokeRun();
    if (idleWaited && scene.wallpaper.auroraMoves() != (away == Away::moving)) {
        state.SkipWithError(away == Away::moving ? "the aurora does not move" : "the aurora still moves");
        return;
    }
    if (listening && !scene.hud.showsEqualizer()) {
        state.SkipWithError("the pill does not show it listens");
        return;
    }
    if (working && scene.runningTurns() != kChatCards) {
        state.SkipWithError("the chat cards show no running turn");
        return;
    }
    // The reply streams from here on: the frames it draws are the ones measured.
    if (work == Work::streaming || work == Work::streamingUnpaced) {
        if (!scene.streaming) {
            state.SkipWithError("no chat card streams");
            return;
        }
        // The reference: the text handed on as often as in the window in front.
        if (work == Work::streamingUnpaced) scene.streaming->setShownInFront(true);
        scene.streaming->stream(kDeltasPerSecond);
        idle(500);
    }
    scene.saveScreenshotIfAsked(name);
    struct Counts {
        int frames = 0;
        // The frames that showed the streaming chat changed since the frame before.
        int textFrames = 0;
        bool textChanged = false;
    };
    // Shared with the slots, as in settle(): a swap queued before the disconnect runs later.
    const auto counts = std::make_shared<Counts>();
    const QMetaObject::Connection counting =
        QObject::connect(&scene.window, &QQuickWindow::frameSwapped, &scene.window, [counts] {
            ++counts->frames;
            if (std::exchange(counts->textChanged, false)) ++counts->textFrames;
        });
    QMetaObject::Connection changes;
    if (scene.streaming)
        changes = QObject::connect(scene.streaming, &AgentChatSession::changed, &scene.window,
                                   [counts] { counts->textChanged = true; });
    const int sentBefore = scene.streaming ? scene.streaming->sent() : 0;
    double spent = 0;
    for (auto _ : state) {
        if (away == Away::moving) scene.nudge();
        const double start = processCpuSeconds();
        idle(1000);
        const double used = processCpuSeconds() - start;
        spent += used;
        state.SetIterationTime(used);
    }
    QObject::disconnect(counting);
    QObject::disconnect(changes);
    if (work == Work::chatsAndShells && scene.printingShells() != kShellCards) {
        state.SkipWithError("the shells printed nothing");
        return;
    }
    state.counters["core_percent"] = 100 * spent / double(state.iterations());
    state.counters["frames_per_second"] = double(counts->frames) / double(state.iterations());
    state.counters["cards_cached"] = scene.wallpaper.cardsCached() ? 1 : 0;
    if (scene.streaming) {
        state.counters["deltas_per_second"] = double(scene.streaming->sent() - sentBefore) / double(state.iterations());
        state.counters["text_frames_per_second"] = double(counts->textFrames) / double(state.iterations());
    }
}

// Resident memory once the screen has settled with `shells` shell cards.
void resident(benchmark::State& state, int shells) {
    Scene scene;
    if (!scene.load() || !scene.addCards(shells, 0)) {
        state.SkipWithError("the cards did not load");
        return;
    }
    for (auto _ : state) scene.settle();
    state.counters["rss_mb"] = residentMegabytes();
}

// The reference: a bare window's resident memory, from a process of its own started here.
void bareWindow(benchmark::State& state) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/idleCardsBareWindow");
    QByteArray output;
    for (auto _ : state) {
        QProcess process;
        process.start(program, {QString::number(kWindowSize.width()), QString::number(kWindowSize.height())});
        const bool finished = process.waitForFinished(120'000);
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError(("the bare window did not measure: " + process.errorString().toStdString() + " " +
                                 process.readAllStandardError().toStdString())
                                    .c_str());
            return;
        }
        output = process.readAllStandardOutput();
    }
    const qsizetype at = output.indexOf("rss_mb=");
    bool read = false;
    const double megabytes = at < 0 ? 0 : output.mid(at + 7).trimmed().toDouble(&read);
    if (!read) {
        state.SkipWithError("the bare window printed no figure");
        return;
    }
    state.counters["rss_mb"] = megabytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qm::bench::chooseRenderer()) return 1;
    // The OpenGL sharing the application sets up for browser cards' pages.
    qm::WebEngineEnvironment::prepareGraphics();
    QGuiApplication app(argc, argv);
    qm::bench::checkRenderer();
    // Memory first, before other scenes have grown the heap.
    benchmark::RegisterBenchmark("BareWindow", bareWindow)->Iterations(1);
    benchmark::RegisterBenchmark("EmptyCanvas", [](benchmark::State& state) { resident(state, 0); })->Iterations(1);
    benchmark::RegisterBenchmark("ShellCards", [](benchmark::State& state) {
        resident(state, kShellCards);
    })->Iterations(1);
    const struct {
        const char* name;
        Away away;
        Work work;
        bool listening = false;
    } states[] = {
        {"IdleCardsInactive", Away::inactive, Work::none},
        {"IdleCardsIdle", Away::idle, Work::none},
        {"IdleCardsMoving", Away::moving, Work::none},
        {"RunningChatsInactive", Away::inactive, Work::chats},
        {"RunningCardsInactive", Away::inactive, Work::chatsAndShells},
        {"StreamingChatInactive", Away::inactive, Work::streaming},
        {"StreamingChatInactiveUnpaced", Away::inactive, Work::streamingUnpaced},
        {"RunningChatsFocused", Away::focused, Work::chats},
        {"StreamingChatFocused", Away::focused, Work::streaming},
        {"RunningCardsFocused", Away::focused, Work::chatsAndShells},
        {"ListeningInactive", Away::inactive, Work::none, true},
        {"ListeningFocused", Away::focused, Work::none, true},
    };
    for (const auto& entry : states) {
        benchmark::RegisterBenchmark(
            entry.name, [name = entry.name, away = entry.away, work = entry.work, listening = entry.listening](
                            benchmark::State& state) { idleSeconds(state, name, away, work, listening); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(qm::bench::iterations(3));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
