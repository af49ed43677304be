// The planners' view of the active task's window: keyed candidates, the controls the
// voice model named, and whether the view is still current. Over the scripted daemon, a
// simulated desktop and the manual clock.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>

#include "ComputerUse/Observation/ObservationRig.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using namespace ComputerControl;

Control planned(int number, QString role, QString title, QString value = {}) {
    return listedControl(number, number, std::move(role), std::move(title), std::move(value));
}

ControlSnapshot taskSnapshot(std::vector<Control> controls) {
    ControlSnapshot snapshot;
    snapshot.publicToken = "SNAP";
    snapshot.taskToken = "TASK";
    snapshot.taskScope = TaskScope{"C1", 1, 4};
    snapshot.target = Target{"org.example.Chat", "Chat", 42};
    snapshot.windowTitle = "General";
    snapshot.controls = std::move(controls);
    return snapshot;
}

QStringList keysOf(const ComputerUseNoEditorSnapshot& planning) {
    QStringList keys;
    for (const SemanticNamedAppControlCandidate& candidate : planning.controls.candidates)
        keys.append(candidate.key + u'=' + QString::number(candidate.index));
    return keys;
}

TEST(PlanningSnapshot, AHundredCandidatesAtMostWithTheRequiredNumbersFirst) {
    std::vector<Control> controls;
    for (int i = 1; i <= 150; ++i) controls.push_back(planned(i, "AXButton", QStringLiteral("B%1").arg(i)));
    const auto planning =
        PlanningSnapshots::controlPlanningSnapshot(taskSnapshot(controls), {}, false, {140, 7}, {}, std::nullopt);
    ASSERT_TRUE(planning);
    const QStringList keys = keysOf(*planning);
    ASSERT_EQ(keys.size(), 100);
    EXPECT_EQ(keys.mid(0, 3), (QStringList{"C1=7", "C2=140", "C3=1"}));
    EXPECT_EQ(keys.last(), "C100=99");
    EXPECT_EQ(planning->taskToken, "TASK");
    EXPECT_EQ(planning->target.key, "observed-current-app");
    EXPECT_EQ(planning->target.spokenNames, (QStringList{"Chat", "org.example.Chat"}));
    EXPECT_EQ(planning->controls.snapshotToken, "SNAP");
    EXPECT_EQ(planning->controls.processIdentifier, 42);
    EXPECT_FALSE(PlanningSnapshots::controlPlanningSnapshot(ControlSnapshot{}, {}, false, {}, {}, std::nullopt));
}

