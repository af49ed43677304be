#include "Core/Update/InstallLocations.h"

#include <QDir>
#include <QStandardPaths>

namespace qm {

InstallLocations InstallLocations::forCurrentUser() {
    return {QDir::homePath(), QStringLiteral("/opt"), QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
            QDir::tempPath()};
}

QString InstallLocations::systemDestination() const { return systemRoot + QStringLiteral("/quillmere"); }
QString InstallLocations::userApplicationsFolder() const { return home + QStringLiteral("/.local/opt"); }
QString InstallLocations::userDestination() const { return userApplicationsFolder() + QStringLiteral("/quillmere"); }

bool InstallLocations::isDestination(const QString& bundle) const {
    const QString clean = QDir::cleanPath(bundle);
    return clean == QDir::cleanPath(systemDestination()) || clean == QDir::cleanPath(userDestination());
}

QString InstallLocations::placesText() const {
    return displayPath(systemRoot) + QStringLiteral(" or ") + displayPath(userApplicationsFolder());
}

QString InstallLocations::displayPath(const QString& path) const {
    const QString clean = QDir::cleanPath(path);
    const QString root = QDir::cleanPath(home);
    if (clean == root) return QStringLiteral("~");
    if (clean.startsWith(root + u'/')) return QStringLiteral("~") + clean.mid(root.size());
    return clean;
}

}  // namespace qm
