// The gate's bindings of numbered controls, sequences and windows, over the scripted
// daemon, a simulated desktop and the manual clock.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>

#include "ComputerUse/Observation/ObservationRig.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using namespace std::chrono_literals;

// One element of a scripted window-state read.
QJsonObject element(qint64 index, QString role, QString label, QString value = {}, int depth = 1) {
    QJsonObject object{{"element_index", index},
                       {"element_token", QStringLiteral("T%1").arg(index)},
                       {"role", role},
                       {"label", label},
                       {"depth", depth}};
    if (!value.isEmpty()) object.insert("value", value);
    return object;
}

QJsonObject windowState(QJsonArray elements, bool complete = true) {
    return {{"elements", elements},
            {"elements_complete", complete},
            {"truncated", !complete},
            {"returned_element_count", elements.size()},
            {"total_element_count", complete ? elements.size() : elements.size() + 10},
            {"background_input", QJsonObject{{"exact_window", QJsonObject{{"status", "resolved"}}}}}};
}

Control control(int number, qint64 index, QString role, QString title, QString value = {}) {
    return listedControl(number, index, std::move(role), std::move(title), std::move(value));
}

class SnapshotBinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.desktop->install(editorWithButtons(2));
        target = Target{QString(kObservedEditor), QStringLiteral("Editor"), rig.desktop->pidOf(kObservedEditor)};
    }

    // An untasked snapshot of the editor captured now, made current.
    ControlSnapshot keep(std::vector<Control> controls, QString token = QStringLiteral("SNAP")) {
        ControlSnapshot snapshot;
        snapshot.publicToken = std::move(token);
        snapshot.target = target;
        snapshot.windowID = 7;
        snapshot.windowTitle = QStringLiteral("Draft 1");
        snapshot.capturedAt = rig.clock.uptime();
        snapshot.controls = std::move(controls);
        snapshot.semanticSignature = QStringLiteral("old signature");
        snapshot.visualJPEG = QByteArray("jpeg");
        snapshot.visualWidthPixels = 10;
        snapshot.visualHeightPixels = 10;
        rig.store.setControlSnapshot(snapshot);
        return snapshot;
    }
    // The same snapshot inside the task of the final turn `epoch`.
    ControlSnapshot keepInTask(std::vector<Control> controls, quint64 epoch = 4) {
        const ComputerUseCallIdentity call = finalTurn("edit the draft in Editor", epoch);
        const TaskScope scope = *TaskAuthority::taskScope(call);
        TaskAuthorization task = rig.tasks.newTask(scope, target, call);
        rig.store.replaceTask(task);
        ControlSnapshot snapshot = keep(std::move(controls));
        snapshot.taskToken = task.publicToken;
        snapshot.taskScope = scope;
        rig.store.setControlSnapshot(snapshot);
        return snapshot;
    }
    // Answers every window-state read with the states given, the last one repeated.
    void scriptReads(std::vector<QJsonObject> states) {
        rig.host.callAnswer = [this, states = std::move(states)](const QString& tool, const QJsonObject& args)
            -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
            if (tool != u"get_window_state") return std::nullopt;
            readLimits.push_back(args.value("max_elements").toInt());
            const size_t at = std::min(readLimits.size(), states.size()) - 1;
            if (duringRead) duringRead();
            return states[at];
        };
    }

    ObservationRig rig;
    Target target;
    std::vector<int> readLimits;
    std::function<void()> duringRead;
};

TEST_F(SnapshotBinderTest, AnUntaskedTokenLivesThirtySecondsFromItsCaptureBothEndsIncluded) {
    keep({control(1, 1, "AXButton", "B1")});
    rig.clock.advance(30s);
    EXPECT_TRUE(rig.binder.validSnapshot("SNAP", std::nullopt, std::nullopt));
    rig.clock.advance(1ms);
    EXPECT_FALSE(rig.binder.validSnapshot("SNAP", std::nullopt, std::nullopt));

    ControlSnapshot future = keep({control(1, 1, "AXButton", "B1")}, "FUTURE");
    future.capturedAt = rig.clock.uptime() + 1ms;
    rig.store.setControlSnapshot(future);
    EXPECT_FALSE(rig.binder.validSnapshot("FUTURE", std::nullopt, std::nullopt));
    EXPECT_TRUE(rig.store.controlSnapshot());  // validation removes nothing
}

