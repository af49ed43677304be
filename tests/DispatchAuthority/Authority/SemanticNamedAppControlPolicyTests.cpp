#include <gtest/gtest.h>

#include <string>

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"

using namespace qm;
namespace NamedAppControl = SemanticNamedAppControlPolicy;

namespace {

SemanticNamedAppControlCandidate namedControl(qint64 index, const QString& title,
                                              const QString& role = QStringLiteral("AXButton"), bool enabled = true) {
    return {QStringLiteral("C%1").arg(index), index, role, QStringLiteral("button"), title, enabled, false};
}

SemanticAppDeliveryTarget calculatorTarget() {
    return {QStringLiteral("A1"),
            QStringLiteral("Calculator"),
            QStringLiteral("com.example.calculator"),
            4242,
            {QStringLiteral("Calculator")}};
}

SemanticAppDeliveryTarget namedTarget(const QString& name, qint32 pid) {
    return {QStringLiteral("A2"), name, QStringLiteral("com.example.") + name.toLower(), pid, {name}};
}

SemanticNamedAppControlSnapshot namedSnapshot(const SemanticAppDeliveryTarget& target,
                                              QList<SemanticNamedAppControlCandidate> controls) {
    return {QStringLiteral("SNAP-1"), target.appName, target.appName, target.processIdentifier, std::move(controls)};
}

NamedAppControlSemanticProposal press(QStringList keys) {
    return {QStringLiteral("click"), std::move(keys), QStringLiteral("high")};
}

// The titles of the bound plan's presses joined by " / ", or "none".
std::string boundTitles(const NamedAppControlSemanticProposal& proposal, const QString& utterance,
                        const SemanticAppDeliveryTarget& target, const SemanticNamedAppControlSnapshot& snapshot) {
    const auto plan = NamedAppControl::bind(proposal, utterance, target, snapshot);
    if (!plan) return "none";
    EXPECT_EQ(plan->target, target);
    EXPECT_EQ(plan->snapshot, snapshot);
    QStringList titles;
    for (const auto& control : plan->candidates) titles.append(control.title);
    return titles.join(QStringLiteral(" / ")).toStdString();
}

}  // namespace

// The whole local path: a keypad compiled from the words, bound, and signed.
TEST(SemanticNamedAppControlPolicy, CalculatorArithmeticBindsAndSigns) {
    const SemanticAppDeliveryTarget calculator = calculatorTarget();
    const auto snapshot =
        namedSnapshot(calculator, {namedControl(1, "Clear"), namedControl(4, "+"), namedControl(5, "="),
                                   namedControl(12, "1"), namedControl(13, "2"), namedControl(18, "7")});
    const QString utterance = QStringLiteral("in Calculator what's 12 plus 7");
    ASSERT_TRUE(KeypadSequencePolicy::isPlainArithmetic(
        utterance, NamedControlSequencePolicy::appWords(calculator, snapshot.appName)));
    const auto proposal = KeypadSequencePolicy::compiledProposal(utterance, calculator, snapshot);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->targetKeys, (QStringList{"C1", "C12", "C13", "C4", "C18", "C5"}));

    const auto plan = NamedAppControl::bind(*proposal, utterance, calculator, snapshot);
    ASSERT_TRUE(plan);
    QStringList titles;
    for (const auto& control : plan->candidates) titles.append(control.title);
    EXPECT_EQ(titles, (QStringList{"Clear", "1", "2", "+", "7", "="}));
    EXPECT_EQ(plan->signature(), u"d524e487792b5de01727d10954b4f23485aefc02ef0b675eb73d2d4995349e50");

    EXPECT_EQ(KeypadSequencePolicy::compiledProposal("in Calculator divide 10 and 2", calculator, snapshot),
              std::nullopt);
}

