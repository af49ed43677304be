#include "Foundation/Files/FileSystemError.h"

#include <string.h>

namespace qm {

QString describe(const FileSystemError& error) {
    char buffer[256];
    // GNU strerror_r: thread-safe, returns a pointer that may not be `buffer`.
    const char* text = strerror_r(error.code, buffer, sizeof buffer);
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(text), error.path);
}

}  // namespace qm
