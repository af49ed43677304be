#include <gtest/gtest.h>

#include <QJsonArray>

#include "DispatchAuthority/ComputerControl/ComputerControlActivationRecoveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlLeasePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlObservationIntegrityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlSequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlVerificationPolicy.h"
#include "DispatchAuthority/ComputerControl/ExternalTextDuplicatePolicy.h"

using namespace qm;

TEST(ComputerControlRecoveryObservationPolicy, TellsContinuingObservations) {
    const struct {
        const char* name;
        QJsonObject result;
        bool expected;
    } cases[] = {
        {"continue flag", {{"continue_computer_use", true}}, true},
        {"continue but the user must act", {{"continue_computer_use", true}, {"requires_user_action", true}}, false},
        {"continue but complete", {{"continue_computer_use", true}, {"computer_use_complete", true}}, false},
        {"handoff without a task token", {{"computer_use_handoff", true}}, false},
        {"handoff with a task token", {{"computer_use_handoff", true}, {"task_token", "t"}}, true},
        {"recovered with a task token", {{"recovered_from_ambiguous_effect", true}, {"task_token", ""}}, true},
        {"workflow continues", {{"computer_use_workflow", "continue_without_user"}, {"task_token", "t"}}, true},
        {"task token of another type", {{"computer_use_handoff", true}, {"task_token", 3}}, false},
        {"flags of another type", {{"continue_computer_use", "true"}, {"task_token", "t"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputerControlRecoveryObservationPolicy::isContinuingObservation(c.result), c.expected);
    }
}

TEST(ComputerControlRecoveryObservationPolicy, ReportsAnObservationAfterAnUnexecutedEffect) {
    using ComputerControlRecoveryObservationPolicy::afterUnexecutedEffect;
    const QJsonObject failed{{"status", "failed"}, {"error", "gone"}};
    EXPECT_EQ(afterUnexecutedEffect(failed), failed);
    EXPECT_EQ(afterUnexecutedEffect({{"elements", QJsonArray{}}}), (QJsonObject{{"elements", QJsonArray{}}}));

    const QJsonObject result = afterUnexecutedEffect(
        {{"status", "succeeded"}, {"verified", false}, {"elements", QJsonArray{"1 Send button"}}, {"task_token", "t"}});
    EXPECT_EQ(result.value("status"), "failed");
    EXPECT_EQ(result.value("verified"), true);
    EXPECT_EQ(result.value("failure_code"), "computer_control_exact_editor_required");
    EXPECT_EQ(result.value("next_required_action"), "choose_one_exact_numbered_control");
    EXPECT_EQ(result.value("retryable_without_user"), true);
    EXPECT_EQ(result.value("requires_user_action"), false);
    EXPECT_EQ(result.value("repeat_same_effect"), false);
    EXPECT_EQ(result.value("computer_use_workflow"), "continue_without_user");
    EXPECT_TRUE(result.value("assistant_guidance").toString().startsWith("This is a recoverable"));
    EXPECT_EQ(result.value("elements"), QJsonArray{"1 Send button"});
    EXPECT_TRUE(ComputerControlRecoveryObservationPolicy::isContinuingObservation(result));
}

TEST(ComputerControlObservationIntegrityPolicy, CollectsStaticTextsBeforeTheMenuBar) {
    using ComputerControlObservationIntegrityPolicy::supplementalSemanticText;
    const QString tree = QStringLiteral(
        "- AXWindow \"Chat\"\n"
        "  - AXHeading General\n"
        "\n"
        "  - AXStaticText Hello\u200D there\u200F\n"
        "\t- AXStaticText Hello there\n"
        "  - AXButton Send\n"
        "  - AXGroup AXMenuBar inside the window\n"
        "  - AXStaticText Still read\n"
        "- AXMenuBar\n"
        "  - AXStaticText File\n");
    EXPECT_EQ(supplementalSemanticText(tree),
              QStringList({"AXHeading General", "AXStaticText Hello there", "AXStaticText Still read"}));
    EXPECT_TRUE(supplementalSemanticText("- AXMenuBar\n  - AXStaticText File\n").isEmpty());

    QString many;
    for (int i = 0; i < 90; ++i) many += QStringLiteral("  - AXStaticText line %1\n").arg(i);
    const QStringList first = supplementalSemanticText(many);
    ASSERT_EQ(first.size(), 80);
    EXPECT_EQ(first.last(), "AXStaticText line 79");

    const QString longText = QStringLiteral("  - AXStaticText ") + QString(600, QLatin1Char('x'));
    EXPECT_EQ(supplementalSemanticText(longText).value(0).size(), 500);
    // The cut counts user-perceived characters and never splits one.
    QString emoji;
    for (int i = 0; i < 600; ++i) emoji += QStringLiteral("\U0001F600");
    const QString cut = supplementalSemanticText("- AXStaticText " + emoji).value(0);
    EXPECT_EQ(cut, "AXStaticText " + emoji.left(2 * (500 - 13)));
}

TEST(ComputerControlObservationIntegrityPolicy, TellsWhetherTheWindowWasResolved) {
    using ComputerControlObservationIntegrityPolicy::hasResolvedWindow;
    const auto exact = [](QJsonValue status) {
        return QJsonObject{{"background_input", QJsonObject{{"exact_window", QJsonObject{{"status", status}}}}}};
    };
    EXPECT_FALSE(hasResolvedWindow({{"degraded_reason", "ax_window_unresolved after 3 tries"}}));
    EXPECT_TRUE(hasResolvedWindow({{"degraded_reason", "slow"}}));
    EXPECT_FALSE(hasResolvedWindow(exact("ax_unresolved")));
    EXPECT_TRUE(hasResolvedWindow(exact("anything else")));
    EXPECT_TRUE(hasResolvedWindow(exact(QJsonValue::Null)));
    EXPECT_TRUE(hasResolvedWindow({}));
}

TEST(ComputerControlRolePolicies, ClassifyRolesInAnyCase) {
    const struct {
        const char* role;
        bool navigationContainer;
        bool acceptsWindowChange;
        bool sequence;
    } cases[] = {
        {"AXButton", false, true, true},       {"button", false, true, true},
        {"AXMenuButton", false, true, false},  {"AXPopUpButton", false, true, false},
        {"AXRadioButton", false, true, false}, {"AXCheckBox", false, true, false},
        {"AXRow", true, false, false},         {"AXCell", true, false, false},
        {"AXTable", true, false, false},       {"AXTabGroup", true, false, false},
        {"AXOutline", true, false, false},     {"AXLink", false, false, false},
        {"AXMenuItem", false, false, false},   {"AXDisclosureTriangle", false, false, false},
        {"AXTextField", false, false, false},  {"AXIncrementor", false, true, false},
        {"AXColorWell", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(ComputerControlActivationRecoveryPolicy::isNavigationContainer(c.role), c.navigationContainer);
        EXPECT_EQ(ComputerControlVerificationPolicy::acceptsWindowSemanticChange(c.role), c.acceptsWindowChange);
        EXPECT_EQ(ComputerControlSequencePolicy::allows(c.role), c.sequence);
    }
}

TEST(ComputerControlLeasePolicy, KeepsARealTokenUnchanged) {
    using ComputerControlLeasePolicy::observationTaskToken;
    EXPECT_EQ(observationTaskToken(std::nullopt), std::nullopt);
    EXPECT_EQ(observationTaskToken(QString()), std::nullopt);
    EXPECT_EQ(observationTaskToken(QStringLiteral("  \n ")), std::nullopt);
    EXPECT_EQ(observationTaskToken(QStringLiteral(" token")), QStringLiteral(" token"));
}

TEST(ExternalTextDuplicatePolicy, FindsTheExactInsertionAtTheEnd) {
    using ExternalTextDuplicatePolicy::alreadyContainsExactInsertion;
    EXPECT_TRUE(alreadyContainsExactInsertion(QStringLiteral("Say hello"), "hello", false));
    EXPECT_FALSE(alreadyContainsExactInsertion(QStringLiteral("Say hello"), "hello", true));
    EXPECT_FALSE(alreadyContainsExactInsertion(QStringLiteral("hello there"), "hello", false));
    EXPECT_FALSE(alreadyContainsExactInsertion(QStringLiteral("text"), "", false));
    EXPECT_FALSE(alreadyContainsExactInsertion(std::nullopt, "hello", false));
    // A decomposed e with acute accent in the field, a precomposed one in the insertion.
    EXPECT_TRUE(alreadyContainsExactInsertion(QStringLiteral("cafe\u0301"), QStringLiteral("caf\u00E9"), false));
}
