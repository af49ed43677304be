#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/AppShell/APIKeyPersistenceError.h"
#include "Core/AppShell/ApiKeyFormatError.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Core/AppShell/Keychain.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeModelServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "UI/Settings/PermissionsViewModel.h"
#include "UI/Support/LiveKeyCheckServers.h"
#include "UI/Support/QmlHarness.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

constexpr int kOnboardingWelcome = 0;
constexpr int kOnboardingApiKey = 1;
constexpr int kOnboardingPermissions = 2;
constexpr int kOnboardingFinish = 3;

const QString kOnboardingLiveModel = QStringLiteral("gemini-3.1-flash-live-preview");

QString onboardingText(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

bool onboardingShown(QmlHarness& ui, const char* name) {
    QQuickItem* item = ui.find(QString::fromLatin1(name));
    return item && item->isVisible();
}

// The real key check, with the model onboarding's tests expect.
class OnboardingServers : public test::LiveKeyCheckServers {
public:
    OnboardingServers() : LiveKeyCheckServers(kOnboardingLiveModel) {}
};

// Key presses for each character, as typing sends them.
void typeOnboardingText(QmlHarness& ui, const QString& text) {
    for (const QChar c : text) QTest::keyClick(ui.window(), c.toLatin1());
}

// Types the key into the field as the user would and presses the primary button.
void typeOnboardingKeyAndCheck(QmlHarness& ui, const QString& typed) {
    QQuickItem* field = ui.find(QStringLiteral("onboarding.keyField"));
    ASSERT_NE(field, nullptr);
    ui.click(field);
    typeOnboardingText(ui, typed);
    ui.settle();
    ui.click(ui.find(QStringLiteral("onboarding.checkKey")));
}

void waitForOnboardingCheck(QmlHarness& ui) {
    EXPECT_TRUE(test::waitUntil([&] { return !ui.onboarding->validating(); }, 20s));
    ui.settle();
}

// The keyring is the only place the key goes: the trimmed key lands there and the
// view moves on. The servers saw the trimmed key too, in the header and the socket address.
TEST(OnboardingKeyStepTest, ACheckedKeyIsStoredTrimmedInTheKeyringAndLeadsToPermissions) {
    if (!test::insidePrivateKeyring()) return test::runInPrivateKeyring();
    QmlHarness ui;
    OnboardingServers servers;
    SecretServiceStore keyring;
    ui.onboardingActions.checkKey = servers.check(ui.clock);
    ui.onboardingActions.updateAPIKey = [&](const QString& key) {
        return Keychain::saveApiKey(keyring, key).has_value();
    };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
    ui.settings->setLiveModel(QStringLiteral("before"));

    ui.key(Qt::Key_Return);
    ASSERT_EQ(ui.onboarding->step(), kOnboardingApiKey);
    QQuickItem* field = ui.find(QStringLiteral("onboarding.keyField"));
    ui.click(field);
    typeOnboardingText(ui, QStringLiteral(" KEY"));
    // The line break comes with a paste; Return in the field starts the check.
    ui.onboarding->setApiKeyInput(ui.onboarding->apiKeyInput() + QLatin1Char('\n'));
    ui.settle();
    EXPECT_EQ(ui.onboarding->apiKeyInput(), QStringLiteral(" KEY\n"));
    ui.key(Qt::Key_Return);
    EXPECT_TRUE(ui.onboarding->validating());
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.checkKey"))), QStringLiteral("Checking…"));
    EXPECT_TRUE(onboardingShown(ui, "onboarding.checkingSpinner"));
    EXPECT_FALSE(field->isEnabled());
    waitForOnboardingCheck(ui);

    EXPECT_EQ(keyring.read(QString::fromLatin1(Keychain::kService), QString::fromLatin1(Keychain::kApiKeyAccount)),
              QByteArray("KEY"));
    EXPECT_EQ(ui.onboarding->step(), kOnboardingPermissions);
    EXPECT_TRUE(onboardingShown(ui, "onboardingPermissions"));
    EXPECT_EQ(ui.settings->liveModel(), kOnboardingLiveModel);
    ASSERT_FALSE(servers.models.listRequests().empty());
    EXPECT_EQ(servers.models.listRequests().front().headers.value("x-goog-api-key"), QByteArray("KEY"));
    ASSERT_FALSE(servers.live.connections().empty());
    EXPECT_TRUE(servers.live.connections().front()->requestUrl.query().endsWith(QStringLiteral("key=KEY")));
}

// No keyring on the session bus: the key passed its check, but nothing was stored,
// the user is told so and stays on the page; the live model is not changed.
TEST(OnboardingKeyStepTest, WithNoKeyringTheCouldNotBeSavedTextShows) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("no-bus"))));
    {
        QmlHarness ui;
        OnboardingServers servers;
        SecretServiceStore keyring;
        ui.onboardingActions.checkKey = servers.check(ui.clock);
        ui.onboardingActions.updateAPIKey = [&](const QString& key) {
            return Keychain::saveApiKey(keyring, key).has_value();
        };
        ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
        ui.settings->setLiveModel(QStringLiteral("before"));
        ui.click(ui.find(QStringLiteral("onboarding.getStarted")));
        typeOnboardingKeyAndCheck(ui, QStringLiteral("KEY"));
        waitForOnboardingCheck(ui);

        EXPECT_EQ(ui.onboarding->step(), kOnboardingApiKey);
        EXPECT_TRUE(onboardingShown(ui, "onboarding.keyError"));
        const QString shown = onboardingText(ui.find(QStringLiteral("onboarding.keyErrorText")));
        EXPECT_EQ(shown, describe(APIKeyPersistenceError::writeFailed));
        EXPECT_TRUE(shown.contains(QStringLiteral("could not be saved")));
        EXPECT_EQ(ui.settings->liveModel(), QStringLiteral("before"));
        EXPECT_FALSE(ui.onboarding->validating());
        EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.checkKey"))),
                  QStringLiteral("Check key & continue"));
    }
    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// A key the service refuses: its message, a red field border, the same page, and
