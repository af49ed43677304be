#pragma once

#include <sys/stat.h>

#include <QFile>
#include <QString>

namespace qm::test {

// The permission bits of the file or folder; -1 when it cannot be looked at.
inline int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 0777);
}

}  // namespace qm::test
