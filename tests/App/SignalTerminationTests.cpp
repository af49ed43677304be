#include <gtest/gtest.h>

#include "App/SignalTermination.h"
#include "Foundation/Runtime/ManualClock.h"

using namespace std::chrono_literals;

namespace qm::signalterminationtests {
namespace {

struct Recorder {
    std::vector<std::string> calls;
    SignalTermination::Hooks hooks() {
        return {
            .closeModalUi = [this] { calls.push_back("closeModalUi"); },
            .requestQuit = [this] { calls.push_back("requestQuit"); },
            .willTerminate = [this] { calls.push_back("willTerminate"); },
            .exitProcess = [this](int status) { calls.push_back("exit " + std::to_string(status)); },
        };
    }
};

TEST(SignalTerminationTest, ClosesModalUiThenAsksToQuitAndWaitsBeforeTheFallback) {
    ManualClock clock;
    Recorder recorder;
    SignalTermination termination(clock, recorder.hooks());
    termination.terminateForSignal();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"closeModalUi", "requestQuit"}));

    clock.advance(1499ms);
    EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST(SignalTerminationTest, FallbackShutsDownAndExitsZeroWhenTheProcessStillLives) {
    ManualClock clock;
    Recorder recorder;
    SignalTermination termination(clock, recorder.hooks());
    termination.terminateForSignal();
    termination.terminateForSignal();  // a repeat arms no second fallback
    clock.advance(1500ms);
    const std::vector<std::string> expected{"closeModalUi", "requestQuit",   "closeModalUi",
                                            "requestQuit",  "willTerminate", "exit 0"};
    EXPECT_EQ(recorder.calls, expected);
    clock.advance(10s);
    EXPECT_EQ(recorder.calls, expected);
}

}  // namespace
}  // namespace qm::signalterminationtests
