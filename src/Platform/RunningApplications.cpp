#include "Platform/RunningApplications.h"

#include <algorithm>

namespace qm {

RunningApplications::~RunningApplications() = default;

std::expected<void, DesktopError> RunningApplications::forceQuit(qint64) {
    return std::unexpected(DesktopError::notSupported);
}

bool RunningApplications::isAlive(qint64 pid) {
    const auto running = runningApplications();
    return running && std::any_of(running->cbegin(), running->cend(),
                                  [pid](const RunningApplication& application) { return application.pid == pid; });
}

}  // namespace qm