TEST_F(SnapshotBinderTest, TheAppAndItsSessionMustStillBeTheObservedOnes) {
    const struct {
        const char* label;
        std::function<void(ControlSnapshot&)> change;
        bool sessionLive;
        bool valid;
    } cases[] = {
        {"as observed", [](ControlSnapshot&) {}, true, true},
        {"no session serves it", [](ControlSnapshot&) {}, false, false},
        {"another process", [](ControlSnapshot& s) { s.target.processIdentifier += 1000; }, true, false},
        {"another app id", [](ControlSnapshot& s) { s.target.appId = "org.example.Other"; }, true, false},
    };
    for (const auto& c : cases) {
        ControlSnapshot snapshot = keep({control(1, 1, "AXButton", "B1")});
        c.change(snapshot);
        rig.store.setControlSnapshot(snapshot);
        rig.host.sessionLive = c.sessionLive;
        EXPECT_EQ(rig.binder.validSnapshot("SNAP", std::nullopt, std::nullopt).has_value(), c.valid) << c.label;
    }
}

TEST_F(SnapshotBinderTest, ATaskSnapshotHasNoClockButNeedsItsScopeFromTheCallOrTheBoundFields) {
    const ControlSnapshot snapshot = keepInTask({control(1, 1, "AXButton", "B1")});
    rig.clock.advance(1h);
    EXPECT_TRUE(rig.binder.validSnapshot("SNAP", finalTurn("go on", 4), std::nullopt));
    EXPECT_FALSE(rig.binder.validSnapshot("SNAP", finalTurn("go on", 5), std::nullopt));
    EXPECT_FALSE(rig.binder.validSnapshot("SNAP", std::nullopt, std::nullopt));
    QJsonObject bound = TaskAuthority::taskBindingFields(QStringLiteral("ANOTHER-TOKEN"), *snapshot.taskScope);
    EXPECT_TRUE(rig.binder.validSnapshot("SNAP", finalTurn("go on", 5), bound));
    ComputerUseCallIdentity notFinal = finalTurn("go on", 4);
    notFinal.authorityIsFinal = false;
    EXPECT_FALSE(rig.binder.validSnapshot("SNAP", notFinal, std::nullopt));
    rig.store.retireTask();
    rig.store.setControlSnapshot(snapshot);
    EXPECT_FALSE(rig.binder.validSnapshot("SNAP", finalTurn("go on", 4), std::nullopt));
}

TEST_F(SnapshotBinderTest, AnEvictedTokenStillValidatesWhileItIsTheCurrentOne) {
    ControlSnapshot oldest = keep({control(1, 1, "AXButton", "B1")}, "OLDEST");
    for (int i = 0; i < 4; ++i) {
        rig.clock.advance(1s);
        keep({control(1, 1, "AXButton", "B1")}, QStringLiteral("NEW%1").arg(i));
    }
    EXPECT_FALSE(rig.binder.validSnapshot("OLDEST", std::nullopt, std::nullopt));
    // Current again but captured earliest: the map drops it at once, the current slot keeps it.
    rig.store.setControlSnapshot(oldest);
    EXPECT_FALSE(rig.store.controlSnapshots().contains("OLDEST"));
    EXPECT_TRUE(rig.binder.validSnapshot("OLDEST", std::nullopt, std::nullopt));
}

