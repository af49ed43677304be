#include "Core/Update/UpdateArchiveDownloader.h"

namespace qm {

QCoro::Task<std::expected<QString, UpdateError>> UpdateArchiveDownloader::download(Settings, UpdateRelease,
                                                                                   std::function<void(double)>) {
    co_return std::unexpected(UpdateError{QStringLiteral("The update download failed (HTTP 0).")});
}

}  // namespace qm
