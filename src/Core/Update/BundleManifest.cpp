#include "Core/Update/BundleManifest.h"

namespace qm::BundleManifest {

std::expected<QByteArray, UpdateError> build(const QString&, const Identity&) {
    return std::unexpected(UpdateError{QStringLiteral("Not built yet.")});
}

std::optional<Manifest> parse(const QByteArray&) { return std::nullopt; }

}  // namespace qm::BundleManifest
