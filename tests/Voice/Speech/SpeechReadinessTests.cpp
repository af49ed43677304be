#include "Voice/Speech/SpeechRecognitionReadinessPolicy.h"
#include "Voice/Speech/SpeechRecognitionRecoveryPolicy.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Foundation/Runtime/ManualClock.h"

namespace qm::speechreadinesstests {
namespace {

using SpeechRecognitionReadinessPolicy::FailureDisposition;
using SpeechRecognitionReadinessPolicy::failureDisposition;

TEST(SpeechRecognitionReadinessPolicy, ClassifiesFailures) {
    struct Case {
        const char* description;
        const char* domain;
        qint64 code;
        FailureDisposition expected;
    };
    const Case cases[] = {
        {"No Speech Detected", "Other", 7, FailureDisposition::silence},
        {"no speech detected in the last minute", "Other", 7, FailureDisposition::retryable},
        {"Siri and Dictation are disabled", "kLSRErrorDomain", 300, FailureDisposition::systemSpeechDisabled},
        {"Sírí & Díctation are DISABLED.", "x", 0, FailureDisposition::systemSpeechDisabled},
        {"whatever", "kAFAssistantErrorDomain", 1110, FailureDisposition::silence},
        {"whatever", "kAFAssistantErrorDomain", 1101, FailureDisposition::retryable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureDisposition(QString::fromUtf8(c.description), QString::fromUtf8(c.domain), c.code), c.expected)
            << c.description;
}

TEST(SpeechRecognitionRecoveryPolicy, BacksOffShortFailuresThenGivesUp) {
    SpeechRecognitionRecoveryPolicy recovery;
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::retryable), 0.5);
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::retryable), 1.0);
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::silence), 0.5);
    EXPECT_EQ(recovery.immediateFailures, 0);
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::retryable), 0.5);
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::retryable), 1.0);
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::retryable), 2.0);
    EXPECT_EQ(recovery.retryDelay(0.1, FailureDisposition::retryable), std::nullopt);
    SpeechRecognitionRecoveryPolicy longSegment{.immediateFailures = 2};
    EXPECT_EQ(longSegment.retryDelay(2.0, FailureDisposition::retryable), 0.5);
    EXPECT_EQ(longSegment.immediateFailures, 0);
}

TEST(SpeechStartupCoordinator, AppliesOnlyTheLatestStillWantedStart) {
    ManualClock clock;
    SpeechStartupCoordinator coordinator;
    QList<int> applied;
    auto authorizeAfter = [&clock](std::chrono::milliseconds delay, bool outcome) {
        return [&clock, delay, outcome]() -> QCoro::Task<bool> {
            co_await clock.sleep(delay);
            co_return outcome;
        };
    };
    coordinator.start(
        authorizeAfter(std::chrono::milliseconds(100), true), [] { return true; },
        [&](bool granted) { applied.append(granted ? 1 : 0); });
    coordinator.start(
        authorizeAfter(std::chrono::milliseconds(200), false), [] { return true; },
        [&](bool granted) { applied.append(granted ? 11 : 10); });
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(applied, QList<int>{10});
    EXPECT_FALSE(coordinator.isPending());

    coordinator.start(
        authorizeAfter(std::chrono::milliseconds(100), true), [] { return true; }, [&](bool) { applied.append(2); });
    coordinator.cancel();
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(applied, QList<int>{10});

    coordinator.start(
        authorizeAfter(std::chrono::milliseconds(100), true), [] { return false; }, [&](bool) { applied.append(3); });
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(applied, QList<int>{10});
    EXPECT_TRUE(coordinator.isPending());
}

}  // namespace
}  // namespace qm::speechreadinesstests
