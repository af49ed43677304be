#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "Agents/Installers/CursorAgentInstallError.h"

// The Cursor agent's command links in the user's command folder: what is at a command
// path, setting an owned link aside, removing a link only while it is provably the
// expected one, and undoing the install's link changes. Every rename is exclusive and
// every removal follows a rename aside and an identity check, so nothing another
// process put in place meanwhile is overwritten or deleted. Blocking; any thread.
namespace qm::CursorAgentVerifiedInstaller {

struct LinkSnapshot {
    QString destination;
    // The link's text as stored; none when nothing was at the path.
    std::optional<QString> previousTarget;
    // The link's own identity; none when nothing was at the path.
    std::optional<EntryIdentity> identity;

    friend bool operator==(const LinkSnapshot&, const LinkSnapshot&) = default;
};

struct LinkChange {
    LinkSnapshot snapshot;
    // Where the previous link was set aside; none when there was none.
    std::optional<QString> retiredEntry;
    EntryIdentity installedIdentity;
};

// The link's text, or none when `path` is not a symbolic link.
std::optional<QString> readLink(const QString& path);

// Nothing, or an owned link; anything else fails with `link`.
Expected<LinkSnapshot> snapshotLink(const QString& path, const QString& homePath);
// Where the snapshotted link now lies under a retired name; none when the snapshot
// recorded nothing.
Expected<std::optional<QString>> quarantineExistingLink(const LinkSnapshot& snapshot, const QString& homePath);
void removeSymlinkIfIdentityMatches(const QString& path, const EntryIdentity& expected);
// Undoes `changes` from the last to the first; false at the first it cannot prove
// undone, leaving that one and the earlier ones as they are.
bool rollbackLinks(const QList<LinkChange>& changes);

}  // namespace qm::CursorAgentVerifiedInstaller
