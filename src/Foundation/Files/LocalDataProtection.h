#pragma once

#include <expected>

#include <QByteArray>
#include <QString>

#include "Foundation/Files/FileSystemError.h"

// Private files of the user's data: folders 0700, files 0600. Stateless; safe
// to call from any thread. Two writers of one file are not ordered here.
namespace qm::LocalDataProtection {

struct WriteOptions {
    // Write to a temporary file beside the target, flush it to disk and rename
    // it over the target, so a reader sees the old or the new file, never a mix.
    bool atomic = true;
};

// Creates the folder (and missing parents, each 0700) and sets the folder
// itself to 0700. Parents that already existed keep their mode.
std::expected<void, FileSystemError> secureDirectory(const QString& path);

// Secures the parent folder, then writes `data` to `path` with mode 0600.
std::expected<void, FileSystemError> write(const QByteArray& data, const QString& path, WriteOptions options = {});

// Sets an existing file to 0600; a missing file or a failure is ignored.
void protectExistingFile(const QString& path);

}  // namespace qm::LocalDataProtection