// nothing in the keyring; a blank key does nothing at all.
TEST(OnboardingKeyStepTest, ARejectedKeyShowsTheErrorAndStaysOnTheStep) {
    QmlHarness ui;
    OnboardingServers servers;
    servers.models.handler = [](const test::FakeModelServer::Request&) {
        return test::FakeModelServer::json(
            400, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 400}}}});
    };
    InMemorySecretStore keyring;
    ui.onboardingActions.checkKey = servers.check(ui.clock);
    ui.onboardingActions.updateAPIKey = [&](const QString& key) {
        return Keychain::saveApiKey(keyring, key).has_value();
    };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
    ui.onboarding->advance(kOnboardingApiKey);
    ui.settle();

    // Spaces enable the button (the field is tested as typed) but check nothing.
    typeOnboardingKeyAndCheck(ui, QStringLiteral("   "));
    EXPECT_FALSE(ui.onboarding->validating());
    EXPECT_TRUE(servers.models.requests().empty());
    EXPECT_FALSE(onboardingShown(ui, "onboarding.keyError"));

    ui.onboarding->setApiKeyInput(QString());
    typeOnboardingKeyAndCheck(ui, QStringLiteral("AIza-wrong"));
    waitForOnboardingCheck(ui);
    EXPECT_EQ(ui.onboarding->step(), kOnboardingApiKey);
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.keyErrorText"))),
              describe(GeminiValidationError{GeminiValidationError::Kind::badKey, {}}));
    const QColor border = ui.find(QStringLiteral("onboarding.keyFieldBackground"))
                              ->property("border")
                              .value<QObject*>()
                              ->property("color")
                              .value<QColor>();
    EXPECT_EQ(border.red(), 255);
    EXPECT_EQ(border.green(), 0);
    EXPECT_EQ(keyring.itemCount(), 0);
    // Editing leaves the message until the next check starts.
    ui.onboarding->setApiKeyInput(QStringLiteral("AIza-other"));
    ui.settle();
    EXPECT_TRUE(onboardingShown(ui, "onboarding.keyError"));
}