// "add 5" names no application: it binds only as one operation going on from the last sum on a
// calculator, pressed exactly as said.
TEST(SemanticNamedAppControlPolicy, AnOperationAloneGoesOnFromTheLastSumOnly) {
    SemanticAppDeliveryTarget calculator = calculatorTarget();
    calculator.appId = QStringLiteral("org.gnome.Calculator");
    const auto snapshot = namedSnapshot(calculator, {namedControl(4, "+"), namedControl(5, "="), namedControl(15, "5"),
                                                     namedControl(16, "6"), namedControl(20, "Delete")});
    using Reference = NamedAppControl::TargetReference;
    const struct {
        const char* words;
        QStringList keys;
        Reference reference;
        const char* bound;
    } rows[] = {
        {"add 5", {"C4", "C15", "C5"}, Reference::lastSum, "+ / 5 / ="},
        {"add 5", {"C4", "C16", "C5"}, Reference::lastSum, "none"},
        {"add 5", {"C4", "C15", "C5", "C20"}, Reference::lastSum, "none"},
        {"add 5 tests", {"C4", "C15", "C5"}, Reference::lastSum, "none"},
        {"add 5", {"C4", "C15", "C5"}, Reference::named, "none"},
    };
    for (const auto& row : rows) {
        const auto plan =
            NamedAppControl::bind(press(row.keys), QString::fromLatin1(row.words), calculator, snapshot, row.reference);
        QStringList titles;
        if (plan)
            for (const auto& control : plan->candidates) titles.append(control.title);
        EXPECT_EQ(plan ? titles.join(QStringLiteral(" / ")).toStdString() : "none", row.bound)
            << row.words << " " << row.keys.join(u',').toStdString();
    }
    // Any other application is never reached this way.
    EXPECT_FALSE(NamedAppControl::bind(press({"C4", "C15", "C5"}), QStringLiteral("add 5"), calculatorTarget(),
                                       namedSnapshot(calculatorTarget(), snapshot.candidates), Reference::lastSum));
}

