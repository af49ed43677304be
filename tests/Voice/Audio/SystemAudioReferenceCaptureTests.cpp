#include "Voice/Audio/SystemAudioReferenceCapture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedAudioBackend.h"

namespace qm::systemaudioreferencecapturetests {
namespace {

using namespace std::chrono_literals;
using Status = SystemAudioReferenceCapture::Status;
using Kind = Status::Kind;

class SystemAudioReferenceCaptureTest : public ::testing::Test {
protected:
    SystemAudioReferenceCaptureTest() {
        capture.onStatusChanged = [this](const Status& status) { statuses.append(status); };
        capture.onSamples = [this](std::span<const float> samples, double timestamp, int rate) {
            delivered.append({std::vector<float>(samples.begin(), samples.end()), timestamp, rate});
        };
    }

    struct Delivery {
        std::vector<float> samples;
        double timestamp;
        int rate;
    };

    ManualClock clock;
    SimulatedAudioBackend backend;
    SystemAudioReferenceCapture capture{backend, clock};
    QList<Status> statuses;
    QList<Delivery> delivered;
};

TEST_F(SystemAudioReferenceCaptureTest, RetriesWithBackOffThenFails) {
    backend.failMonitor = AudioBackendError::deviceMissing;
    capture.start();
    const std::chrono::milliseconds waits[] = {0ms, 250ms, 750ms, 1500ms, 3000ms};
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (waits[attempt] > 0ms) {
            clock.advance(waits[attempt] - 1ms);
            EXPECT_EQ(statuses.size(), attempt + 1) << "attempt " << attempt << " ran early";
        }
        clock.advance(waits[attempt] > 0ms ? 1ms : 0ms);
    }
    const QList<Status> expected{
        Status::of(Kind::starting), Status::recovering(1, 4),
        Status::recovering(2, 4),   Status::recovering(3, 4),
        Status::recovering(4, 4),   Status::failed(describe(AudioBackendError::deviceMissing))};
    EXPECT_EQ(statuses, expected);
    clock.advance(10s);
    EXPECT_EQ(statuses.size(), expected.size());
}

TEST_F(SystemAudioReferenceCaptureTest, StopRightAfterStartReportsNoActive) {
    capture.start();
    capture.stop();
    clock.advance(1s);
    EXPECT_EQ(statuses, (QList<Status>{Status::of(Kind::starting), Status::of(Kind::stopped)}));
    EXPECT_TRUE(backend.streams().empty());
}

TEST_F(SystemAudioReferenceCaptureTest, AStreamEndedByTheServerIsRetriedAfterAQuarterSecond) {
    capture.start();
    clock.advance(0ms);
    const auto stream = backend.openStream(false, AudioCaptureSource::defaultOutputMonitor);
    ASSERT_TRUE(stream);
    EXPECT_EQ(statuses.back(), Status::of(Kind::active));
    backend.failStream(*stream, "device removed");
    EXPECT_EQ(statuses.back(), Status::recovering(1, 4));
    clock.advance(249ms);
    EXPECT_FALSE(backend.openStream(false, AudioCaptureSource::defaultOutputMonitor));
    clock.advance(1ms);
    EXPECT_TRUE(backend.openStream(false, AudioCaptureSource::defaultOutputMonitor));
    EXPECT_EQ(statuses.back(), Status::of(Kind::active));
}

TEST_F(SystemAudioReferenceCaptureTest, SamplesAreMixedToMonoAndBadTimesReplacedByNowMinusDuration) {
    capture.start();
    clock.advance(5s);
    QByteArray stereo(4 * 2 * 2, Qt::Uninitialized);
    for (int frame = 0; frame < 4; ++frame) {
        const std::int16_t left = 16384, right = 3277;  // 0.5 and about 0.1
        std::memcpy(stereo.data() + frame * 4, &left, 2);
        std::memcpy(stereo.data() + frame * 4 + 2, &right, 2);
    }
    backend.deliver(AudioCaptureSource::defaultOutputMonitor,
                    AudioBlock{stereo, {AudioSampleType::int16, 16000, 2}, -1.0});
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].samples.size(), 4u);
    EXPECT_NEAR(delivered[0].samples[0], 0.3, 1e-3);
    EXPECT_DOUBLE_EQ(delivered[0].timestamp, 5.0 - 4.0 / 16000);
    EXPECT_EQ(delivered[0].rate, 16000);

    backend.deliver(AudioCaptureSource::defaultOutputMonitor, AudioBlock{{}, {AudioSampleType::int16, 16000, 2}, 1});
    EXPECT_EQ(delivered.size(), 1);
}

}  // namespace
}  // namespace qm::systemaudioreferencecapturetests