// Offline, the check fails for the network: its message shows, but the field is
// not marked as holding a wrong key.
TEST(OnboardingKeyStepTest, ANetworkFailureLeavesTheKeyFieldUnmarked) {
    QmlHarness ui;
    const GeminiValidationError offline{GeminiValidationError::Kind::network,
                                        QStringLiteral("Network error: Host not found. Check the internet "
                                                       "connection, then retry.")};
    ui.onboardingActions.checkKey = [&](QString, QString,
                                        std::stop_token) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
        co_return std::unexpected(offline);
    };
    ui.onboardingActions.updateAPIKey = [](const QString&) { return true; };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
    ui.onboarding->advance(kOnboardingApiKey);
    ui.settle();

    typeOnboardingKeyAndCheck(ui, QStringLiteral("AIza-offline"));
    waitForOnboardingCheck(ui);
    EXPECT_EQ(ui.onboarding->step(), kOnboardingApiKey);
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.keyErrorText"))), describe(offline));
    EXPECT_FALSE(ui.onboarding->keyRejected());
    const QColor border = ui.find(QStringLiteral("onboarding.keyFieldBackground"))
                              ->property("border")
                              .value<QObject*>()
                              ->property("color")
                              .value<QColor>();
    EXPECT_NE(border.green(), 0);
}

