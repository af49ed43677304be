#include "Foundation/Runtime/SupportDirectory.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace qm::SupportDirectory {

namespace {
QMutex mutex;
QString overridePath;
}  // namespace

QString path() {
    {
        QMutexLocker lock(&mutex);
        if (!overridePath.isEmpty()) return overridePath;
    }
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Quillmere"));
}

QString filePath(const QString& name) { return path() + QLatin1Char('/') + name; }

void setOverride(const QString& folder) {
    QMutexLocker lock(&mutex);
    overridePath = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

}  // namespace qm::SupportDirectory
