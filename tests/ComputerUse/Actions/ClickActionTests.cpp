// Pressing one bound control: the in-process press, the daemon's click when that declined
// before any effect, the second activation of navigation controls, and value setting.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ComputerUse/Actions/ClickRig.h"
#include "ComputerUse/Actions/ControlClicking.h"
#include "ComputerUse/Actions/ControlValueSetting.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using Outcome = HostAXSemanticExecutionResult;
using Answer = std::optional<std::expected<QJsonObject, ComputerUseDriverError>>;

const QString kStaleText = QStringLiteral("That app control changed or expired. Inspect the app again before acting.");

class ClickActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.desktop->install(mailApp());
        snapshot = rig.snapshotOf(kMailApp);
    }

    QJsonObject click(const QJsonObject& args) { return rig.run(clicking.clickBoundControl(args, {})); }
    AccessibilityElementId element(const char* identifier) {
        return rig.desktop->elementWithIdentifier(QString::fromLatin1(identifier)).value();
    }
    // An in-process outcome after an effect on the desktop.
    static ScriptedHostAXBridge::Effect answering(Outcome outcome, std::function<void()> effect = {}) {
        return [=](const std::vector<Control>&) {
            if (effect) effect();
            return outcome;
        };
    }
    void failDaemonClicks() {
        rig.host.callAnswer = [](const QString& tool, const QJsonObject&) -> Answer {
            if (tool != u"click") return std::nullopt;
            return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "lost"));
        };
    }
    // The window list shows the bound window under `title` once `retitled` is set.
    void windowRetitledWhen(const bool& retitled, QString title) {
        rig.host.callAnswer = [&, title](const QString& tool, const QJsonObject&) -> Answer {
            if (tool != u"list_windows") return std::nullopt;
            return QJsonObject{{"windows", QJsonArray{QJsonObject{{"window_id", snapshot.windowID},
                                                                  {"title", retitled ? title : "Inbox"}}}}};
        };
    }

    ClickRig rig;
    ControlValueSetting values{rig.services};
    ControlClicking clicking{rig.services, values};
    ControlSnapshot snapshot;
};

TEST_F(ClickActionTest, AnInProcessPressThatChangesTheTreeSucceedsWithoutTheDaemonAndSpendsTheBinding) {
    const QJsonObject args = rig.bind(snapshot, "Archive");
    rig.hostAX.presses.push_back(
        answering(Outcome::completed({"Archive"}, 40), [&] { rig.desktop->setElementValue(element("volume"), "0"); }));
    const QJsonObject result = click(args);
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_EQ(result.value("execution_path").toString(), "host_ax_semantic");
    EXPECT_FALSE(result.value("driver_delivery_confirmed").toBool());
    EXPECT_FALSE(result.contains("activation_recovery"));
    EXPECT_FALSE(result.contains("automatic_recovery"));
    EXPECT_EQ(result.value("clicked").toString(), "Archive");
    EXPECT_EQ(result.value("local_effect_duration_ms").toDouble(), 40);
    EXPECT_EQ(rig.callsOf("click"), 0);
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
    // The same binding again: spent.
    const QJsonObject again = click(args);
    EXPECT_EQ(again.value("error").toString(), kStaleText);
    EXPECT_EQ(rig.hostAX.pressed.size(), 1u);
}

TEST_F(ClickActionTest, AnIndeterminatePressIsNeverRepeatedByAnyRoute) {
    rig.hostAX.presses.push_back(answering(Outcome::uncertain({}, "Archive", "AXError -25200", 12)));
    const QJsonObject result = click(rig.bind(snapshot, "Archive"));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_effect_indeterminate");
    EXPECT_EQ(result.value("attempted_control").toString(), "Archive");
    EXPECT_EQ(result.value("controls_pressed").toInt(), 0);
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls_visual");
    EXPECT_EQ(rig.callsOf("click"), 0);
    EXPECT_EQ(rig.callsOf("get_window_state"), 1);  // only the snapshot's own read
    EXPECT_TRUE(rig.store.requiresVisualObservation());
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

TEST_F(ClickActionTest, ADeclinedPressFallsBackToOneDaemonClickWhoseConfirmationIsNoProof) {
    const QJsonObject result = click(rig.bind(snapshot, "Archive"));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("execution_path").toString(), "cua_driver_fallback");
    EXPECT_TRUE(result.value("driver_delivery_confirmed").toBool());
    EXPECT_FALSE(result.value("post_action_change_verified").toBool());
    EXPECT_EQ(result.value("automatic_recovery").toString(), "list_controls_visual");
    const std::vector<FakeCuaRequest> clicks = rig.requestsOf("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks.front().args, (QJsonObject{{"element_token", rig.control(snapshot, "Archive").elementToken},
                                                {"pid", snapshot.target.processIdentifier},
                                                {"window_id", snapshot.windowID},
                                                {"delivery_mode", "background"}}));
    EXPECT_TRUE(rig.hostAX.pointerClicks.empty());  // a button gets no second activation
    EXPECT_TRUE(rig.store.requiresVisualObservation());
}