TEST(PlanningSnapshot, SelectionOfEditorsNavigationFieldsAndMenuItems) {
    Control hidden = planned(6, "AXButton", "Offscreen");
    hidden.isVirtualized = true;
    Control disabled = planned(7, "AXButton", "Disabled");
    disabled.enabled = false;
    const std::vector<Control> controls{planned(1, "AXTextField", "Search"),
                                        planned(2, "AXTextArea", "Message"),
                                        planned(3, "AXMenuItem", "Export PDF"),
                                        planned(4, "AXMenuItem", "Zoom"),
                                        planned(5, "AXButton", "Send"),
                                        hidden,
                                        disabled};
    const struct {
        const char* label;
        std::optional<QString> destination;
        QString goal;
        bool includeEditors;
        QStringList keys;
        std::optional<qint64> searchField;
    } cases[] = {
        {"no destination", std::nullopt, "", false, {"C1=5"}, std::nullopt},
        {"a named destination", "the #design channel", "", false, {"C1=1", "C2=5"}, 1},
        {"only the user", QStringLiteral("MY DM!"), "", false, {"C1=5"}, std::nullopt},
        {"a goal word", std::nullopt, "export the report as pdf", false, {"C1=3", "C2=5"}, std::nullopt},
        {"editors too", std::nullopt, "", true, {"C1=1", "C2=2", "C3=5"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto planning = PlanningSnapshots::controlPlanningSnapshot(taskSnapshot(controls), {}, c.includeEditors,
                                                                         {}, c.goal, c.destination);
        ASSERT_TRUE(planning) << c.label;
        EXPECT_EQ(keysOf(*planning), c.keys) << c.label;
        std::optional<qint64> search;
        for (const SemanticNamedAppControlCandidate& candidate : planning->controls.candidates)
            if (candidate.isSearchField) search = candidate.index;
        EXPECT_EQ(search, c.searchField) << c.label;
    }
    // Only unrelated menu items: the first selection is used whole.
    const auto menus = PlanningSnapshots::controlPlanningSnapshot(
        taskSnapshot({planned(3, "AXMenuItem", "Export PDF"), planned(4, "AXMenuItem", "Zoom")}), {}, false, {}, {},
        std::nullopt);
    ASSERT_TRUE(menus);
    EXPECT_EQ(keysOf(*menus), (QStringList{"C1=3", "C2=4"}));
}

TEST(PlanningSnapshot, TheVisibleContextJoinsTheListingsLinesAndTheControlsCappedAt6000) {
    Control field = planned(2, "AXTextField", "To", QStringLiteral("Bo\u0007b"));
    const ControlSnapshot snapshot =
        taskSnapshot({planned(1, "AXButton", "Send"), field, planned(3, "AXMenuItem", "Zoom")});
    const auto bare = PlanningSnapshots::controlPlanningSnapshot(snapshot, {}, false, {}, {}, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->visibleContext, "\n[button] Send: \n[textfield] To: Bob");
    const QJsonObject observation{{"visible_context", QJsonArray{"[heading] General", 5, QString(7000, u'x')}}};
    const auto long_ = PlanningSnapshots::controlPlanningSnapshot(snapshot, observation, false, {}, {}, std::nullopt);
    ASSERT_TRUE(long_);
    EXPECT_EQ(long_->visibleContext.size(), PlanningSnapshots::visibleContextCharacters);
    EXPECT_TRUE(long_->visibleContext.startsWith("[heading] General\n\n"));
}

TEST(PlanningSnapshot, AnEligibleEditorIsAnyEnabledEditorTheTextMayGoTo) {
    Control secure = planned(3, "AXSecureTextField", "Password");
    const struct {
        const char* label;
        std::vector<Control> controls;
        std::optional<QString> destination;
        QString text;
        bool eligible;
    } cases[] = {
        {"no destination", {planned(1, "AXTextArea", "Notes")}, std::nullopt, "hi", true},
        {"text of white space", {planned(1, "AXTextArea", "Notes")}, "Bob", " \n ", true},
        {"another destination", {planned(1, "AXTextArea", "Message Alice")}, "Bob", "hi", false},
        {"the destination's editor", {planned(1, "AXTextArea", "Message Bob")}, "Bob", "hi", true},
        {"no editor", {planned(1, "AXButton", "Send")}, std::nullopt, "hi", false},
        {"only a password field", {secure}, std::nullopt, "hi", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanningSnapshots::hasEligiblePlanningEditor(taskSnapshot(c.controls), c.destination, c.text),
                  c.eligible)
            << c.label;
}

SimulatedApplication chat(bool withEditor) {
    SimulatedElement window{.role = "AXWindow", .title = "General", .frame = QRect(0, 0, 400, 300)};
    window.children.push_back({.role = "AXButton", .title = "Channels", .frame = QRect(0, 0, 60, 20)});
    window.children.push_back({.role = "AXButton", .title = "Send", .frame = QRect(0, 30, 60, 20)});
    window.children.push_back({.role = "AXButton", .title = "Send", .frame = QRect(0, 60, 60, 20)});
    if (withEditor)
        window.children.push_back({.role = "AXTextArea",
                                   .title = "Message",
                                   .identifier = "message",
                                   .value = QString(),
                                   .valueSettable = true,
                                   .editable = true,
                                   .frame = QRect(0, 90, 300, 40)});
    return {.id = kObservedEditor,
            .name = "Chat",
            .running = true,
            .windows = {{.title = "General", .frame = QRect(0, 0, 400, 300), .content = window}}};
}

class PlanningSnapshotTest : public ::testing::Test {
protected:
    QJsonObject list() {
        ControlObservationRequest request;
        request.appName = QStringLiteral("Chat");
        std::optional<QJsonObject> result;
        auto listing = rig.listing.observeControls(request, call, {}).then([&](QJsonObject r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(QJsonObject{});
    }

    ObservationRig rig;
    ComputerUseCallIdentity call = finalTurn("tell the team hello in Chat");
};

TEST_F(PlanningSnapshotTest, WithoutAnEditorAFreshObservationOfTheTasksWindowIsOffered) {
    rig.desktop->install(chat(false));
    EXPECT_FALSE(await(rig.planning.noEditorControlPlanningSnapshot("Chat", std::nullopt, "hello", call, {})));
    const QJsonObject first = list();
    rig.host.calls.clear();
    const auto planning = await(rig.planning.noEditorControlPlanningSnapshot("Chat", std::nullopt, "hello", call, {}));
    ASSERT_TRUE(planning);
    EXPECT_EQ(keysOf(*planning), (QStringList{"C1=1", "C2=2", "C3=3"}));
    EXPECT_NE(planning->controls.snapshotToken, first.value("snapshot_token").toString());
    EXPECT_EQ(planning->controls.snapshotToken, rig.store.controlSnapshot()->publicToken);
    EXPECT_EQ(planning->taskToken, first.value("task_token").toString());
    EXPECT_EQ(planning->controls.windowTitle, "General");
    EXPECT_FALSE(
        await(rig.planning.noEditorControlPlanningSnapshot("Chat", std::nullopt, "hello", finalTurn("x", 5), {})));
}

TEST_F(PlanningSnapshotTest, AnEditorTheTextCanGoToMeansNoPlanningSnapshot) {
    rig.desktop->install(chat(true));
    list();
    rig.host.calls.clear();
    EXPECT_FALSE(await(rig.planning.noEditorControlPlanningSnapshot("Chat", std::nullopt, "hello", call, {})));
    EXPECT_TRUE(rig.host.calls.empty());  // the current snapshot already had one: nothing was read
}

TEST_F(PlanningSnapshotTest, TheCurrentPlanningSnapshotIsTheHeldObservationWhileItIsCurrent) {
    rig.desktop->install(chat(true));
    const QJsonObject observation = list();
    const auto planning = rig.planning.currentControlPlanningSnapshot(observation, std::nullopt, call);
    ASSERT_TRUE(planning);
    EXPECT_EQ(keysOf(*planning), (QStringList{"C1=1", "C2=2", "C3=3"}));
    EXPECT_FALSE(rig.planning.currentControlPlanningSnapshot(observation, std::nullopt, finalTurn("x", 5)));
    QJsonObject stale = observation;
    stale["snapshot_token"] = "OTHER";
    EXPECT_FALSE(rig.planning.currentControlPlanningSnapshot(stale, std::nullopt, call));
}

TEST_F(PlanningSnapshotTest, NamedNumbersAreFoundAgainInAFreshObservation) {
    rig.desktop->install(chat(true));
    const QString token = list().value("snapshot_token").toString();
    EXPECT_FALSE(await(rig.planning.providerControlPlanningSnapshot({0}, token, call, {})));
    EXPECT_FALSE(await(rig.planning.providerControlPlanningSnapshot({1, 1, 1, 1, 1, 1, 1, 1, 1}, token, call, {})));
    EXPECT_FALSE(await(rig.planning.providerControlPlanningSnapshot({9}, token, call, {})));
    // The two Send buttons are alike but for their element index, which a fresh read keeps.
    const auto planning = await(rig.planning.providerControlPlanningSnapshot({3, 3, 4}, token, call, {}));
    ASSERT_TRUE(planning);
    EXPECT_NE(planning->snapshot.controls.snapshotToken, token);
    QStringList picked;
    for (const SemanticNamedAppControlCandidate& candidate : planning->selected)
        picked.append(candidate.key + u'=' + QString::number(candidate.index));
    EXPECT_EQ(picked, (QStringList{"C1=3", "C1=3", "C2=4"}));
    EXPECT_EQ(keysOf(planning->snapshot), (QStringList{"C1=3", "C2=4", "C3=1", "C4=2"}));
}

TEST_F(PlanningSnapshotTest, APlanningSnapshotIsCurrentOnlyForTheLiveSnapshotAndAnUnchangedWindow) {
    rig.desktop->install(chat(true));
    const auto planning = rig.planning.currentControlPlanningSnapshot(list(), std::nullopt, call);
    ASSERT_TRUE(planning);
    EXPECT_TRUE(await(rig.planning.noEditorPlanningSnapshotIsCurrent(*planning, call, {})));
    EXPECT_TRUE(rig.desktop->setValue(*rig.desktop->elementWithIdentifier("message"), "typed").has_value());
    EXPECT_FALSE(await(rig.planning.noEditorPlanningSnapshotIsCurrent(*planning, call, {})));
    EXPECT_TRUE(rig.desktop->setValue(*rig.desktop->elementWithIdentifier("message"), "").has_value());
    EXPECT_TRUE(await(rig.planning.noEditorPlanningSnapshotIsCurrent(*planning, call, {})));
    list();  // the same window, observed again under another token
    EXPECT_FALSE(await(rig.planning.noEditorPlanningSnapshotIsCurrent(*planning, call, {})));
}

}  // namespace
}  // namespace qm::test
