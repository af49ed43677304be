#pragma once

#include "Platform/FrontmostAppMonitor.h"

namespace qm {

// The frontmost application as a test sets it; activate() reports it at once.
class SimulatedFrontmostAppMonitor final : public FrontmostAppMonitor {
public:
    std::optional<RunningApplication> current;

    std::optional<RunningApplication> frontmost() override { return current; }
    void activate(const RunningApplication& application) {
        current = application;
        Q_EMIT activated(application);
    }
};

}  // namespace qm
