#include "ComputerUse/Runtime/CuaDaemonResources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "Foundation/Runtime/LocalQARuntime.h"
#include "Foundation/Runtime/Logging.h"

namespace qm::CuaDaemonResources {

namespace {

QM_LOGGING_CATEGORY(lcCuaResources, "computer-control")

}  // namespace

std::optional<QString> locate(const QString& applicationDirectory, const QString& name,
                              const std::optional<QString>& extension) {
    if (applicationDirectory.isEmpty()) return std::nullopt;
    // Programs go to libexec, data files to share, as an installed tree lays them out.
    const QString folder = extension ? QStringLiteral("../share/quillmere") : QStringLiteral("../libexec/quillmere");
    const QString file = extension ? name + u'.' + *extension : name;
    const QString path = QDir::cleanPath(QDir(applicationDirectory).filePath(folder + u'/' + file));
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

bool isTrustedExecutable(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return false;
    if (status.st_uid != ::getuid() && status.st_uid != 0) return false;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

std::optional<QString> overridePath() {
    const QString value = qEnvironmentVariable("QUILLMERE_CUA_DRIVER_PATH");
    if (value.isEmpty()) return std::nullopt;
    if (!isTrustedExecutable(value)) {
        qCWarning(lcCuaResources, "daemon_override refused path=%s", qUtf8Printable(value));
        return std::nullopt;
    }
    qCInfo(lcCuaResources, "daemon_override path=%s", qUtf8Printable(value));
    return value;
}

std::optional<QString> resource(const QString& applicationDirectory, const QString& name,
                                const std::optional<QString>& extension) {
    // A harness run replaces the desktop: a bundled daemon would act on the real one.
    if (!extension && LocalQARuntime::isDeterministicHarnessRun()) {
        if (const auto overridden = overridePath()) return overridden;
    }
    if (auto found = locate(applicationDirectory, name, extension)) return found;
    if (!extension) return overridePath();
    return std::nullopt;
}

QMap<QString, QString> processEnvironment() {
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) environment.insert(key, system.value(key));
    return environment;
}

}  // namespace qm::CuaDaemonResources