TEST_F(SnapshotBinderTest, UniqueMatchingFirstByIndexRoleAndTitleThenByRoleTitleAndValueInAWholeTree) {
    const Control old = control(3, 12, "AXTextField", "Message", "hi");
    Control disabled = control(1, 12, "AXTextField", "Message", "hi");
    disabled.enabled = false;
    const struct {
        const char* label;
        std::vector<Control> fresh;
        bool editable;
        bool complete;
        std::optional<qint64> matchIndex;
    } cases[] = {
        {"same index", {control(4, 12, "AXTextField", "Message", "changed")}, true, false, 12},
        {"moved, partial tree", {control(4, 30, "AXTextField", "Message", "hi")}, true, false, std::nullopt},
        {"moved, whole tree", {control(4, 30, "AXTextField", "Message", "hi")}, true, true, 30},
        {"moved and edited", {control(4, 30, "AXTextField", "Message", "other")}, true, true, std::nullopt},
        {"two moved copies",
         {control(4, 30, "AXTextField", "Message", "hi"), control(5, 31, "AXTextField", "Message", "hi")},
         true,
         true,
         std::nullopt},
        {"disabled", {disabled}, false, true, std::nullopt},
        {"an editable copy", {control(4, 12, "AXTextField", "Message", "hi")}, true, true, 12},
    };
    for (const auto& c : cases) {
        const std::optional<Control> match = SnapshotBinder::uniqueMatchingControl(
            old, c.fresh, SnapshotBinder::Editing{c.editable}, SnapshotBinder::WindowTree{c.complete});
        EXPECT_EQ(match ? std::optional<qint64>(match->elementIndex) : std::nullopt, c.matchIndex) << c.label;
    }
    Control button = control(4, 12, "AXButton", "Message");
    EXPECT_FALSE(SnapshotBinder::uniqueMatchingControl(control(3, 12, "AXButton", "Message"), {button},
                                                       SnapshotBinder::Editing::editableOnly,
                                                       SnapshotBinder::WindowTree::complete));
    EXPECT_TRUE(SnapshotBinder::uniqueMatchingControl(control(3, 12, "AXButton", "Message"), {button},
                                                      SnapshotBinder::Editing::any,
                                                      SnapshotBinder::WindowTree::complete));
}

TEST_F(SnapshotBinderTest, TheControlFieldsJoinDestinationLinesAndCarryTheTask) {
    Control field = control(2, 5, "AXTextArea", "Message", "draft");
    field.destinationContext = {"A", "B"};
    const ControlSnapshot snapshot = keepInTask({field});
    const QJsonObject fields = rig.binder.controlBindingResult(snapshot, field);
    EXPECT_EQ(fields.value(GateKeys::kEditorDestination).toString(), QStringLiteral("A") + QChar(0x0001) + "B");
    EXPECT_EQ(fields.value(GateKeys::kSnapshotToken).toString(), "SNAP");
    EXPECT_EQ(fields.value(GateKeys::kTypingToken).toString(), "SNAP");
    EXPECT_EQ(fields.value(GateKeys::kApp).toString(), "Editor");
    EXPECT_EQ(fields.value(GateKeys::kTypingApp).toString(), "Editor");
    EXPECT_EQ(fields.value(GateKeys::kPid).toInteger(), target.processIdentifier);
    EXPECT_EQ(fields.value(GateKeys::kTypingPid).toInteger(), target.processIdentifier);
    EXPECT_EQ(fields.value(GateKeys::kWindow).toString(), "Draft 1");
    EXPECT_EQ(fields.value(GateKeys::kTypingWindow).toString(), "Draft 1");
    EXPECT_EQ(fields.value(GateKeys::kComputerControlWindowID).toInteger(), 7);
    EXPECT_EQ(fields.value(GateKeys::kElementTitle).toString(), "Message");
    EXPECT_EQ(fields.value(GateKeys::kElementRole).toString(), "textarea");
    EXPECT_EQ(fields.value(GateKeys::kElementAxRole).toString(), "AXTextArea");
    EXPECT_EQ(fields.value(GateKeys::kTypingRole).toString(), "AXTextArea");
    EXPECT_EQ(fields.value(GateKeys::kComputerControlElementToken).toString(), "T5");
    EXPECT_TRUE(fields.value(GateKeys::kComputerControl).toBool());
    EXPECT_TRUE(fields.value(GateKeys::kElementEnabled).toBool());
    EXPECT_TRUE(fields.value(GateKeys::kComputerControlTask).toBool());
    EXPECT_EQ(fields.value(GateKeys::kComputerControlTaskToken).toString(), *snapshot.taskToken);
    EXPECT_EQ(fields.value(GateKeys::kComputerControlTaskEpoch).toInteger(), 4);
    EXPECT_EQ(fields.size(), 17 + 5);

    field.destinationContext.clear();
    const QJsonObject plain = rig.binder.controlBindingResult(keep({field}), field);
    EXPECT_EQ(plain.value(GateKeys::kEditorDestination), QJsonValue(QString()));
    EXPECT_EQ(plain.size(), 17);
}

