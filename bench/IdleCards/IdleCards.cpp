// What four idle cards cost while nothing changes on them: the application's CPU time
// per second of wall time (aim: under 1 % of a core), for four chat cards over finished
// conversations and for four terminal cards with nothing arriving. Anything animating
// off screen or without change shows here as a window that never stops drawing.
// QM_BENCH_BACKEND=gl renders with OpenGL (on a display); anything else uses the
// software renderer. Runs offscreen by default.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "Support/CanvasScreenStores.h"

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace {

using namespace qm;

constexpr int kCards = 4;
constexpr QSize kCardSize(700, 480);

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

void fill(AgentChatTranscript& transcript) {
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
}

struct Scene : bench::CanvasScreenStores {
    QQuickWindow window;

    std::vector<std::unique_ptr<AgentChatSession>> chatSessions;
    std::vector<std::unique_ptr<AgentChatTranscriptViewModel>> chatViews;
    std::vector<std::unique_ptr<TerminalSession>> terminalSessions;
    std::unique_ptr<TerminalItemRegistry> terminalItems;

    Scene() { window.resize(kCardSize.width() * 2, kCardSize.height() * 2); }

    QQuickItem* cardHost(int index) {
        auto* host = new QQuickItem(window.contentItem());
        host->setPosition(QPointF((index % 2) * kCardSize.width(), (index / 2) * kCardSize.height()));
        host->setSize(kCardSize);
        return host;
    }

    bool loadChats() {
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nLoader { property var model\n"
            "  Component.onCompleted: setSource(\"qrc:/Quillmere/UI/AgentChatTranscriptView.qml\","
            " { transcript: model }) }",
            QUrl(QStringLiteral("qrc:/Quillmere/UI/IdleCards.qml")));
        for (int i = 0; i < kCards; ++i) {
            auto& session = chatSessions.emplace_back(std::make_unique<AgentChatSession>(QUuid::createUuid()));
            AgentChatTranscript filled;
            fill(filled);
            session->setTranscript(std::move(filled));
            auto& view = chatViews.emplace_back(
                std::make_unique<AgentChatTranscriptViewModel>(*session, clock, AgentChatActions({}, {})));
            auto* card = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
                {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(view.get()))}}));
            if (!card) return false;
            card->setParentItem(cardHost(i));
            card->setSize(kCardSize);
        }
        return true;
    }

    bool loadTerminals() {
        TerminalSession::Services services;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        for (int i = 0; i < kCards; ++i)
            terminalSessions.push_back(
                std::make_unique<TerminalSession>(QUuid::createUuid(), AgentKind::shell, std::nullopt, std::nullopt,
                                                  std::nullopt, TerminalAgentLaunchConfiguration{}, false, services));
        terminalItems = std::make_unique<TerminalItemRegistry>([this](const QUuid& id) -> TerminalSession* {
            for (const auto& session : terminalSessions)
                if (session->id == id) return session.get();
            return nullptr;
        });
        for (int i = 0; i < kCards; ++i) {
            TerminalItem* item = terminalItems->itemFor(terminalSessions[i]->id);
            if (!item) return false;
            item->adopt(cardHost(i));
            terminalSessions[i]->terminalView().receiveOutput("$ make\r\nall targets are up to date\r\n$ ");
        }
        return true;
    }

    void idle(int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

// Each iteration is one second of wall time; its time is the CPU the process spent in it.
void idleSeconds(benchmark::State& state, bool chats) {
    Scene scene;
    if (!(chats ? scene.loadChats() : scene.loadTerminals())) {
        state.SkipWithError("the cards did not load");
        return;
    }
    scene.window.show();
    scene.idle(1500);  // first frames and settling are not idle
    double spent = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        scene.idle(1000);
        const double used = processCpuSeconds() - start;
        spent += used;
        state.SetIterationTime(used);
    }
    state.counters["core_percent"] = 100 * spent / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    const bool gl = qgetenv("QM_BENCH_BACKEND") == "gl";
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(gl ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    for (const bool chats : {true, false}) {
        benchmark::RegisterBenchmark(chats ? "FourIdleChatCards" : "FourIdleTerminalCards",
                                     [chats](benchmark::State& state) { idleSeconds(state, chats); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
