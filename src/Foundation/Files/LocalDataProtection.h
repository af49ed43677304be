#pragma once

#include <expected>

#include <QByteArray>
#include <QString>

#include "Foundation/Files/FileSystemError.h"

// Private files of the user's data: folders 0700, files 0600. Stateless; safe
// to call from any thread. Two writers of one file are not ordered here.
//
// Every path is walked down from a trusted root: the folder the caller names
// (the support folder's parent, say), or the file-system root when it names
// none. The root itself is taken as the system resolves it; below it no
// symbolic link is followed, and a link standing where a folder should be
// fails the call (ELOOP or ENOTDIR, with the link's path). A path that does
// not lie under its root fails with EINVAL.
namespace qm::LocalDataProtection {

// Creates the folder (and missing parents below the root, each 0700) and sets
// the folder itself to 0700. Parents that already existed keep their mode.
std::expected<void, FileSystemError> secureDirectory(const QString& path, const QString& trustedRoot = {});

// Secures the parent folder, then writes `data` to a temporary file beside
// `path`, flushes it to disk and renames it over `path`, mode 0600: a reader
// sees the old or the new file, never a mix. Whatever stands at `path` (a
// link, a FIFO) is replaced, never followed or opened.
std::expected<void, FileSystemError> write(const QByteArray& data, const QString& path,
                                           const QString& trustedRoot = {});

// Reads a whole file of ours the way a store opens its data: the walk from the
// trusted root follows no link, nor does the last step (ELOOP); the open never
// blocks, so a FIFO or device in the file's place cannot hang the caller; only a
// regular file is read (EISDIR for a folder, EINVAL for anything else); and a file
// of more than `maximumBytes` is refused whole (EFBIG) before it is read. A missing
// file or folder fails with ENOENT.
std::expected<QByteArray, FileSystemError> read(const QString& path, qint64 maximumBytes,
                                                const QString& trustedRoot = {});

// Removes the temporary files that writes of `path` left behind when their
// process died mid-write. Only for a caller that knows no write of `path` is
// in flight (a store as it opens, under the single-instance lock). A missing
// folder has nothing to remove.
std::expected<void, FileSystemError> removeLeftoverTemporaries(const QString& path, const QString& trustedRoot = {});

// The trusted root for a file kept in a folder of ours: the folder above that
// folder, so links above it (a linked home, say) are followed as the system
// resolves them, and nothing from our folder down is.
QString trustedRootFor(const QString& path);

// Sets an existing file to 0600; a missing file, a link or a failure is ignored.
void protectExistingFile(const QString& path);

}  // namespace qm::LocalDataProtection
