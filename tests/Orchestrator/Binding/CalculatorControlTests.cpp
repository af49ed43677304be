// A spoken sum reaches the real GTK calculator's keys: the keypad presses are compiled
// from the listed controls and bound to the words, and each press is bound by the gate's
// screen binder on a fresh listing and made by the accessibility control.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include "ComputerUse/Accessibility/AXControl.h"
#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlPolicy.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "Platform/Linux/CalculatorDesktop.h"

namespace qm::test {
namespace {

SemanticNamedAppControlSnapshot snapshotOf(const AXControl::SnapshotSuccess& listed, qint64 pid) {
    SemanticNamedAppControlSnapshot snapshot{listed.token, listed.applicationName, listed.windowTitle, qint32(pid), {}};
    for (const AXControl::Element& element : listed.elements) {
        snapshot.candidates.append({QStringLiteral("C%1").arg(element.index), element.index, element.axRole,
                                    element.roleLabel, element.title, element.enabled,
                                    element.axRole == u"AXSearchField"});
    }
    return snapshot;
}

TEST(CalculatorControl, ASpokenSumIsPressedOnTheCalculatorsOwnKeysAndReadBack) {
    RealDesktop desktop;
    const std::expected<qint64, QString> started = startCalculator(desktop);
    if (!started) GTEST_FAIL() << started.error().toStdString();
    const qint64 pid = *started;
    ASSERT_GT(pid, 0) << "the calculator's window did not come up";

    const auto control = std::make_shared<AXControl>(
        AXControl::Services{desktop.services(),
                            qint64(::getpid()),
                            [](std::chrono::milliseconds duration) { QThread::msleep(duration.count()); },
                            {}});
    auto result = control->snapshotFrontmostWindow();
    ASSERT_TRUE(std::holds_alternative<AXControl::SnapshotSuccess>(result))
        << std::get<AXControl::SnapshotFailure>(result).message.toStdString();
    const auto listed = std::get<AXControl::SnapshotSuccess>(result);
    QStringList titles;
    for (const AXControl::Element& element : listed.elements) titles.append(element.title);
    for (const char* title : {"1", "+", "="}) EXPECT_TRUE(titles.contains(QString::fromUtf8(title))) << title;

    // The calculator has no Clear key: the sum alone is pressed, and it agrees with the words.
    const QString utterance = QStringLiteral("in Calculator what's 12 plus 7");
    const SemanticAppDeliveryTarget target{QStringLiteral("A1"),
                                           QStringLiteral("Calculator"),
                                           QStringLiteral("org.gnome.Calculator"),
                                           qint32(pid),
                                           {QStringLiteral("Calculator")}};
    const SemanticNamedAppControlSnapshot snapshot = snapshotOf(listed, pid);
    const auto proposal = KeypadSequencePolicy::compiledProposal(utterance, target, snapshot);
    ASSERT_TRUE(proposal);
    const auto plan = SemanticNamedAppControlPolicy::bind(*proposal, utterance, target, snapshot);
    ASSERT_TRUE(plan);
    QStringList keys;
    for (const SemanticNamedAppControlCandidate& key : plan->candidates) keys.append(key.title);
    EXPECT_EQ(keys, (QStringList{"1", "2", "+", "7", "="}));
    QStringList pressedTitles = keys;
    EXPECT_EQ(KeypadSequencePolicy::verdict(pressedTitles, utterance), KeypadSequencePolicy::Verdict::grounded);

    ScreenTargetBinder binder({control, nullptr, [] { return false; }, [] { return true; }});
    for (const QString& key : keys) {
        // Each press on a listing of its own, bound as the gate binds a click.
        auto fresh = control->snapshotFrontmostWindow();
        ASSERT_TRUE(std::holds_alternative<AXControl::SnapshotSuccess>(fresh)) << key.toStdString();
        const auto& current = std::get<AXControl::SnapshotSuccess>(fresh);
        const auto element = std::ranges::find(current.elements, key, &AXControl::Element::title);
        ASSERT_NE(element, current.elements.end()) << key.toStdString();
        const auto bound = QCoro::waitFor(binder.bindScreenElementTarget(
            {{"number", element->index}, {"snapshot_token", current.token}}, std::nullopt));
        ASSERT_TRUE(bound) << key.toStdString();
        ASSERT_TRUE(bound->pid && bound->app && bound->window && bound->axRole && bound->role && bound->title);
        const QJsonObject pressed =
            control->click(element->index, *bound->snapshotToken,
                           {*bound->pid, *bound->app, *bound->window, *bound->axRole, *bound->role, *bound->title,
                            bound->enabled.value_or(QJsonValue(false)).toBool()},
                           std::make_shared<EffectCancellationToken>());
        EXPECT_EQ(pressed.value("status").toString(), "succeeded")
            << key.toStdString() << QJsonDocument(pressed).toJson().toStdString();
        EXPECT_EQ(pressed.value("note").toString(), "The window's visible values changed after the press.");
    }
    EXPECT_TRUE(waitUntil([&] {
        const auto shown = calculatorDisplay(*desktop.services().accessibility, pid);
        return shown && shown->trimmed() == u"19";
    })) << calculatorDisplay(*desktop.services().accessibility, pid).value_or("(none)").toStdString();
}

// A keypad's keys bound by the gate's screen binder as one sequence of one listing and
// pressed together: a key pressed twice is not lost to the toolkit's delayed click.
TEST(CalculatorControl, AWholeSumIsBoundAsOneSequenceAndPressedOnOneReading) {
    RealDesktop desktop;
    const std::expected<qint64, QString> started = startCalculator(desktop);
    if (!started) GTEST_SKIP() << started.error().toStdString();
    const qint64 pid = *started;
    ASSERT_GT(pid, 0) << "the calculator's window did not come up";
    const auto control = std::make_shared<AXControl>(
        AXControl::Services{desktop.services(),
                            qint64(::getpid()),
                            [](std::chrono::milliseconds duration) { QThread::msleep(duration.count()); },
                            {}});
    ScreenTargetBinder binder({control, nullptr, [] { return false; }, [] { return true; }});
    const struct {
        QStringList keys;
        const char* display;
    } sums[] = {{{"1", "2", "+", "7", "="}, "19"}, {{"1", "1", "+", "1", "="}, "12"}, {{"7", "7", "7", "="}, "777"}};
    for (const auto& sum : sums) {
        SCOPED_TRACE(sum.display);
        auto result = control->snapshotFrontmostWindow({}, AXControl::ListingSlot::local);
        ASSERT_TRUE(std::holds_alternative<AXControl::SnapshotSuccess>(result));
        const auto& listed = std::get<AXControl::SnapshotSuccess>(result);
        QJsonArray numbers;
        for (const QString& key : sum.keys) {
            const auto element = std::ranges::find(listed.elements, key, &AXControl::Element::title);
            ASSERT_NE(element, listed.elements.end()) << key.toStdString();
            numbers.append(element->index);
        }
        const ScreenTargetBinder::SequenceBinding bound = QCoro::waitFor(binder.bindScreenElementSequenceTarget(
            {{"numbers", numbers}, {"snapshot_token", listed.token}}, std::nullopt));
        ASSERT_TRUE(bound.binding) << bound.failureCode.toStdString();
        ASSERT_EQ(bound.binding->titles, sum.keys);
        ASSERT_TRUE(bound.binding->pid && bound.binding->app && bound.binding->window && bound.binding->axRoles);
        QList<int> indices;
        for (const QJsonValue& number : numbers) indices.append(number.toInt());
        const QJsonObject pressed = control->clickSequence(
            indices, *bound.binding->snapshotToken,
            {*bound.binding->pid, *bound.binding->app, *bound.binding->window, *bound.binding->axRoles, sum.keys},
            std::make_shared<EffectCancellationToken>());
        EXPECT_EQ(pressed.value("status").toString(), "succeeded") << QJsonDocument(pressed).toJson().toStdString();
        EXPECT_EQ(pressed.value("controls_pressed").toInt(), sum.keys.size());
        EXPECT_TRUE(waitUntil([&] {
            const auto shown = calculatorDisplay(*desktop.services().accessibility, pid);
            return shown && shown->trimmed() == QLatin1String(sum.display);
        })) << calculatorDisplay(*desktop.services().accessibility, pid).value_or("(none)").toStdString();
    }
}

}  // namespace
}  // namespace qm::test
