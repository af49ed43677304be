// The post-effect checks over the scripted daemon and a simulated desktop, in virtual time.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ComputerUse/Actions/ClickRig.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using namespace std::chrono_literals;

class EffectVerificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig.desktop->install(mailApp());
        snapshot = rig.snapshotOf(kMailApp);
        startCalls = rig.host.calls.size();
    }

    AccessibilityElementId element(const char* identifier) {
        return rig.desktop->elementWithIdentifier(QString::fromLatin1(identifier)).value();
    }
    bool click(const QString& title, std::optional<QString> destination = std::nullopt) {
        const Nanoseconds started = rig.clock.uptime();
        const bool answer =
            rig.run(rig.verification.verifyPostClickChange(snapshot, rig.control(snapshot, title), destination, {}));
        waited = rig.clock.uptime() - started;
        return answer;
    }
    bool window() {
        const Nanoseconds started = rig.clock.uptime();
        const bool answer = rig.run(rig.verification.verifyPostWindowChange(snapshot, {}));
        waited = rig.clock.uptime() - started;
        return answer;
    }
    int callsSinceStart(const QString& tool) const {
        int count = 0;
        for (std::size_t i = startCalls; i < rig.host.calls.size(); ++i)
            count += rig.host.calls[i].name == tool ? 1 : 0;
        return count;
    }
    // The window list answers with this window entry (or none) for the bound window.
    void listWindows(std::optional<QJsonObject> entry, bool withArray = true) {
        rig.host.callAnswer =
            [=](const QString& tool,
                const QJsonObject&) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
            if (tool != u"list_windows") return std::nullopt;
            if (!withArray) return QJsonObject{{"count", 0}};
            QJsonArray windows{QJsonObject{{"window_id", 99999}, {"title", "Other"}}};
            if (entry) windows.append(*entry);
            return QJsonObject{{"windows", windows}};
        };
    }
    void failReads() {
        auto previous = rig.host.callAnswer;
        rig.host.callAnswer =
            [=](const QString& tool,
                const QJsonObject& args) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
            if (tool == u"get_window_state")
                return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, "gone"));
            return previous ? previous(tool, args) : std::nullopt;
        };
    }
    QJsonObject boundWindow(QString title) const { return {{"window_id", snapshot.windowID}, {"title", title}}; }

    ClickRig rig;
    ControlSnapshot snapshot;
    std::size_t startCalls = 0;
    Nanoseconds waited{};
    QString dropped;
};

TEST_F(EffectVerificationTest, AButtonWhoseClickChangesAValueIsSeenOnTheFirstRead) {
    rig.desktop->setElementValue(element("volume"), "11");
    EXPECT_TRUE(click("Archive"));
    EXPECT_EQ(callsSinceStart("get_window_state"), 1);
    EXPECT_EQ(waited, 0ms);
}

TEST_F(EffectVerificationTest, ARowWhoseOwnStateAloneChangedIsReadSevenTimesAndNotProven) {
    rig.desktop->setElementValue(element("row"), "1");
    listWindows(boundWindow("Inbox"));
    EXPECT_FALSE(click("Message 1"));
    EXPECT_EQ(callsSinceStart("get_window_state"), 7);
    EXPECT_EQ(callsSinceStart("list_windows"), 7);
    EXPECT_EQ(waited, 480ms);
}

