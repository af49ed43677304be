#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/AppShell/APIKeyPersistenceError.h"
#include "Core/AppShell/ApiKeyFormatError.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/Keychain.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/GeminiQuotaRecovery.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/SecretStore.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeModelServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "UI/Support/LiveKeyCheckServers.h"
#include "UI/Support/QmlHarness.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"

using namespace std::chrono_literals;

namespace qm::apikeysectiontests {
namespace {

const QString kSectionLiveModel = QStringLiteral("gemini-3.1-flash-live-preview");
const QString kSavedMessage =
    QStringLiteral("Key verified and saved. The previous assistant session stopped; your next request uses this key.");

QString sectionText(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

bool sectionShown(QmlHarness& ui, const char* name) {
    QQuickItem* item = ui.find(QString::fromLatin1(name));
    return item && item->isVisible();
}

bool sectionEnabled(QmlHarness& ui, const char* name) {
    QQuickItem* item = ui.find(QString::fromLatin1(name));
    return item && item->isEnabled();
}

bool hasColor(QQuickItem* item, double red, double green, double blue) {
    if (!item) return false;
    const QColor color = item->property("color").value<QColor>();
    auto near = [](double a, double b) { return std::abs(a - b) < 0.01; };
    return near(color.redF(), red) && near(color.greenF(), green) && near(color.blueF(), blue);
}

bool isErrorRed(QQuickItem* item) { return hasColor(item, 1.0, 0.55, 0.45); }
bool isSuccessGreen(QQuickItem* item) { return hasColor(item, 0.38, 0.85, 0.55); }

// The stored key as the application's key service holds it: written to the keyring
// first, and only then the running conversation stopped and the key taken into use.
struct StoredKey {
    explicit StoredKey(SecretStore& store) : keyring(store) {}

    ApiKeySectionModel::Actions actions(ApiKeySectionModel::KeyCheck check) {
        return {.checkKey = std::move(check),
                .updateAPIKey =
                    [this](const QString& key) {
                        const auto saved = Keychain::saveApiKey(keyring, key);
                        if (!saved) return false;
                        ++sessionStops;
                        cached = *saved;
                        return true;
                    },
                .retryAfterBillingUpdate = {},
                .cachedAPIKey = [this] { return cached; }};
    }

    std::optional<QByteArray> inKeyring() const {
        return keyring.read(QString::fromLatin1(Keychain::kService), QString::fromLatin1(Keychain::kApiKeyAccount));
    }

    SecretStore& keyring;
    std::optional<QString> cached;
    int sessionStops = 0;
};

// The real key check, with the model the section's tests expect.
class SectionServers : public test::LiveKeyCheckServers {
public:
    SectionServers() : LiveKeyCheckServers(kSectionLiveModel) {}
};

// The open sheet, scrolled so the key section is in view.
void showSheet(QmlHarness& ui) {
    ui.state->setShowSettings(true);
    ui.settle();
    QQuickItem* scroller = ui.find(QStringLiteral("settings.scroll"));
    QQuickItem* section = ui.find(QStringLiteral("settings.section.apiKey"));
    ASSERT_NE(scroller, nullptr);
    ASSERT_NE(section, nullptr);
    auto* flickable = scroller->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    const QPointF top = section->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    flickable->setProperty("contentY", top.y() - 20);
    ui.settle();
}

void openSheet(QmlHarness& ui) {
    ASSERT_NE(ui.load(QStringLiteral("SettingsView.qml")), nullptr);
    showSheet(ui);
}

void closeSheet(QmlHarness& ui) {
    ui.state->setShowSettings(false);
    ui.settle();
}

void typeKey(QmlHarness& ui, const QString& text) {
    ui.click(ui.find(QStringLiteral("settings.gemini.keyField")));
    for (const QChar c : text) QTest::keyClick(ui.window(), c.toLatin1());
    ui.settle();
}

void pressUpdate(QmlHarness& ui) { ui.click(ui.find(QStringLiteral("settings.gemini.updateKey"))); }

void waitForSection(QmlHarness& ui) {
    EXPECT_TRUE(test::waitUntil([&] { return !ui.apiKeySection->validating(); }, 20s));
    ui.settle();
}

// The keyring is where the new key goes, trimmed: the check passed with the trimmed
// key, then the conversation on the old key stopped, the field emptied and the
// model row shows the model that answered.
TEST(ApiKeySectionTest, ACheckedKeyIsStoredTrimmedAndTheFieldEmpties) {
    if (!test::insidePrivateKeyring()) return test::runInPrivateKeyring();
    QmlHarness ui;
    SectionServers servers;
    SecretServiceStore keyring;
    StoredKey stored(keyring);
    ASSERT_TRUE(Keychain::saveApiKey(keyring, QStringLiteral("OLD")).has_value());
    stored.cached = QStringLiteral("OLD");
    ui.apiKeyActions = stored.actions(servers.check(ui.clock));
    ui.settings->setLiveModel(QString());
    openSheet(ui);
    EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.liveModel"))), QStringLiteral("auto"));
    EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.statusText"))),
              QStringLiteral("Key saved securely in your keyring."));
    EXPECT_EQ(ui.find(QStringLiteral("settings.gemini.keyField"))->property("echoMode").toInt(), 2);

    typeKey(ui, QStringLiteral(" KEY"));
    // The line break comes with a paste.
    ui.apiKeySection->setNewAPIKey(ui.apiKeySection->newAPIKey() + QLatin1Char('\n'));
    ui.settle();
    EXPECT_EQ(ui.apiKeySection->newAPIKey(), QStringLiteral(" KEY\n"));
    pressUpdate(ui);
    EXPECT_TRUE(ui.apiKeySection->validating());
    waitForSection(ui);

    EXPECT_EQ(stored.inKeyring(), QByteArray("KEY"));
    EXPECT_EQ(stored.cached, QStringLiteral("KEY"));
    EXPECT_EQ(stored.sessionStops, 1);
    QQuickItem* message = ui.find(QStringLiteral("settings.gemini.message"));
    EXPECT_TRUE(sectionShown(ui, "settings.gemini.message"));
    EXPECT_EQ(sectionText(message), kSavedMessage);
    EXPECT_TRUE(isSuccessGreen(message));
    EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.keyField"))), QString());
    EXPECT_EQ(ui.settings->liveModel(), kSectionLiveModel);
    EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.liveModel"))), kSectionLiveModel);
    EXPECT_EQ(servers.voices, std::vector<QString>{QStringLiteral("Charon")});
    ASSERT_FALSE(servers.models.listRequests().empty());
    EXPECT_EQ(servers.models.listRequests().front().headers.value("x-goog-api-key"), QByteArray("KEY"));
    EXPECT_FALSE(sectionEnabled(ui, "settings.gemini.updateKey"));
}

// The status row says what became of the key in the words the rest of the application
// uses: a key kept while Google could not be reached is neither saved nor missing, and
// a saved key wins over a status that has not caught up with it.
TEST(ApiKeySectionTest, TheStatusRowSaysWhatBecameOfTheKey) {
    const struct {
        const char* label;
        std::optional<QString> cached;
        VoiceKeyStatus status;
        const char* text;
        const char* symbol;
    } cases[] = {
        {"saved", QStringLiteral("KEY"), VoiceKeyStatus::checked, "Key saved securely in your keyring.",
         "checkmark.seal.fill"},
        {"saved, status behind", QStringLiteral("KEY"), VoiceKeyStatus::unchecked,
         "Key saved securely in your keyring.", "checkmark.seal.fill"},
        {"kept offline", std::nullopt, VoiceKeyStatus::unchecked,
         "Your Gemini key is kept and will be checked when you're online; the voice is off until Google accepts it.",
         "clock.fill"},
        {"none", std::nullopt, VoiceKeyStatus::missing,
         "No Gemini key yet: the voice is off until you add one in Settings › Gemini API key.", "xmark.seal.fill"},
    };
    QmlHarness ui;
    InMemorySecretStore keyring;
    StoredKey stored(keyring);
    ui.apiKeyActions = stored.actions({});
    openSheet(ui);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stored.cached = c.cached;
        // The service publishes a new status whenever the key changes.
        ui.state->setVoiceKeyStatus(c.status == VoiceKeyStatus::missing ? VoiceKeyStatus::checked
                                                                        : VoiceKeyStatus::missing);
        ui.state->setVoiceKeyStatus(c.status);
        ui.settle();
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.statusText"))), QString::fromUtf8(c.text));
        EXPECT_EQ(ui.find(QStringLiteral("settings.gemini.statusSymbol"))->property("name").toString(),
                  QString::fromLatin1(c.symbol));
    }
}

// Blank text: spaces keep "Update" off; a lone line break turns it on, and pressing
// it checks nothing and says nothing.
TEST(ApiKeySectionTest, BlankTextChecksNothing) {
    QmlHarness ui;
    InMemorySecretStore keyring;
    StoredKey stored(keyring);
    int checks = 0;
    ui.apiKeyActions =
        stored.actions([&](QString, QString, std::stop_token) -> QCoro::Task<ApiKeySectionModel::KeyCheckResult> {
            ++checks;
            co_return kSectionLiveModel;
        });
    openSheet(ui);
    const struct {
        const char* name;
        QString text;
        bool enabled;
    } cases[] = {
        {"empty", QString(), false},
        {"spaces and tabs", QStringLiteral(" \t "), false},
        {"a line break", QStringLiteral("\n"), true},
        {"spaces around a line break", QStringLiteral(" \r\n "), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.apiKeySection->setNewAPIKey(c.text);
        ui.settle();
        EXPECT_EQ(sectionEnabled(ui, "settings.gemini.updateKey"), c.enabled);
        ui.apiKeySection->updateKey();
        ui.settle();
        EXPECT_FALSE(ui.apiKeySection->validating());
        EXPECT_FALSE(sectionShown(ui, "settings.gemini.message"));
    }
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(keyring.itemCount(), 0);
}

// A key that could add a header of its own to the check's request, or that is no
// key at all, is refused in red before anything is checked or stored.
TEST(ApiKeySectionTest, AKeyThatCouldForgeAHeaderIsRefusedBeforeAnyCheck) {
    QmlHarness ui;
    InMemorySecretStore keyring;
    StoredKey stored(keyring);
    int checks = 0;
    ui.apiKeyActions =
        stored.actions([&](QString, QString, std::stop_token) -> QCoro::Task<ApiKeySectionModel::KeyCheckResult> {
            ++checks;
            co_return kSectionLiveModel;
        });
    openSheet(ui);
    const struct {
        const char* name;
        QString text;
        ApiKeyFormatError error;
    } cases[] = {
        {"a header inside", QStringLiteral("AIza-key\r\nX-Other: 1"), ApiKeyFormatError::controlCharacter},
        {"a control character", QStringLiteral("AIza\x01key"), ApiKeyFormatError::controlCharacter},
        {"far too long", QString(ApiKeyPolicy::maximumLength + 1, QLatin1Char('a')), ApiKeyFormatError::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.apiKeySection->setNewAPIKey(c.text);
        ui.settle();
        pressUpdate(ui);
        ui.settle();
        EXPECT_FALSE(ui.apiKeySection->validating());
        QQuickItem* message = ui.find(QStringLiteral("settings.gemini.message"));
        EXPECT_EQ(sectionText(message), describe(c.error));
        EXPECT_TRUE(isErrorRed(message));
    }
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(keyring.itemCount(), 0);
    EXPECT_EQ(stored.sessionStops, 0);
}

// Google refuses the key: its reason in red, the old key kept in the keyring and in
// use, the conversation left running and the typed key left in the field. A later
// "Re-detect" proves the stored key again, posts its toast for six seconds and
// leaves the red line alone.
TEST(ApiKeySectionTest, ARefusedKeyKeepsTheOldKeyAndReDetectLeavesItsMessage) {
    QmlHarness ui;
    SectionServers servers;
    servers.refuse("AIza-wrong");
    InMemorySecretStore keyring;
    StoredKey stored(keyring);
    ASSERT_TRUE(Keychain::saveApiKey(keyring, QStringLiteral("AIza-saved")).has_value());
    stored.cached = QStringLiteral("AIza-saved");
    ui.apiKeyActions = stored.actions(servers.check(ui.clock));
    ui.settings->setLiveModel(QStringLiteral("before"));
    openSheet(ui);

    typeKey(ui, QStringLiteral("AIza-wrong"));
    pressUpdate(ui);
    waitForSection(ui);
    QQuickItem* message = ui.find(QStringLiteral("settings.gemini.message"));
    const QString refused = describe(GeminiValidationError{GeminiValidationError::Kind::badKey, {}});
    EXPECT_EQ(sectionText(message), refused);
    EXPECT_TRUE(isErrorRed(message));
    EXPECT_EQ(stored.inKeyring(), QByteArray("AIza-saved"));
    EXPECT_EQ(stored.cached, QStringLiteral("AIza-saved"));
    EXPECT_EQ(stored.sessionStops, 0);
    EXPECT_EQ(ui.apiKeySection->newAPIKey(), QStringLiteral("AIza-wrong"));
    EXPECT_EQ(ui.settings->liveModel(), QStringLiteral("before"));

    ui.click(ui.find(QStringLiteral("settings.gemini.redetectModel")));
    EXPECT_TRUE(ui.apiKeySection->validating());
    waitForSection(ui);
    EXPECT_EQ(ui.settings->liveModel(), kSectionLiveModel);
    EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.liveModel"))), kSectionLiveModel);
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    const Toast toast = ui.errors->toasts().front();
    EXPECT_EQ(toast.style, ToastStyle::success);
    EXPECT_EQ(toast.title, QStringLiteral("Model updated"));
    EXPECT_EQ(toast.message, kSectionLiveModel);
    EXPECT_EQ(sectionText(message), refused);
    EXPECT_EQ(stored.sessionStops, 0);
    ui.clock.advance(5900ms);
    EXPECT_EQ(ui.errors->toasts().size(), 1);
    ui.clock.advance(200ms);
    EXPECT_TRUE(ui.errors->toasts().isEmpty());
}

// No keyring on the session bus: the key passed its check but was not stored, and the
// section says so in red; nothing else changed.
TEST(ApiKeySectionTest, WithNoKeyringTheKeyringSentenceShowsInRed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("no-bus"))));
    {
        QmlHarness ui;
        SectionServers servers;
        SecretServiceStore keyring;
        StoredKey stored(keyring);
        ui.apiKeyActions = stored.actions(servers.check(ui.clock));
        ui.settings->setLiveModel(QStringLiteral("before"));
        openSheet(ui);
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.statusText"))),
                  describe(VoiceKeyStatus::missing));
        EXPECT_EQ(ui.find(QStringLiteral("settings.gemini.statusSymbol"))->property("name").toString(),
                  QStringLiteral("xmark.seal.fill"));
        EXPECT_FALSE(sectionEnabled(ui, "settings.gemini.retryQuota"));
        // Without a stored key there is nothing to re-detect.
        ui.click(ui.find(QStringLiteral("settings.gemini.redetectModel")));
        ui.settle();
        EXPECT_FALSE(ui.apiKeySection->validating());
        EXPECT_TRUE(servers.voices.empty());

