#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>
#include <QJsonArray>
#include <QTcpServer>

#include "App/Shell/ApiKeyService.h"
#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/Keychain.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"

using namespace std::chrono_literals;

namespace qm::apikeyservicetests {
namespace {

class ApiKeyServiceTest : public ::testing::Test {
protected:
    ApiKeyService::Collaborators collaborators() {
        return {.clock = &clock,
                .secrets = &secrets,
                .cognition = &cognition,
                .providerLimits = &limits,
                .readiness = &readiness,
                .endpoint = endpoint,
                .stopAssistant = [this](const char* caller, int) { stoppedBy.push_back(caller); }};
    }

    ManualClock clock;
    InMemorySecretStore secrets;
    // Nothing listens here: a warm-up the test sets off fails at once.
    GenerativeLanguageEndpoint endpoint{QUrl(QStringLiteral("https://127.0.0.1:9"))};
    CognitionService cognition{clock, endpoint};
    ProviderLimitCenter limits{clock};
    GeminiReadinessCache readiness{clock};
    std::vector<std::string> stoppedBy;
};

TEST_F(ApiKeyServiceTest, OnlyAStoredKeyEndsTheConversationAndClearsTheLimits) {
    const struct {
        const char* name;
        QString key;
        bool keyringAvailable;
        bool stored;
    } cases[] = {
        {"blank", QStringLiteral(" \t"), true, false},
        {"keyring refuses", QStringLiteral("new-key"), false, false},
        {"stored", QStringLiteral(" new-key\n"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stoppedBy.clear();
        secrets.setAvailable(c.keyringAvailable);
        limits.reportVoiceLimit(QStringLiteral("gemini-live"), true);
        ASSERT_TRUE(limits.voice().has_value());
        ApiKeyService keys(collaborators());

        EXPECT_EQ(keys.updateAPIKey(c.key), c.stored);
        EXPECT_EQ(keys.hasKey(), c.stored);
        EXPECT_EQ(stoppedBy, c.stored ? std::vector<std::string>{"updateAPIKey"} : std::vector<std::string>{});
        EXPECT_EQ(limits.voice().has_value(), !c.stored);
        if (c.stored) {
            EXPECT_EQ(keys.cachedAPIKey(), QStringLiteral("new-key"));
        }
    }
}

TEST_F(ApiKeyServiceTest, ABillingRetryNeedsAKeyAndThenEndsTheConversationAndClearsTheLimits) {
    ApiKeyService keys(collaborators());
    limits.reportVoiceLimit(QStringLiteral("gemini-live"), true);
    auto withoutKey = keys.retryGeminiAfterBillingUpdate();
    EXPECT_FALSE(QCoro::waitFor(withoutKey));
    EXPECT_TRUE(stoppedBy.empty());
    EXPECT_TRUE(limits.voice().has_value());

    secrets.write(QStringLiteral("com.quillmere.app"), QStringLiteral("gemini-api-key"), QByteArray("stored-key"));
    keys.loadStored();
    ASSERT_EQ(keys.cachedAPIKey(), QStringLiteral("stored-key"));
    auto withKey = keys.retryGeminiAfterBillingUpdate();
    EXPECT_TRUE(QCoro::waitFor(withKey));
    EXPECT_EQ(stoppedBy, std::vector<std::string>{"retryGeminiAfterBillingUpdate"});
    EXPECT_FALSE(limits.voice().has_value());
}

// The model list and the Live service of Google, on loopback; while `online` is
// false the key check is sent to a closed port instead, as with no route to Google.
class UncheckedKeyTest : public ApiKeyServiceTest {
protected:
    UncheckedKeyTest() : models(identity), live(identity), trust(identity.certificate) {
        models.models = {liveModel};
        live.onFrame = &test::FakeLiveServer::answerAudioWithReady;
        QTcpServer reserved;
        EXPECT_TRUE(reserved.listen(QHostAddress::LocalHost));
        closedBase = QStringLiteral("https://127.0.0.1:%1").arg(reserved.serverPort());
    }
    ~UncheckedKeyTest() override {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    ApiKeyService::Collaborators withRecheck() {
        ApiKeyService::Collaborators c = collaborators();
        c.state = &state;
        c.errors = &errors;
        c.useLiveModel = [this](const QString& model) { usedModel = model; };
        c.checkKey = [this](QString key, QString voice, std::stop_token stop) {
            ++checks;
            Clock* clockPointer = &clock;
            const GenerativeLanguageEndpoint rest{QUrl(online ? models.baseUrl() : closedBase)};
            const GenerativeLanguageEndpoint voiceEndpoint{QUrl(live.baseUrl())};
            GeminiModels::Discover discover = [clockPointer, rest](QString apiKey, std::stop_token discoverStop) {
                return GeminiModels::discoverAdvertisedLiveModels(*clockPointer, rest, apiKey, discoverStop);
            };
            GeminiReadinessProbe::Exchange probe = [clockPointer, voiceEndpoint](QString apiKey, QString model,
                                                                                 QString probeVoice,
                                                                                 std::stop_token probeStop) {
                return GeminiReadinessProbe::liveAssessment(*clockPointer, voiceEndpoint, apiKey, model, probeVoice, {},
                                                            probeStop);
            };
            return GeminiModels::selectFunctionalLiveModel(key, voice, 10, clock, readiness, discover, probe, stop);
        };
        return c;
    }

    std::optional<QByteArray> stored(const char* account) {
        return secrets.read(QString::fromLatin1(Keychain::kService), QString::fromLatin1(account));
    }
    // Moves the clock and waits until the check it may set off has answered.
    void advanceAndSettle(ApiKeyService& keys, Nanoseconds by) {
        clock.advance(by);
        EXPECT_TRUE(test::waitUntil([&] { return !keys.isRechecking(); }, 20s));
    }
    QString lastToastTitle() const { return errors.toasts().isEmpty() ? QString() : errors.toasts().last().title; }

    const QString liveModel = QStringLiteral("gemini-3.1-flash-live-preview");
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer models;
    test::FakeLiveServer live;
    test::ScopedTrust trust;
    QString closedBase;
    bool online = false;
    AppState state;
    ErrorCenter errors{clock};
    int checks = 0;
    QString usedModel;
};

// Offline the key is kept apart and unused; the recheck backs off from 30 s while
// Google stays unreachable, and once it is reached the kept key becomes the key,
// its Live model is used and the voice is ready, with no restart.
TEST_F(UncheckedKeyTest, AKeptKeyBecomesTheKeyWhenItsRecheckReachesGoogle) {
    ApiKeyService keys(withRecheck());
    keys.loadStored();
    EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::missing);

    ASSERT_TRUE(keys.keepUncheckedKey(QStringLiteral(" AIza-kept\n")));
    EXPECT_FALSE(keys.hasKey());
    EXPECT_TRUE(keys.hasUncheckedKey());
    EXPECT_EQ(stored(Keychain::kUncheckedApiKeyAccount), QByteArray("AIza-kept"));
    EXPECT_EQ(stored(Keychain::kApiKeyAccount), std::nullopt);
    EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::unchecked);
    EXPECT_TRUE(stoppedBy.empty());

    advanceAndSettle(keys, 29s);
    EXPECT_EQ(checks, 0);
    advanceAndSettle(keys, 1s);
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(keys.hasKey());
    EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::unchecked);
    // Unreachable again: the next try waits twice as long.
    advanceAndSettle(keys, 59s);
    EXPECT_EQ(checks, 1);

    online = true;
    advanceAndSettle(keys, 1s);
    EXPECT_EQ(checks, 2);
    ASSERT_TRUE(test::waitUntil([&] { return keys.hasKey(); }, 20s));
    EXPECT_EQ(keys.cachedAPIKey(), QStringLiteral("AIza-kept"));
    EXPECT_FALSE(keys.hasUncheckedKey());
    EXPECT_EQ(stored(Keychain::kApiKeyAccount), QByteArray("AIza-kept"));
    EXPECT_EQ(stored(Keychain::kUncheckedApiKeyAccount), std::nullopt);
    EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::checked);
    EXPECT_EQ(usedModel, liveModel);
    EXPECT_EQ(lastToastTitle(), QStringLiteral("Voice is ready"));
    ASSERT_FALSE(models.listRequests().empty());
    EXPECT_EQ(models.listRequests().front().headers.value("x-goog-api-key"), QByteArray("AIza-kept"));
    // Nothing is tried again once the key is checked.
    advanceAndSettle(keys, 10min);
    EXPECT_EQ(checks, 2);
}

// A kept key that Google refuses is dropped and the user is told; a kept key found
// in the keyring at launch is checked at once, and a key the user then checks and
// stores replaces it.
TEST_F(UncheckedKeyTest, ARefusedKeptKeyIsDroppedAndAStoredOneReplacesIt) {
    online = true;
    models.handler = [](const test::FakeModelServer::Request&) {
        return test::FakeModelServer::json(
            400, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 400}}}});
    };
    secrets.write(QString::fromLatin1(Keychain::kService), QString::fromLatin1(Keychain::kUncheckedApiKeyAccount),
                  QByteArray("AIza-wrong"));
    {
        ApiKeyService keys(withRecheck());
        keys.loadStored();
        EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::unchecked);
        ASSERT_TRUE(test::waitUntil([&] { return !keys.hasUncheckedKey(); }, 20s));
        EXPECT_EQ(checks, 1);
        EXPECT_FALSE(keys.hasKey());
        EXPECT_EQ(stored(Keychain::kUncheckedApiKeyAccount), std::nullopt);
        EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::missing);
        ASSERT_FALSE(errors.toasts().isEmpty());
        EXPECT_EQ(errors.toasts().last().title, QStringLiteral("Google refused your Gemini key"));
        EXPECT_TRUE(errors.toasts().last().message.startsWith(
            describe(GeminiValidationError{GeminiValidationError::Kind::badKey, {}})));
        advanceAndSettle(keys, 10min);
        EXPECT_EQ(checks, 1);
    }

    ApiKeyService keys(withRecheck());
    ASSERT_TRUE(keys.keepUncheckedKey(QStringLiteral("AIza-later")));
    ASSERT_TRUE(keys.updateAPIKey(QStringLiteral("AIza-checked")));
    EXPECT_FALSE(keys.hasUncheckedKey());
    EXPECT_EQ(stored(Keychain::kUncheckedApiKeyAccount), std::nullopt);
    EXPECT_EQ(state.voiceKeyStatus(), VoiceKeyStatus::checked);
    advanceAndSettle(keys, 10min);
    EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace qm::apikeyservicetests
