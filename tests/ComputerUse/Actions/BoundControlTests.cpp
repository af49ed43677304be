// Finding the bound control again from the gate's binding keys.
#include <gtest/gtest.h>

#include "ComputerUse/Actions/BoundControl.h"
#include "ComputerUse/Actions/ClickRig.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::test {
namespace {

using namespace ComputerControl;

TEST(BoundControlTest, AMalformedOrMismatchedBindingFindsNothingAndLeavesTheSnapshot) {
    ClickRig rig;
    rig.desktop->install(editorWithButtons(2));
    ControlSnapshot snapshot = rig.snapshotOf(kObservedEditor);
    rig.store.setControlSnapshot(snapshot);
    const Control& button = rig.control(snapshot, "B1");
    const QJsonObject good{{"snapshot_token", snapshot.publicToken},
                           {GateKeys::kSnapshotToken, snapshot.publicToken},
                           {GateKeys::kComputerControlElementToken, button.elementToken},
                           {GateKeys::kPid, snapshot.target.processIdentifier},
                           {GateKeys::kComputerControlWindowID, snapshot.windowID}};
    struct Case {
        const char* name;
        QString key;
        QJsonValue value;
    };
    for (const Case& c : std::vector<Case>{
             {"the model's token differs", "snapshot_token", "OTHER"},
             {"no bound token", GateKeys::kSnapshotToken, QJsonValue()},
             {"an element token that is no text", GateKeys::kComputerControlElementToken, 7},
             {"an element token of no control", GateKeys::kComputerControlElementToken, "ax-999999"},
             {"another process", GateKeys::kPid, snapshot.target.processIdentifier + 1},
             {"a process id as text", GateKeys::kPid, QString::number(snapshot.target.processIdentifier)},
             {"another window", GateKeys::kComputerControlWindowID, snapshot.windowID + 1},
         }) {
        SCOPED_TRACE(c.name);
        QJsonObject args = good;
        if (c.value.isNull())
            args.remove(c.key);
        else
            args.insert(c.key, c.value);
        EXPECT_FALSE(BoundControl::fromArguments(args, false, rig.services).has_value());
        EXPECT_TRUE(rig.store.controlSnapshot().has_value());
    }
    // A button is no editor.
    EXPECT_FALSE(BoundControl::fromArguments(good, true, rig.services).has_value());
}

TEST(BoundControlTest, TheBoundTokenLeadsToItsEnabledControlAndAnEditorWhenOneIsAsked) {
    ClickRig rig;
    rig.desktop->install(mailApp());
    ControlSnapshot snapshot = rig.snapshotOf(kMailApp);
    const QJsonObject editor = rig.bind(snapshot, "Message general");
    const std::optional<BoundControl> bound = BoundControl::fromArguments(editor, true, rig.services);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->control.title, "Message general");
    EXPECT_EQ(bound->snapshot.publicToken, snapshot.publicToken);
    // A control disabled in the snapshot is skipped.
    for (Control& control : snapshot.controls) control.enabled = control.title != u"Archive";
    EXPECT_FALSE(BoundControl::fromArguments(rig.bind(snapshot, "Archive"), false, rig.services).has_value());
    EXPECT_TRUE(rig.store.controlSnapshot().has_value());
}

}  // namespace
}  // namespace qm::test