// Only a check that never reached Google lets the user go on, with the voice off
// and the key kept for a later check: a refusal, or a reply that was no answer,
// still holds the step. Editing the key withdraws the choice, and a keyring that
// will not keep the key says so and holds the step too.
TEST(OnboardingKeyStepTest, OnlyAnUnreachableGoogleLetsTheUserGoOnWithTheVoiceOff) {
    using Kind = GeminiValidationError::Kind;
    const struct {
        const char* label;
        GeminiValidationError error;
        bool offers;
    } cases[] = {
        {"unreachable",
         {Kind::unreachable, QStringLiteral("Network error: Host not found. Check the internet "
                                            "connection, then retry.")},
         true},
        {"a server error", {Kind::network, QStringLiteral("Google replied with status 503.")}, false},
        {"a refused key", {Kind::badKey, {}}, false},
        {"no Live model", {Kind::noLiveModel, {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QmlHarness ui;
        QStringList kept;
        int stored = 0;
        int completed = 0;
        ui.onboardingActions.checkKey = [&](QString, QString,
                                            std::stop_token) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
            co_return std::unexpected(c.error);
        };
        ui.onboardingActions.updateAPIKey = [&](const QString&) { return ++stored > 0; };
        ui.onboardingActions.keepUncheckedKey = [&](const QString& key) {
            kept.append(key);
            return true;
        };
        ui.onboardingActions.completeOnboarding = [&] { ++completed; };
        ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
        ui.onboarding->advance(kOnboardingApiKey);
        ui.settle();

        typeOnboardingKeyAndCheck(ui, QStringLiteral(" AIza-offline"));
        waitForOnboardingCheck(ui);
        EXPECT_EQ(ui.onboarding->step(), kOnboardingApiKey);
        EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.keyErrorText"))), describe(c.error));
        EXPECT_EQ(ui.onboarding->offersVoiceOff(), c.offers);
        EXPECT_EQ(onboardingShown(ui, "onboarding.continueVoiceOff"), c.offers);
        if (!c.offers) {
            EXPECT_TRUE(kept.isEmpty());
            continue;
        }
        EXPECT_TRUE(onboardingText(ui.find(QStringLiteral("onboarding.voiceOffText")))
                        .contains(QStringLiteral("your Gemini key is kept and will be checked when you're online")));
        ui.click(ui.find(QStringLiteral("onboarding.continueVoiceOff")));
        ui.settle();
        EXPECT_EQ(kept, QStringList{QStringLiteral("AIza-offline")});
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(stored, 0);

        // A different key in the field was never tried: there is nothing to keep.
        typeOnboardingKeyAndCheck(ui, QStringLiteral("x"));
        waitForOnboardingCheck(ui);
        ASSERT_TRUE(ui.onboarding->offersVoiceOff());
        ui.onboarding->setApiKeyInput(QStringLiteral("AIza-edited"));
        ui.settle();
        EXPECT_FALSE(ui.onboarding->offersVoiceOff());
        EXPECT_FALSE(onboardingShown(ui, "onboarding.continueVoiceOff"));

        ui.onboardingActions.keepUncheckedKey = [](const QString&) { return false; };
        ui.onboarding->validateKey();
        waitForOnboardingCheck(ui);
        ui.onboarding->continueWithVoiceOff();
        ui.settle();
        EXPECT_EQ(ui.onboarding->keyError(), describe(APIKeyPersistenceError::writeFailed));
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(ui.onboarding->step(), kOnboardingApiKey);
    }
}

// The canvas needs no key-shaped string: with the field empty the user goes on with the
// voice off and nothing is checked, kept or stored. The choice steps aside while a check
// runs and while the voice-off choice for a key that could not be checked stands.
TEST(OnboardingKeyStepTest, TheCanvasIsReachedWithoutAKey) {
    QmlHarness ui;
    int checks = 0;
    int stored = 0;
    int kept = 0;
    int completed = 0;
    ui.onboardingActions.checkKey = [&](QString, QString,
                                        std::stop_token) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
        ++checks;
        co_return std::unexpected(GeminiValidationError{GeminiValidationError::Kind::unreachable, {}});
    };
    ui.onboardingActions.updateAPIKey = [&](const QString&) { return ++stored > 0; };
    ui.onboardingActions.keepUncheckedKey = [&](const QString&) { return ++kept > 0; };
    ui.onboardingActions.completeOnboarding = [&] { ++completed; };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
    ui.onboarding->advance(kOnboardingApiKey);
    ui.settle();

    EXPECT_TRUE(onboardingShown(ui, "onboarding.continueWithoutKey"));
    EXPECT_FALSE(onboardingShown(ui, "onboarding.continueVoiceOff"));
    ui.click(ui.find(QStringLiteral("onboarding.continueWithoutKey")));
    ui.settle();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(checks + stored + kept, 0);

    // A key that could not be checked offers its own way on, which keeps it.
    typeOnboardingKeyAndCheck(ui, QStringLiteral("AIza-offline"));
    waitForOnboardingCheck(ui);
    EXPECT_TRUE(onboardingShown(ui, "onboarding.continueVoiceOff"));
    EXPECT_FALSE(onboardingShown(ui, "onboarding.continueWithoutKey"));
    ui.onboarding->continueWithoutKey();
    ui.settle();
    EXPECT_EQ(completed, 1);
}

// A key with a control character anywhere (a pasted header, NUL, a line separator) or
// of no plausible length is refused with its message before any check runs or anything
// is stored; the next plausible key is checked as usual.
TEST(OnboardingKeyStepTest, AKeyThatCouldForgeAHeaderIsRefusedBeforeAnyRequest) {
    QmlHarness ui;
    QStringList checked;
    QStringList stored;
    ui.onboardingActions.checkKey = [&](QString key, QString,
                                        std::stop_token) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
        checked.append(key);
        co_return kOnboardingLiveModel;
    };
    ui.onboardingActions.updateAPIKey = [&](const QString& key) {
        stored.append(key);
        return true;
    };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
    ui.onboarding->advance(kOnboardingApiKey);
    ui.settle();

    const struct {
        const char* label;
        QString key;
        ApiKeyFormatError expected;
    } cases[] = {
        {"a second header", QStringLiteral("KEY\r\nX-Injected: yes"), ApiKeyFormatError::controlCharacter},
        {"a line feed", QStringLiteral("AIza\nrest"), ApiKeyFormatError::controlCharacter},
        {"NUL", QStringLiteral("AIza") + QChar(u'\0') + QStringLiteral("rest"), ApiKeyFormatError::controlCharacter},
        {"escape", QStringLiteral("AIza\x1b[2Jrest"), ApiKeyFormatError::controlCharacter},
        {"a tab inside", QStringLiteral("AIza\trest"), ApiKeyFormatError::controlCharacter},
        {"a line separator", QStringLiteral("AIza\u2028rest"), ApiKeyFormatError::controlCharacter},
        {"a direction override", QStringLiteral("AIza\u202Erest"), ApiKeyFormatError::controlCharacter},
        {"100 KB", QString(100'000, u'A'), ApiKeyFormatError::tooLong},
        {"one past the limit", QString(ApiKeyPolicy::maximumLength + 1, u'A'), ApiKeyFormatError::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ui.onboarding->setApiKeyInput(c.key);
        ui.settle();
        QQuickItem* check = ui.find(QStringLiteral("onboarding.checkKey"));
        ASSERT_NE(check, nullptr);
        ui.click(check);
        ui.settle();
        EXPECT_FALSE(ui.onboarding->validating());
        EXPECT_EQ(ui.onboarding->keyError(), describe(c.expected));
        EXPECT_TRUE(onboardingShown(ui, "onboarding.keyError"));
        EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.keyErrorText"))), describe(c.expected));
        EXPECT_TRUE(ui.onboarding->keyRejected());
        EXPECT_EQ(ui.onboarding->step(), kOnboardingApiKey);
    }
    EXPECT_TRUE(checked.isEmpty());
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_FALSE(describe(ApiKeyFormatError::controlCharacter).contains(QStringLiteral("X-Injected")));

    // Line breaks and spaces at the ends are a paste's and are trimmed, as before.
    const QString longest(ApiKeyPolicy::maximumLength, u'A');
    ui.onboarding->setApiKeyInput(QStringLiteral("  ") + longest + QStringLiteral("\r\n"));
    ui.onboarding->validateKey();
    EXPECT_TRUE(test::waitUntil([&] { return ui.onboarding->step() == kOnboardingPermissions; }));
    EXPECT_EQ(checked, QStringList{longest});
    EXPECT_EQ(stored, QStringList{longest});
    EXPECT_TRUE(ui.onboarding->keyError().isEmpty());
}

// A check that answers after the user went back changes nothing, and the page is
// usable again on return.
TEST(OnboardingKeyStepTest, GoingBackAbandonsTheCheckAndItsLateResult) {
    QmlHarness ui;
    int stored = 0;
    ui.onboardingActions.checkKey = [&](QString, QString voice,
                                        std::stop_token) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
        EXPECT_EQ(voice, QStringLiteral("Charon"));
        // Deaf to the stop: the answer comes late whatever happens.
        co_await ui.clock.sleep(5s);
        co_return kOnboardingLiveModel;
    };
    ui.onboardingActions.updateAPIKey = [&](const QString&) { return ++stored > 0; };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml")), nullptr);
    ui.onboarding->advance(kOnboardingApiKey);
    ui.settle();
    typeOnboardingKeyAndCheck(ui, QStringLiteral("AIza-slow"));
    ASSERT_TRUE(ui.onboarding->validating());

    ui.click(ui.find(QStringLiteral("onboarding.keyBack")));
    EXPECT_EQ(ui.onboarding->step(), kOnboardingWelcome);
    EXPECT_FALSE(ui.onboarding->validating());
    ui.clock.advance(5s);
    ui.settle();
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(ui.onboarding->step(), kOnboardingWelcome);
    EXPECT_TRUE(ui.onboarding->keyError().isEmpty());

    ui.key(Qt::Key_Return);
    EXPECT_EQ(ui.onboarding->apiKeyInput(), QStringLiteral("AIza-slow"));
    EXPECT_TRUE(ui.onboarding->keyPrimaryEnabled());
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.checkKey"))), QStringLiteral("Check key & continue"));
}

// Through every step to the end: the indicator follows, polling runs only on the
// permissions step, the typed-commands way and the voice way give their own finish
// texts, and "Enter Quillmere" completes onboarding.
TEST(OnboardingFlowTest, StepsAdvanceAndCompletionIsStored) {
    QmlHarness ui;
    bool headphones = true;
    std::optional<QString> cachedKey;
    ui.onboardingActions.checkKey = [](QString, QString,
                                       std::stop_token) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
        co_return kOnboardingLiveModel;
    };
    ui.onboardingActions.updateAPIKey = [&](const QString& key) {
        cachedKey = key.trimmed();
        return true;
    };
    ui.onboardingActions.cachedAPIKey = [&] { return cachedKey; };
    ui.onboardingActions.outputRouteIsEchoFree = [&] { return headphones; };
    ui.onboardingActions.completeOnboarding = [&] { ui.settings->setOnboardingComplete(true); };
    ui.settings->setOnboardingComplete(false);
    // Tall enough for the whole permissions page without scrolling.
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml"), QSize(1200, 1600)), nullptr);

    const auto brightMarks = [&] {
        QList<bool> bright;
        for (QQuickItem* mark : ui.findAll(QStringLiteral("onboardingStepMark")))
            bright.append(mark->property("color").value<QColor>().alphaF() > 0.5);
        return bright;
    };
    EXPECT_TRUE(onboardingShown(ui, "onboardingWelcome"));
    EXPECT_EQ(brightMarks(), (QList<bool>{true, false, false, false}));

    ui.click(ui.find(QStringLiteral("onboarding.getStarted")));
    typeOnboardingKeyAndCheck(ui, QStringLiteral("AIza-good"));
    ui.settle();
    ASSERT_EQ(ui.onboarding->step(), kOnboardingPermissions);
    EXPECT_EQ(brightMarks(), (QList<bool>{true, true, true, false}));
    EXPECT_EQ(ui.findAll(QStringLiteral("onboardingStepMark"))[2]->width(), 26);
    EXPECT_TRUE(ui.permissions->isPolling());

    // Nothing granted: only the typed-commands way is open.
    EXPECT_FALSE(ui.find(QStringLiteral("onboarding.permissionsContinue"))->isEnabled());
    ASSERT_TRUE(onboardingShown(ui, "onboarding.continueTyped"));
    ui.click(ui.find(QStringLiteral("onboarding.continueTyped")));
    EXPECT_EQ(ui.onboarding->step(), kOnboardingFinish);
    EXPECT_FALSE(ui.permissions->isPolling());
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.finishTitle"))),
              QStringLiteral("You're ready for typed commands"));
    EXPECT_TRUE(ui.onboarding->finishStatus().contains(QStringLiteral(" Computer control needs Accessibility,")));

    // Back to the permissions (through the model: the finish page has no Back), grant
    // the microphone; with headphones that is all voice needs.
    ui.onboarding->advance(kOnboardingPermissions);
    ui.systemPermissions->microphone = SystemAuthorization::authorized;
    ui.clock.advance(1500ms);
    ui.settle();
    EXPECT_TRUE(ui.find(QStringLiteral("onboarding.permissionsContinue"))->isEnabled());
    EXPECT_FALSE(onboardingShown(ui, "onboarding.continueTyped"));
    ui.key(Qt::Key_Return);
    EXPECT_EQ(ui.onboarding->step(), kOnboardingFinish);
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.finishTitle"))),
              QStringLiteral("You're ready for voice"));
    EXPECT_TRUE(ui.onboarding->finishStatus().contains(QStringLiteral(" Computer control additionally needs")));
    EXPECT_TRUE(onboardingText(ui.find(QStringLiteral("onboarding.voiceSentence"))).contains(ui.settings->voiceName()));

    ui.click(ui.find(QStringLiteral("onboarding.enter")));
    EXPECT_TRUE(ui.settings->onboardingComplete());

    // Going back from permissions keeps the typed key; the saved key is re-checked
    // with "Continue" when the field is empty.
    ui.onboarding->appear();
    ui.settle();
    EXPECT_TRUE(ui.onboarding->keyValidated());
    ui.onboarding->advance(kOnboardingApiKey);
    ui.settle();
    EXPECT_TRUE(onboardingShown(ui, "onboarding.savedKeyNotice"));
    EXPECT_EQ(onboardingText(ui.find(QStringLiteral("onboarding.checkKey"))), QStringLiteral("Continue"));
}

