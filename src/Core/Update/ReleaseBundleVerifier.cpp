#include "Core/Update/ReleaseBundleVerifier.h"

namespace qm::ReleaseBundleVerifier {

std::expected<void, UpdateError> verifyBlocking(const QString&, const QString&, qint64, const ReleaseTrust&) {
    return std::unexpected(UpdateError{signatureMessage});
}

QCoro::Task<std::expected<void, UpdateError>> verify(QString bundlePath, QString version, qint64 build,
                                                     ReleaseTrust trust) {
    co_return verifyBlocking(bundlePath, version, build, trust);
}

QCoro::Task<std::expected<void, UpdateError>> verifySignature(QString, ReleaseTrust) {
    co_return std::unexpected(UpdateError{signatureMessage});
}

}  // namespace qm::ReleaseBundleVerifier