TEST_F(EffectVerificationTest, TheWindowListDecidesWhatTheTreeLeavesOpen) {
    struct Case {
        const char* name;
        std::optional<QJsonObject> entry;
        bool withArray;
        bool seen;
    };
    const std::vector<Case> cases{
        {"the window gone while the app runs", std::nullopt, true, true},
        {"the window titled anew", boundWindow("Archive"), true, true},
        {"the window's title empty", boundWindow(""), true, false},
        {"the same title", boundWindow("Inbox"), true, false},
        // A reply that lists no windows at all says nothing about this one.
        {"no window list in the reply", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.desktop->setElementValue(element("row"), c.name);
        listWindows(c.entry, c.withArray);
        EXPECT_EQ(click("Message 1"), c.seen);
        // The same answer for a whole-window effect that left the tree as it was.
        snapshot = rig.snapshotOf(kMailApp);
        EXPECT_EQ(window(), c.seen);
    }
}

TEST_F(EffectVerificationTest, ATitleChangeAloneIsSeenByTheWindowCheckButNotByTheClickCheck) {
    listWindows(boundWindow("Archive"));
    EXPECT_FALSE(click("Archive"));
    EXPECT_EQ(callsSinceStart("list_windows"), 0);
    EXPECT_EQ(waited, 160ms);
    EXPECT_TRUE(window());
}

TEST_F(EffectVerificationTest, TheOnlyControlOfItsKindGoingAwayProvesAButtonButNotACell) {
    // The scripted read drops the clicked control from the tree.
    rig.host.callAnswer =
        [&](const QString& tool,
            const QJsonObject& args) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
        if (tool == u"list_windows") return QJsonObject{{"windows", QJsonArray{boundWindow("Inbox")}}};
        if (tool != u"get_window_state") return std::nullopt;
        const QJsonObject envelope = FakeCuaWorld::answer(*rig.desktop, {"call", tool, args, {}}, "S1");
        QJsonObject state = CuaDaemonTransport::toolResult(FakeCuaWorld::line(envelope)).value();
        QJsonArray kept;
        for (const QJsonValue& each : state.value("elements").toArray())
            if (each.toObject().value("label") != dropped) kept.append(each);
        state.insert("elements", kept);
        return state;
    };
    dropped = "Archive";
    EXPECT_TRUE(click("Archive"));
    EXPECT_EQ(callsSinceStart("get_window_state"), 1);
    dropped = "Message 1";
    EXPECT_FALSE(click("Message 1"));
}

TEST_F(EffectVerificationTest, AnEditorOfTheNamedDestinationCountsOnlyWhenTheClickBroughtIt) {
    rig.desktop->retitle(element("composer"), "design");
    EXPECT_TRUE(click("Message 1", QStringLiteral("design")));
    EXPECT_EQ(callsSinceStart("get_window_state"), 1);
    // Spaces name no destination.
    EXPECT_FALSE(click("Message 1", QStringLiteral("   ")));
    // The window already showed that destination's editor before the click.
    snapshot = rig.snapshotOf(kMailApp);
    EXPECT_FALSE(click("Message 1", QStringLiteral("design")));
}

TEST_F(EffectVerificationTest, BrowsersAreReadFourTimesAndOtherAppsThree) {
    struct Case {
        const char* id;
        int reads;
    };
    for (const Case& c : std::vector<Case>{
             {"COM.Google.Chrome", 4}, {"org.chromium.Chromium", 4}, {"firefox-esr", 4}, {"org.example.Notes", 3}}) {
        SCOPED_TRACE(c.id);
        rig.desktop->install(mailApp(QString::fromLatin1(c.id)));
        snapshot = rig.snapshotOf(QString::fromLatin1(c.id));
        listWindows(boundWindow("Inbox"));
        startCalls = rig.host.calls.size();
        EXPECT_FALSE(window());
        EXPECT_EQ(callsSinceStart("get_window_state"), c.reads);
        EXPECT_EQ(waited, (c.reads - 1) * 80ms);
    }
}

TEST_F(EffectVerificationTest, UnreadableWindowsFallBackToTheWindowList) {
    listWindows(boundWindow("Inbox"));
    failReads();
    EXPECT_FALSE(click("Archive"));
    EXPECT_EQ(callsSinceStart("list_windows"), 3);
    listWindows(std::nullopt);
    failReads();
    EXPECT_TRUE(click("Archive"));
}

TEST_F(EffectVerificationTest, ACancelledCheckRunsOutItsScheduleWithoutWaiting) {
    std::stop_source stop;
    stop.request_stop();
    ComputerControlEffectContext effect;
    effect.stop = stop.get_token();
    const Nanoseconds started = rig.clock.uptime();
    EXPECT_FALSE(rig.run(rig.verification.verifyPostWindowChange(snapshot, effect)));
    EXPECT_EQ(rig.clock.uptime() - started, 0ms);
}

}  // namespace
}  // namespace qm::test
