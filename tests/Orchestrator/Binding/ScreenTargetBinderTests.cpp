// The screen binders over a real AXControl on the simulated desktop and a scripted
// computer-control driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QTemporaryDir>

#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {
namespace {

// A driver whose snapshot and bindings the test sets.
class ScriptedDriver final : public ComputerUseDriver {
public:
    std::optional<ControlSnapshot> snapshot;
    std::optional<ControlSnapshot> current;
    std::optional<QJsonObject> editableControl;
    QList<QList<int>> sequencesAsked;
    std::optional<ComputerUseCallIdentity> validatedFor;

    QCoro::Task<std::optional<ControlSnapshot>> validSnapshot(QString token, ComputerUseCallIdentity call) override {
        validatedFor = call;
        // A copy: a member named in co_return is moved from.
        std::optional<ControlSnapshot> found;
        if (snapshot && snapshot->publicToken == token) found = snapshot;
        co_return found;
    }
    void setControlSnapshot(ControlSnapshot made) override { current = std::move(made); }
    QJsonObject controlBindingResult(const ControlSnapshot& from, const Control& control) override {
        return {{"_resolved_computer_control", true},
                {"_resolved_snapshot_token", from.publicToken},
                {"_resolved_element_title", QStringLiteral("control %1").arg(control.number)}};
    }
    QCoro::Task<std::optional<QJsonObject>> controlBinding(int, QString, bool requiresEditable,
                                                           ComputerUseCallIdentity) override {
        co_return requiresEditable ? editableControl : std::nullopt;
    }
    QCoro::Task<SequenceAttempt> controlSequenceBindingAttempt(QList<int> indices, QString token,
                                                               ComputerUseCallIdentity) override {
        sequencesAsked.append(indices);
        co_return SequenceAttempt{QJsonObject{{"_resolved_computer_control", true},
                                              {"_resolved_snapshot_token", token},
                                              {"_resolved_element_titles", QJsonArray{"a"}}},
                                  QString()};
    }
};

// A snapshot "SNAP" of controls given as (number, enabled).
ComputerUseDriver::ControlSnapshot snapshotOf(std::initializer_list<std::pair<int, bool>> controls) {
    ComputerUseDriver::ControlSnapshot made;
    made.publicToken = "SNAP";
    for (const auto& [number, enabled] : controls)
        made.controls.push_back(ComputerUseDriver::Control{.number = number, .enabled = enabled});
    return made;
}

class ScreenTargetBinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_desktop = std::make_shared<SimulatedDesktop>(m_captures.path());
        SimulatedElement field;
        field.role = "AXTextField";
        field.title = "Subject";
        field.value = QString();
        field.identifier = "subject";
        SimulatedElement send;
        send.role = "AXButton";
        send.title = "Send";
        SimulatedElement window;
        window.role = "AXWindow";
        window.children = {field, send};
        m_desktop->install({.id = "org.example.Mail",
                            .name = "Mail",
                            .running = true,
                            .windows = {{.title = "Inbox", .frame = QRect(0, 0, 400, 300), .content = window}}});
        m_accessibility = std::make_shared<AXControl>(AXControl::Services{
            SimulatedDesktop::services(m_desktop), qint64(::getpid()), [](std::chrono::milliseconds) {}, {}});
    }

    ScreenTargetBinder binder() {
        return ScreenTargetBinder(
            {m_accessibility, &m_driver, [this] { return m_computerControl; }, [this] { return m_trusted; }});
    }

    static ToolExecutionContext turn(quint64 epoch, const QString& words = "click send in mail") {
        ToolExecutionContext context;
        context.userIntent = words;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        context.authorityIsFinal = true;
        context.conversationID = "conversation";
        context.callID = "call";
        context.sessionGeneration = 1;
        context.userIntentEpoch = epoch;
        return context;
    }

    QTemporaryDir m_captures;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    std::shared_ptr<AXControl> m_accessibility;
    ScriptedDriver m_driver;
    bool m_computerControl = true;
    bool m_trusted = true;
};