        typeKey(ui, QStringLiteral("KEY"));
        pressUpdate(ui);
        waitForSection(ui);
        QQuickItem* message = ui.find(QStringLiteral("settings.gemini.message"));
        EXPECT_EQ(sectionText(message),
                  QStringLiteral("The key connected successfully, but could not be saved in the keyring. Unlock your "
                                 "login keyring and try again. Your previous saved key has not been replaced."));
        EXPECT_EQ(sectionText(message), describe(APIKeyPersistenceError::writeFailed));
        EXPECT_TRUE(isErrorRed(message));
        EXPECT_EQ(ui.settings->liveModel(), QStringLiteral("before"));
        EXPECT_EQ(ui.apiKeySection->newAPIKey(), QStringLiteral("KEY"));
        EXPECT_EQ(stored.sessionStops, 0);
        EXPECT_FALSE(ui.apiKeySection->hasKey());
    }
    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// While any of the three operations runs, the field and the three buttons are off
// and "Update" reads "Checking…"; closing the sheet then drops the operation: a
// check that would have passed stores nothing, a quota reset shows nothing, and the
// reopened sheet starts empty.
TEST(ApiKeySectionTest, BusyDisablesTheControlsAndClosingTheSheetDropsTheOperation) {
    QmlHarness ui;
    InMemorySecretStore keyring;
    StoredKey stored(keyring);
    ASSERT_TRUE(Keychain::saveApiKey(keyring, QStringLiteral("AIza-saved")).has_value());
    stored.cached = QStringLiteral("AIza-saved");
    // Deaf to the stop: the answer comes late, and would pass, whatever happens.
    ui.apiKeyActions =
        stored.actions([&](QString, QString, std::stop_token) -> QCoro::Task<ApiKeySectionModel::KeyCheckResult> {
            co_await ui.clock.sleep(5s);
            co_return kSectionLiveModel;
        });
    ui.apiKeyActions.retryAfterBillingUpdate = [&]() -> QCoro::Task<bool> {
        co_await ui.clock.sleep(5s);
        co_return true;
    };
    ui.settings->setLiveModel(QStringLiteral("before"));

    const struct {
        const char* name;
        std::function<void(QmlHarness&)> start;
    } operations[] = {
        {"update",
         [](QmlHarness& sheet) {
             typeKey(sheet, QStringLiteral("AIza-new"));
             pressUpdate(sheet);
         }},
        {"retry", [](QmlHarness& sheet) { sheet.click(sheet.find(QStringLiteral("settings.gemini.retryQuota"))); }},
        {"re-detect",
         [](QmlHarness& sheet) { sheet.click(sheet.find(QStringLiteral("settings.gemini.redetectModel"))); }},
    };
    ASSERT_NE(ui.load(QStringLiteral("SettingsView.qml")), nullptr);
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        showSheet(ui);
        operation.start(ui);
        ui.settle();
        ASSERT_TRUE(ui.apiKeySection->validating());
        QQuickItem* update = ui.find(QStringLiteral("settings.gemini.updateKey"));
        EXPECT_EQ(sectionText(update), QStringLiteral("Checking…"));
        EXPECT_EQ(update->property("accessibleName").toString(), QStringLiteral("Checking Gemini API key"));
        for (const char* control : {"settings.gemini.keyField", "settings.gemini.updateKey",
                                    "settings.gemini.retryQuota", "settings.gemini.redetectModel"})
            EXPECT_FALSE(sectionEnabled(ui, control)) << control;

        closeSheet(ui);
        EXPECT_FALSE(ui.apiKeySection->validating());
        ui.clock.advance(5s);
        ui.settle();
        EXPECT_EQ(stored.inKeyring(), QByteArray("AIza-saved"));
        EXPECT_EQ(stored.cached, QStringLiteral("AIza-saved"));
        EXPECT_EQ(stored.sessionStops, 0);
        EXPECT_EQ(ui.settings->liveModel(), QStringLiteral("before"));
        EXPECT_TRUE(ui.errors->toasts().isEmpty());
        EXPECT_TRUE(ui.apiKeySection->keyMessage().isEmpty());

        showSheet(ui);
        EXPECT_FALSE(ui.apiKeySection->validating());
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.keyField"))), QString());
        EXPECT_FALSE(sectionShown(ui, "settings.gemini.message"));
        EXPECT_TRUE(sectionEnabled(ui, "settings.gemini.retryQuota"));
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.updateKey"))), QStringLiteral("Update"));
        closeSheet(ui);
    }
}