TEST_F(ClickActionTest, AFailedDaemonClickMayHaveStartedButFollowedNoEarlierEffect) {
    failDaemonClicks();
    const QJsonObject result = click(rig.bind(snapshot, "Archive"));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_TRUE(result.value("partial_changes_possible").toBool());
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

// A placeholder is refused before any activation; only one a scroll can reveal is advised a scroll.
TEST_F(ClickActionTest, AnOffScreenPlaceholderIsRefusedBeforeAnyActivation) {
    const struct {
        const char* situation;
        bool unmappedCopy;
        QString error;
    } cases[] = {
        {"a row scrolled out of its list", false,
         "The selected control is an off-screen placeholder. Inspect the window visually, scroll its list to reveal "
         "the target, then use a fresh control. Nothing was clicked."},
        {"GTK's unmapped copy", true,
         "The selected control is a hidden copy that is not on screen at all, so no scrolling reveals it. Use the "
         "shown control of the same name from a fresh listing. Nothing was clicked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ControlSnapshot placed = snapshot;
        for (Control& control : placed.controls) {
            control.isVirtualized = control.title == u"Message 1";
            control.isUnmappedCopy = control.isVirtualized && c.unmappedCopy;
        }
        const QJsonObject result = click(rig.bind(placed, "Message 1"));
        EXPECT_EQ(result.value("status").toString(), "pending");
        EXPECT_EQ(result.value("failure_code").toString(), "computer_control_target_offscreen");
        EXPECT_EQ(result.value("error").toString(), c.error);
        EXPECT_FALSE(result.value("effect_committed").toBool());
        EXPECT_TRUE(rig.hostAX.pressed.empty());
        EXPECT_TRUE(rig.store.requiresVisualObservation());
        EXPECT_FALSE(rig.store.controlSnapshot().has_value());
    }
}

TEST_F(ClickActionTest, ARowThatShowedNothingIsClickedOnceMoreWhereItIsFoundAgain) {
    bool retitled = false;
    windowRetitledWhen(retitled, "Message 1 - Mail");
    rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 40)));
    rig.hostAX.clicks.push_back(answering(Outcome::completed({"Message 1"}, 300), [&] {
        rig.desktop->setElementValue(element("row"), "1");
        retitled = true;
    }));
    const QJsonObject result = click(rig.bind(snapshot, "Message 1"));
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("execution_path").toString(), "host_pointer_click");
    EXPECT_EQ(result.value("activation_recovery").toString(), "rebound_pointer_click");
    EXPECT_EQ(result.value("clicked").toString(), "Message 1");
    EXPECT_EQ(result.value("local_effect_duration_ms").toDouble(), 340);
    ASSERT_EQ(rig.hostAX.pointerClicks.size(), 1u);
    EXPECT_EQ(rig.hostAX.pointerClicks.front().title, "Message 1");
    EXPECT_EQ(rig.callsOf("click"), 0);
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

