#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "App/AppServices.h"
#include "App/Canvas/CanvasRestoration.h"
#include "App/Shell/ApiKeyService.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/LocalRecords.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Platform/RunningApplications.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::appservicestests {
namespace {

class AppServicesTest : public ::testing::Test {
protected:
    AppServices::Environment environment() {
        AppServices::Environment env;
        env.clock = &clock;
        env.supportDirectory = home.path() + QStringLiteral("/Quillmere");
        env.defaults = defaults;
        env.secrets = secrets;
        // The desktop's services are simulated: the real ones would reach whatever
        // display and session bus the test runs beside.
        env.hotKeys = hotKeys;
        env.systemPermissions = std::make_shared<SimulatedSystemPermissions>();
        env.notifications = std::make_shared<RecordingDesktopNotifications>();
        env.installCrashReporter = false;
        return env;
    }

    QTemporaryDir home;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<SimulatedGlobalHotKeys> hotKeys = std::make_shared<SimulatedGlobalHotKeys>();
};

TEST_F(AppServicesTest, CreationMakesOnlyTheTaskRegistryOfTheLazyServices) {
    AppServices services(environment());
    EXPECT_TRUE(services.hasTerminalTasks());
    EXPECT_EQ(services.terminalTasks().observerCount(), 1);
    EXPECT_FALSE(services.hasOrchestrator());
    EXPECT_FALSE(services.hasVoice());
    EXPECT_FALSE(services.hasWorldState());
    EXPECT_FALSE(services.hasRemoteControl());
    EXPECT_FALSE(services.hasAgentAttention());
}

TEST_F(AppServicesTest, BootstrapCreatesVoiceAttentionAndRemoteButNotOrchestratorOrWorldState) {
    AppServices services(environment());
    services.bootstrap();
    EXPECT_TRUE(services.hasVoice());
    EXPECT_TRUE(services.hasAgentAttention());
    EXPECT_TRUE(services.hasRemoteControl());
    EXPECT_FALSE(services.hasOrchestrator());
    EXPECT_FALSE(services.hasWorldState());
}

// Terminal and chat cards need no key: once onboarded, the canvas comes back without one.
TEST_F(AppServicesTest, OnboardedWithoutAKeyTheLaunchShowsTheCanvasWithTheVoiceOff) {
    defaults->setObject(QStringLiteral("onboardingComplete"), DefaultsValue(true));
    AppServices services(environment());
    services.bootstrap();
    EXPECT_EQ(services.state().phase(), AppPhase::ready);
    EXPECT_TRUE(services.canvasRestoration().didRestoreCanvas());
    EXPECT_FALSE(services.apiKeys().cachedAPIKey().has_value());
    EXPECT_EQ(services.state().voiceKeyStatus(), VoiceKeyStatus::missing);
    services.shutdown();
}

void storeKey(InMemorySecretStore& store, const char* service, const char* value) {
    store.write(QString::fromLatin1(service), QStringLiteral("gemini-api-key"), QByteArray(value));
}

TEST_F(AppServicesTest, PhaseFollowsOnboardingAndTheKeyItsStatus) {
    const struct {
        const char* name;
        const char* current;  // nullptr: no item
        const char* legacy;
        bool onboarded;
        AppPhase phase;
        VoiceKeyStatus key;
    } cases[] = {
        {"key and onboarded", "k1", nullptr, true, AppPhase::ready, VoiceKeyStatus::checked},
        {"key, not onboarded", "k1", nullptr, false, AppPhase::onboarding, VoiceKeyStatus::checked},
        {"only a legacy key", nullptr, "k2", true, AppPhase::ready, VoiceKeyStatus::checked},
        {"empty legacy key", nullptr, "", true, AppPhase::ready, VoiceKeyStatus::missing},
        {"empty current key hides the legacy one", "", "k3", true, AppPhase::ready, VoiceKeyStatus::missing},
        {"no key, not onboarded", nullptr, nullptr, false, AppPhase::onboarding, VoiceKeyStatus::missing},
    };
    for (const auto& c : cases) {
        QTemporaryDir folder;
        auto store = std::make_shared<InMemorySecretStore>();
        if (c.current) storeKey(*store, "com.quillmere.app", c.current);
        if (c.legacy) storeKey(*store, "com.tandrel.app", c.legacy);
        auto settingsDefaults = std::make_shared<InMemoryUserDefaults>();
        settingsDefaults->setObject(QStringLiteral("onboardingComplete"), DefaultsValue(c.onboarded));
        AppServices::Environment env;
        env.clock = &clock;
        env.supportDirectory = folder.path();
        env.defaults = settingsDefaults;
        env.secrets = store;
        env.hotKeys = std::make_shared<SimulatedGlobalHotKeys>();
        env.systemPermissions = std::make_shared<SimulatedSystemPermissions>();
        env.notifications = std::make_shared<RecordingDesktopNotifications>();
        env.installCrashReporter = false;
        AppServices services(env);
        services.bootstrap();
        EXPECT_EQ(services.state().phase(), c.phase) << c.name;
        EXPECT_EQ(services.state().voiceKeyStatus(), c.key) << c.name;
        EXPECT_EQ(services.canvasRestoration().didRestoreCanvas(), c.phase == AppPhase::ready) << c.name;
        EXPECT_EQ(services.canvasRestoration().canvasRestoreCompleted(), c.phase == AppPhase::ready) << c.name;
    }
}

// The window's first frame waits only for what it shows: the phase and the restored
// canvas. Shortcuts and remote control come with the second half.
TEST_F(AppServicesTest, TheFirstFrameHalfRestoresTheCanvasAndTheRestWaitsForTheSecondHalf) {
    storeKey(*secrets, "com.quillmere.app", "k1");
    defaults->setObject(QStringLiteral("onboardingComplete"), DefaultsValue(true));
    AppServices services(environment());
    services.bootstrapForFirstFrame();
    EXPECT_EQ(services.state().phase(), AppPhase::ready);
    EXPECT_TRUE(services.canvasRestoration().didRestoreCanvas());
    EXPECT_TRUE(services.hasVoice());
    EXPECT_TRUE(services.hasAgentAttention());
    EXPECT_EQ(hotKeys->registerCalls(), 0);
    EXPECT_FALSE(services.hasRemoteControl());

    services.startAfterFirstFrame();
    EXPECT_GT(hotKeys->registerCalls(), 0);
    EXPECT_TRUE(services.hasRemoteControl());
    services.shutdown();
}

TEST_F(AppServicesTest, ALegacyKeyIsCopiedToTheCurrentItemAndTheLegacyOneKept) {
    storeKey(*secrets, "com.tandrel.app", "legacy-key");
    AppServices services(environment());
    services.bootstrap();
    EXPECT_EQ(secrets->read(QStringLiteral("com.quillmere.app"), QStringLiteral("gemini-api-key")),
              QByteArray("legacy-key"));
    EXPECT_EQ(secrets->read(QStringLiteral("com.tandrel.app"), QStringLiteral("gemini-api-key")),
              QByteArray("legacy-key"));
}

TEST_F(AppServicesTest, AnUncleanPreviousRunOffersACrashReportOnce) {
    const QString support = home.path() + QStringLiteral("/Quillmere");
    QDir().mkpath(support);
    QFile marker(support + QStringLiteral("/session.running"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    AppServices services(environment());
    services.bootstrap();
    const auto& toasts = services.errors().toasts();
    const auto crash = std::find_if(toasts.begin(), toasts.end(), [](const Toast& t) {
        return t.title == QStringLiteral("Quillmere quit unexpectedly");
    });
    ASSERT_NE(crash, toasts.end());
    EXPECT_EQ(crash->style, ToastStyle::warning);
    // This build has no report service: the report is saved as a file.
    EXPECT_EQ(crash->actionLabel, QStringLiteral("Save report"));
    EXPECT_FALSE(QFile::exists(marker.fileName()));

    AppServices next(environment());
    next.bootstrap();
    for (const Toast& t : next.errors().toasts()) EXPECT_NE(t.title, QStringLiteral("Quillmere quit unexpectedly"));
}

TEST_F(AppServicesTest, ShortcutsThatCannotBeRegisteredAreEachToldOnce) {
    hotKeys->setEventSourceAvailable(false);  // as on a desktop without an X display
    AppServices services(environment());
    services.bootstrap();
    const auto& toasts = services.errors().toasts();
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0].style, ToastStyle::error);
    EXPECT_EQ(toasts[0].title, QStringLiteral("Voice shortcut is unavailable"));
    EXPECT_EQ(
        toasts[0].message,
        QStringLiteral("Another app uses ") + services.settings().hotkeyDisplay() +
            QStringLiteral(
                ". Open Settings to choose a different shortcut, or use the microphone or typed command button."));
    EXPECT_EQ(toasts[1].style, ToastStyle::warning);
    EXPECT_EQ(toasts[1].title, QStringLiteral("Screenshot shortcut is unavailable"));
}

TEST_F(AppServicesTest, ADamagedLedgerLeavesTheContainerRunningWithoutOneAndTheReasonKept) {
    QDir().mkpath(home.path() + QStringLiteral("/Quillmere"));
    QFile damaged(home.path() + QStringLiteral("/Quillmere/action-ledger.json"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"schemaVersion\": 1, \"entries\": [");
    damaged.close();

    AppServices services(environment());
    EXPECT_EQ(services.records().actionLedger(), nullptr);
    ASSERT_TRUE(services.records().actionLedgerInitializationError().has_value());
    EXPECT_FALSE(services.records().actionLedgerInitializationError()->isEmpty());
    services.bootstrap();
    EXPECT_EQ(services.records().actionLedger(), nullptr);

    damaged.open(QIODevice::ReadOnly);
    EXPECT_EQ(damaged.readAll(), QByteArray("{\"schemaVersion\": 1, \"entries\": ["));
}

TEST_F(AppServicesTest, AWorkspaceRecordThatCannotBeReadIsToldOnceTheCanvasShows) {
    const QString index = home.path() + QStringLiteral("/Quillmere/Workspaces/index.json");
    QDir().mkpath(QFileInfo(index).path());
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"workspaces":[{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","name":"Api","folderPath":"/src/api",)"
               R"("createdAt":1,"lastOpenedAt":2},{"id":"bad"}]})");
    file.close();
    storeKey(*secrets, "com.quillmere.app", "k1");
    defaults->setObject(QStringLiteral("onboardingComplete"), DefaultsValue(true));

    AppServices services(environment());
    EXPECT_TRUE(services.errors().toasts().isEmpty());
    services.bootstrap();

    ASSERT_EQ(services.state().phase(), AppPhase::ready);
    ASSERT_EQ(services.workspaces().workspaces().size(), 1);
    EXPECT_EQ(services.workspaces().workspaces().first().name, QStringLiteral("Api"));
    const QList<Toast> toasts = services.errors().toasts();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.first().title, QStringLiteral("A workspace couldn't be read"));
    EXPECT_TRUE(toasts.first().message.contains(index + QStringLiteral(".unreadable-")));
    services.shutdown();
}

TEST_F(AppServicesTest, AHealthyLedgerIsOpenedInTheSupportFolder) {
    AppServices services(environment());
    EXPECT_NE(services.records().actionLedger(), nullptr);
    EXPECT_FALSE(services.records().actionLedgerInitializationError().has_value());
}

TEST_F(AppServicesTest, SettingWakeActivationCreatesTheVoiceSessionFirst) {
    AppServices services(environment());
    EXPECT_FALSE(services.hasVoice());
    services.settings().setWakeActivationEnabled(true);
    EXPECT_TRUE(services.hasVoice());
}

TEST_F(AppServicesTest, NewCardsTakeThePresentationSetAtTheTimeTheyAreMade) {
    AppServices services(environment());
    ASSERT_TRUE(services.canvas().defaultAgentPresentationProvider());
    EXPECT_EQ(services.canvas().defaultAgentPresentationProvider()(), TerminalPresentationMode::terminal);
    services.settings().setDefaultAgentPresentation(TerminalPresentationMode::tui);
    EXPECT_EQ(services.canvas().defaultAgentPresentationProvider()(), TerminalPresentationMode::tui);
}

TEST_F(AppServicesTest, ATerminalsDragAndDropReachTheCanvasWithTheApplicationsNotices) {
    AppServices services(environment());
    auto created = services.terminals().createPreparedSession(AgentKind::codex, QStringLiteral("/bin/sh"), home.path(),
                                                              std::nullopt, {}, false);
    ASSERT_TRUE(created);
    CanvasNode card;
    card.id = (*created)->id;
    card.content = TerminalNodeContent{card.id, AgentKind::codex};
    card.size = QSizeF(600, 400);
    services.canvas().setNodes({card});
    const TerminalSession::Services& hooks = services.terminals().sessionServices();
    ASSERT_TRUE(hooks.updateDropHover && hooks.handleFileDrop);

    hooks.updateDropHover(card.id);
    EXPECT_EQ(services.canvas().fileDrops().dropHoverNodeID(), card.id);
    hooks.updateDropHover(std::nullopt);
    EXPECT_EQ(services.canvas().fileDrops().dropHoverNodeID(), std::nullopt);

    // The session was made without its program: the drop fails, and says so.
    const QString path = home.filePath(QStringLiteral("plan.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    hooks.handleFileDrop(card.id, {QUrl::fromLocalFile(path)});
    EXPECT_EQ(services.canvas().fileDrops().attachmentFlash().value(card.id), QStringLiteral("plan.md failed"));
    ASSERT_FALSE(services.errors().toasts().isEmpty());
    EXPECT_EQ(services.errors().toasts().last().message, QStringLiteral("That terminal is no longer running."));
    services.terminals().terminateAll();
}

TEST_F(AppServicesTest, NewTerminalsStartTaskPollingAndRelaunchesSupersedeTheirTasks) {
    AppServices services(environment());
    TerminalTaskRegistry& tasks = services.terminalTasks();
    EXPECT_FALSE(tasks.isPolling());
    auto created = services.terminals().createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt,
                                                              std::nullopt, {}, false);
    ASSERT_TRUE(created);
    TerminalSession* session = *created;
    EXPECT_TRUE(tasks.isPolling());

    const QUuid task = tasks.recordSubmittedDelivery(*session, "ls");
    Q_EMIT services.terminals().sessionRelaunched(session);
    EXPECT_EQ(tasks.task(task)->state, TerminalTaskState::superseded);
    EXPECT_EQ(tasks.task(task)->transitionReason, "superseded by an agent restart");
    services.terminals().terminateAll();
}

}  // namespace
}  // namespace qm::appservicestests

namespace qm::appservicestests {
namespace {

// Whatever application the test puts in front.
struct FrontRunningApplications final : RunningApplications {
    std::optional<RunningApplication> front;
    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override {
        return front ? QList<RunningApplication>{*front} : QList<RunningApplication>{};
    }
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override { return front; }
    std::expected<void, DesktopError> activate(qint64) override { return {}; }
    std::expected<void, DesktopError> quit(qint64) override { return {}; }
};

TEST_F(AppServicesTest, TheDigestNamesTheFrontmostApplicationButNeverThisOne) {
    auto running = std::make_shared<FrontRunningApplications>();
    AppServices::Environment env = environment();
    env.desktop.running = running;
    AppServices services(std::move(env));

    running->front = RunningApplication{.pid = 4242,
                                        .id = QStringLiteral("org.gnome.Nautilus"),
                                        .name = QStringLiteral("Files"),
                                        .executable = {},
                                        .active = true};
    EXPECT_EQ(services.worldState().fullSnapshotPayload().value("frontmost_mac_app").toString(),
              QStringLiteral("Files"));
    running->front->pid = QCoreApplication::applicationPid();
    running->front->id.clear();
    EXPECT_FALSE(services.worldState().fullSnapshotPayload().contains("frontmost_mac_app"));
}

}  // namespace
}  // namespace qm::appservicestests

namespace qm::appservicestests {
namespace {

TEST_F(AppServicesTest, ANewProviderLimitIsAnnouncedOnceBooted) {
    auto notifications = std::make_shared<RecordingDesktopNotifications>();
    AppServices::Environment env = environment();
    env.notifications = notifications;
    AppServices services(std::move(env));
    services.bootstrap();
    services.providerLimits().reportVoiceLimit(QStringLiteral("gemini-live"), true);
    ASSERT_FALSE(services.errors().toasts().isEmpty());
    EXPECT_EQ(services.errors().toasts().last().title, QStringLiteral("Gemini voice limit reached"));
    EXPECT_EQ(notifications->added.size(), 1);
    services.shutdown();
}

}  // namespace
}  // namespace qm::appservicestests