ProviderLimitNotice assistantNotice(ProviderLimitNotice::Scope scope, const QDateTime& now) {
    ProviderLimitNotice notice;
    notice.source = ProviderLimitNotice::Source::assistant;
    notice.kind = CognitionProviderBlock::Kind::dailyRequests;
    notice.model = QStringLiteral("gemini-flash");
    notice.scope = scope;
    notice.detectedAt = now;
    notice.resetsAt = now.addSecs(6 * 3600);
    return notice;
}

// The notice in force by its scope: the red octagon for a total limit, the amber
// triangle for a partial one; its reset time is written again within a minute, so
// "tomorrow" becomes "today" once midnight passes with the sheet open.
TEST(ApiKeySectionTest, TheNoticeRowFollowsTheScopeAndKeepsItsResetTimeCurrent) {
    const struct {
        const char* name;
        ProviderLimitNotice::Scope scope;
        const char* symbol;
        double red, green, blue;
    } cases[] = {
        {"total", ProviderLimitNotice::Scope::total, "exclamationmark.octagon.fill", 1.0, 0.45, 0.38},
        {"partial", ProviderLimitNotice::Scope::partial, "exclamationmark.triangle.fill", 1.0, 0.78, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        InMemorySecretStore keyring;
        StoredKey stored(keyring);
        stored.cached = QStringLiteral("AIza-saved");
        ui.apiKeyActions = stored.actions({});
        const QTimeZone zone = QTimeZone::systemTimeZone();
        ui.clock.setNow(QDateTime(QDate(2026, 3, 10), QTime(23, 59, 30), zone).toUTC());
        openSheet(ui);
        EXPECT_FALSE(sectionShown(ui, "settings.gemini.limitNotice"));

        const ProviderLimitNotice notice = assistantNotice(c.scope, ui.clock.now());
        ui.limits->applyAssistant(notice, 1);
        ui.settle();
        ASSERT_TRUE(sectionShown(ui, "settings.gemini.limitNotice"));
        QQuickItem* symbol = ui.find(QStringLiteral("settings.gemini.limitSymbol"));
        EXPECT_EQ(symbol->property("name").toString(), QString::fromLatin1(c.symbol));
        EXPECT_TRUE(hasColor(symbol, c.red, c.green, c.blue));
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.limitHeadline"))), notice.headline());
        const QString before = notice.detail(ui.clock.now(), zone, QLocale());
        EXPECT_TRUE(before.contains(QStringLiteral("tomorrow at")));
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.limitDetail"))), before);
        ui.saveScreenshotIfAsked(QStringLiteral("settings-gemini-key-") + QString::fromLatin1(c.name),
                                 ui.sceneRect(ui.find(QStringLiteral("settingsCard"))).toRect());

        ui.clock.advance(ApiKeySectionModel::noticeRefresh);
        ui.settle();
        const QString after = notice.detail(ui.clock.now(), zone, QLocale());
        EXPECT_TRUE(after.contains(QStringLiteral("today at")));
        EXPECT_EQ(sectionText(ui.find(QStringLiteral("settings.gemini.limitDetail"))), after);
    }
}

// "Retry after billing update" through the quota recovery the application runs: it
// stops the conversation, clears the notices (the row goes) and says so; when the
// stored key changes during the reset, it says the key changed instead.
TEST(ApiKeySectionTest, RetryAfterBillingUpdateClearsTheNoticeOrReportsAChangedKey) {
    const struct {
        const char* name;
        bool keyChangesDuringReset;
        QString message;
        bool isError;
    } cases[] = {
        {"same key", false,
         QStringLiteral("Quota pause cleared. Send your request again to check provider access. Billing availability "
                        "has not yet been verified."),
         false},
        {"key changed", true, QStringLiteral("The configured key changed. Try again with the current key."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        InMemorySecretStore keyring;
        StoredKey stored(keyring);
        stored.cached = QStringLiteral("AIza-saved");
        ui.apiKeyActions = stored.actions({});
        int stops = 0;
        ui.apiKeyActions.retryAfterBillingUpdate = [&]() -> QCoro::Task<bool> {
            GeminiQuotaRecovery::Actions actions;
            actions.stopAssistant = [&] { ++stops; };
            actions.resetQuota = [&](QString) -> QCoro::Task<void> {
                ui.limits->clearAll();
                if (c.keyChangesDuringReset) stored.cached = QStringLiteral("AIza-other");
                co_return;
            };
            actions.currentKey = [&] { return stored.cached; };
            auto retrying = GeminiQuotaRecovery::retryAfterBillingUpdate(stored.cached, std::move(actions));
            co_return co_await retrying;
        };
        openSheet(ui);
        ui.limits->reportVoiceLimit(QStringLiteral("gemini-live"), true);
        ui.settle();
        ASSERT_TRUE(sectionShown(ui, "settings.gemini.limitNotice"));

        ui.click(ui.find(QStringLiteral("settings.gemini.retryQuota")));
        EXPECT_TRUE(ui.runUntil([&] { return !ui.apiKeySection->validating(); }));
        EXPECT_EQ(stops, 1);
        EXPECT_FALSE(sectionShown(ui, "settings.gemini.limitNotice"));
        QQuickItem* message = ui.find(QStringLiteral("settings.gemini.message"));
        EXPECT_EQ(sectionText(message), c.message);
        EXPECT_EQ(isErrorRed(message), c.isError);
        EXPECT_EQ(isSuccessGreen(message), !c.isError);
    }
}

}  // namespace
}  // namespace qm::apikeysectiontests
