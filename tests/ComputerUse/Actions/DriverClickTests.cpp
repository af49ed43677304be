// Clicks and press sequences through the real driver: a daemon started as the fake
// control daemon program over the test's simulated desktop, bound as the gate binds them,
// with the in-process executor scripted.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ComputerUse/Actions/ClickRig.h"
#include "ComputerUse/DriverWithFakeDaemon.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using Outcome = ComputerControl::HostAXSemanticExecutionResult;

class DriverClickTest : public DriverWithFakeDaemonTest {
protected:
    DriverClickTest() : DriverWithFakeDaemonTest(QStringLiteral("/tmp/qm-click-XXXXXX")) {}

    void populate(SimulatedDesktop& desktop) override { desktop.install(keypad()); }
    std::shared_ptr<ComputerControl::HostAXBridge> hostAX() const override { return m_hostAX; }

    // Runs a driver task, the clock moving on only while no daemon is being waited for.
    template <typename T>
    T run(QCoro::Task<T>&& task) {
        std::optional<T> result;
        auto done = std::move(task).then([&](T value) { result = std::move(value); });
        EXPECT_TRUE(waitMovingClock([&] { return result.has_value(); }, 10ms));
        return result.value_or(T{});
    }
    // The keypad listed; its snapshot token.
    QString listKeypad() {
        ControlObservationRequest request;
        request.appName = QStringLiteral("Calculator");
        const QJsonObject listed = run(m_driver->observeControls(request, {}, {}));
        EXPECT_EQ(listed.value("status").toString(), "succeeded");
        return listed.value("snapshot_token").toString();
    }
    int numberOf(const QString& title) const {
        for (const ComputerControl::Control& control : m_driver->observationStore().controlSnapshot()->controls)
            if (control.title == title) return control.number;
        return 0;
    }
    // The call as the gate passes it on: the model's keys and the binding of the number.
    QJsonObject boundClick(const QString& token, const QString& title) {
        const std::optional<QJsonObject> keys = run(m_driver->controlBinding(numberOf(title), token, false, {}));
        EXPECT_TRUE(keys.has_value());
        QJsonObject args{{"snapshot_token", token}, {"number", numberOf(title)}};
        for (auto it = keys->begin(); keys && it != keys->end(); ++it) args.insert(it.key(), it.value());
        return args;
    }
    QJsonObject boundSequence(const QString& token, const QStringList& titles) {
        QList<int> numbers;
        QJsonArray numbersJson;
        for (const QString& title : titles) {
            numbers.append(numberOf(title));
            numbersJson.append(numberOf(title));
        }
        const ComputerUseDriver::SequenceAttempt attempt =
            run(m_driver->controlSequenceBindingAttempt(numbers, token, {}));
        EXPECT_TRUE(attempt.keys.has_value()) << attempt.failureCode.toStdString();
        QJsonObject args{{"snapshot_token", token}, {"numbers", numbersJson}};
        const QJsonObject keys = attempt.keys.value_or(QJsonObject{});
        for (auto it = keys.begin(); it != keys.end(); ++it) args.insert(it.key(), it.value());
        return args;
    }
    QString display() const {
        return m_desktop->element(m_desktop->elementWithIdentifier("display").value())->value.value_or("");
    }

    std::shared_ptr<ScriptedHostAXBridge> m_hostAX = std::make_shared<ScriptedHostAXBridge>();
};

TEST_F(DriverClickTest, AHostPressThatChangesTheTreeSucceedsWithoutADaemonClickAndSpendsTheBinding) {
    const QString token = listKeypad();
    const QJsonObject args = boundClick(token, "7");
    m_hostAX->presses.push_back(pressingThrough(*m_desktop));
    const QJsonObject result = run(m_driver->clickBoundControl(args, {}));
    EXPECT_EQ(result.value("status").toString(), "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("execution_path").toString(), "host_ax_semantic");
    EXPECT_EQ(display(), "07");
    EXPECT_TRUE(m_daemon->calls("click").empty());
    const QJsonObject again = run(m_driver->clickBoundControl(args, {}));
    EXPECT_EQ(again.value("error").toString(),
              "That app control changed or expired. Inspect the app again before acting.");
    EXPECT_EQ(m_hostAX->pressed.size(), 1u);
}

TEST_F(DriverClickTest, AnAccessibilityErrorOnTheLastKeyOfASequenceLeavesItUncertainWithoutADaemonClick) {
    const QString token = listKeypad();
    m_hostAX->presses.push_back(pressingThrough(*m_desktop, QStringLiteral("=")));
    const QJsonObject result = run(m_driver->clickBoundControlSequence(boundSequence(token, {"7", "8", "9", "="}), {}));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_EQ(result.value("controls_pressed").toInt(), 3);
    EXPECT_EQ(result.value("attempted_control").toString(), "=");
    EXPECT_TRUE(m_daemon->calls("click").empty());
    EXPECT_EQ(display(), "0789");
}

TEST_F(DriverClickTest, ASequenceTheHostDeclinesIsClickedByTheDaemonKeyByKey) {
    const QString token = listKeypad();
    const QJsonObject result = run(m_driver->clickBoundControlSequence(boundSequence(token, {"7", "8", "9", "="}), {}));
    EXPECT_EQ(result.value("status").toString(), "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("execution_path").toString(), "cua_driver_fallback");
    EXPECT_EQ(m_daemon->calls("click").size(), 4u);
    EXPECT_EQ(display(), "0789=");
}

}  // namespace
}  // namespace qm::test
