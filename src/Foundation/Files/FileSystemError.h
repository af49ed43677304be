#pragma once

#include <QString>

namespace qm {

// A failed file-system call: where it failed and the system's errno, kept as
// they came so that each caller can decide what the failure means.
struct FileSystemError {
    QString path;
    int code = 0;

    bool operator==(const FileSystemError&) const = default;
};

// The system's text for the code, followed by the path.
QString describe(const FileSystemError& error);

}  // namespace qm
