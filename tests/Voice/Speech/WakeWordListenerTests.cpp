#include "Voice/Speech/WakeWordListener.h"
#include "Voice/Speech/WakeWordPolicy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Foundation/Runtime/ManualClock.h"

namespace qm::wakewordlistenertests {
namespace {

using namespace std::chrono_literals;

TEST(WakeWordPolicy, GreetingFollowedAtOnceByTheName) {
    struct Case {
        const char* transcript;
        bool wakes;
    };
    const Case cases[] = {
        {"Hey, Quillmere!", true},
        {"hey quillmere", true},
        {"so hey quillmere open a terminal", true},
        {"hey kilmer", true},
        {"hey quill mere", true},
        {"hey will meer", true},
        {"hey will more", false},
        {"they quillmere", false},
        {"hey there quillmere", false},
        {"quillmere hey", false},
        {"hey", false},
        {"hey2quillmere", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WakeWordPolicy::isWakePhrase(QString::fromUtf8(c.transcript)), c.wakes) << c.transcript;
}

struct FakeCapture final : WakeMicrophoneCapture {
    std::function<void(const SpeechCaptureBuffer&)> onBuffer;
    std::function<void()> onFailure;
    int starts = 0;
    int stops = 0;
    void start(std::function<void(const SpeechCaptureBuffer&)> buffer, std::function<void()> failure) override {
        ++starts;
        onBuffer = std::move(buffer);
        onFailure = std::move(failure);
    }
    void stop() override { ++stops; }
    void deliver() { onBuffer(SpeechCaptureBuffer::fromPcm16(std::vector<std::int16_t>(1600, 0), 16000)); }
};

struct FakeRecognition final : WakeSpeechRecognition {
    bool startsOK = true;
    bool running = false;
    int appended = 0;
    bool start(const QString&) override { return running = startsOK; }
    void stop() override { running = false; }
    void appendSampleBuffer(const SpeechCaptureBuffer&) override { ++appended; }
};

class WakeWordListenerTest : public ::testing::Test {
protected:
    WakeWordListenerTest() {
        auto ownedCapture = std::make_unique<FakeCapture>();
        auto ownedRecognition = std::make_unique<FakeRecognition>();
        capture = ownedCapture.get();
        recognition = ownedRecognition.get();
        listener = std::make_unique<WakeWordListener>(
            std::move(ownedCapture), std::move(ownedRecognition), 3s,
            [this]() -> QCoro::Task<bool> { co_return granted; }, clock);
        listener->onWake = [this] { events.append("wake"); };
        listener->onReady = [this] { events.append("ready"); };
        listener->onRecovering = [this] { events.append("recovering"); };
        listener->onUnavailable = [this] { events.append("unavailable"); };
    }
    // A stopped health check resumes through the event loop: let it finish while the
    // clock still exists.
    ~WakeWordListenerTest() override {
        listener.reset();
        pump();
    }
    static void pump() { QCoreApplication::processEvents(); }

    ManualClock clock;
    FakeCapture* capture = nullptr;
    FakeRecognition* recognition = nullptr;
    bool granted = true;
    std::unique_ptr<WakeWordListener> listener;
    QStringList events;
};

TEST_F(WakeWordListenerTest, WakesOnTheNameAndStopsFirst) {
    listener->start(QString());
    ASSERT_TRUE(recognition->running);
    capture->deliver();
    capture->deliver();
    pump();
    EXPECT_EQ(events, QStringList{"ready"});
    EXPECT_EQ(recognition->appended, 2);
    recognition->onWakeTranscript(QStringLiteral("what time"));
    recognition->onWakeRecovering();
    recognition->onWakeTranscript(QStringLiteral("Hey, Quillmere"));
    EXPECT_EQ(events, (QStringList{"ready", "ready", "recovering", "wake"}));
    EXPECT_FALSE(listener->isEnabled());
    EXPECT_FALSE(recognition->running);
    // Later transcripts and buffers of the stopped start go nowhere.
    recognition->onWakeTranscript(QStringLiteral("hey quillmere"));
    capture->deliver();
    EXPECT_EQ(recognition->appended, 2);
    EXPECT_EQ(events.size(), 4);
}

TEST_F(WakeWordListenerTest, GivesUpWithoutPermissionRecogniserOrAudio) {
    granted = false;
    listener->start(QString());
    EXPECT_EQ(events, QStringList{"unavailable"});
    EXPECT_EQ(capture->starts, 0);

    granted = true;
    recognition->startsOK = false;
    listener->start(QString());
    EXPECT_EQ(events, (QStringList{"unavailable", "unavailable"}));

    recognition->startsOK = true;
    listener->start(QString());
    clock.advance(3s);
    EXPECT_EQ(events.size(), 3);
    EXPECT_EQ(events.last(), "unavailable");
}

TEST_F(WakeWordListenerTest, KeepsListeningWhileAudioFlows) {
    listener->start(QString());
    for (int interval = 0; interval < 4; ++interval) {
        capture->deliver();
        clock.advance(3s);
    }
    pump();
    EXPECT_EQ(events, QStringList{"ready"});
    EXPECT_TRUE(listener->isEnabled());
    clock.advance(3s);
    EXPECT_EQ(events, (QStringList{"ready", "unavailable"}));
}

TEST_F(WakeWordListenerTest, CaptureFailureAndRecogniserGivingUpStopTheListener) {
    listener->start(QString());
    capture->onFailure();
    pump();
    EXPECT_EQ(events, QStringList{"unavailable"});
    listener->start(QString());
    recognition->onWakeUnavailable();
    EXPECT_EQ(events, (QStringList{"unavailable", "unavailable"}));
    // A transcript from the earlier start after a new start is ignored.
    auto stale = recognition->onWakeTranscript;
    listener->start(QString());
    stale(QStringLiteral("hey quillmere"));
    EXPECT_TRUE(listener->isEnabled());
}

}  // namespace
}  // namespace qm::wakewordlistenertests
