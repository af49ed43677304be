#include "Platform/CaptureClock.h"

#include <gtest/gtest.h>

namespace qm::captureclocktests {
namespace {

constexpr int kCaptureClockRate = 16000;

// 640-frame blocks (40 ms) captured from second 100 on.
double captureClockBlockEnd(int block) { return 100.0 + 0.04 * (block + 1); }

TEST(CaptureClock, BlocksAreStampedByCountedFramesFromTheEarliestPossibleStart) {
    CaptureClock clock(kCaptureClockRate);
    // Reads come late by a varying amount; the stamps carry none of it.
    const double lateness[] = {0.030, 0.012, 0.050, 0.002, 0.020, 0.002, 0.090};
    std::vector<double> stamps;
    for (int block = 0; block < 7; ++block) {
        stamps.push_back(clock.stamp(640, captureClockBlockEnd(block) + lateness[block]));
    }
    // Until the prompt read of block 3 the start is bounded by the late reads.
    EXPECT_NEAR(stamps[0], 100.030, 1e-9);
    EXPECT_NEAR(stamps[1], 100.012 + 0.04, 1e-9);
    EXPECT_NEAR(stamps[3], 100.002 + 0.12, 1e-9);
    // From then on every block is 40 ms after the one before, whatever its read.
    for (int block = 4; block < 7; ++block) EXPECT_NEAR(stamps[block] - stamps[block - 1], 0.04, 1e-9);
    EXPECT_NEAR(stamps[6], 100.002 + 0.24, 1e-9);
}

TEST(CaptureClock, AStampNeverLiesAfterTheReadThatDeliveredItsBlock) {
    CaptureClock clock(kCaptureClockRate);
    for (int block = 0; block < 50; ++block) {
        const double read = captureClockBlockEnd(block) + 0.001 * (block % 7);
        EXPECT_LE(clock.stamp(640, read) + 0.04, read + 1e-9);
    }
}

TEST(CaptureClock, LostFramesOrAHoleStartTheCountAgain) {
    CaptureClock clock(kCaptureClockRate);
    EXPECT_NEAR(clock.stamp(640, 100.04), 100.0, 1e-9);
    EXPECT_NEAR(clock.stamp(640, 100.08), 100.04, 1e-9);
    // 1.5 s of capture went missing without notice: counting on would put this block
    // 1.5 s too early, so it is stamped from its own read.
    EXPECT_NEAR(clock.stamp(640, 101.62), 101.58, 1e-9);
    EXPECT_NEAR(clock.stamp(640, 101.66), 101.62, 1e-9);
    // A hole reported by the server: the next read starts the count.
    clock.reset();
    EXPECT_NEAR(clock.stamp(320, 103.0), 102.98, 1e-9);
}

}  // namespace
}  // namespace qm::captureclocktests
