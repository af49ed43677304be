#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QString>

#include "Foundation/Files/FileSystemError.h"
#include "Foundation/Files/UniqueDescriptor.h"

// File work on bundles that follows no symbolic link anywhere: each path is walked down
// from "/" one component at a time, so a link in a parent folder fails the call instead
// of leading elsewhere. Stateless; any thread.
namespace qm::BundleFiles {

enum class FolderAccess {
    pathOnly,  // enough for the *at calls and renames (search right only)
    readable,  // can be listed
};

// The folder at an absolute path (relative paths are taken from the working folder);
// none, errno set, when a component is missing, a link or not a folder.
UniqueDescriptor openFolder(const QString& path, FolderAccess access);

// A path's parent folder, opened as above, and its last component as the system spells it.
struct ParentAndName {
    UniqueDescriptor parent;
    QByteArray name;
};
// None, errno set, when the path has no last component ("/", "..") or its parent cannot
// be opened.
std::optional<ParentAndName> openParent(const QString& path);

// Makes the new folder `path`, mode 0700 whatever the umask.
std::expected<void, FileSystemError> makePrivateFolder(const QString& path);

// Copies the folder `source` to the new folder `destination` (which must not exist):
// folders and regular files only, contents byte for byte, each permission kept without
// the setuid, setgid and sticky bits. Anything else (a link, a device, a FIFO) stops the
// copy with EINVAL. What was copied before a failure stays for the caller to remove.
std::expected<void, FileSystemError> copyTree(const QString& source, const QString& destination);

// Removes `path` and everything below it, unlinking links rather than following them;
// read-only folders of ours are opened up first. Best effort: what cannot be removed stays.
void removeTree(const QString& path);

}  // namespace qm::BundleFiles
