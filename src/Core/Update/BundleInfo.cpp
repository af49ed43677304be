#include "Core/Update/BundleInfo.h"

#include <QCoreApplication>

namespace qm {

BundleInfo BundleInfo::forExecutable(const QString&) { return {}; }

const BundleInfo& BundleInfo::running() {
    static const BundleInfo info = forExecutable(QCoreApplication::applicationFilePath());
    return info;
}

std::optional<QHash<QString, QString>> readInfoDictionary(const QString&) { return std::nullopt; }

}  // namespace qm