TEST_F(SnapshotBinderTest, APlainBindingTakesTheFirstEnabledNumberAndReadsNothing) {
    Control first = control(4, 1, "AXButton", "Hidden four");
    first.enabled = false;
    keep({first, control(4, 2, "AXButton", "Four"), control(5, 3, "AXButton", "Five")});
    rig.clock.advance(5s);
    const auto fields = await(rig.binder.controlBinding(4, "SNAP", false, std::nullopt));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->value(GateKeys::kElementTitle).toString(), "Four");
    EXPECT_TRUE(rig.host.calls.empty());
    ASSERT_TRUE(rig.store.controlSnapshot());
    EXPECT_EQ(rig.store.controlSnapshot()->publicToken, "SNAP");
    EXPECT_TRUE(rig.store.controlSnapshot()->visualJPEG);  // the direct binding keeps the capture
    EXPECT_FALSE(await(rig.binder.controlBinding(9, "SNAP", false, std::nullopt)));
    EXPECT_FALSE(await(rig.binder.controlBinding(4, "OTHER", false, std::nullopt)));
    // Not an editor: nothing, and still no read.
    EXPECT_FALSE(await(rig.binder.controlBinding(5, "SNAP", true, std::nullopt)));
    EXPECT_TRUE(rig.host.calls.empty());
}

TEST_F(SnapshotBinderTest, AnEditorIsReadAgainWithALimitFollowingItsElementIndex) {
    const struct {
        qint64 index;
        int limit;
    } cases[] = {{10, 96}, {100, 148}, {652, 700}, {699, 700}};
    for (const auto& c : cases) {
        readLimits.clear();
        keep({control(1, c.index, "AXTextField", "Message", "hi")});
        scriptReads({windowState({element(c.index, "AXTextField", "Message", "hi")}, false)});
        const auto fields = await(rig.binder.controlBinding(1, "SNAP", true, std::nullopt));
        ASSERT_TRUE(fields) << c.index;
        EXPECT_EQ(readLimits, std::vector<int>{c.limit}) << c.index;
    }
}

TEST_F(SnapshotBinderTest, TheFirstReadKeepsTheNumberingAndRefreshesTheCapture) {
    keep({control(1, 1, "AXButton", "Bold"), control(2, 10, "AXTextField", "Message", "hi")});
    rig.clock.advance(20s);
    scriptReads({windowState({element(10, "AXTextField", "Message", "hi")}, false)});
    const auto fields = await(rig.binder.controlBinding(2, "SNAP", true, std::nullopt));
    ASSERT_TRUE(fields);
    const ControlSnapshot& current = *rig.store.controlSnapshot();
    EXPECT_EQ(current.publicToken, "SNAP");
    EXPECT_EQ(current.capturedAt, rig.clock.uptime());
    EXPECT_FALSE(current.visualJPEG);
    EXPECT_EQ(current.semanticSignature, "old signature");
    ASSERT_EQ(current.controls.size(), 2u);
    EXPECT_EQ(current.controls[1].number, 2);
    EXPECT_EQ(current.controls[1].elementToken, "T10");
    // The refreshed capture starts the thirty seconds again.
    rig.clock.advance(25s);
    EXPECT_TRUE(rig.binder.validSnapshot("SNAP", std::nullopt, std::nullopt));
}

