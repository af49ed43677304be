// Scrolling a bound window and a named application's window through the fake daemon's
// answers over a simulated desktop, on a manual clock.
#include <gtest/gtest.h>

#include "ComputerUse/Actions/ControlScrolling.h"
#include "ComputerUse/Actions/PointerActionRig.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::test {
namespace {

using namespace ComputerControl;

const QString kAtEnd = QStringLiteral(
    "The scroll was delivered. The visible content did not change, so the view may already be at its end.");
const QString kUnseen =
    QStringLiteral("The scroll was sent, but no change was seen. Look at the window once before saying it scrolled.");

class ScrollActionTest : public ::testing::Test {
protected:
    QJsonObject scrollSnapshot(const ControlSnapshot& snapshot, QJsonObject args) {
        return rig.run(scrolling.scrollSnapshot(snapshot, std::move(args), {}));
    }
    QJsonObject scrollApp(std::optional<QString> app, QString direction, std::optional<qint64> amount,
                          ComputerControlEffectContext effect = {}) {
        return rig.run(scrolling.scrollVisibleApp(std::move(app), std::move(direction), amount, std::move(effect)));
    }

    PointerActionRig rig;
    ControlScrolling scrolling{rig.services};
};

TEST_F(ScrollActionTest, AConfirmedRetryThatChangesNothingSaysTheViewMayBeAtItsEnd) {
    const Target editor = rig.installEditor();
    const ControlSnapshot snapshot = rig.snapshotOf(editor, QSize(1600, 1000));
    const QJsonObject result = rig.run(scrolling.scrollBoundWindow({{"snapshot_token", snapshot.publicToken},
                                                                    {GateKeys::kSnapshotToken, snapshot.publicToken},
                                                                    {"direction", "DOWN"},
                                                                    {"amount", 80}},
                                                                   {}));

    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_TRUE(result.value("driver_delivery_confirmed").toBool());
    EXPECT_FALSE(result.value("requested_outcome_verified").toBool());
    EXPECT_FALSE(result.value("post_action_change_verified").toBool());
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls_visual");
    EXPECT_EQ(result.value("note").toString(), kAtEnd);
    EXPECT_EQ(result.value("app").toString(), "Editor");
    EXPECT_FALSE(rig.store.controlSnapshot().has_value()) << "the scroll spends the snapshot";

    const auto scrolls = rig.callsOf("scroll");
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0].args.value("delivery_mode").toString(), "background");
    EXPECT_EQ(scrolls[1].args.value("delivery_mode").toString(), "foreground");
    for (const FakeCuaRequest& scroll : scrolls) {
        EXPECT_EQ(scroll.args.value("direction").toString(), "down");
        EXPECT_EQ(scroll.args.value("amount").toInteger(), 50);
        EXPECT_EQ(scroll.args.value("by").toString(), "line");
        // The centre of the snapshot's image, without asking for the windows.
        EXPECT_EQ(scroll.args.value("x").toInteger(), 800);
        EXPECT_EQ(scroll.args.value("y").toInteger(), 500);
        EXPECT_EQ(scroll.args.value("window_id").toInteger(), snapshot.windowID);
    }
    ASSERT_FALSE(rig.host.calls.empty());
    EXPECT_EQ(rig.host.calls.front().name, "scroll") << "nothing is asked before the scroll";
}

TEST_F(ScrollActionTest, AScrollThatChangesTheWindowIsVerifiedWithoutARetry) {
    const Target editor = rig.installEditor();
    const ControlSnapshot snapshot = rig.snapshotOf(editor, QSize(40, 40));
    const auto tree = rig.desktop->windowTree(quint64(snapshot.windowID), {});
    ASSERT_TRUE(tree && *tree && !(*tree)->root.children.empty());
    const AccessibilityElementId first = (*tree)->root.children.front().id;
    // The scroll brings other rows into view: the first control now reads differently.
    rig.answer("scroll", [desktop = rig.desktop, first] {
        desktop->retitle(first, QStringLiteral("B9"));
        return QJsonObject{{"effect", "sent"}};
    });
    const QJsonObject result = scrollSnapshot(snapshot, {{"direction", "down"}});
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_TRUE(result.value("requested_outcome_verified").toBool());
    EXPECT_FALSE(result.value("driver_delivery_confirmed").toBool());
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls");
    EXPECT_EQ(result.value("note").toString(), "The scroll was delivered and the window content changed.");
    EXPECT_EQ(rig.callsOf("scroll").size(), 1u);
}