TEST_F(ClickActionTest, NoSecondActivationWhenSelectingIsTheGoalOrTheRowIsNoLongerUnique) {
    bool never = false;
    windowRetitledWhen(never, "");
    QJsonObject args = rig.bind(snapshot, "Message 1");
    args.insert("activation", "Select");
    rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 5)));
    const QJsonObject selected = click(args);
    EXPECT_EQ(selected.value("status").toString(), "uncertain");
    EXPECT_TRUE(rig.hostAX.pointerClicks.empty());

    // The fresh read shows the row twice.
    rig.host.callAnswer = [&](const QString& tool, const QJsonObject& arguments) -> Answer {
        if (tool == u"list_windows")
            return QJsonObject{
                {"windows", QJsonArray{QJsonObject{{"window_id", snapshot.windowID}, {"title", "Inbox"}}}}};
        if (tool != u"get_window_state") return std::nullopt;
        const QJsonObject envelope = FakeCuaWorld::answer(*rig.desktop, {"call", tool, arguments, {}}, "S1");
        QJsonObject state = CuaDaemonTransport::toolResult(FakeCuaWorld::line(envelope)).value();
        QJsonArray elements = state.value("elements").toArray();
        for (const QJsonValue& each : state.value("elements").toArray())
            if (each.toObject().value("label").toString() == u"Message 1") elements.append(each);
        state.insert("elements", elements);
        return state;
    };
    snapshot.capturedAt = rig.clock.uptime();
    rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 5)));
    const QJsonObject twice = click(rig.bind(snapshot, "Message 1"));
    EXPECT_EQ(twice.value("status").toString(), "uncertain");
    EXPECT_FALSE(twice.contains("activation_recovery"));
    EXPECT_TRUE(rig.hostAX.pointerClicks.empty());
}

TEST_F(ClickActionTest, TheSecondActivationFallsFromPointerToPressToDaemonClick) {
    bool never = false;
    windowRetitledWhen(never, "");
    rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 40)));
    const QJsonObject pressedAgain = [&] {
        rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 7)));
        return click(rig.bind(snapshot, "Message 1"));
    }();
    EXPECT_EQ(pressedAgain.value("activation_recovery").toString(), "rebound_single_navigation_activation");
    EXPECT_EQ(pressedAgain.value("execution_path").toString(), "host_ax_semantic");
    EXPECT_EQ(rig.hostAX.pointerClicks.size(), 1u);
    EXPECT_EQ(rig.hostAX.pressed.size(), 2u);

    // Pointer and press declined: the daemon clicks once, and its failure follows a delivered press.
    snapshot.capturedAt = rig.clock.uptime();
    rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 40)));
    rig.host.callAnswer = [&](const QString& tool, const QJsonObject&) -> Answer {
        if (tool == u"list_windows")
            return QJsonObject{
                {"windows", QJsonArray{QJsonObject{{"window_id", snapshot.windowID}, {"title", "Inbox"}}}}};
        if (tool != u"click") return std::nullopt;
        return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "lost"));
    };
    const QJsonObject failed = click(rig.bind(snapshot, "Message 1"));
    EXPECT_EQ(failed.value("status").toString(), "uncertain");
    EXPECT_TRUE(failed.value("partial_changes_possible").toBool());
    const std::vector<FakeCuaRequest> clicks = rig.requestsOf("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks.front().args.value("count").toInt(), 1);
}

TEST_F(ClickActionTest, AnIndeterminateSecondActivationEndsTheClick) {
    bool never = false;
    windowRetitledWhen(never, "");
    rig.hostAX.presses.push_back(answering(Outcome::completed({"Message 1"}, 40)));
    rig.hostAX.clicks.push_back(answering(Outcome::uncertain({}, "Message 1", "no reply", 10)));
    const QJsonObject result = click(rig.bind(snapshot, "Message 1"));
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_navigation_indeterminate");
    EXPECT_EQ(result.value("local_effect_duration_ms").toDouble(), 50);
    EXPECT_EQ(rig.hostAX.pressed.size(), 1u);
    EXPECT_EQ(rig.callsOf("click"), 0);
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

class ControlValueTest : public ClickActionTest {
protected:
    QJsonObject operate(const QString& title, const QString& action, std::optional<QString> value) {
        QJsonObject args = rig.bind(snapshot, title);
        args.insert("control_action", action);
        if (value) args.insert("value", *value);
        return click(args);
    }
};

TEST_F(ControlValueTest, SetValueIsForExactValueControlsAndBoundedValues) {
    const QString refusal = QStringLiteral(
        "Set value is available for exact sliders, steppers, popups and date controls. Use type_control for text "
        "editors.");
    struct Case {
        const char* name;
        const char* title;
        std::optional<QString> value;
    };
    for (const Case& c : std::vector<Case>{{"a text field", "Message general", QStringLiteral("hi")},
                                           {"no value", "Volume", std::nullopt},
                                           {"an empty value", "Volume", QString()},
                                           {"501 characters", "Volume", QString(501, u'5')}}) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = operate(c.title, "set_value", c.value);
        EXPECT_EQ(result.value("error").toString(), refusal);
        EXPECT_FALSE(result.contains("failure_code"));
        EXPECT_TRUE(rig.store.controlSnapshot().has_value());
    }
    EXPECT_EQ(rig.callsOf("set_value"), 0);
    // 500 grapheme clusters, each of two code points, are sent.
    QString combining;
    for (int i = 0; i < 500; ++i) combining += QStringLiteral("e\u0301");
    operate("Volume", "set_value", combining);
    EXPECT_EQ(rig.callsOf("set_value"), 1);
}

