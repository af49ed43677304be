// The one-use goal-verification token of a computer-use task: issued on the final
// snapshot, valid for thirty seconds, consumed by a fresh read of the same window. Over
// the scripted daemon, a simulated desktop and the manual clock.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QUuid>

#include "ComputerUse/Observation/ObservationRig.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using namespace std::chrono_literals;

using ScriptedAnswer = std::optional<std::expected<QJsonObject, ComputerUseDriverError>>;

SimulatedApplication draftEditor() {
    SimulatedElement window{.role = "AXWindow", .title = "Draft 1", .frame = QRect(0, 0, 400, 300)};
    window.children.push_back({.role = "AXTextArea",
                               .title = "Body",
                               .identifier = "body",
                               .value = QStringLiteral("Hello"),
                               .valueSettable = true,
                               .editable = true,
                               .frame = QRect(10, 10, 300, 100)});
    window.children.push_back({.role = "AXButton", .title = "Send", .frame = QRect(10, 200, 60, 20)});
    return {.id = kObservedEditor,
            .name = "Editor",
            .running = true,
            .windows = {{.title = "Draft 1", .frame = QRect(0, 0, 400, 300), .content = window}}};
}

class GoalVerificationTest : public ::testing::Test {
protected:
    void SetUp() override { rig.desktop->install(draftEditor()); }

