// Bounded press sequences: one in-process run, or one daemon click per button with a
// read after each, never replayed.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ComputerUse/Actions/ClickRig.h"
#include "ComputerUse/Actions/ControlSequences.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using Outcome = HostAXSemanticExecutionResult;
using Answer = std::optional<std::expected<QJsonObject, ComputerUseDriverError>>;

class PressSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.desktop->install(keypad());
        snapshot = rig.snapshotOf(kKeypad);
    }

    // The gate's binding of the keys, with the snapshot kept for the sequence.
    QJsonObject bind(const QStringList& titles) {
        rig.store.setControlSnapshot(snapshot);
        rig.store.reserveSequenceSnapshot(snapshot);
        QJsonArray tokens;
        QJsonArray numbers;
        for (const QString& title : titles) {
            tokens.append(rig.control(snapshot, title).elementToken);
            numbers.append(rig.control(snapshot, title).number);
        }
        return {{"snapshot_token", snapshot.publicToken},
                {GateKeys::kSnapshotToken, snapshot.publicToken},
                {GateKeys::kComputerControlSequenceTokens, tokens},
                {"numbers", numbers},
                {GateKeys::kPid, snapshot.target.processIdentifier},
                {GateKeys::kComputerControlWindowID, snapshot.windowID}};
    }
    QJsonObject press(const QJsonObject& args) { return rig.run(sequences.clickBoundControlSequence(args, {})); }
    QString display() {
        return rig.desktop->element(rig.desktop->elementWithIdentifier("display").value())->value.value_or("");
    }
    ClickRig rig;
    ControlSequences sequences{rig.services};
    ControlSnapshot snapshot;
};

TEST_F(PressSequenceTest, AnErrorOnTheLastKeyLeavesThePrefixUncertainAndNothingIsReplayed) {
    rig.hostAX.presses.push_back(pressingThrough(*rig.desktop, QStringLiteral("=")));
    const QJsonObject result = press(bind({"7", "8", "9", "="}));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("controls_pressed").toInt(), 3);
    EXPECT_EQ(result.value("clicked_controls").toArray(), (QJsonArray{"7", "8", "9"}));
    EXPECT_EQ(result.value("attempted_control").toString(), "=");
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_effect_indeterminate");
    EXPECT_FALSE(result.value("sequence_complete").toBool());
    EXPECT_EQ(rig.callsOf("click"), 0);
    EXPECT_EQ(display(), "0789");
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

TEST_F(PressSequenceTest, AnInProcessRunIsJudgedByOneFreshRead) {
    rig.hostAX.presses.push_back(pressingThrough(*rig.desktop));
    const QJsonObject changed = press(bind({"7", "8"}));
    EXPECT_EQ(changed.value("status").toString(), "succeeded");
    EXPECT_EQ(changed.value("execution_path").toString(), "host_ax_semantic");
    EXPECT_EQ(changed.value("automatic_recovery").toString(), "list_controls");
    EXPECT_EQ(changed.value("local_effect_duration_ms").toDouble(), 30);
    EXPECT_TRUE(changed.value("post_action_change_verified").toBool());

    snapshot = rig.snapshotOf(kKeypad);
    rig.hostAX.presses.push_back([](const std::vector<Control>& controls) {
        QStringList titles;
        for (const Control& control : controls) titles.append(control.title);
        return Outcome::completed(titles, 5);
    });
    const QJsonObject same = press(bind({"9"}));
    EXPECT_EQ(same.value("status").toString(), "uncertain");
    EXPECT_FALSE(same.value("post_action_change_verified").toBool());
    EXPECT_EQ(same.value("next_required_action").toString(), "list_controls_visual");
    EXPECT_EQ(rig.callsOf("click"), 0);
}

TEST_F(PressSequenceTest, ADeclinedRunIsPressedThroughTheDaemonOnceEachInOrder) {
    const QJsonObject result = press(bind({"7", "8", "9"}));
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("execution_path").toString(), "cua_driver_fallback");
    EXPECT_EQ(result.value("controls_pressed").toInt(), 3);
    EXPECT_FALSE(result.contains("automatic_recovery"));
    EXPECT_EQ(display(), "0789");
    const std::vector<FakeCuaRequest> clicks = rig.requestsOf("click");
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks.front().args.value("delivery_mode").toString(), "background");
    EXPECT_EQ(rig.callsOf("get_window_state"), 1 + 3);  // the snapshot's, then one after each key
}

