#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Agents/Installers/CursorAgentInstallError.h"

// Swap-safe steps in a folder other programs may change at any moment: an entry is
// identified without following a final link, renames never replace anything, and a
// tree is removed only after it was moved aside under a fresh name and proven to be
// the expected one. Paths are absolute. Stateless; any thread.
namespace qm::CursorAgentVerifiedInstaller {

// lstat's device and inode; none when lstat fails.
std::optional<EntryIdentity> entryIdentity(const QString& path);
// Anything at the path, a dangling symbolic link included.
bool entryExists(const QString& path);
// 0, or the errno (EEXIST when `to` is taken). Moves a link as a link.
int renameExclusive(const QString& from, const QString& to);
// `prefix` and a new lower-case UUID, in the directory of `path`.
QString asideName(const QString& path, const QString& prefix);
// True only when the tree carrying `expected` was removed whole.
bool removeTreeIfIdentityMatches(const QString& path, const EntryIdentity& expected);
// Each of `components` (plain names) below `home` must be a real directory; missing
// ones are made with mode 0700. The last directory's path.
Expected<QString> ensureSafeDirectoryChain(const QString& home, const QStringList& components);
// 64 lower-case hexadecimal digits.
Expected<QString> sha256(const QString& path);

}  // namespace qm::CursorAgentVerifiedInstaller
