#include "Voice/Session/WakeActivation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Foundation/Runtime/ManualClock.h"
#include "Voice/Speech/WakeWordListener.h"

namespace qm::wakeactivationtests {
namespace {

using namespace std::chrono_literals;

struct CountingCapture final : WakeMicrophoneCapture {
    int* starts = nullptr;
    void start(std::function<void(const SpeechCaptureBuffer&)>, std::function<void()>) override { ++*starts; }
    void stop() override {}
};

struct IdleRecognition final : WakeSpeechRecognition {
    bool start(const QString&) override { return true; }
    void stop() override {}
    void appendSampleBuffer(const SpeechCaptureBuffer&) override {}
};

struct RecordingHost final : WakeActivation::Host {
    bool active = false;
    bool microphoneClosed = false;
    int activations = 0;
    int statusChanges = 0;
    QStringList infoTitles;

    bool isActive() const override { return active; }
    bool holdsMicrophoneClosed() const override { return microphoneClosed; }
    void activate() override { ++activations; }
    void wakeStatusChanged() override { ++statusChanges; }
};

class WakeActivationTest : public ::testing::Test {
protected:
    WakeActivationTest() {
        auto capture = std::make_unique<CountingCapture>();
        capture->starts = &captureStarts;
        listener = std::make_shared<WakeWordListener>(
            std::move(capture), std::make_unique<IdleRecognition>(), 3s, []() -> QCoro::Task<bool> { co_return true; },
            clock);
        services.wakeListener = listener;
        state.setPhase(AppPhase::ready);
    }
    // A stopped health check resumes through the event loop: let it finish while the clock
    // still exists.
    ~WakeActivationTest() override {
        wake.reset();
        services.wakeListener.reset();
        listener.reset();
        QCoreApplication::processEvents();
    }
    WakeActivation& make() {
        wake = std::make_unique<WakeActivation>(host, state, services);
        QObject::connect(wake.get(), &WakeActivation::infoToShow,
                         [this](const QString& title, const QString&) { host.infoTitles.append(title); });
        return *wake;
    }

    ManualClock clock;
    AppState state;
    VoiceSessionServices services;
    RecordingHost host;
    int captureStarts = 0;
    std::shared_ptr<WakeWordListener> listener;
    std::unique_ptr<WakeActivation> wake;
};

TEST_F(WakeActivationTest, ListensOnlyWhileNothingElseHoldsTheMicrophone) {
    struct Case {
        const char* name;
        bool enabled;
        bool active;
        bool microphoneClosed;
        AppPhase phase;
        const char* status;
        bool listens;
    };
    const Case cases[] = {
        {"off", false, false, false, AppPhase::ready, "Off", false},
        {"assistant active", true, true, false, AppPhase::ready, "Paused while the assistant is active", false},
        {"purge or exit", true, false, true, AppPhase::ready, "Waiting for assistant setup", false},
        {"not set up", true, false, false, AppPhase::onboarding, "Waiting for assistant setup", false},
        {"free", true, false, false, AppPhase::ready, "Starting local listening", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = {};
        host.active = c.active;
        host.microphoneClosed = c.microphoneClosed;
        state.setPhase(c.phase);
        captureStarts = 0;
        WakeActivation& activation = make();
        activation.setWakeActivationEnabled(c.enabled);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Once the listener reports ready, starting moves on to listening.
        const bool listening =
            c.listens && activation.status() == QStringLiteral("Listening locally for Hey Quillmere");
        if (!listening) {
            EXPECT_EQ(activation.status().toStdString(), c.status);
        }
        EXPECT_EQ(captureStarts > 0, c.listens);
        listener->stop();
    }
}

TEST_F(WakeActivationTest, TellsTheHostOnlyWhenTheStatusChanges) {
    WakeActivation& activation = make();
    activation.publishWakeStatus(QStringLiteral("Off"));
    EXPECT_EQ(host.statusChanges, 0);
    activation.publishWakeStatus(QStringLiteral("Waiting for assistant setup"));
    activation.publishWakeStatus(QStringLiteral("Waiting for assistant setup"));
    EXPECT_EQ(host.statusChanges, 1);
}

TEST_F(WakeActivationTest, TheWakePhraseActivatesAndAStoppedListenerSaysSo) {
    make().setWakeActivationEnabled(true);
    ASSERT_TRUE(listener->onWake);
    listener->onWake();
    EXPECT_EQ(host.activations, 1);
    listener->onUnavailable();
    EXPECT_EQ(wake->status(), QStringLiteral("Unavailable — local microphone or Speech stopped"));
    EXPECT_EQ(host.infoTitles, QStringList{QStringLiteral("Wake listening unavailable")});
}

}  // namespace
}  // namespace qm::wakeactivationtests