TEST_F(ScrollActionTest, WithoutAConfirmationOrAChangeTheScrollIsUncertain) {
    const Target editor = rig.installEditor();
    rig.answer("scroll", [calls = std::make_shared<int>(0)]() -> std::expected<QJsonObject, ComputerUseDriverError> {
        if ((*calls)++ == 0) return QJsonObject{{"effect", "sent"}};
        return std::unexpected(daemonFailure());
    });
    const QJsonObject result = scrollSnapshot(rig.snapshotOf(editor, QSize(40, 40)), {{"direction", "up"}});
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_FALSE(result.value("verified").toBool());
    EXPECT_FALSE(result.value("action_delivery_verified").toBool());
    EXPECT_EQ(result.value("note").toString(), kUnseen);
    EXPECT_EQ(rig.callsOf("scroll").size(), 2u);
    EXPECT_EQ(rig.callsOf("scroll")[0].args.value("amount").toInteger(), 5);
    EXPECT_TRUE(rig.wheelEvents().isEmpty());
}

TEST_F(ScrollActionTest, AFailedFirstCallMayHaveScrolledAndIsNotRepeated) {
    const Target editor = rig.installEditor();
    rig.answer("scroll", [] { return std::unexpected(daemonFailure()); });
    const QJsonObject result = scrollSnapshot(rig.snapshotOf(editor, QSize(40, 40)), {{"direction", "left"}});
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_TRUE(result.value("partial_changes_possible").toBool());
    EXPECT_EQ(rig.callsOf("scroll").size(), 1u);
}