// What voice needs follows the audio output, at every status refresh.
TEST(OnboardingPermissionsTest, VoiceNeedsFollowTheOutputRoute) {
    QmlHarness ui;
    bool headphones = false;
    ui.onboardingActions.outputRouteIsEchoFree = [&] { return headphones; };
    ASSERT_NE(ui.load(QStringLiteral("OnboardingView.qml"), QSize(1200, 1600)), nullptr);
    ui.onboarding->advance(kOnboardingPermissions);
    ui.settle();
    const auto badge = [&](const char* kind) {
        QQuickItem* card = ui.find(QStringLiteral("permissionCard.") + QString::fromLatin1(kind));
        return card ? card->property("badge").toString() : QStringLiteral("<no card>");
    };
    const auto notice = [&] { return onboardingText(ui.find(QStringLiteral("onboarding.permissionsNotice"))); };

    // Speakers, microphone granted, no screen recording: not yet.
    ui.systemPermissions->microphone = SystemAuthorization::authorized;
    ui.clock.advance(1500ms);
    ui.settle();
    EXPECT_FALSE(ui.onboarding->requiredPermissionsGranted());
    EXPECT_EQ(badge("screenRecording"), QStringLiteral("Required"));
    EXPECT_EQ(badge("microphone"), QStringLiteral("Required"));
    EXPECT_EQ(badge("speechRecognition"), QStringLiteral("Optional"));
    EXPECT_EQ(badge("accessibility"), QString());
    EXPECT_TRUE(notice().startsWith(QStringLiteral("With speakers, voice requires Microphone and Screen Recording")));
    EXPECT_TRUE(onboardingShown(ui, "onboarding.continueTyped"));

    // Headphones plugged in: the next refresh shows it.
    headphones = true;
    ui.clock.advance(1500ms);
    ui.settle();
    EXPECT_TRUE(ui.onboarding->requiredPermissionsGranted());
    EXPECT_EQ(badge("screenRecording"), QString());
    EXPECT_FALSE(onboardingShown(ui, "onboarding.permissionsNotice"));
    EXPECT_FALSE(onboardingShown(ui, "onboarding.continueTyped"));
    EXPECT_TRUE(ui.find(QStringLiteral("onboarding.permissionsContinue"))->isEnabled());

    // Headphones without the microphone.
    ui.systemPermissions->microphone = SystemAuthorization::denied;
    ui.clock.advance(1500ms);
    ui.settle();
    EXPECT_EQ(notice(), QStringLiteral("Microphone access is required for voice. Speech Recognition adds local "
                                       "captions and spoken interruption."));
    // A denied microphone offers its settings under the same identifier.
    QQuickItem* micButton = ui.find(QStringLiteral("permission.microphone.allow"));
    ASSERT_NE(micButton, nullptr);
    EXPECT_TRUE(micButton->isVisible());
    EXPECT_EQ(onboardingText(micButton), QStringLiteral("Open Settings"));
    ui.click(micButton);
    EXPECT_EQ(ui.systemPermissions->openedAddresses.size(), 1);

    // Screen recording: "Allow" asks the system, which grants it here.
    ui.systemPermissions->screenCaptureRequestGrants = true;
    ui.click(ui.find(QStringLiteral("permission.screenRecording.allow")));
    EXPECT_EQ(ui.systemPermissions->screenCaptureRequests, 1);
    EXPECT_TRUE(onboardingShown(ui, "permissionCard.screenRecording"));
    EXPECT_FALSE(ui.find(QStringLiteral("permission.screenRecording.allow"))->isVisible());

    // Notifications: the server is there, so they are on; without one, no control.
    EXPECT_EQ(ui.find(QStringLiteral("notificationPermissionCard"))->property("control").toString(),
              QStringLiteral("on"));
    ui.notifications->setAvailable(false);
    ui.permissionsModel->refreshNotificationAuthorization();
    ui.settle();
    EXPECT_EQ(ui.find(QStringLiteral("notificationPermissionCard"))->property("control").toString(), QString());
}

