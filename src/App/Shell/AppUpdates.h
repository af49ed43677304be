#pragma once

#include <functional>
#include <memory>

namespace qm {

struct AppEnvironment;

class Clock;
class UpdateCenter;

// The update center as this application runs it: the build's release settings (a harness
// run's loopback service in place of the build's address), the checks on activation and on
// waking, and the container's hand-over once an update is installed. Main thread.
class AppUpdates {
public:
    AppUpdates(Clock& clock, const AppEnvironment& environment, std::function<void()> handOver);
    ~AppUpdates();

    UpdateCenter& center() const { return *m_center; }
    // Polls, and checks again whenever the application becomes active or the computer wakes.
    void start(const AppEnvironment& environment);

private:
    std::unique_ptr<UpdateCenter> m_center;
};

}  // namespace qm