TEST_F(ScrollActionTest, AnUnknownDirectionOrAStaleTokenLeavesTheSnapshotAndSendsNothing) {
    const Target editor = rig.installEditor();
    const ControlSnapshot snapshot = rig.snapshotOf(editor, QSize(40, 40));
    for (const QString direction : {"top", "sideways", ""}) {
        const QJsonObject result = scrollSnapshot(snapshot, {{"direction", direction}});
        EXPECT_EQ(result.value("failure_code").toString(), "computer_control_snapshot_stale") << qPrintable(direction);
        EXPECT_TRUE(rig.store.controlSnapshot().has_value());
    }
    const QJsonObject mismatched = rig.run(scrolling.scrollBoundWindow(
        {{"snapshot_token", snapshot.publicToken}, {GateKeys::kSnapshotToken, "OTHER"}, {"direction", "down"}}, {}));
    EXPECT_EQ(mismatched.value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_TRUE(rig.store.controlSnapshot().has_value());
    EXPECT_TRUE(rig.host.calls.empty());
}

TEST(ScrollAmounts, AreClampedToOneToFiftyAndFiveWhenNotAnInteger) {
    const QList<std::pair<QJsonValue, qint64>> cases{
        {QJsonValue(0), 1},   {QJsonValue(-4), 1},  {QJsonValue(51), 50},       {QJsonValue(7), 7},
        {QJsonValue(2.5), 5}, {QJsonValue("7"), 5}, {QJsonValue::Undefined, 5},
    };
    for (const auto& [value, amount] : cases)
        EXPECT_EQ(ControlScrolling::scrollAmount(integerValue(value)), amount)
            << qPrintable(value.toVariant().toString());
}

TEST_F(ScrollActionTest, WithoutAnImageTheWindowIsScaledAsTheDaemonsScreenshotsAre) {
    const Target editor = rig.installEditor();
    const qint64 window = rig.windowOf(editor.processIdentifier);
    // An 800 × 600 window on a screen of scale 2, the daemon capping at 1280: 1600 × 1200 becomes 1280 × 960.
    rig.answer("get_config", [] { return QJsonObject{{"config", QJsonObject{{"max_image_dimension", 1280}}}}; });
    EXPECT_EQ(rig.run(scrolling.scrollPoint(editor, window, std::nullopt, std::nullopt)), QPoint(640, 480));
    EXPECT_EQ(rig.run(scrolling.scrollPoint(editor, window, 1, 1)), QPoint(640, 480)) << "a 1-pixel image says nothing";
    EXPECT_EQ(rig.callsOf("get_config").size(), 1u) << "asked once, then kept";
    EXPECT_EQ(rig.run(scrolling.scrollPoint(editor, window + 1, std::nullopt, std::nullopt)), std::nullopt);
}

TEST_F(ScrollActionTest, ADaemonWithoutAMaximumScalesNothingAndIsAskedAgain) {
    const Target editor = rig.installEditor();
    const qint64 window = rig.windowOf(editor.processIdentifier);
    rig.desktop->setDisplays({{QStringLiteral("main"), QRect(0, 0, 1440, 900), 1.0, true}});
    EXPECT_EQ(rig.run(scrolling.scrollPoint(editor, window, std::nullopt, std::nullopt)), QPoint(400, 300));
    EXPECT_EQ(rig.run(scrolling.scrollPoint(editor, window, std::nullopt, std::nullopt)), QPoint(400, 300));
    EXPECT_EQ(rig.callsOf("get_config").size(), 2u);
}

TEST(ScrollIntValue, FindsTheFirstIntegerAtAnyDepth) {
    const QJsonObject reply{{"a", QJsonObject{{"max_image_dimension", "big"}}},
                            {"b", QJsonObject{{"c", QJsonObject{{"max_image_dimension", 1568}}}}}};
    EXPECT_EQ(ControlScrolling::intValue("max_image_dimension", reply), 1568);
    EXPECT_EQ(ControlScrolling::intValue("max_image_dimension", {{"max_image_dimension", 800.0}}), 800);
    EXPECT_EQ(ControlScrolling::intValue("max_image_dimension", {{"list", QJsonArray{QJsonObject{{"max", 1}}}}}),
              std::nullopt);
}

TEST_F(ScrollActionTest, ANamedAppScrollsToTheBottomAsFiftyLinesDown) {
    rig.installEditor();
    const QJsonObject result = scrollApp(QStringLiteral("Editor"), QStringLiteral("Bottom"), 3);
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_EQ(result.value("scrolled").toString(), "bottom");
    EXPECT_EQ(result.value("note").toString(), "Scrolled Editor bottom.");
    EXPECT_EQ(result.value("window").toString(), "Editor");
    EXPECT_FALSE(result.contains("failure_code")) << "a named-app scroll is not annotated";
    const auto scrolls = rig.callsOf("scroll");
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0].args.value("direction").toString(), "down");
    EXPECT_EQ(scrolls[0].args.value("amount").toInteger(), 50);
    // 800 × 600 points at scale 2, no daemon maximum.
    EXPECT_EQ(scrolls[0].args.value("x").toInteger(), 800);
}

TEST_F(ScrollActionTest, ANamedAppScrollsEachWordItKnowsAndDownForAnyOther) {
    rig.installEditor();
    const QList<std::tuple<QString, QString, qint64>> cases{
        {"top", "up", 50}, {"UP", "up", 5}, {"left", "left", 5}, {"right", "right", 5}, {"Sideways", "down", 5}};
    for (const auto& [word, sent, amount] : cases) {
        rig.host.calls.clear();
        const QJsonObject result = scrollApp(QStringLiteral("Editor"), word, std::nullopt);
        EXPECT_EQ(result.value("scrolled").toString(), word.toLower());
        const auto scrolls = rig.callsOf("scroll");
        ASSERT_EQ(scrolls.size(), 1u) << qPrintable(word);
        EXPECT_EQ(scrolls[0].args.value("direction").toString(), sent);
        EXPECT_EQ(scrolls[0].args.value("amount").toInteger(), amount);
    }
}

TEST_F(ScrollActionTest, ANamedAppThatIsNotRunningOrNotTrustedScrollsNothing) {
    rig.installEditor();
    const QJsonObject missing = scrollApp(QStringLiteral("Mail"), QStringLiteral("down"), std::nullopt);
    EXPECT_EQ(missing.value("error").toString(), "Mail isn't running.");
    EXPECT_EQ(missing.value("status").toString(), "failed");
    EXPECT_TRUE(missing.value("verified").toBool());
    EXPECT_FALSE(missing.value("effect_committed").toBool());
    rig.permissions->accessibilityTrusted = false;
    const QJsonObject untrusted = scrollApp(QStringLiteral("Editor"), QStringLiteral("down"), std::nullopt);
    EXPECT_EQ(untrusted.value("failure_code").toString(), "accessibility_permission_missing");
    EXPECT_TRUE(rig.host.calls.empty());
}