TEST_F(PressSequenceTest, OneDaemonStepThatChangedNothingMakesTheRunUncertain) {
    // The daemon confirms "8" but the key does nothing.
    rig.host.callAnswer = [&](const QString& tool, const QJsonObject& args) -> Answer {
        if (tool == u"click" && args.value("element_token") == rig.control(snapshot, "8").elementToken)
            return QJsonObject{{"verified", true}};
        return std::nullopt;
    };
    const QJsonObject result = press(bind({"7", "8", "9"}));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("controls_pressed").toInt(), 3);
    EXPECT_EQ(display(), "079");
}

TEST_F(PressSequenceTest, BadShapesAreStaleAndKeepTheStoredSnapshotWhileAMismatchSpendsIt) {
    QJsonObject nine = bind({"7", "8", "9", "=", "7", "8", "9", "=", "7"});
    EXPECT_EQ(press(nine).value("failure_code").toString(), "computer_control_snapshot_stale");
    QJsonObject uneven = bind({"7", "8"});
    uneven.insert("numbers", QJsonArray{1});
    EXPECT_EQ(press(uneven).value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_TRUE(rig.store.boundSequenceSnapshots().contains(snapshot.publicToken));

    QJsonObject otherWindow = bind({"7"});
    otherWindow.insert(GateKeys::kComputerControlWindowID, snapshot.windowID + 1);
    EXPECT_EQ(press(otherWindow).value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_FALSE(rig.store.boundSequenceSnapshots().contains(snapshot.publicToken));
    EXPECT_TRUE(rig.hostAX.pressed.empty());
}

TEST_F(PressSequenceTest, ASecondCallWithTheSameTokenPressesNothing) {
    const QJsonObject args = bind({"7"});
    press(args);
    const QJsonObject again = press(args);
    EXPECT_EQ(again.value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_EQ(rig.callsOf("click"), 1);
}

TEST_F(PressSequenceTest, AStoredSequenceStillNeedsItsAppAndSession) {
    // However long ago the sequence was confirmed, a dead session presses nothing.
    const QJsonObject args = bind({"7"});
    rig.host.sessionLive = false;
    EXPECT_EQ(press(args).value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_TRUE(rig.hostAX.pressed.empty());
    EXPECT_EQ(rig.callsOf("click"), 0);
}

TEST_F(PressSequenceTest, DisabledKeysAndPopUpsAreRejected) {
    for (const char* title : {"C", "Mode"}) {
        SCOPED_TRACE(title);
        const QJsonObject result = press(bind({"7", QString::fromLatin1(title)}));
        EXPECT_EQ(result.value("failure_code").toString(), "computer_control_sequence_rejected");
        EXPECT_TRUE(result.value("verified").toBool());
    }
    EXPECT_TRUE(rig.hostAX.pressed.empty());
    EXPECT_TRUE(rig.store.controlSnapshot().has_value());
}

TEST_F(PressSequenceTest, TheDaemonPathStopsWhereTheNextKeyIsNoLongerUniqueOrAClickFails) {
    // After the first key the read shows "8" twice.
    rig.host.callAnswer = [&](const QString& tool, const QJsonObject& args) -> Answer {
        if (tool != u"get_window_state" || display() == u"0") return std::nullopt;
        const QJsonObject envelope = FakeCuaWorld::answer(*rig.desktop, {"call", tool, args, {}}, "S1");
        QJsonObject state = CuaDaemonTransport::toolResult(FakeCuaWorld::line(envelope)).value();
        QJsonArray elements = state.value("elements").toArray();
        for (const QJsonValue& each : state.value("elements").toArray())
            if (each.toObject().value("label").toString() == u"8") elements.append(each);
        state.insert("elements", elements);
        return state;
    };
    const QJsonObject changed = press(bind({"7", "8"}));
    EXPECT_EQ(changed.value("failure_code").toString(), "computer_control_sequence_changed");
    EXPECT_EQ(changed.value("status").toString(), "uncertain");
    EXPECT_EQ(changed.value("controls_pressed").toInt(), 1);
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());

    rig.host.callAnswer = {};
    snapshot = rig.snapshotOf(kKeypad);
    rig.host.callAnswer = [&](const QString& tool, const QJsonObject& args) -> Answer {
        if (tool == u"click" && args.value("element_token") == rig.control(snapshot, "9").elementToken)
            return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "lost"));
        return std::nullopt;
    };
    const QJsonObject stopped = press(bind({"8", "9", "="}));
    EXPECT_EQ(stopped.value("status").toString(), "uncertain");
    EXPECT_EQ(stopped.value("clicked_controls").toArray(), (QJsonArray{"8"}));
    EXPECT_FALSE(stopped.value("sequence_complete").toBool());
    EXPECT_TRUE(stopped.value("note").toString().startsWith("The bounded sequence stopped after the recorded prefix."));
    EXPECT_EQ(rig.callsOf("click"), 1 + 2);
}

}  // namespace
}  // namespace qm::test
