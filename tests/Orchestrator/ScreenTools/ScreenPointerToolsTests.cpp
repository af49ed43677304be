// The router's handlers of click_screen_point and scroll_screen_elements: which driver
// entry each call reaches, and with what.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/ScreenPointerTools.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm::test {
namespace {

// Records which entry point a call reached.
class PointerRecordingDriver final : public ComputerUseDriver {
public:
    struct AppScroll {
        std::optional<QString> app;
        QString direction;
        std::optional<qint64> amount;
    };

    QCoro::Task<QJsonObject> scrollBoundWindow(QJsonObject args, ComputerControlEffectContext) override {
        boundScrolls.append(args);
        co_return QJsonObject{{"status", "succeeded"}, {"entry", "bound"}};
    }
    QCoro::Task<QJsonObject> scrollVisibleApp(std::optional<QString> app, QString direction,
                                              std::optional<qint64> amount, ComputerControlEffectContext) override {
        appScrolls.append({std::move(app), std::move(direction), amount});
        co_return QJsonObject{{"status", "succeeded"}, {"entry", "app"}};
    }
    QCoro::Task<QJsonObject> clickBoundVisualPoint(QJsonObject args, ComputerControlEffectContext) override {
        points.append(args);
        co_return QJsonObject{{"status", "succeeded"}, {"entry", "point"}};
    }

    QList<QJsonObject> boundScrolls;
    QList<AppScroll> appScrolls;
    QList<QJsonObject> points;
};

class ScreenPointerToolsTest : public ::testing::Test {
protected:
    QJsonObject route(ToolName name, QJsonObject args, GateBindings bindings = {}) {
        return QCoro::waitFor(orchestrator.router().route(name, std::move(args), bindings, {}, nullptr));
    }

    PointerRecordingDriver driver;
    Orchestrator orchestrator{ToolRouter::Services{}, Orchestrator::GateServices{.computerUseDriver = &driver}};
};

TEST_F(ScreenPointerToolsTest, AScrollWithoutABoundWindowScrollsTheNamedApp) {
    GateBindings direct;
    direct.directAppScroll = true;
    EXPECT_EQ(route(ToolName::scrollScreenElements, {{"name", "Editor"}, {"amount", 3}}, direct).value("entry"), "app");
    EXPECT_EQ(route(ToolName::scrollScreenElements, {{"direction", "top"}, {"amount", 2.5}}, direct).value("entry"),
              "app");
    ASSERT_EQ(driver.appScrolls.size(), 2);
    EXPECT_EQ(driver.appScrolls[0].app, QStringLiteral("Editor"));
    EXPECT_EQ(driver.appScrolls[0].direction, "down") << "down when no direction is given";
    EXPECT_EQ(driver.appScrolls[0].amount, 3);
    EXPECT_EQ(driver.appScrolls[1].app, std::nullopt);
    EXPECT_EQ(driver.appScrolls[1].direction, "top");
    EXPECT_EQ(driver.appScrolls[1].amount, std::nullopt) << "a fraction is no amount";
    EXPECT_TRUE(driver.boundScrolls.isEmpty());
}

TEST_F(ScreenPointerToolsTest, AScrollOfABoundWindowAndAPointGoToTheirBoundEntries) {
    const QJsonObject scroll{{"snapshot_token", "T1"}, {"direction", "up"}, {GateKeys::kDirectAppScroll, false}};
    EXPECT_EQ(route(ToolName::scrollScreenElements, scroll).value("entry"), "bound");
    // The model's own flag is no binding: only the gate's counts.
    EXPECT_EQ(route(ToolName::scrollScreenElements, {{"direction", "up"}, {GateKeys::kDirectAppScroll, "true"}})
                  .value("entry"),
              "bound");
    EXPECT_EQ(route(ToolName::clickScreenPoint, {{"visual_snapshot_token", "T2"}}).value("entry"), "point");
    ASSERT_EQ(driver.boundScrolls.size(), 2);
    EXPECT_EQ(driver.boundScrolls[0].value("snapshot_token").toString(), "T1");
    ASSERT_EQ(driver.points.size(), 1);
    EXPECT_TRUE(driver.appScrolls.isEmpty());
    EXPECT_FALSE(orchestrator.router().unavailableTools().contains(wireName(ToolName::clickScreenPoint)));
}

TEST(ScreenPointerTools, WithoutADriverNothingIsScrolledOrClicked) {
    for (const ToolName name : {ToolName::clickScreenPoint, ToolName::scrollScreenElements}) {
        const QJsonObject result = QCoro::waitFor(ScreenPointerTools::run(name, {}, nullptr, nullptr));
        EXPECT_FALSE(result.value("error").toString().isEmpty()) << qPrintable(wireName(name));
    }
}

}  // namespace
}  // namespace qm::test
