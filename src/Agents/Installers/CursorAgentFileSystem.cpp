#include "Agents/Installers/CursorAgentFileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace qm::CursorAgentVerifiedInstaller {

namespace {

constexpr qint64 kDigestChunk = 1'048'576;

}  // namespace

std::optional<EntryIdentity> entryIdentity(const QString& path) {
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return EntryIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool entryExists(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

int renameExclusive(const QString& from, const QString& to) {
    // No fallback to a plain rename: it would replace an empty directory or a file.
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

QString asideName(const QString& path, const QString& prefix) {
    return QFileInfo(path).absolutePath() + u'/' + prefix +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool removeTreeIfIdentityMatches(const QString& path, const EntryIdentity& expected) {
    if (entryIdentity(path) != expected) return false;
    const QString aside = asideName(path, QStringLiteral(".quillmere-delete-tree-"));
    if (renameExclusive(path, aside) != 0) return false;
    if (entryIdentity(aside) != expected) {
        renameExclusive(aside, path);
        return false;
    }
    struct stat status;
    const bool isDirectory = ::lstat(QFile::encodeName(aside).constData(), &status) == 0 && S_ISDIR(status.st_mode);
    // removeRecursively removes links as links; a file is unlinked on its own.
    const bool removed = isDirectory ? QDir(aside).removeRecursively() : QFile::remove(aside);
    return removed && !entryExists(aside);
}

Expected<QString> ensureSafeDirectoryChain(const QString& home, const QStringList& components) {
    QString current = home;
    for (const QString& component : components) {
        Q_ASSERT(!component.isEmpty() && !component.contains(u'/') && component != QLatin1String(".") &&
                 component != QLatin1String(".."));
        current += u'/' + component;
        const QByteArray encoded = QFile::encodeName(current);
        struct stat status;
        if (::lstat(encoded.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return fail(InstallError::Case::unsafeDirectory, current);
        } else if (errno != ENOENT) {
            return std::unexpected<Error>(systemError(QStringLiteral("Could not read ") + current, errno));
        } else if (::mkdir(encoded.constData(), 0700) != 0) {
            return std::unexpected<Error>(systemError(QStringLiteral("Could not create ") + current, errno));
        }
    }
    return current;
}

Expected<QString> sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected<Error>(
            SystemError{QStringLiteral("Could not open ") + path + QStringLiteral(": ") + file.errorString()});
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray chunk = file.read(kDigestChunk);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return std::unexpected<Error>(
                    SystemError{QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString()});
            break;
        }
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace qm::CursorAgentVerifiedInstaller