TEST(PermissionCardTest, CardsFollowTheDefaultRuleAndTheManagersStatuses) {
    SimulatedSystemPermissions system;
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    ManualClock clock;
    PermissionsManager manager(system, *defaults, clock);
    PermissionsViewModel model(manager, nullptr, {}, {});

    const struct {
        const char* kind;
        QVariant required;
        const char* badge;
    } badges[] = {
        {"microphone", QVariant(), "Required"},
        {"speechRecognition", QVariant(), "Optional"},
        {"screenRecording", QVariant(), ""},
        {"screenRecording", QVariant(true), "Required"},
        {"speechRecognition", QVariant(false), "Optional"},
        {"microphone", QVariant(false), ""},
    };
    for (const auto& c : badges)
        EXPECT_EQ(model.card(QString::fromLatin1(c.kind), c.required).value(QStringLiteral("badge")).toString(),
                  QString::fromLatin1(c.badge))
            << c.kind;

    system.microphone = SystemAuthorization::denied;
    manager.refresh();
    const QVariantMap denied = model.card(QStringLiteral("microphone"));
    EXPECT_EQ(denied.value(QStringLiteral("buttonTitle")), QStringLiteral("Open Settings"));
    EXPECT_EQ(denied.value(QStringLiteral("accessibleName")), QStringLiteral("Open Microphone permission settings"));
    EXPECT_EQ(denied.value(QStringLiteral("identifier")), QStringLiteral("permission.microphone.allow"));
    EXPECT_EQ(denied.value(QStringLiteral("help")), QStringLiteral("Allow Microphone for Quillmere in Settings"));
    const QVariantMap automation = model.card(QStringLiteral("automation"));
    EXPECT_EQ(automation.value(QStringLiteral("title")), QStringLiteral("Music App Control"));
    EXPECT_EQ(automation.value(QStringLiteral("control")), QStringLiteral("allow"));
    EXPECT_EQ(automation.value(QStringLiteral("accessibleName")), QStringLiteral("Allow Music App Control"));
    EXPECT_TRUE(model.card(QStringLiteral("camera")).isEmpty());
    // No notifier: notifications cannot be used, so the card offers nothing.
    EXPECT_EQ(model.notificationCard().value(QStringLiteral("control")).toString(), QString());
}

TEST(PermissionCardTest, NotificationSettingsFallBackToTheGeneralPage) {
    const QString page = QStringLiteral("notifications");
    for (const bool opens : {true, false}) {
        QStringList opened;
        PermissionsViewModel::openNotificationSettings(
            [&](const QUrl& url) {
                opened.append(url.toString());
                return opens;
            },
            QString());
        QStringList expected{page + QStringLiteral("?id=com.quillmere.app")};
        if (!opens) expected.append(page);
        EXPECT_EQ(opened, expected);
    }

    // "Allow" on the notification card records the request before it asks.
    auto notifications = std::make_shared<RecordingDesktopNotifications>();
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    ManualClock clock;
    AgentAttentionNotifier notifier(notifications, defaults, clock);
    SimulatedSystemPermissions system;
    PermissionsManager manager(system, *defaults, clock);
    PermissionsViewModel model(manager, &notifier, {}, {});
    model.requestNotificationAuthorization();
    EXPECT_TRUE(defaults->boolValue(QString::fromLatin1(AgentAttentionNotifier::didRequestAuthorizationKey)));
    EXPECT_EQ(model.notificationAuthorization(), QStringLiteral("authorized"));
}

}  // namespace
}  // namespace qm
