#include "Core/Update/UpdateHelperScripts.h"

namespace qm::UpdateHelperScripts {

QByteArray updateHelperText() { return {}; }
QByteArray relocationHelperText() { return {}; }

std::expected<QString, UpdateError> write(const QString&, const QString&, const QByteArray&) {
    return std::unexpected(UpdateError{QStringLiteral("Not built yet.")});
}

std::expected<void, UpdateError> startDetached(const QString&, const QString&, const QStringList&) {
    return std::unexpected(UpdateError{QStringLiteral("Not built yet.")});
}

}  // namespace qm::UpdateHelperScripts
