#include "ComputerUse/Actions/HostAXBlockingClock.h"

#include <chrono>
#include <thread>

namespace qm::ComputerControl {

namespace {

class SystemHostAXBlockingClock final : public HostAXBlockingClock {
public:
    Nanoseconds uptime() const override {
        return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep(Nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

HostAXBlockingClock::~HostAXBlockingClock() = default;

std::shared_ptr<HostAXBlockingClock> HostAXBlockingClock::system() {
    static const auto clock = std::make_shared<SystemHostAXBlockingClock>();
    return clock;
}

}  // namespace qm::ComputerControl