TEST_F(SnapshotBinderTest, AChangedValueIsBoundByTheWholeReadUnderItsFreshNumber) {
    keep({control(1, 10, "AXTextField", "Message", "hi")});
    const QJsonArray fresh{element(3, "AXButton", "New"), element(10, "AXTextField", "Message", "hi there")};
    scriptReads({windowState(fresh, false), windowState(fresh, true)});
    const auto fields = await(rig.binder.controlBinding(1, "SNAP", true, std::nullopt));
    ASSERT_TRUE(fields);
    EXPECT_EQ(readLimits, (std::vector<int>{96, 700}));
    EXPECT_EQ(fields->value(GateKeys::kComputerControlElementToken).toString(), "T10");
    const ControlSnapshot& current = *rig.store.controlSnapshot();
    ASSERT_EQ(current.controls.size(), 2u);
    EXPECT_EQ(current.controls[1].number, 2);
    EXPECT_EQ(current.controls[1].value, "hi there");
    EXPECT_NE(current.semanticSignature, "old signature");
    EXPECT_EQ(current.publicToken, "SNAP");
}

TEST_F(SnapshotBinderTest, AFailedEditableBindingLeavesNoSnapshotAtAll) {
    const struct {
        const char* label;
        std::vector<QJsonObject> reads;
        bool readFails;
    } cases[] = {
        {"the read fails", {}, true},
        {"no match in the whole read",
         {windowState({element(10, "AXTextField", "Other")}, false),
          windowState({element(10, "AXTextField", "Other")})},
         false},
    };
    for (const auto& c : cases) {
        keep({control(1, 10, "AXTextField", "Message", "hi")});
        keep({control(1, 2, "AXButton", "B")}, "EARLIER");
        keep({control(1, 10, "AXTextField", "Message", "hi")});
        if (c.readFails)
            rig.host.callAnswer =
                [](const QString&,
                   const QJsonObject&) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
                return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "gone"));
            };
        else
            scriptReads(c.reads);
        EXPECT_FALSE(await(rig.binder.controlBinding(1, "SNAP", true, std::nullopt))) << c.label;
        EXPECT_FALSE(rig.store.controlSnapshot()) << c.label;
        EXPECT_TRUE(rig.store.controlSnapshots().empty()) << c.label;
    }
}

TEST_F(SnapshotBinderTest, ATokenSpentDuringTheReadNeverComesBack) {
    keep({control(1, 10, "AXTextField", "Message", "hi")});
    scriptReads({windowState({element(10, "AXTextField", "Message", "hi")}, false)});
    duringRead = [this] { rig.store.setControlSnapshot(std::nullopt); };  // an effect spends it meanwhile
    EXPECT_FALSE(await(rig.binder.controlBinding(1, "SNAP", true, std::nullopt)));
    EXPECT_FALSE(rig.store.controlSnapshot());

    keep({control(1, 10, "AXTextField", "Message", "hi")});
    EXPECT_FALSE(await(rig.binder.windowBinding("SNAP", std::nullopt)));
    EXPECT_FALSE(rig.store.snapshot("SNAP"));
}

