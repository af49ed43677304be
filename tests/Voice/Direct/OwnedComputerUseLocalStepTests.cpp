#include <gtest/gtest.h>

#include "Core/AppShell/SettingsStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Voice/Direct/OwnedComputerUseTestHost.h"

namespace qm {
namespace {

using test::OwnedComputerUseTestHost;

class OwnedComputerUseLocalStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.setLocalComputerUsePlanner(true);
        host.directServices().settings = &settings;
        host.apiKey = QStringLiteral("key-a");
        host.plantWorkflow();
    }

    void keep(const QJsonObject& observation) {
        owned.bookkeeping().lastObservation = OwnedComputerUseObservation{host.turn().epoch(), 1, observation};
    }

    bool step() {
        bool handled = true;
        [&]() -> QCoro::Task<> {
            auto stepping = owned.performLocalStep(*host.workflow());
            handled = co_await std::move(stepping);
        }();
        return handled;
    }

    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    OwnedComputerUseTestHost host;
    OwnedComputerUse owned{host, host};
    const QJsonObject observation{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                  {QStringLiteral("snapshot_token"), QStringLiteral("snap-1")}};
};

// Each refusal before planning leaves the observation for the model's own turn and presses nothing.
TEST_F(OwnedComputerUseLocalStepTest, AStepItMayNotPlanDeclinesAndKeepsTheObservation) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"planner setting off", [&] { settings.setLocalComputerUsePlanner(false); }},
        {"empty key", [&] { host.apiKey = QString(); }},
        {"no task token", [&] { host.workflow()->taskToken.reset(); }},
        {"visual observation required", [&] { host.workflow()->requiresVisualObservation = true; }},
        {"awaiting the user", [&] { host.workflow()->awaitingUserTurnResolution = true; }},
        {"delivery claim of the turn",
         [&] {
             host.directPaths().appDelivery.arbiter().claim = LocalProviderEffectArbiter::Claim{
                 QStringLiteral("local-x"), QStringLiteral("sig"), QStringLiteral("goal"), host.turn().epoch(),
                 LocalProviderEffectArbiter::Phase::running};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        host.directPaths().appDelivery.arbiter().claim.reset();
        keep(observation);
        c.arrange();
        EXPECT_FALSE(step());
        EXPECT_TRUE(owned.bookkeeping().lastObservation);
        EXPECT_TRUE(host.calls.isEmpty());
    }
}

TEST_F(OwnedComputerUseLocalStepTest, AVisualObservationIsConsumedAndLeftToTheModel) {
    QJsonObject visual = observation;
    visual.insert(QStringLiteral("visual_snapshot_token"), QStringLiteral("vis-1"));
    keep(visual);
    EXPECT_FALSE(step());
    EXPECT_FALSE(owned.bookkeeping().lastObservation);
    // A second step of the turn has nothing left to plan from.
    EXPECT_FALSE(step());
    EXPECT_EQ(owned.bookkeeping().localStepSerial, 0U);
}

TEST_F(OwnedComputerUseLocalStepTest, ARefusedFinishMakesExactlyTheNextStepDecline) {
    owned.bookkeeping().localFinishRejectedEpoch = host.turn().epoch();
    keep(observation);
    EXPECT_FALSE(step());
    EXPECT_FALSE(owned.bookkeeping().localFinishRejectedEpoch);
    EXPECT_EQ(owned.bookkeeping().localStepSerial, 0U);
    keep(observation);
    // The next one plans again: it takes a serial (and finds no snapshot on an empty driver).
    EXPECT_FALSE(step());
    EXPECT_EQ(owned.bookkeeping().localStepSerial, 1U);
}

}  // namespace
}  // namespace qm