TEST(SemanticNamedAppControlPolicy, DescribesSeveralSteps) {
    struct Row {
        QString utterance;
        bool several;
    };
    const Row rows[] = {
        {"press seven then plus", true}, {"Open it, then close it", true}, {"press 7next", true},
        {"press the Next button", true}, {"copy after that paste", true},  {"bold and also italic", true},
        {"press thenar", false},         {"press 7 plus 5", false},        {"what's next's title", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NamedAppControl::describesSeveralSteps(row.utterance), row.several) << row.utterance.toStdString();
}

TEST(SemanticNamedAppControlPolicy, ProposalTargetAndSnapshotMustHold) {
    const SemanticAppDeliveryTarget calculator = calculatorTarget();
    const auto snapshot = namedSnapshot(calculator, {namedControl(1, "7"), namedControl(2, "Open")});
    const QString utterance = QStringLiteral("in Calculator press 7");
    EXPECT_EQ(boundTitles(press({"C1"}), utterance, calculator, snapshot), "7");

    auto search = press({"C1"});
    search.operation = QStringLiteral("search");
    auto medium = press({"C1"});
    medium.confidence = QStringLiteral("medium");
    QStringList seventeen;
    for (int i = 0; i < 17; ++i) seventeen.append(QStringLiteral("C1"));
    auto otherProcess = snapshot;
    otherProcess.processIdentifier = 4243;
    auto empty = snapshot;
    empty.candidates.clear();

    EXPECT_EQ(boundTitles(search, utterance, calculator, snapshot), "none");
    EXPECT_EQ(boundTitles(medium, utterance, calculator, snapshot), "none");
    EXPECT_EQ(boundTitles(press({}), utterance, calculator, snapshot), "none");
    EXPECT_EQ(boundTitles(press(seventeen), utterance, calculator, snapshot), "none");
    EXPECT_EQ(boundTitles(press({"C1"}), utterance, calculator, otherProcess), "none");
    EXPECT_EQ(boundTitles(press({"C1"}), utterance, calculator, empty), "none");
    EXPECT_EQ(boundTitles(press({"C9"}), utterance, calculator, snapshot), "none");
    // Calculator merely frontmost: the user did not name it.
    EXPECT_EQ(boundTitles(press({"C1"}), "press 7", calculator, snapshot), "none");
}

TEST(SemanticNamedAppControlPolicy, ControlsMustBeEnabledAndUnambiguous) {
    const SemanticAppDeliveryTarget mail = namedTarget("Mail", 501);
    const auto snapshot = namedSnapshot(mail, {namedControl(1, "Reply", "AXButton", false), namedControl(2, "Reply"),
                                               namedControl(3, "OK"), namedControl(4, "ok"), namedControl(5, "Résumé"),
                                               namedControl(6, "resume", "AXMenuItem"), namedControl(7, "Archive")});
    struct Row {
        QStringList keys;
        const char* titles;
    };
    const Row rows[] = {
        {{"C1"}, "none"},                                           // disabled, though an enabled twin exists
        {{"C3"}, "none"},    {{"C4"}, "none"}, {{"C5"}, "Résumé"},  // the same title under another role is no twin
        {{"C7"}, "Archive"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(boundTitles(press(row.keys), "in Mail click it", mail, snapshot), row.titles)
            << row.keys.join(u',').toStdString();
}

TEST(SemanticNamedAppControlPolicy, RolesAndClauseAgreement) {
    const SemanticAppDeliveryTarget pages = namedTarget("Pages", 600);
    const auto snapshot = namedSnapshot(
        pages, {namedControl(1, "Save"), namedControl(2, "Close"), namedControl(3, "Export", "AXMenuItem"),
                namedControl(4, "Style", "AXPopUpButton"), namedControl(5, "Format", "AXMenuBarItem"),
                namedControl(6, "Zoom", "AXCheckBox"), namedControl(7, "Next")});
    struct Row {
        QString utterance;
        QStringList keys;
        const char* titles;
    };
    const Row rows[] = {
        {"in Pages export", {"C3"}, "Export"},
        {"in Pages open the style menu", {"C4"}, "none"},
        {"in Pages press Format", {"C5"}, "none"},
        {"in Pages press Save then Export", {"C1", "C3"}, "Save / Export"},
        {"in Pages press Export then Save", {"C1", "C3"}, "none"},
        {"in Pages press Save and Export", {"C1", "C3"}, "none"},
        {"in Pages press Save then Zoom", {"C1", "C6"}, "none"},
        {"in Pages press Save then press Close", {"C1", "C2"}, "Save / Close"},
        {"in Pages press Save then press Close", {"C2", "C1"}, "none"},
        // Two plain buttons without the words saying "then" stand on the keypad check alone.
        {"in Pages save and close", {"C1", "C2"}, "Save / Close"},
        {"in Pages press the Next button", {"C7"}, "Next"},
        {"in Pages press the Next button", {"C2"}, "none"},
        {"in Pages press Zoom", {"C6"}, "Zoom"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(boundTitles(press(row.keys), row.utterance, pages, snapshot), row.titles)
            << row.utterance.toStdString() << " / " << row.keys.join(u',').toStdString();
}

TEST(SemanticNamedAppControlPolicy, KeypadVerdictLimitsTheSequence) {
    const SemanticAppDeliveryTarget calculator = calculatorTarget();
    QList<SemanticNamedAppControlCandidate> keypad;
    for (int digit = 0; digit <= 9; ++digit) keypad.append(namedControl(digit, QString::number(digit)));
    keypad += {namedControl(10, "+"),     namedControl(11, "\u2212"), namedControl(12, "="),
               namedControl(13, "Clear"), namedControl(20, "Sin"),    namedControl(21, "Cos")};
    const auto snapshot = namedSnapshot(calculator, keypad);
    struct Row {
        QString utterance;
        QStringList keys;
        const char* titles;
    };
    QStringList nineNotKeypad;
    for (int i = 0; i < 9; ++i) nineNotKeypad.append(i % 2 ? "C20" : "C21");
    const QStringList sixteen{"C13", "C1", "C2", "C3", "C4", "C5", "C6", "C10",
                              "C1",  "C2", "C3", "C4", "C5", "C6", "C7", "C12"};
    const Row rows[] = {
        {"in Calculator 4 plus 2", {"C4", "C10", "C2", "C12"}, "4 / + / 2 / ="},
        {"in Calculator 4 minus 2", {"C4", "C10", "C2", "C12"}, "none"},
        {"in Calculator tell me a joke", {"C4", "C2"}, "none"},
        {"in Calculator tell me a joke", {"C4"}, "4"},
        {"in Calculator do the usual", nineNotKeypad.mid(0, 8), "Cos / Sin / Cos / Sin / Cos / Sin / Cos / Sin"},
        {"in Calculator do the usual", nineNotKeypad, "none"},
        {"in Calculator 123456 plus 1234567", sixteen,
         "Clear / 1 / 2 / 3 / 4 / 5 / 6 / + / 1 / 2 / 3 / 4 / 5 / 6 / 7 / ="},
        // A keypad reading may stand in for "then": grounded presses bind clause or no clause.
        {"in Calculator 4 then 2", {"C4", "C2"}, "4 / 2"},
        {"in Calculator press Sin then Cos", {"C20", "C21"}, "Sin / Cos"},
        {"in Calculator press Sin then Cos", {"C21", "C20"}, "none"},
        // The mended number words: "twenty-five" is 25, so 2 0 − 5 contradicts it.
        {"in Calculator twenty-five plus 1", {"C2", "C5", "C10", "C1", "C12"}, "2 / 5 / + / 1 / ="},
        {"in Calculator twenty-five plus 1", {"C2", "C0", "C11", "C5", "C10", "C1", "C12"}, "none"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(boundTitles(press(row.keys), row.utterance, calculator, snapshot), row.titles)
            << row.utterance.toStdString() << " / " << row.keys.join(u',').toStdString();
}