TEST_F(SnapshotBinderTest, SequenceFailureCodes) {
    std::vector<Control> buttons{control(1, 1, "AXButton", "One"), control(2, 2, "AXPopUpButton", "Menu"),
                                 control(3, 3, "AXButton", "Three")};
    const struct {
        const char* label;
        QList<int> numbers;
        std::function<void()> arrange;
        QString code;
    } cases[] = {
        {"nine numbers", {1, 1, 1, 1, 1, 1, 1, 1, 1}, [] {}, "computer_control_sequence_numbers_invalid"},
        {"no numbers", {}, [] {}, "computer_control_sequence_numbers_invalid"},
        {"zero", {1, 0}, [] {}, "computer_control_sequence_numbers_invalid"},
        {"701", {701}, [] {}, "computer_control_sequence_numbers_invalid"},
        {"not kept",
         {1},
         [this] { rig.store.setControlSnapshot(std::nullopt); },
         "computer_control_sequence_snapshot_not_retained"},
        {"another turn", {1}, [&, this] { keepInTask(buttons, 3); }, "computer_control_sequence_scope_changed"},
        {"no session", {1}, [this] { rig.host.sessionLive = false; }, "computer_control_sequence_driver_unavailable"},
        {"expired", {1}, [this] { rig.clock.advance(31s); }, "computer_control_sequence_lease_invalid"},
        {"missing", {1, 9}, [] {}, "computer_control_sequence_control_missing"},
        {"pop-up", {1, 2}, [] {}, "computer_control_sequence_role_unsupported"},
        {"buttons", {3, 1, 3}, [] {}, ""},
    };
    for (const auto& c : cases) {
        rig.store.retireTask();
        rig.host.sessionLive = true;
        keep(buttons);
        c.arrange();
        const auto attempt = await(rig.binder.controlSequenceBindingAttempt(c.numbers, "SNAP", finalTurn("go", 4)));
        EXPECT_EQ(attempt.failureCode, c.code) << c.label;
        EXPECT_EQ(attempt.keys.has_value(), c.code.isEmpty()) << c.label;
    }
    const auto bound = await(rig.binder.controlSequenceBindingAttempt({3, 1, 3}, "SNAP", std::nullopt));
    ASSERT_TRUE(bound.keys);
    EXPECT_EQ(bound.keys->value(GateKeys::kElementTitles).toArray(), (QJsonArray{"Three", "One", "Three"}));
    EXPECT_EQ(bound.keys->value(GateKeys::kComputerControlSequenceTokens).toArray(), (QJsonArray{"T3", "T1", "T3"}));
    EXPECT_EQ(bound.keys->value(GateKeys::kElementAxRoles).toArray(), (QJsonArray{"AXButton", "AXButton", "AXButton"}));
    EXPECT_EQ(bound.keys->value(GateKeys::kElementRoles).toArray(), (QJsonArray{"button", "button", "button"}));
    EXPECT_TRUE(bound.keys->value(GateKeys::kElementEnabled).toBool());
    EXPECT_EQ(bound.keys->size(), 11);
    EXPECT_TRUE(rig.store.boundSequenceSnapshots().contains("SNAP"));
}

TEST_F(SnapshotBinderTest, TheFifthSequenceEvictsTheEarliestCapture) {
    // Captured in the order 2, 0, 1, 3, 4: the one captured first is not the one bound first.
    const int captureOrder[] = {2, 0, 1, 3, 4};
    std::map<int, ControlSnapshot> made;
    for (int i : captureOrder) {
        rig.clock.advance(1s);
        made[i] = keep({control(1, 1, "AXButton", "Go")}, QStringLiteral("S%1").arg(i));
    }
    for (int i = 0; i < 5; ++i) {
        rig.store.setControlSnapshot(made[i]);
        const auto attempt =
            await(rig.binder.controlSequenceBindingAttempt({1}, QStringLiteral("S%1").arg(i), std::nullopt));
        EXPECT_TRUE(attempt.keys) << i;
    }
    QStringList kept;
    for (const auto& [token, snapshot] : rig.store.boundSequenceSnapshots()) kept.append(token);
    EXPECT_EQ(kept, (QStringList{"S0", "S1", "S3", "S4"}));
}

TEST_F(SnapshotBinderTest, AWindowBindingProvesTheWindowByReadingItAndRefreshesTheCapture) {
    keepInTask({control(1, 1, "AXButton", "B1")});
    rig.clock.advance(10s);
    scriptReads({windowState({element(1, "AXButton", "B1")})});
    const auto fields = await(rig.binder.windowBinding("SNAP", finalTurn("go", 4)));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->size(), 6 + 5);
    EXPECT_EQ(fields->value(GateKeys::kComputerControlWindowID).toInteger(), 7);
    EXPECT_EQ(readLimits, std::vector<int>{700});
    EXPECT_EQ(rig.store.controlSnapshot()->capturedAt, rig.clock.uptime());
    EXPECT_FALSE(rig.store.controlSnapshot()->visualJPEG);

    const auto window = await(rig.binder.activeTaskWindowBinding(finalTurn("go", 4)));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->value("snapshot_token").toString(), "SNAP");
    EXPECT_FALSE(await(rig.binder.activeTaskWindowBinding(finalTurn("go", 5))));

    rig.host.callAnswer = [](const QString&,
                             const QJsonObject&) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
        return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "gone"));
    };
    EXPECT_FALSE(await(rig.binder.windowBinding("SNAP", finalTurn("go", 4))));
    EXPECT_FALSE(rig.store.controlSnapshot());
}

