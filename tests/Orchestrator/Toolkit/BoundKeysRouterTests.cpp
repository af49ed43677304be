// press_keys for a window the computer-control driver bound goes to the driver; every
// other press stays with the toolkit's frontmost-window path.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm {
namespace {

// A driver that records the bound keys it is handed and answers at once.
class RecordingKeysDriver final : public ComputerUseDriver {
public:
    QCoro::Task<QJsonObject> pressBoundKeys(QJsonObject args, ComputerControlEffectContext effect) override {
        received.push_back(args);
        tokens.push_back(effect.cancellationToken);
        co_return QJsonObject{{"status", "succeeded"}, {"pressed", args.value("keys")}};
    }
    std::vector<QJsonObject> received;
    std::vector<std::shared_ptr<EffectCancellationToken>> tokens;
};

class BoundKeysRouterTest : public ::testing::Test {
protected:
    std::unique_ptr<ToolRouter> makeRouter(bool withDriver, bool withDesktop) {
        ToolRouter::Services services;
        services.clock = &clock;
        services.homeDirectory = captures.path();
        services.accessibilityTrusted = [] { return true; };
        if (withDesktop) {
            services.toolkit.running = desktop;
            services.toolkit.windows = desktop;
            services.toolkit.events = desktop;
        }
        if (withDriver) services.toolkit.computerUseDriver = &driver;
        return std::make_unique<ToolRouter>(std::move(services));
    }
    static QJsonObject route(ToolRouter& router, const QJsonObject& args, EffectCancellationTokenPtr token) {
        return QCoro::waitFor(router.route(ToolName::pressKeys, args, ToolExecutionContext{}, std::move(token)));
    }
    QStringList keyEvents() const {
        QStringList keys;
        for (const QString& event : desktop->postedEvents())
            if (event.startsWith("key:")) keys.append(event);
        return keys;
    }

    QTemporaryDir captures;
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(captures.path());
    RecordingKeysDriver driver;
};

TEST_F(BoundKeysRouterTest, ABoundComputerControlChordGoesToTheDriverWithTheCallsToken) {
    auto router = makeRouter(true, true);
    const QJsonObject args{{"keys", "ctrl+shift+z"},
                           {"snapshot_token", "S1"},
                           {GateKeys::kComputerControl, true},
                           {GateKeys::kSnapshotToken, "S1"}};
    const auto token = std::make_shared<EffectCancellationToken>();
    const QJsonObject result = route(*router, args, token);
    EXPECT_EQ(result.value("pressed").toString(), "ctrl+shift+z");
    ASSERT_EQ(driver.received.size(), 1u);
    EXPECT_EQ(driver.received.front().value("keys").toString(), "ctrl+shift+z");
    EXPECT_EQ(driver.tokens.front(), token);
    EXPECT_TRUE(keyEvents().isEmpty()) << "the toolkit posted nothing itself";
}

TEST_F(BoundKeysRouterTest, AMenuPathTravelsToTheDriverEvenWithoutADesktopKeyPath) {
    auto router = makeRouter(true, false);
    const QJsonObject args{{"menu_path", QJsonArray{"Edit", "Undo"}},
                           {"snapshot_token", "S1"},
                           {GateKeys::kComputerControl, true},
                           {GateKeys::kMenuPath, QJsonArray{"Edit", "Undo"}}};
    (void)route(*router, args, std::make_shared<EffectCancellationToken>());
    ASSERT_EQ(driver.received.size(), 1u);
    EXPECT_EQ(driver.received.front().value(GateKeys::kMenuPath).toArray(), (QJsonArray{"Edit", "Undo"}));
}

TEST_F(BoundKeysRouterTest, WithoutTheComputerControlMarkTheToolkitPathAnswers) {
    auto router = makeRouter(true, true);
    const QJsonObject result = route(*router, {{"keys", "ctrl+s"}, {GateKeys::kComputerControl, false}},
                                     std::make_shared<EffectCancellationToken>());
    EXPECT_EQ(result.value("error").toString(), "The shortcut was not bound to an exact app window.");
    EXPECT_TRUE(driver.received.empty());
}

TEST_F(BoundKeysRouterTest, ABoundChordWithoutADriverIsNotAvailable) {
    auto router = makeRouter(false, true);
    const QJsonObject result = route(*router, {{"keys", "ctrl+s"}, {GateKeys::kComputerControl, true}},
                                     std::make_shared<EffectCancellationToken>());
    EXPECT_EQ(result, ToolResults::notAvailable());
    EXPECT_TRUE(keyEvents().isEmpty());
}

}  // namespace
}  // namespace qm