TEST_F(ControlValueTest, ASetValueIsProvenOnlyByTheBoundControlShowingExactlyThatValue) {
    const QJsonObject set = operate("Volume", "set_value", QStringLiteral("50"));
    EXPECT_EQ(set.value("status").toString(), "succeeded");
    EXPECT_TRUE(set.value("requested_outcome_verified").toBool());
    EXPECT_EQ(rig.requestsOf("set_value").front().args,
              (QJsonObject{{"pid", snapshot.target.processIdentifier},
                           {"window_id", snapshot.windowID},
                           {"element_token", rig.control(snapshot, "Volume").elementToken},
                           {"value", "50"}}));
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());

    // The slider formats what it was given.
    rig.host.callAnswer = [&](const QString& tool, const QJsonObject&) -> Answer {
        if (tool != u"set_value") return std::nullopt;
        rig.desktop->setElementValue(element("volume"), "60.0");
        return QJsonObject{{"verified", true}};
    };
    snapshot = rig.snapshotOf(kMailApp);
    EXPECT_EQ(operate("Volume", "set_value", QStringLiteral("60")).value("status").toString(), "uncertain");
}

TEST_F(ControlValueTest, AnotherControlAlikeShowingTheValueProvesNothing) {
    rig.desktop->install([] {
        SimulatedApplication app = mailApp(QStringLiteral("org.example.Mixer"));
        SimulatedElement& window = app.windows.front().content;
        window.children.push_back({.role = "AXSlider",
                                   .title = "Volume",
                                   .value = "70",
                                   .valueSettable = true,
                                   .frame = QRect(10, 130, 60, 20)});
        return app;
    }());
    snapshot = rig.snapshotOf("org.example.Mixer");
    // The daemon answers but the bound slider keeps its value.
    rig.host.callAnswer = [](const QString& tool, const QJsonObject&) -> Answer {
        if (tool != u"set_value") return std::nullopt;
        return QJsonObject{{"verified", true}};
    };
    EXPECT_EQ(operate("Volume", "set_value", QStringLiteral("70")).value("status").toString(), "uncertain");
}

TEST_F(ControlValueTest, AContextMenuIsARightClickProvenByAChangedWindow) {
    const QJsonObject unchanged = operate("Message 1", "show_menu", std::nullopt);
    EXPECT_EQ(unchanged.value("status").toString(), "uncertain");
    ASSERT_EQ(rig.callsOf("right_click"), 1);
    EXPECT_FALSE(rig.requestsOf("right_click").front().args.contains("value"));

    rig.host.callAnswer = [&](const QString& tool, const QJsonObject&) -> Answer {
        if (tool != u"right_click") return std::nullopt;
        rig.desktop->setElementValue(element("volume"), "menu open");
        return QJsonObject{};
    };
    snapshot = rig.snapshotOf(kMailApp);
    EXPECT_EQ(operate("Message 1", "show_menu", std::nullopt).value("status").toString(), "succeeded");
}

TEST_F(ControlValueTest, AnyOtherActionIsStaleAndPressIsAnOrdinaryClick) {
    const QJsonObject other = operate("Volume", "drag", std::nullopt);
    EXPECT_EQ(other.value("error").toString(), kStaleText);
    EXPECT_TRUE(rig.store.controlSnapshot().has_value());
    const QJsonObject pressed = operate("Archive", "press", std::nullopt);
    EXPECT_EQ(pressed.value("execution_path").toString(), "cua_driver_fallback");
    EXPECT_EQ(rig.callsOf("click"), 1);
}

TEST_F(ControlValueTest, AFailedRequestOrReadBackIsReportedAsPossiblyStarted) {
    rig.host.callAnswer = [](const QString& tool, const QJsonObject&) -> Answer {
        if (tool != u"set_value") return std::nullopt;
        return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "lost"));
    };
    const QJsonObject result = operate("Volume", "set_value", QStringLiteral("5"));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_TRUE(result.value("partial_changes_possible").toBool());
    EXPECT_EQ(rig.callsOf("set_value"), 1);
}

}  // namespace
}  // namespace qm::test
