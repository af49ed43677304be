#include "Core/Update/UpdateRelease.h"

namespace qm {

std::optional<qint64> parseDecimalInteger(QStringView) { return std::nullopt; }

namespace UpdateReleaseDocument {

std::optional<UpdateRelease> parseFields(const QJsonObject&) { return std::nullopt; }
std::optional<UpdateRelease> parse(const QByteArray&) { return std::nullopt; }

}  // namespace UpdateReleaseDocument

bool isNewerRelease(const UpdateRelease& release, qint64 currentBuild) {
    return currentBuild >= 1 && currentBuild < release.build;
}

}  // namespace qm