TEST_F(ScreenTargetBinderTest, AnElementIsBoundFromTheListingElseFromTheDriversSnapshot) {
    auto listed = m_accessibility->snapshotFrontmostWindow();
    const auto& listing = std::get<AXControl::SnapshotSuccess>(listed);
    ScreenTargetBinder screen = binder();
    const auto fromListing = QCoro::waitFor(
        screen.bindScreenElementTarget({{"number", 2}, {"snapshot_token", listing.token}}, std::nullopt));
    ASSERT_TRUE(fromListing);
    EXPECT_EQ(fromListing->title, "Send");
    EXPECT_EQ(fromListing->axRole, "AXButton");
    EXPECT_EQ(fromListing->window, "Inbox");
    EXPECT_FALSE(fromListing->computerControl);
    EXPECT_FALSE(QCoro::waitFor(screen.bindScreenElementTarget({{"number", 2}}, std::nullopt)));

    // The listing no longer holds 7; the driver's first enabled control numbered 7 is bound.
    m_driver.snapshot = snapshotOf({{7, false}, {3, true}, {7, true}});
    ToolExecutionContext context = turn(4, "type it into the Quarterly report");
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalComputerUsePlan;
    const QJsonObject args{{"number", 7}, {"snapshot_token", "SNAP"}, {"context", "quarterly REPORT"}};
    const auto fromDriver = QCoro::waitFor(screen.bindScreenElementTarget(args, context));
    ASSERT_TRUE(fromDriver);
    EXPECT_TRUE(fromDriver->computerControl);
    EXPECT_EQ(fromDriver->title, "control 7");
    EXPECT_EQ(fromDriver->expectedDestination, "quarterly REPORT");
    ASSERT_TRUE(m_driver.current);
    EXPECT_EQ(m_driver.current->publicToken, "SNAP");
    // The driver judges a task's snapshot by the whole call, its final authority included.
    ASSERT_TRUE(m_driver.validatedFor);
    EXPECT_TRUE(m_driver.validatedFor->authorityIsFinal);
    EXPECT_EQ(m_driver.validatedFor->callID, "call");
    EXPECT_EQ(m_driver.validatedFor->userIntentEpoch, 4u);
    EXPECT_EQ(m_driver.validatedFor->finalPlan, ComputerUseFinalPlan::computerUse);

    // The destination only stands with the user's own words and no outside content.
    context.containsUntrustedContent = true;
    const auto untrusted = QCoro::waitFor(screen.bindScreenElementTarget(args, context));
    ASSERT_TRUE(untrusted);
    EXPECT_FALSE(untrusted->expectedDestination);
    const auto spokenOnly = QCoro::waitFor(screen.bindScreenElementTarget(args, turn(4)));
    ASSERT_TRUE(spokenOnly);
    EXPECT_FALSE(spokenOnly->expectedDestination);

    m_driver.snapshot = snapshotOf({{7, false}});
    EXPECT_FALSE(QCoro::waitFor(screen.bindScreenElementTarget(args, context)));
    m_driver.snapshot = snapshotOf({{7, true}});
    m_computerControl = false;
    EXPECT_FALSE(QCoro::waitFor(screen.bindScreenElementTarget(args, context)));
}