TEST_F(ScrollActionTest, WhenTheDaemonCannotStartTheWheelTurnsOverTheAppsWindow) {
    rig.installEditor();
    struct Case {
        QString direction;
        qint64 amount;
        QString wheel;
    };
    // The editor's window is 800 × 600 at the origin: the wheel turns at its centre pixel.
    const QList<Case> cases{{"up", 5, "wheel:399,299:15,0"},
                            {"right", 2, "wheel:399,299:0,-6"},
                            {"left", 1, "wheel:399,299:0,3"},
                            {"bottom", 9, "wheel:399,299:-150,0"}};
    for (const Case& c : cases) {
        rig.host.startFailures.push_back(
            ComputerUseDriverError::make(ComputerUseDriverError::Kind::failedToStart, QStringLiteral("no socket")));
        const qsizetype before = rig.wheelEvents().size();
        const QJsonObject result = scrollApp(QStringLiteral("Editor"), c.direction, c.amount);
        EXPECT_EQ(result.value("status").toString(), "succeeded") << qPrintable(c.direction);
        EXPECT_FALSE(result.value("verified").toBool());
        EXPECT_FALSE(result.contains("window"));
        ASSERT_EQ(rig.wheelEvents().size(), before + 1);
        EXPECT_EQ(rig.wheelEvents().last(), c.wheel) << qPrintable(rig.wheelEvents().last());
    }
    EXPECT_TRUE(rig.callsOf("scroll").empty());
}

TEST_F(ScrollActionTest, NoWheelTurnsForACancelledEffectOrACoveredWindow) {
    rig.installEditor();
    rig.host.startFailures.push_back(ComputerUseDriverError::make(ComputerUseDriverError::Kind::failedToStart));
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    const QJsonObject cancelled = scrollApp(QStringLiteral("Editor"), QStringLiteral("down"), 1, {token, {}});
    EXPECT_EQ(cancelled.value("status").toString(), "uncertain");
    EXPECT_TRUE(rig.wheelEvents().isEmpty());

    // Another application's window over the editor's centre.
    SimulatedApplication cover = editorWithButtons(1, QStringLiteral("org.example.Cover"), QStringLiteral("Cover"));
    cover.windows.front().frame = QRect(300, 200, 200, 200);
    rig.desktop->install(cover);
    rig.host.startFailures.push_back(
        ComputerUseDriverError::make(ComputerUseDriverError::Kind::failedToStart, QStringLiteral("no socket")));
    const QJsonObject covered = scrollApp(QStringLiteral("Editor"), QStringLiteral("down"), 1);
    EXPECT_EQ(covered.value("status").toString(), "uncertain");
    EXPECT_TRUE(rig.wheelEvents().isEmpty());
}

TEST_F(ScrollActionTest, NoWheelFollowsADaemonScrollThatMayHaveArrived) {
    rig.installEditor();
    rig.answer("scroll", [] { return std::unexpected(daemonFailure()); });
    const QJsonObject thrown = scrollApp(QStringLiteral("Editor"), QStringLiteral("down"), 1);
    EXPECT_EQ(thrown.value("status").toString(), "uncertain");
    EXPECT_EQ(rig.callsOf("scroll").size(), 1u);

    rig.host.calls.clear();
    rig.host.callAnswer = {};
    rig.answer("scroll", [] { return QJsonObject{{"error", "refused in the foreground"}}; });
    const QJsonObject unconfirmed = scrollApp(QStringLiteral("Editor"), QStringLiteral("down"), 1);
    EXPECT_EQ(unconfirmed.value("status").toString(), "uncertain");
    EXPECT_FALSE(unconfirmed.value("verified").toBool());
    EXPECT_EQ(unconfirmed.value("note").toString(), kUnseen);
    EXPECT_EQ(rig.callsOf("scroll").size(), 2u);
    EXPECT_TRUE(rig.wheelEvents().isEmpty());
}

}  // namespace
}  // namespace qm::test
