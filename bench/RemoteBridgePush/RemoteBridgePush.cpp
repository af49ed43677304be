// One push pass of the phone bridge on the main thread, as the timer runs it while a
// phone follows a chat: 20 shell cards and a watched chat of 60 messages, with one
// card's title and the chat's last message changing between passes, so every pass
// builds, compares and sends both a snapshot and a transcript delta (aim: under 2 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "App/AppServices.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Platform/ServiceAdvertiser.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteFrameLink.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Security/RemoteSecureChannel.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace {

using namespace qm;

constexpr int kCards = 20;
constexpr int kMessages = 60;

class CountingLink final : public RemoteFrameLink {
public:
    void sendFrame(const QByteArray&, std::function<void()> completion) override {
        ++frames;
        if (completion) completion();
    }
    void close() override {}
    int backlog() const override { return 0; }
    std::atomic<int> frames = 0;
};

AgentChatTimestamp at(std::int64_t seconds) {
    return AgentChatTimestamp{std::chrono::seconds{1'700'000'000 + seconds}};
}

// 30 exchanges; the last reply ends with `ending`.
AgentChatTranscript conversation(const QString& ending) {
    AgentChatTranscript transcript;
    transcript.apply(AgentChatEvent::SessionStarted{QStringLiteral("conversation"), QStringLiteral("model")}, at(0));
    for (int i = 0; i < kMessages / 2; ++i) {
        const QString reply = QStringLiteral("reply-%1").arg(i);
        transcript.apply(
            AgentChatEvent::UserMessage{
                QStringLiteral("user-%1").arg(i), QStringLiteral("Fix module %1 and run its tests").arg(i), {}},
            at(i));
        QString text = QStringLiteral(
                           "The build of module %1 passes now; the three failing tests were "
                           "waiting on a stale fixture, which I regenerated.")
                           .arg(i);
        if (i == kMessages / 2 - 1) text += ending;
        transcript.apply(AgentChatEvent::AssistantTextDelta{reply, reply + QStringLiteral(".text"), text}, at(i));
        transcript.apply(AgentChatEvent::TurnCompleted{}, at(i));
    }
    return transcript;
}

void runEvents(std::chrono::milliseconds span) {
    const QDeadlineTimer deadline(span);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct Scene {
    QTemporaryDir home;
    std::unique_ptr<AppServices> app;
    std::shared_ptr<RemoteDeviceStore> store;
    std::unique_ptr<RemoteControlServer> server;
    std::unique_ptr<RemoteControlBridge> bridge;
    std::shared_ptr<CountingLink> link = std::make_shared<CountingLink>();
    std::shared_ptr<RemoteConnection> watcher;
    InMemorySecretStore secrets;
    AgentChatSession* chat = nullptr;
    TerminalSession* renamed = nullptr;

    Scene() {
        const QString support = home.filePath(QStringLiteral("Quillmere"));
        SupportDirectory::setOverride(support);
        AppServices::Environment env;
        env.clock = &Clock::system();
        env.supportDirectory = support;
        env.defaults = std::make_shared<InMemoryUserDefaults>();
        env.secrets = std::make_shared<InMemorySecretStore>();
        env.systemPermissions = std::make_shared<SimulatedSystemPermissions>();
        env.hotKeys = std::make_shared<SimulatedGlobalHotKeys>();
        env.notifications = std::make_shared<RecordingDesktopNotifications>();
        env.installCrashReporter = false;
        app = std::make_unique<AppServices>(std::move(env));
        app->bootstrap();
        isolateShells();
        for (int i = 0; i < kCards; ++i) {
            const auto card = app->canvas().addPreparedTerminal(AgentKind::shell, std::nullopt, home.path(),
                                                                QStringLiteral("Card %1").arg(i), {}, std::nullopt,
                                                                TerminalPresentationMode::terminal);
            if (!card) qFatal("a card did not open");
            if (i == 0) {
                chat = new AgentChatSession(card->id);
                chat->setTranscript(conversation(QString()));
                app->chats().insert(chat);
            }
            if (i == 1) renamed = app->terminals().session(card->id);
        }
        runEvents(std::chrono::milliseconds(1500));

        auto opened = RemoteDeviceStore::open(home.filePath(QStringLiteral("RemoteControl")), app->clock(), secrets);
        if (!opened) qFatal("no device store");
        store = *opened;
        server = std::make_unique<RemoteControlServer>(store, QStringLiteral("Studio"), app->clock(), nullptr);
        bridge = std::make_unique<RemoteControlBridge>(app->remoteBridgeServices(), *server);
        watcher = std::make_shared<RemoteConnection>(
            RemotePeerDevice{QStringLiteral("phone"), QStringLiteral("Phone"), QString()}, link,
            std::make_shared<RemoteSecureChannel>(QByteArray(32, 'a'), QByteArray(32, 'b')), server->queue());
        watcher->setWatchedSessionId(chat->id().toString(QUuid::WithoutBraces).toUpper());
        watcher->setAcceptsAppend(true);
        watcher->setView(RemotePresentation::chat);
        bridge->connectionDidOpen(watcher);
        // The benchmark makes every pass itself.
        if (auto* timer = bridge->findChild<QTimer*>()) timer->stop();
    }

    ~Scene() {
        bridge->stop();
        bridge.reset();
        server.reset();
        app->shutdown();
        app.reset();
        SupportDirectory::setOverride(QString());
    }

    void isolateShells() {
        TerminalSession::Services services = app->terminals().sessionServices();
        const QString quiet = home.filePath(QStringLiteral("zdotdir"));
        QDir().mkpath(quiet);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("ZDOTDIR"), quiet);
        services.environment = environment;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        services.runDiscoveryProcess = {};
        services.conversations = {};
        app->terminals().setSessionServices(std::move(services));
    }
};

void pushPass(benchmark::State& state) {
    Scene scene;
    const AgentChatTranscript even = conversation(QStringLiteral(" Done."));
    const AgentChatTranscript odd = conversation(QStringLiteral(" Done, and pushed."));
    std::int64_t pass = 0;
    for (auto _ : state) {
        const bool flip = ++pass % 2 == 0;
        scene.chat->setTranscript(flip ? even : odd);
        scene.renamed->setTitle(flip ? QStringLiteral("Card one") : QStringLiteral("Card 1"));
        scene.bridge->pushChanges(RemoteSnapshotPass::forced);
    }
    scene.server->queue()->runAndWait([] {});
    state.counters["frames_per_pass"] = double(scene.link->frames) / double(pass);
    state.counters["sessions"] = double(scene.bridge->makeSnapshot().sessions.size());
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    benchmark::RegisterBenchmark("RemoteBridgePushPass", pushPass)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
