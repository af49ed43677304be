#pragma once

#include <expected>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "Foundation/Files/FileSystemError.h"

// The files of the upload store, all under one root: root/folder/name, folders 0700 and
// files 0600 from the moment they exist. No symbolic link is followed from the root down,
// the root included, and no descriptor outlives a call. Synchronous; any one thread.
namespace qm::RemoteUploadFiles {

// Makes the root (and its missing parents, 0700) and sets it to 0700; a link in its place fails.
std::expected<void, FileSystemError> prepareRoot(const QString& root);

// Makes root/folder and an empty file `name` in it, replacing what stood under that name.
std::expected<void, FileSystemError> createEmpty(const QString& root, const QString& folder, const QString& name);

// Appends `data` to root/folder/name, which must be a regular file. Whatever an earlier
// failed append left past `expectedSize` is cut off first, and a failed write is cut back,
// so that the file holds exactly the pieces accepted so far.
std::expected<void, FileSystemError> append(const QString& root, const QString& folder, const QString& name,
                                            qint64 expectedSize, const QByteArray& data);

// Removes each entry directly in the root (an upload folder with its file) last modified
// before `cutoff`; an entry whose date cannot be read counts as old. Failures are skipped.
void removeOlderThan(const QString& root, const QDateTime& cutoff);

}  // namespace qm::RemoteUploadFiles
