#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "App/AppServices.h"
#include "App/Canvas/CanvasCaptures.h"
#include "App/Canvas/CanvasRestoration.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/LaunchPhase.h"
#include "App/Shell/LocalDataDeletion.h"
#include "Cognition/CognitionService.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/LocalRecords.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Support/TlsTestIdentity.h"

namespace qm::appservicesoperationstests {
namespace {

using namespace std::chrono_literals;

class AppServicesOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { SupportDirectory::setOverride(home.path() + QStringLiteral("/Quillmere")); }
    void TearDown() override { SupportDirectory::setOverride(QString()); }

    AppServices::Environment environment() {
        AppServices::Environment env;
        env.clock = &clock;
        env.supportDirectory = home.path() + QStringLiteral("/Quillmere");
        env.defaults = defaults;
        env.secrets = secrets;
        env.systemPermissions = permissions;
        env.hotKeys = hotKeys;
        env.notifications = notifications;
        env.installCrashReporter = false;
        return env;
    }

    QTemporaryDir home;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<SimulatedSystemPermissions> permissions = std::make_shared<SimulatedSystemPermissions>();
    std::shared_ptr<SimulatedGlobalHotKeys> hotKeys = std::make_shared<SimulatedGlobalHotKeys>();
    std::shared_ptr<RecordingDesktopNotifications> notifications = std::make_shared<RecordingDesktopNotifications>();
};

TEST_F(AppServicesOperationsTest, KeyUpdateTrimsStoresAndRefusesBlankOrUnstorableKeys) {
    AppServices services(environment());
    services.bootstrap();

    EXPECT_FALSE(services.apiKeys().updateAPIKey(QStringLiteral(" \n\t ")));
    EXPECT_EQ(secrets->itemCount(), 0);
    EXPECT_FALSE(services.apiKeys().cachedAPIKey().has_value());

    EXPECT_TRUE(services.apiKeys().updateAPIKey(QStringLiteral("  first-key\n")));
    EXPECT_EQ(services.apiKeys().cachedAPIKey(), QStringLiteral("first-key"));
    EXPECT_EQ(secrets->read(QStringLiteral("com.quillmere.app"), QStringLiteral("gemini-api-key")),
              QByteArray("first-key"));

    // A key that could forge a header, or of no plausible length, is neither stored nor used.
    for (const QString& refused : {QStringLiteral("KEY\r\nX-Injected: yes"), QStringLiteral("KEY") + QChar(u'\0'),
                                   QStringLiteral("KEY\u2028X"), QString(100'000, u'A')}) {
        EXPECT_FALSE(services.apiKeys().updateAPIKey(refused));
        EXPECT_EQ(services.apiKeys().cachedAPIKey(), QStringLiteral("first-key"));
        EXPECT_EQ(secrets->read(QStringLiteral("com.quillmere.app"), QStringLiteral("gemini-api-key")),
                  QByteArray("first-key"));
    }

    // No keyring: the running key stays as it was.
    secrets->setAvailable(false);
    EXPECT_FALSE(services.apiKeys().updateAPIKey(QStringLiteral("second-key")));
    EXPECT_EQ(services.apiKeys().cachedAPIKey(), QStringLiteral("first-key"));
    services.shutdown();
}

TEST_F(AppServicesOperationsTest, FinishingOnboardingEntersTheCanvasAndWelcomesByTheKey) {
    for (const bool withKey : {false, true}) {
        SCOPED_TRACE(withKey);
        AppServices services(environment());
        services.bootstrap();
        if (withKey) {
            ASSERT_TRUE(services.apiKeys().updateAPIKey(QStringLiteral("key")));
        }
        services.launchPhase().completeOnboarding();

        EXPECT_TRUE(services.settings().onboardingComplete());
        EXPECT_EQ(services.state().phase(), AppPhase::ready);
        EXPECT_TRUE(services.canvasRestoration().didRestoreCanvas());
        const Toast& welcome = services.errors().toasts().last();
        if (withKey) {
            EXPECT_EQ(welcome.title, QStringLiteral("You're all set"));
            EXPECT_EQ(welcome.message, QStringLiteral("Press ") + services.settings().hotkeyDisplay() +
                                           QStringLiteral(" any time to talk to Quillmere."));
        } else {
            EXPECT_EQ(welcome.title, QStringLiteral("You're set up with the voice off"));
            EXPECT_TRUE(welcome.message.contains(QStringLiteral("Settings › Gemini API key")));
        }
        services.shutdown();
        defaults = std::make_shared<InMemoryUserDefaults>();
        secrets = std::make_shared<InMemorySecretStore>();
    }
}

TEST_F(AppServicesOperationsTest, DeletingLocalDataReplacesALedgerThatCouldNotOpen) {
    const QString support = home.path() + QStringLiteral("/Quillmere");
    ASSERT_TRUE(QDir().mkpath(support));
    QFile damaged(support + QStringLiteral("/action-ledger.json"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{ not json");
    damaged.close();

    AppServices services(environment());
    services.bootstrap();
    ASSERT_EQ(services.records().actionLedger(), nullptr);
    ASSERT_TRUE(services.records().actionLedgerInitializationError().has_value());

    auto deletion = services.localDataDeletion().deleteAllLocalConversationAndLearnedData();
    const bool deleted = QCoro::waitFor(deletion);
    EXPECT_TRUE(deleted);
    EXPECT_NE(services.records().actionLedger(), nullptr);
    EXPECT_FALSE(services.records().actionLedgerInitializationError().has_value());
    services.shutdown();
}

TEST_F(AppServicesOperationsTest, ScreenshotWithoutScreenAccessAsksAndOpensSettingsOnlyWhenRefused) {
    for (const bool requestGrants : {false, true}) {
        SCOPED_TRACE(requestGrants);
        permissions->openedAddresses.clear();
        permissions->screenCaptureAllowed = false;
        permissions->screenCaptureRequestGrants = requestGrants;
        AppServices services(environment());
        services.bootstrap();
        services.captures().captureScreenshotToCanvas();
        const Toast asked = services.errors().toasts().last();
        EXPECT_TRUE(asked.title.endsWith(QStringLiteral(" permission needed"))) << asked.title.toStdString();
        EXPECT_EQ(permissions->openedAddresses.isEmpty(), requestGrants);
        // The toast's button opens the settings too.
        const auto opened = permissions->openedAddresses.size();
        services.errors().performAction(asked.id);
        EXPECT_EQ(permissions->openedAddresses.size(), opened + 1);
        services.shutdown();
    }
}

TEST_F(AppServicesOperationsTest, ScreenshotThatCannotBeTakenSaysWhy) {
    permissions->screenCaptureAllowed = true;
    AppServices services(environment());
    services.bootstrap();
    services.captures().captureScreenshotToCanvas();
    // Tests draw offscreen, where there is no display to capture.
    ASSERT_TRUE(test::waitUntil([&] {
        return !services.errors().toasts().isEmpty() &&
               services.errors().toasts().last().title == QStringLiteral("Screenshot failed");
    }));
    EXPECT_EQ(services.errors().toasts().last().message, QStringLiteral("No display found to capture."));
    EXPECT_EQ(services.errors().toasts().last().style, ToastStyle::error);
    services.shutdown();
}

TEST_F(AppServicesOperationsTest, ScreenshotOnTheCanvasPromisesNothingItsCardCannotDo) {
    // The card shows no thumbnail to click and cannot be annotated yet: the toast says so.
    permissions->screenCaptureAllowed = true;
    auto desktop = std::make_shared<SimulatedDesktop>(home.path() + QStringLiteral("/captures"));
    AppServices::Environment env = environment();
    env.desktop = SimulatedDesktop::services(desktop);
    AppServices services(std::move(env));
    services.bootstrap();
    services.captures().captureScreenshotToCanvas();
    ASSERT_TRUE(test::waitUntil([&] {
        return !services.errors().toasts().isEmpty() &&
               services.errors().toasts().last().title == QStringLiteral("Screenshot ready");
    }));
    EXPECT_EQ(services.errors().toasts().last().message.toStdString(),
              "Click the thumbnail to annotate, or drag it onto an agent.");
    services.shutdown();
}

TEST_F(AppServicesOperationsTest, TextCognitionAsksTheServiceTheVoiceIsGiven) {
    // A harness run names a local fake: no question of any kind may carry its key elsewhere.
    const auto identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer server(identity);
    server.models = {QStringLiteral("gemini-flash-lite-latest")};
    const test::ScopedTrust trust(identity.certificate);
    AppServices::Environment env = environment();
    env.generativeLanguageEndpoint = GenerativeLanguageEndpoint{QUrl(server.baseUrl())};
    AppServices services(std::move(env));
    auto prewarm = services.cognition().prewarmTextModel(QStringLiteral("harness-key"));
    ASSERT_TRUE(test::waitUntil([&] { return prewarm.isReady(); }, 10s));
    ASSERT_FALSE(server.listRequests().empty());
    EXPECT_EQ(server.listRequests().front().apiKey(), QStringLiteral("harness-key"));
}

}  // namespace
}  // namespace qm::appservicesoperationstests