TEST_F(ScreenTargetBinderTest, ASequenceNeedsComputerControlOneToEightNumbersAndASnapshot) {
    ScreenTargetBinder screen = binder();
    const auto codeOf = [&](QJsonObject args) {
        return QCoro::waitFor(screen.bindScreenElementSequenceTarget(std::move(args), turn(4))).failureCode;
    };
    const QJsonArray nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct {
        const char* label;
        QJsonValue numbers;
        QString code;
    } cases[] = {
        {"empty", QJsonArray{}, "computer_control_sequence_numbers_invalid"},
        {"nine", nine, "computer_control_sequence_numbers_invalid"},
        {"zero", QJsonArray{1, 0}, "computer_control_sequence_numbers_invalid"},
        {"701", QJsonArray{701}, "computer_control_sequence_numbers_invalid"},
        {"a fraction", QJsonArray{1.5}, "computer_control_sequence_numbers_invalid"},
        {"not a list", 3, "computer_control_sequence_numbers_invalid"},
        {"700", QJsonArray{700, 2}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codeOf({{"numbers", c.numbers}, {"snapshot_token", "SNAP"}}), c.code) << c.label;
    EXPECT_EQ(m_driver.sequencesAsked, (QList<QList<int>>{{700, 2}}));
    EXPECT_EQ(codeOf({{"numbers", QJsonArray{1}}}), "computer_control_sequence_snapshot_missing");
    m_computerControl = false;
    EXPECT_EQ(codeOf({{"numbers", nine}}), "computer_control_sequence_disabled");

    // A driver without a desktop keeps no snapshot and says so.
    m_computerControl = true;
    ComputerUseDriver standIn;
    ScreenTargetBinder bare({m_accessibility, &standIn, [] { return true; }, [] { return true; }});
    EXPECT_EQ(QCoro::waitFor(bare.bindScreenElementSequenceTarget(
                                 {{"numbers", QJsonArray{1}}, {"snapshot_token", "SNAP"}}, turn(4)))
                  .failureCode,
              "computer_control_sequence_snapshot_not_retained");
    EXPECT_FALSE(QCoro::waitFor(bare.bindComputerControlWindow({{"snapshot_token", "SNAP"}}, turn(4))));
}

TEST_F(ScreenTargetBinderTest, TypingBindsTheDriversEditorElseTheFocusedFieldOfTheAppInFront) {
    ScreenTargetBinder screen = binder();
    m_desktop->focus(*m_desktop->elementWithIdentifier("subject"));
    EXPECT_FALSE(QCoro::waitFor(screen.bindTypingTarget({{"text", ""}}, turn(4))));
    m_trusted = false;
    EXPECT_FALSE(QCoro::waitFor(screen.bindTypingTarget({{"text", "hi"}}, turn(4))));
    m_trusted = true;

    // The driver's control is not editable: the focused field is bound instead.
    const QJsonObject numbered{{"text", "hi"}, {"number", 3}, {"snapshot_token", "SNAP"}};
    const auto focused = QCoro::waitFor(screen.bindTypingTarget(numbered, turn(4)));
    ASSERT_TRUE(focused);
    EXPECT_FALSE(focused->control.isBound());
    EXPECT_EQ(focused->typing.app, "Mail");
    EXPECT_EQ(focused->typing.window, "Inbox");
    EXPECT_EQ(focused->typing.role, "AXTextField");
    EXPECT_TRUE(focused->typing.token && !focused->typing.token->isEmpty());

    m_driver.editableControl = QJsonObject{{"_resolved_computer_control", true},
                                           {"_resolved_snapshot_token", "SNAP"},
                                           {"_resolved_typing_token", "T1"},
                                           {"_resolved_typing_app", "Mail"}};
    const auto driven = QCoro::waitFor(screen.bindTypingTarget(numbered, turn(4)));
    ASSERT_TRUE(driven);
    EXPECT_TRUE(driven->control.computerControl);
    EXPECT_EQ(driven->typing.token, "T1");
}

TEST_F(ScreenTargetBinderTest, AScreenFrameAuthorisesOneCommandOfItsOwnTurn) {
    ScreenTargetBinder screen = binder();
    const QJsonObject command{{"command", "ls"}, {"source", "Screen_Grounded"}, {"screen_frame_token", "FRAME"}};
    EXPECT_FALSE(screen.consumeScreenCommandAuthorityIfBound(command, turn(4)));
    screen.setScreenCommandObservation(ScreenTargetBinder::CommandObservation{"FRAME", "conversation", 1, 4});

    EXPECT_FALSE(screen.consumeScreenCommandAuthorityIfBound(command, turn(5)));
    QJsonObject otherFrame = command;
    otherFrame["screen_frame_token"] = "OTHER";
    EXPECT_FALSE(screen.consumeScreenCommandAuthorityIfBound(otherFrame, turn(4)));
    QJsonObject typed = command;
    typed["source"] = "typed";
    EXPECT_FALSE(screen.consumeScreenCommandAuthorityIfBound(typed, turn(4)));
    ToolExecutionContext spoken = turn(4);
    spoken.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    EXPECT_FALSE(screen.consumeScreenCommandAuthorityIfBound(command, spoken));
    ASSERT_TRUE(screen.screenCommandObservation());

    EXPECT_TRUE(screen.consumeScreenCommandAuthorityIfBound(command, turn(4)));
    EXPECT_FALSE(screen.screenCommandObservation());
    EXPECT_FALSE(screen.consumeScreenCommandAuthorityIfBound(command, turn(4)));
}

}  // namespace
}  // namespace qm::test
