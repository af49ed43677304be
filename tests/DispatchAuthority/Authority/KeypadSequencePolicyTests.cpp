#include <gtest/gtest.h>

#include <string>

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "KeypadKeyText.h"

using namespace qm;
namespace Keypad = KeypadSequencePolicy;

namespace {

// Keys as text, "(loose)" appended when not strict; "none" for no reading.
std::string expressionText(const std::optional<Keypad::Expression>& expression) {
    if (!expression) return "none";
    return (keypadKeysText(expression->keys) + (expression->strict ? "" : " (loose)")).toStdString();
}

SemanticAppDeliveryTarget keypadApp() {
    return {QStringLiteral("A1"),
            QStringLiteral("Calculator"),
            QStringLiteral("com.example.calculator"),
            4242,
            {QStringLiteral("Calculator")}};
}

SemanticNamedAppControlCandidate keypadButton(qint64 index, const QString& title, bool enabled = true,
                                              const QString& role = QStringLiteral("AXButton")) {
    return {QStringLiteral("C%1").arg(index), index, role, QStringLiteral("button"), title, enabled, false};
}

// A full keypad: digits at their own index, then the operators, equals and Clear.
SemanticNamedAppControlSnapshot keypadSnapshot() {
    SemanticNamedAppControlSnapshot snapshot{
        QStringLiteral("SNAP-1"), QStringLiteral("Calculator"), QStringLiteral("Calculator"), 4242, {}};
    for (int digit = 0; digit <= 9; ++digit) snapshot.candidates.append(keypadButton(digit, QString::number(digit)));
    const QStringList others{"+", "\u2212", "\u00d7", "\u00f7", "=", ".", "%", "Clear"};
    for (qsizetype at = 0; at < others.size(); ++at) snapshot.candidates.append(keypadButton(20 + at, others[at]));
    return snapshot;
}

// The titles of the proposal's presses, joined by spaces; "none" for no proposal.
std::string pressedTitles(const std::optional<NamedAppControlSemanticProposal>& proposal,
                          const SemanticNamedAppControlSnapshot& snapshot) {
    if (!proposal) return "none";
    EXPECT_EQ(proposal->operation, u"click");
    EXPECT_EQ(proposal->confidence, u"high");
    QStringList titles;
    for (const QString& key : proposal->targetKeys)
        for (const auto& candidate : snapshot.candidates)
            if (candidate.key == key) titles.append(candidate.title);
    return titles.join(u' ').toStdString();
}

}  // namespace

