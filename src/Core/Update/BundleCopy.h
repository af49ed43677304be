#pragma once

#include <sys/types.h>

#include <expected>

#include <QString>

#include "Core/Update/UpdateError.h"

// The file work of placing a bundle: a copy of a tree that follows no link and holds
// only folders and regular files, its removal, and a folder made with its parents.
// Blocking; any thread.
namespace qm::BundleCopy {

// Copies the folder `source` to `target`, which must not exist yet: folders and regular
// files only, each with its permission bits (never setuid, setgid or sticky); no link is
// followed and anything else fails the copy. What was copied before a failure stays for
// the caller to remove.
std::expected<void, UpdateError> copyTree(const QString& source, const QString& target);

// Removes `path` and everything under it without following a link; failures are ignored
// (it is cleanup).
void removeTree(const QString& path);

// Makes `path` and any missing parent, each one it creates with exactly `mode`, whatever
// the umask; a folder already there is no error. `shownAs` names it in the message.
std::expected<void, UpdateError> makeFolders(const QString& path, mode_t mode, const QString& shownAs);

}  // namespace qm::BundleCopy
