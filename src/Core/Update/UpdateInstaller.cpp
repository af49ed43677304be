#include "Core/Update/UpdateInstaller.h"

namespace qm {

QCoro::Task<std::expected<void, UpdateError>> UpdateInstaller::stageSwapAndRelaunch(Services, QString, UpdateRelease) {
    co_return std::unexpected(UpdateError{QStringLiteral("Not built yet.")});
}

}  // namespace qm