    // A visual listing of the editor in the task of `call`; its snapshot and task tokens.
    void listTheDraft() {
        rig.host.callAnswer = {};
        ControlObservationRequest request;
        request.appName = QStringLiteral("Editor");
        request.includeVisual = true;
        std::optional<QJsonObject> result;
        auto listing =
            rig.listing.observeControls(request, call, [](const QByteArray&) { return true; }).then([&](QJsonObject r) {
                result = std::move(r);
            });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_EQ(result->value("status").toString(), "succeeded");
        snapshotToken = result->value("snapshot_token").toString();
        taskToken = result->value("task_token").toString();
    }
    std::optional<QString> issue(std::optional<QString> app = QStringLiteral("Editor")) {
        return rig.goals.issueGoalVerification(taskToken, snapshotToken, app, call);
    }
    std::optional<QJsonObject> consume(const QString& token, ComputerControlEffectContext effect = {}) {
        std::optional<std::optional<QJsonObject>> result;
        auto consuming = rig.goals.consumeGoalVerification(token, taskToken, QStringLiteral("Editor"), call, effect)
                             .then([&](std::optional<QJsonObject> r) { result = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }
    // "list_windows" answered as the desktop would, with the window's title changed.
    void retitleListedWindow(QString title) {
        rig.host.callAnswer = [this, title](const QString& tool, const QJsonObject& args) -> ScriptedAnswer {
            if (tool != u"list_windows") return std::nullopt;
            std::expected<QJsonObject, ComputerUseDriverError> answer = rig.host.worldAnswer(tool, args);
            QJsonArray windows;
            for (const QJsonValue& window : findArray("windows", *answer).value_or(QJsonArray{})) {
                QJsonObject changed = window.toObject();
                changed.insert("title", title);
                windows.append(changed);
            }
            return QJsonObject{{"windows", windows}};
        };
    }

    ObservationRig rig;
    ComputerUseCallIdentity call = finalTurn("write hello in Editor");
    QString snapshotToken;
    QString taskToken;
};

TEST_F(GoalVerificationTest, TheTokenIsConsumedOnAnUnchangedWindowAndLeavesNoScreenshotBehind) {
    listTheDraft();
    EXPECT_TRUE(rig.goals.needsVisualGoalEvidence(taskToken, call));
    EXPECT_FALSE(rig.goals.needsVisualGoalEvidence("OTHER", call));
    const std::optional<QString> token = issue();
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, token->toUpper());
    EXPECT_FALSE(QUuid::fromString(*token).isNull());
    const GoalVerificationAuthorization& record = *rig.store.goalVerificationAuthorization();
    ASSERT_EQ(record.evidence.size(), 1u);
    EXPECT_EQ(record.evidence.front().window, "Draft 1");
    EXPECT_TRUE(record.visualJPEG);
    rig.host.calls.clear();

    const std::optional<QJsonObject> consumed = consume(*token);
    ASSERT_TRUE(consumed);
    EXPECT_EQ(*consumed,
              (QJsonObject{{"app", "Editor"}, {"window", "Draft 1"}, {"final_snapshot_token", snapshotToken}}));
    EXPECT_TRUE(rig.host.folderEntries().isEmpty());
    QStringList tools;
    for (const FakeCuaRequest& request : rig.host.calls) {
        tools.append(request.name);
        if (request.name == u"get_window_state") {
            EXPECT_EQ(request.args.value("max_elements").toInt(), 700);
            EXPECT_TRUE(
                QFileInfo(request.args.value("screenshot_out_file").toString()).fileName().startsWith("finish-"));
        }
    }
    EXPECT_EQ(tools, (QStringList{"get_window_state", "list_windows"}));
    EXPECT_FALSE(rig.store.goalVerificationAuthorization());
    EXPECT_FALSE(consume(*token));
}

TEST_F(GoalVerificationTest, ATokenLivesThirtySecondsAndAFailedCheckBurnsIt) {
    listTheDraft();
    const auto valid = [&](const QString& token, const QString& task) {
        return rig.goals.validGoalVerificationAuthorization(token, task, QStringLiteral("Editor"), call).has_value();
    };
    const QString first = *issue();
    rig.clock.advance(30s);
    EXPECT_TRUE(valid(first, taskToken));
    rig.clock.advance(1ms);
    EXPECT_FALSE(valid(first, taskToken));
    EXPECT_FALSE(rig.store.goalVerificationAuthorization());

    listTheDraft();
    const QString second = *issue();
    EXPECT_FALSE(valid("WRONG", taskToken));
    EXPECT_TRUE(rig.store.goalVerificationAuthorization());  // a wrong string burns nothing
    EXPECT_FALSE(valid(second, "ANOTHER-TASK"));
    EXPECT_FALSE(rig.store.goalVerificationAuthorization());

    const QString third = *issue();
    const QString judged = snapshotToken;
    listTheDraft();  // a listing meanwhile makes another snapshot current
    EXPECT_NE(snapshotToken, judged);
    EXPECT_FALSE(valid(third, taskToken));
    EXPECT_FALSE(rig.store.goalVerificationAuthorization());
}

TEST_F(GoalVerificationTest, IssueNeedsEvidenceTheTasksSnapshotAndTheNamedApp) {
    listTheDraft();
    SimulatedApplication notes = editorWithButtons(1, "org.example.Notes", "Notes");
    rig.desktop->install(notes);
    EXPECT_FALSE(issue(QStringLiteral("Notes")));
    EXPECT_FALSE(rig.goals.issueGoalVerification(taskToken, snapshotToken, std::nullopt, finalTurn("go", 5)));
    EXPECT_FALSE(rig.goals.issueGoalVerification("OTHER", snapshotToken, std::nullopt, call));
    EXPECT_TRUE(issue(QStringLiteral("  ")));
    // The same task once its evidence is gone.
    rig.store.replaceTask(*rig.store.taskAuthorization());
    EXPECT_FALSE(issue());
}

TEST_F(GoalVerificationTest, ConsumptionFailsWhenTheWindowNoLongerShowsTheJudgedState) {
    const struct {
        const char* label;
        std::function<void()> arrange;
        bool consumed;
        bool leaseKept;
    } cases[] = {
        {"a trailing space in the title", [this] { retitleListedWindow("Draft 1 "); }, true, true},
        {"a word of the title changed", [this] { retitleListedWindow("Draft 2"); }, false, false},
        {"a value changed",
         [this] {
             EXPECT_TRUE(rig.desktop->setValue(*rig.desktop->elementWithIdentifier("body"), "Hello!").has_value());
         },
         false, true},
        {"one pixel changed",
         [this] {
             rig.host.callAnswer = [this](const QString& tool, const QJsonObject& args) -> ScriptedAnswer {
                 if (tool != u"get_window_state" || !args.value("include_screenshot").toBool()) return std::nullopt;
                 std::expected<QJsonObject, ComputerUseDriverError> answer = rig.host.worldAnswer(tool, args);
                 QImage image(args.value("screenshot_out_file").toString());
                 image.setPixelColor(0, 0, Qt::red);
                 image.save(args.value("screenshot_out_file").toString(), "PNG");
                 return answer;
             };
         },
         false, true},
        {"no session folder for the screenshot", [this] { rig.host.sessionLive = false; }, false, true},
    };
    for (const auto& c : cases) {
        rig.host.sessionLive = true;
        EXPECT_TRUE(rig.desktop->setValue(*rig.desktop->elementWithIdentifier("body"), "Hello").has_value());
        listTheDraft();
        const QString token = *issue();
        c.arrange();
        EXPECT_EQ(consume(token).has_value(), c.consumed) << c.label;
        EXPECT_FALSE(rig.store.goalVerificationAuthorization()) << c.label;  // spent whatever the outcome
        EXPECT_EQ(rig.store.windowLease().has_value(), c.leaseKept) << c.label;
        EXPECT_TRUE(rig.host.folderEntries().isEmpty()) << c.label;
    }
}

TEST_F(GoalVerificationTest, ACancelledFinishReadsNothingAndKeepsTheToken) {
    listTheDraft();
    const QString token = *issue();
    std::stop_source stopping;
    stopping.request_stop();
    rig.host.calls.clear();
    EXPECT_FALSE(consume(token, ComputerControlEffectContext{nullptr, stopping.get_token()}));
    EXPECT_TRUE(rig.host.calls.empty());
    EXPECT_TRUE(rig.store.goalVerificationAuthorization());
}

TEST_F(GoalVerificationTest, TheJudgeGetsCleanedCappedEvidenceOldestFirst) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    rig.store.storeEvidence("a-window", {"Late", "Two", "state", std::nullopt, start.addSecs(20)});
    rig.store.storeEvidence("b-window", {QStringLiteral("Ed\u202Eitor\n"), "One\u0007", QString(20000, u'x'),
                                         std::nullopt, start.addSecs(10)});
    const std::vector<ComputerUseGoalEvidence> evidence = rig.goals.judgeEvidence();
    ASSERT_EQ(evidence.size(), 2u);
    EXPECT_EQ(evidence[0].app, "Editor");
    EXPECT_EQ(evidence[0].window, "One");
    EXPECT_EQ(evidence[0].semanticState.size(), GoalVerification::evidenceCharacters);
    EXPECT_EQ(evidence[1].app, "Late");
}

}  // namespace
}  // namespace qm::test
