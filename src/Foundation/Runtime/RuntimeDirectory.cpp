#include "Foundation/Runtime/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace qm::RuntimeDirectory {

std::optional<QString> path() {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return std::nullopt;
    struct stat info {};
    if (lstat(QFile::encodeName(folder).constData(), &info) != 0) return std::nullopt;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 0077) != 0) return std::nullopt;
    return QDir::cleanPath(folder);
}

}  // namespace qm::RuntimeDirectory
