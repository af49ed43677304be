// The listing through the real driver: a daemon started as the fake control daemon
// program, relaying to an in-process daemon over the test's own simulated desktop.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QUuid>

#include "ComputerUse/DriverWithFakeDaemon.h"
#include "ComputerUse/Observation/ObservationRig.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

class DriverObservationTest : public DriverWithFakeDaemonTest {
protected:
    DriverObservationTest() : DriverWithFakeDaemonTest(QStringLiteral("/tmp/qm-observe-XXXXXX")) {}

    QJsonObject list(ControlObservationRequest request, ComputerUseCallIdentity call = {},
                     VisionFrameHandler frames = {}) {
        std::optional<QJsonObject> result;
        auto task =
            m_driver->observeControls(std::move(request), std::move(call), std::move(frames)).then([&](QJsonObject r) {
                result = std::move(r);
            });
        EXPECT_TRUE(waitMovingClock([&] { return result.has_value(); }, 20ms));
        return result.value_or(QJsonObject{});
    }
    static ControlObservationRequest named(QString app) {
        ControlObservationRequest request;
        request.appName = std::move(app);
        return request;
    }
};

TEST_F(DriverObservationTest, ListsA250ButtonWindowThroughTheStartedDaemon) {
    m_desktop->install(editorWithButtons(250));
    const QJsonObject result = list(named("Editor"), finalTurn("press B7 in the editor"));
    ASSERT_EQ(result.value("status").toString(), "succeeded") << QJsonDocument(result).toJson().toStdString();
    const QStringList lines = elementLines(result);
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.first(), "1. [button] B1");
    EXPECT_EQ(result.value("matching_control_count").toInteger(), 250);
    EXPECT_EQ(result.value("next_control_offset").toInteger(), 100);
    const QString token = result.value("snapshot_token").toString();
    EXPECT_EQ(token, token.toUpper());
    EXPECT_FALSE(QUuid::fromString(token).isNull());
    EXPECT_FALSE(result.value("task_token").toString().isEmpty());
    EXPECT_TRUE(m_driver->hasActiveTask("C1", 1, 4));
    EXPECT_TRUE(m_driver->activeTaskOwnership("C1", 1, 4).has_value());

    const std::vector<FakeCuaRequest> reads = m_daemon->calls("get_window_state");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads.front().args.value("max_elements").toInteger(), 700);
    EXPECT_EQ(reads.front().args.value("max_depth").toInteger(), 24);
    EXPECT_EQ(reads.front().args.value("timeout_ms").toInteger(), 3000);
    EXPECT_EQ(reads.front().args.value("pid").toInteger(), m_desktop->pidOf(kObservedEditor));
    EXPECT_FALSE(QJsonDocument(result).toJson().contains("cua"));

    // The daemon going away takes the snapshot with it.
    m_driver->stop();
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value());
    EXPECT_TRUE(m_driver->hasActiveTask("C1", 1, 4));
}

TEST_F(DriverObservationTest, ARefusedFrameLeavesTheAccessibilityReadAndNoScreenshotBehind) {
    m_desktop->install(editorWithButtons(2));
    ControlObservationRequest visual = named("Editor");
    visual.includeVisual = true;
    int offered = 0;
    const QJsonObject result = list(visual, {}, [&](const QByteArray&) {
        ++offered;
        return false;
    });
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(result.value("visual_unavailable_reason").toString(), "frame_delivery_refused");
    EXPECT_EQ(elementLines(result), (QStringList{"1. [button] B1", "2. [button] B2"}));
    const std::vector<FakeCuaRequest> reads = m_daemon->calls("get_window_state");
    ASSERT_EQ(reads.size(), 1u);
    const QString screenshot = reads.front().args.value("screenshot_out_file").toString();
    EXPECT_TRUE(QFileInfo(screenshot).fileName().startsWith("window-"));
    EXPECT_FALSE(QFileInfo::exists(screenshot));
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot()->visualJPEG.has_value());
}

TEST_F(DriverObservationTest, AnAppNotRunningStartsNoDaemon) {
    m_desktop->install(editorWithButtons(1));
    const QJsonObject result = list(named("Mail"));
    EXPECT_EQ(result.value("error").toString(),
              "No running app matched Mail. Resolve and open that app, then continue with list_controls in this same "
              "request.");
    EXPECT_EQ(m_bench.launches(), 0);
    EXPECT_TRUE(m_daemon->requests().empty());
}

TEST_F(DriverObservationTest, ADaemonThatHangsUpIsRestartedTwiceThenReported) {
    m_desktop->install(editorWithButtons(1));
    m_daemon->misbehave(
        {.kind = FakeCuaMisbehaviour::Kind::closeWithoutAnswer, .tool = QStringLiteral("list_windows")});
    const QJsonObject result = list(named("Editor"));
    EXPECT_EQ(result.value("status").toString(), "failed");
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_runtime_retryable");
    EXPECT_TRUE(result.value("retryable_without_user").toBool());
    EXPECT_FALSE(result.value("error").toString().contains("cua", Qt::CaseInsensitive));
    EXPECT_EQ(m_daemon->calls("list_windows").size(), 3u);
    EXPECT_EQ(m_bench.launches(), 3) << "each failed attempt resets the session";
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value());
}

TEST_F(DriverObservationTest, TheGateBindsAListedNumberThroughTheStartedDaemon) {
    m_desktop->install(editorWithButtons(3));
    const ComputerUseCallIdentity call = finalTurn("press B2 in the editor");
    const QJsonObject listed = list(named("Editor"), call);
    ASSERT_EQ(listed.value("status").toString(), "succeeded");
    const QString token = listed.value("snapshot_token").toString();

    const std::optional<ComputerUseDriver::ControlSnapshot> snapshot =
        QCoro::waitFor(m_driver->validSnapshot(token, call));
    ASSERT_TRUE(snapshot);
    const std::optional<QJsonObject> bound = QCoro::waitFor(m_driver->controlBinding(2, token, false, call));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->value(GateKeys::kElementTitle).toString(), "B2");
    EXPECT_EQ(bound->value(GateKeys::kComputerControlTaskToken).toString(), listed.value("task_token").toString());
    const std::optional<QJsonObject> window = QCoro::waitFor(m_driver->windowBinding(token, call));
    ASSERT_TRUE(window);
    EXPECT_EQ(m_daemon->calls("get_window_state").size(), 2u);

    // Once spent, a token is never made current again.
    m_driver->stopActiveSession();
    m_driver->setControlSnapshot(*snapshot);
    EXPECT_FALSE(m_driver->observationStore().controlSnapshot().has_value());
}

}  // namespace
}  // namespace qm::test
