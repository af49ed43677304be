// A look at the screen from the model's call to the Live socket, through the real session,
// the real gate with the application's own word authority and the real screen tools:
// the frame leaves only for a call the user asked for and nobody cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Platform/ScreenCapture.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Voice/Dispatch/GatedVoiceSessionFixture.h"

namespace qm::screenframeendtoendtests {
namespace {

using namespace std::chrono_literals;

// The simulated desktop's capture, holding each grounding frame for a second of the
// session's clock, so that the model may cancel the call while the screen is read.
class HeldCapture final : public ScreenCapture {
public:
    HeldCapture(std::shared_ptr<ScreenCapture> desktop, Clock& clock) : m_desktop(std::move(desktop)), m_clock(clock) {}

    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() override {
        return m_desktop->captureMainDisplay();
    }
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) override {
        return m_desktop->captureOwnWindow(window);
    }
    QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) override {
        ++started;
        co_await m_clock.sleep(1s);
        auto frame = co_await m_desktop->captureGroundingFrame(preferredFrame, targetPid, maxWidth);
        if (frame) captured.append(frame->jpeg);
        co_return frame;
    }
    void playShutterSound() override { m_desktop->playShutterSound(); }

    int started = 0;
    QList<QByteArray> captured;

private:
    std::shared_ptr<ScreenCapture> m_desktop;
    Clock& m_clock;
};

// The gated session whose orchestrator has the screen tools over the simulated desktop, and
// hands their frames to the session as the application does.
class ScreenFrameEndToEndTest : public test::GatedVoiceSessionFixture {
protected:
    ScreenFrameEndToEndTest() {
        ToolRouter::Services router;
        router.clock = &clock;
        router.errors = &errors;
        router.screen.capture = capture;
        router.screen.screenRecordingGranted = [] { return true; };
        router.screen.sendVisionFrame = [this](QByteArray jpeg, EffectCancellationTokenPtr token) {
            return session && session->sendVisionFrame(jpeg, token);
        };
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        orchestrator = std::make_unique<Orchestrator>(std::move(router), std::move(gate));
    }

    void sendLook(const QString& id) {
        server.send(QJsonObject{
            {QStringLiteral("toolCall"),
             QJsonObject{{QStringLiteral("functionCalls"),
                          QJsonArray{QJsonObject{{QStringLiteral("id"), id},
                                                 {QStringLiteral("name"), QStringLiteral("canvas_tool")},
                                                 {QStringLiteral("args"), QJsonObject{{QStringLiteral("action"),
                                                                                       QStringLiteral("look")}}}}}}}}});
    }

    // Where each frame the model received stands among all it received: images, then answers.
    QList<qsizetype> videoFrames() const {
        QList<qsizetype> at;
        const QList<QJsonObject> frames = server.framesOfLatest();
        for (qsizetype i = 0; i < frames.size(); ++i)
            if (frames.at(i).value(QStringLiteral("realtimeInput")).toObject().contains(QStringLiteral("video")))
                at.append(i);
        return at;
    }
    QByteArray videoAt(qsizetype index) const {
        const QJsonObject video = server.framesOfLatest()
                                      .at(index)
                                      .value(QStringLiteral("realtimeInput"))
                                      .toObject()
                                      .value(QStringLiteral("video"))
                                      .toObject();
        EXPECT_EQ(video.value(QStringLiteral("mimeType")).toString(), QStringLiteral("image/jpeg"));
        return QByteArray::fromBase64(video.value(QStringLiteral("data")).toString().toLatin1());
    }
    qsizetype answerTo(const QString& id) const {
        const QList<QJsonObject> frames = server.framesOfLatest();
        for (qsizetype i = 0; i < frames.size(); ++i)
            for (const QJsonValue& response : frames.at(i)
                                                  .value(QStringLiteral("toolResponse"))
                                                  .toObject()
                                                  .value(QStringLiteral("functionResponses"))
                                                  .toArray())
                if (response.toObject().value(QStringLiteral("id")).toString() == id) return i;
        return -1;
    }

    // The session's socket keeps its order: once these words reached the model, so did any
    // frame sent before them.
    void flushWith(const QString& words) {
        session->sendTypedCommand(words);
        ASSERT_TRUE(test::waitUntil([&] { return textsOfLatest().contains(words); }));
    }

    QTemporaryDir captures;
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(captures.path());
    std::shared_ptr<HeldCapture> capture = std::make_shared<HeldCapture>(desktop, clock);
};

TEST_F(ScreenFrameEndToEndTest, AFrameRefusedBecauseTheCallWasCancelledNeverLeaves) {
    make();
    type(QStringLiteral("what's on my screen?"));
    sendLook(QStringLiteral("look-1"));
    ASSERT_TRUE(waitAdvancing([&] { return capture->started == 1; }));
    ASSERT_FALSE(state.activityHint().isEmpty());

    server.send(QJsonObject{
        {QStringLiteral("toolCallCancellation"), QJsonObject{{QStringLiteral("ids"), QJsonArray{"look-1"}}}}});
    // The cancellation crosses the socket in real time; the capture waits on the session's clock.
    ASSERT_TRUE(test::waitUntil([&] { return state.activityHint().isEmpty(); }));
    ASSERT_TRUE(waitAdvancing([&] { return !session->hasToolDispatchTasks(); }));
    flushWith(QStringLiteral("thanks"));

    // The screen was read, and what was read stayed here, unanswered.
    EXPECT_EQ(capture->captured.size(), 1);
    EXPECT_TRUE(videoFrames().isEmpty());
    EXPECT_EQ(answerTo(QStringLiteral("look-1")), -1);
}

TEST_F(ScreenFrameEndToEndTest, AScreenTheUserDidNotAskAboutIsNeitherReadNorSent) {
    make();
    type(QStringLiteral("what's the weather like?"));
    sendLook(QStringLiteral("look-1"));
    ASSERT_TRUE(waitAdvancing([&] { return answerTo(QStringLiteral("look-1")) >= 0; }));
    flushWith(QStringLiteral("thanks"));

    EXPECT_EQ(responses().last().value(QStringLiteral("status")).toString().toStdString(), "denied");
    EXPECT_EQ(capture->started, 0);
    EXPECT_TRUE(videoFrames().isEmpty());
}

TEST_F(ScreenFrameEndToEndTest, AFrameTheUserAskedForReachesTheModelAheadOfTheAnswer) {
    make();
    type(QStringLiteral("what's on my screen?"));
    sendLook(QStringLiteral("look-1"));
    ASSERT_TRUE(waitAdvancing([&] { return answerTo(QStringLiteral("look-1")) >= 0; }));

    EXPECT_EQ(responses().last().value(QStringLiteral("status")).toString().toStdString(), "succeeded");
    ASSERT_EQ(capture->captured.size(), 1);
    const QList<qsizetype> sent = videoFrames();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(videoAt(sent.first()), capture->captured.first());
    EXPECT_LT(sent.first(), answerTo(QStringLiteral("look-1")));
}

}  // namespace
}  // namespace qm::screenframeendtoendtests