TEST(KeypadSequencePolicy, SpokenExpression) {
    struct Row {
        QString text;
        const char* keys;
    };
    const Row rows[] = {
        {"what's 12 plus 7", "12 + 7"},
        {"twenty-five plus three", "25 + 3"},
        {"five - three", "5 - 3"},
        {"5-3", "5 - 3"},
        {"12 + 7 =", "12 + 7"},
        {"= 12 + 7", "12 + 7 (loose)"},
        {"3.5 times 2", "3.5 * 2"},
        {"6 multiplied by 7", "6 * 7"},
        {"6 multiplied 7", "none"},
        {"10 divided by 4", "10 / 4"},
        {"9 over 3", "9 / 3"},
        {"4 x 5", "4 * 5"},
        {"4 into 5", "4 * 5"},
        {"add 5 and 3", "5 + 3"},
        {"add 5 to 3", "5 + 3"},
        {"add 5 with 3", "5 + 3"},
        {"sum of 5 and 3", "5 + 3"},
        {"multiply 6 by 7", "6 * 7"},
        {"product of 6 and 7", "6 * 7"},
        {"divide 10 by 2", "10 / 2"},
        {"subtract 3 from 10", "10 - 3"},
        {"divide 10 and 2", "none"},
        {"double it", "* 2"},
        {"halve the result", "/ 2"},
        {"double and triple it", "none"},
        {"multiply it by 3", "* 3"},
        {"the result divided by 2", "/ 2"},
        {"multiply by 3", "3 (loose)"},
        {"add 5 to it", "+ 5"},
        {"subtract 2 from the result", "- 2"},
        {"add 5 to", "5 (loose)"},
        {"press 1 then 2 then 3", "123"},
        {"5 plus", "5 (loose)"},  // the trailing operator stays outside the expression
        {"5 % 2", "none"},
        {"5 percent of 2", "none"},
        {"5 plus 3, then 7 times 2", "5 + 37 * 2"},
        {"calculate 4 times 5 in calculator", "4 * 5 (loose)"},
        {"tell me a joke", "none"},
        {"42", "42"},
        {"five hundred plus 2", "none"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(expressionText(Keypad::spokenExpression(row.text)), row.keys) << row.text.toStdString();

    // Application words count as lead words when the caller passes them.
    EXPECT_EQ(expressionText(Keypad::spokenExpression("calculate 4 times 5 in calculator", {"calculator"})), "4 * 5");
}

TEST(KeypadSequencePolicy, ChainExpression) {
    struct Row {
        QString text;
        const char* keys;
    };
    const Row rows[] = {
        {"add 5 and 3, then multiply by 2", "5 + 3 = * 2 ="},
        {"12 plus 7 and then minus 4", "12 + 7 = - 4 ="},
        {"double 4", "none"},
        {"5 plus 3, then 7 times 2", "none"},
        {"5 plus 3; then 2", "none"},
        {"12 plus 7", "none"},
        {"9 minus 1, then plus 2 please", "9 - 1 = + 2 ="},
        {"9 minus 1, then plus 2 stop", "9 - 1 = + 2 = (loose)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(expressionText(Keypad::chainExpression(row.text)), row.keys) << row.text.toStdString();
}

// One operation said alone goes on from the display; a whole sum of its own does not.
TEST(KeypadSequencePolicy, ContinuationExpression) {
    struct Row {
        QString text;
        const char* keys;
    };
    const Row rows[] = {
        {"add 5", "+ 5"},
        {"plus 5", "+ 5"},
        {"minus 3", "- 3"},
        {"times 2", "* 2"},
        {"multiply by 3", "* 3"},
        {"please add 5", "+ 5"},
        {"add 5 tests", "+ 5 (loose)"},
        {"add 5 and 3", "none"},
        {"12 plus 7", "none"},
        {"add 5 to 3", "none"},
        {"tell me a joke", "none"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(expressionText(Keypad::continuationExpression(row.text)), row.keys) << row.text.toStdString();
}

// Right after a sum, a sum said alone goes on to the same calculator; a question about one, or
// one inside other words, does not.
TEST(KeypadSequencePolicy, FollowingSumExpression) {
    struct Row {
        QString text;
        const char* keys;
    };
    const Row rows[] = {
        {"23 plus 8", "23 + 8"},       {"12 times 3", "12 * 3"}, {"add 5", "none"},
        {"what is 23 plus 8", "none"}, {"23", "none"},           {"tell me a joke", "none"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(expressionText(Keypad::followingSumExpression(row.text)), row.keys) << row.text.toStdString();
    const std::optional<Keypad::Expression> inOtherWords = Keypad::followingSumExpression("23 plus 8 is my bill");
    EXPECT_TRUE(!inOtherWords || !inOtherWords->strict) << expressionText(inOtherWords);
    EXPECT_EQ(expressionText(Keypad::afterSumExpression("add 5")), "+ 5");
    EXPECT_EQ(expressionText(Keypad::afterSumExpression("23 plus 8")), "23 + 8");
}

TEST(KeypadSequencePolicy, PlainArithmetic) {
    const QSet<QString> calculator{"calculator"};
    EXPECT_TRUE(Keypad::isPlainArithmetic("what's 12 plus 7", calculator));
    EXPECT_TRUE(Keypad::isPlainArithmetic("calculate 4 times 5 in calculator", calculator));
    EXPECT_TRUE(Keypad::isPlainArithmetic("5 plus 3, then 7 times 2", calculator));
    EXPECT_TRUE(Keypad::isPlainArithmetic("add 5 and 3, then multiply by 2", calculator));
    EXPECT_FALSE(Keypad::isPlainArithmetic("calculate 4 times 5 in calculator", {}));
    EXPECT_FALSE(Keypad::isPlainArithmetic("email 12 plus 7 to Sam", calculator));
    EXPECT_FALSE(Keypad::isPlainArithmetic("= 12 + 7", calculator));
    EXPECT_FALSE(Keypad::isPlainArithmetic("tell me a joke", calculator));
}

TEST(KeypadSequencePolicy, Verdict) {
    using Verdict = Keypad::Verdict;
    struct Row {
        QStringList titles;
        QString utterance;
        Verdict verdict;
    };
    const Row rows[] = {
        {{"Clear", "1", "2", "+", "7", "="}, "12 plus 7", Verdict::grounded},
        {{"Clear", "Clear", "1", "2", "+", "7", "="}, "in Calculator what's 12 plus 7", Verdict::grounded},
        {{"1", "2", "+", "7"}, "12 plus 7", Verdict::contradicted},
        {{"1", "2", "\u2212", "7", "="}, "12 plus 7", Verdict::contradicted},
        {{"1", "2", "+", "Clear", "7", "="}, "12 plus 7", Verdict::contradicted},
        {{"Open", "1"}, "12 plus 7", Verdict::notKeypad},
        {{"+", "="}, "12 plus 7", Verdict::notKeypad},
        {{}, "12 plus 7", Verdict::notKeypad},
        {{"4", "2"}, "tell me a joke", Verdict::unverifiable},
        {{"4", "2", "="}, "42", Verdict::grounded},
        {{"4", "2"}, "42", Verdict::grounded},
        {{"5", "+", "3", "=", "\u00d7", "2", "="}, "add 5 and 3, then multiply by 2", Verdict::grounded},
        {{"5", "+", "3", "\u00d7", "2", "="}, "add 5 and 3, then multiply by 2", Verdict::contradicted},
        {{"\u00d7", "2", "="}, "double it", Verdict::grounded},
        {{"2", "5", "+", "3", "="}, "twenty-five plus three", Verdict::grounded},
        {{"2", "0", "\u2212", "5", "="}, "twenty-five", Verdict::contradicted},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Keypad::verdict(row.titles, row.utterance), row.verdict)
            << row.titles.join(u' ').toStdString() << " / " << row.utterance.toStdString();
    EXPECT_EQ(Keypad::name(Verdict::notKeypad), u"notKeypad");
}

TEST(KeypadSequencePolicy, CompiledPresses) {
    const SemanticNamedAppControlSnapshot snapshot = keypadSnapshot();
    struct Row {
        QString utterance;
        const char* titles;
    };
    const Row rows[] = {
        {"what's 12 plus 7", "Clear 1 2 + 7 ="},
        {"in Calculator what's twenty-five minus three", "Clear 2 5 \u2212 3 ="},
        {"double it", "\u00d7 2 ="},
        {"add 5 to it", "+ 5 ="},
        {"press 1 then 2 then 3", "1 2 3"},
        {"add 5 and 3, then multiply by 2", "Clear 5 + 3 = \u00d7 2 ="},
        {"3.5 times 2", "Clear 3 . 5 \u00d7 2 ="},
        {"calculate 4 times 5 in calculator", "Clear 4 \u00d7 5 ="},
        {"email 12 plus 7 to Sam", "none"},
        {"divide 10 and 2", "none"},
        {"5 % 2", "none"},
        // 16 presses with Clear and equals, then one too many.
        {"123456 plus 1234567", "Clear 1 2 3 4 5 6 + 1 2 3 4 5 6 7 ="},
        {"1234567 plus 1234567", "none"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(pressedTitles(Keypad::compiledProposal(row.utterance, keypadApp(), snapshot), snapshot), row.titles)
            << row.utterance.toStdString();
}

TEST(KeypadSequencePolicy, CompiledPressesNeedExactlyOneButtonPerKey) {
    const SemanticNamedAppControlSnapshot full = keypadSnapshot();
    const auto withCandidates = [&](auto edit) {
        SemanticNamedAppControlSnapshot snapshot = full;
        edit(snapshot.candidates);
        return pressedTitles(Keypad::compiledProposal("what's 12 plus 7", keypadApp(), snapshot), snapshot);
    };
    using Candidates = QList<SemanticNamedAppControlCandidate>;
    EXPECT_EQ(withCandidates([](Candidates& c) { c.append(keypadButton(40, "7")); }), "none");
    EXPECT_EQ(withCandidates([](Candidates& c) { c.removeIf([](auto& b) { return b.title == u"7"; }); }), "none");
    // A disabled twin or one of another role is no second 7.
    EXPECT_EQ(withCandidates([](Candidates& c) { c.append(keypadButton(40, "7", false)); }), "Clear 1 2 + 7 =");
    EXPECT_EQ(withCandidates([](Candidates& c) { c.append(keypadButton(40, "7", true, "AXStaticText")); }),
              "Clear 1 2 + 7 =");
    // Two buttons that both read as multiply make any product ambiguous.
    SemanticNamedAppControlSnapshot twoTimes = full;
    twoTimes.candidates.append(keypadButton(40, "*"));
    EXPECT_EQ(pressedTitles(Keypad::compiledProposal("6 times 7", keypadApp(), twoTimes), twoTimes), "none");
    // Clear is optional: without exactly one, the presses start with the first digit.
    EXPECT_EQ(withCandidates([](Candidates& c) { c.removeIf([](auto& b) { return b.title == u"Clear"; }); }),
              "1 2 + 7 =");
    EXPECT_EQ(withCandidates([](Candidates& c) { c.append(keypadButton(40, "clear")); }), "1 2 + 7 =");
}
