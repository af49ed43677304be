#include <gtest/gtest.h>

#include "App/Shell/ApiKeyService.h"
#include "Cognition/CognitionService.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Voice/Live/GeminiReadinessCache.h"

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

}  // namespace
}  // namespace qm::apikeyservicetests