TEST_F(SnapshotBinderTest, TheRepairBindsTheOneEditorOfAFreshReadAndNeverASecureField) {
    keepInTask({control(1, 1, "AXButton", "Send")});
    const ControlSnapshot before = *rig.store.controlSnapshot();
    scriptReads({windowState(
        {element(1, "AXButton", "Send"), element(2, "AXTextField", "To"), element(3, "AXTextArea", "Body")})});
    EXPECT_FALSE(await(rig.binder.activeTaskUnambiguousEditorBinding(finalTurn("go", 4))));
    EXPECT_EQ(rig.store.controlSnapshot()->semanticSignature, before.semanticSignature);
    EXPECT_EQ(rig.store.controlSnapshot()->controls, before.controls);

    readLimits.clear();
    scriptReads({windowState({element(1, "AXButton", "Send"), element(2, "AXSecureTextField", "Password"),
                              element(3, "AXTextArea", "Body", "draft")})});
    const auto fields = await(rig.binder.activeTaskUnambiguousEditorBinding(finalTurn("go", 4)));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->value("number").toInt(), 3);
    EXPECT_EQ(fields->value("snapshot_token").toString(), "SNAP");
    EXPECT_EQ(fields->value(GateKeys::kComputerControlRepair).toString(), "unambiguous_latest_editor");
    EXPECT_EQ(fields->value(GateKeys::kElementTitle).toString(), "Body");
    EXPECT_FALSE(fields->contains(GateKeys::kEditorDestination));
    EXPECT_EQ(fields->size(), 19 + 5);
    EXPECT_EQ(rig.store.controlSnapshot()->controls.size(), 3u);
    EXPECT_NE(rig.store.controlSnapshot()->semanticSignature, before.semanticSignature);

    // Only a secure field: no editor to repair to.
    scriptReads({windowState({element(2, "AXSecureTextField", "Password")})});
    EXPECT_FALSE(await(rig.binder.activeTaskUnambiguousEditorBinding(finalTurn("go", 4))));
    // Outside the task's turn nothing is read.
    readLimits.clear();
    EXPECT_FALSE(await(rig.binder.activeTaskUnambiguousEditorBinding(finalTurn("go", 5))));
    EXPECT_TRUE(readLimits.empty());
}

TEST_F(SnapshotBinderTest, TheRecoveryObservationListsTheTasksWindowAgainAsANotExecutedEffect) {
    std::optional<QJsonObject> listed;
    auto listing =
        rig.listing.observeControls({.appName = QStringLiteral("Editor")}, finalTurn("press B1 in Editor"), {})
            .then([&](QJsonObject r) { listed = r; });
    ASSERT_TRUE(waitUntil([&] {
        rig.clock.advance(10ms);
        return listed.has_value();
    }));
    ASSERT_EQ(listed->value("status").toString(), "succeeded");
    const QString first = listed->value("snapshot_token").toString();

    EXPECT_FALSE(await(rig.binder.activeTaskRecoveryObservation(finalTurn("go", 5))));
    std::optional<std::optional<QJsonObject>> recovered;
    auto recovering = rig.binder.activeTaskRecoveryObservation(finalTurn("press B1 in Editor"))
                          .then([&](std::optional<QJsonObject> r) { recovered = r; });
    ASSERT_TRUE(waitUntil([&] {
        rig.clock.advance(10ms);
        return recovered.has_value();
    }));
    ASSERT_TRUE(*recovered);
    const QJsonObject& result = **recovered;
    EXPECT_EQ(result.value("status").toString(), "failed");
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_exact_editor_required");
    EXPECT_NE(result.value("snapshot_token").toString(), first);
    EXPECT_EQ(result.value("task_token").toString(), rig.store.taskAuthorization()->publicToken);
}

}  // namespace
}  // namespace qm::test
