#include "Agents/Installers/CursorAgentCommandLinks.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Agents/Installers/CursorAgentArchivePolicy.h"
#include "Agents/Installers/CursorAgentFileSystem.h"

namespace qm::CursorAgentVerifiedInstaller {

namespace {

bool isSymbolicLink(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Puts the entry set aside at `aside` back at `path` when `path` is still free.
void putBack(const std::optional<QString>& aside, const QString& path) {
    if (aside && !entryExists(path)) renameExclusive(*aside, path);
}

}  // namespace

std::optional<QString> readLink(const QString& path) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, length));
}

Expected<LinkSnapshot> snapshotLink(const QString& path, const QString& homePath) {
    if (const std::optional<QString> target = readLink(path)) {
        const QString resolved = target->startsWith(u'/')
                                     ? QDir::cleanPath(*target)
                                     : QDir::cleanPath(QFileInfo(path).absolutePath() + u'/' + *target);
        if (!CursorAgentArchivePolicy::existingLinkTargetIsOwned(resolved, homePath))
            return fail(InstallError::Case::link, path);
        const std::optional<EntryIdentity> identity = entryIdentity(path);
        if (!identity) return fail(InstallError::Case::link, path);
        return LinkSnapshot{path, target, identity};
    }
    if (entryExists(path)) return fail(InstallError::Case::link, path);
    return LinkSnapshot{path, std::nullopt, std::nullopt};
}

Expected<std::optional<QString>> quarantineExistingLink(const LinkSnapshot& snapshot, const QString& homePath) {
    if (!snapshot.identity) return std::optional<QString>();
    const QString retired = asideName(snapshot.destination, QStringLiteral(".quillmere-retired-link-"));
    if (renameExclusive(snapshot.destination, retired) != 0)
        return fail(InstallError::Case::link, snapshot.destination);
    const Expected<LinkSnapshot> moved = snapshotLink(retired, homePath);
    if (moved && moved->identity == snapshot.identity && moved->previousTarget == snapshot.previousTarget)
        return std::optional<QString>(retired);
    if (renameExclusive(retired, snapshot.destination) != 0) return fail(InstallError::Case::linkRecovery, retired);
    if (!moved) return std::unexpected(moved.error());
    return fail(InstallError::Case::link, snapshot.destination);
}

void removeSymlinkIfIdentityMatches(const QString& path, const EntryIdentity& expected) {
    if (entryIdentity(path) != expected) return;
    const QString aside = asideName(path, QStringLiteral(".quillmere-delete-link-"));
    if (renameExclusive(path, aside) != 0) return;
    if (entryIdentity(aside) == expected && isSymbolicLink(aside)) {
        ::unlink(QFile::encodeName(aside).constData());
        return;
    }
    renameExclusive(aside, path);
}

bool rollbackLinks(const QList<LinkChange>& changes) {
    for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
        const QString& path = change->snapshot.destination;
        std::optional<QString> quarantined;
        if (entryExists(path)) {
            const QString aside = asideName(path, QStringLiteral(".quillmere-rollback-link-"));
            if (renameExclusive(path, aside) != 0) return false;
            if (entryIdentity(aside) != change->installedIdentity) {
                renameExclusive(aside, path);
                return false;
            }
            quarantined = aside;
        }
        if (change->retiredEntry && change->snapshot.identity) {
            const QString& retired = *change->retiredEntry;
            const EntryIdentity& previous = *change->snapshot.identity;
            const bool restored = entryIdentity(retired) == previous && !entryExists(path) &&
                                  renameExclusive(retired, path) == 0 && entryIdentity(path) == previous;
            if (!restored) {
                putBack(quarantined, path);
                return false;
            }
        } else if (entryExists(path)) {
            putBack(quarantined, path);
            return false;
        }
        if (quarantined) removeSymlinkIfIdentityMatches(*quarantined, change->installedIdentity);
    }
    return true;
}

}  // namespace qm::CursorAgentVerifiedInstaller
