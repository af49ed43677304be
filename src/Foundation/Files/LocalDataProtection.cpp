#include "Foundation/Files/LocalDataProtection.h"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include "Foundation/Files/UniqueDescriptor.h"

namespace qm::LocalDataProtection {
namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A temporary file is ".<name>." and six letters or digits, as mkstemp names
// them, so that leftovers of earlier versions are recognised too.
constexpr qsizetype temporarySuffixLength = 6;
constexpr char temporaryAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int temporaryNameAttempts = 100;

std::unexpected<FileSystemError> failure(const QString& path, int code = errno) {
    return std::unexpected(FileSystemError{path, code});
}

QString absolute(const QString& path) {
    // Lexical only: the walk below decides what a link along the way means.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// An open descriptor, closed when it goes.
using Descriptor = UniqueDescriptor;

enum class Walk { create, existing };

// The trusted root, links and all. When it is missing (a fresh data home) its
// missing folders are made 0700, as the XDG rules ask of a data home.
std::expected<Descriptor, FileSystemError> openRoot(const QString& root, Walk walk) {
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return Descriptor(fd);
    if (errno != ENOENT || walk == Walk::existing) return failure(root);
    QString prefix;
    for (const QString& part : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), privateFolderMode) == 0) {
            // mkdir's mode went through the umask; a new folder is exactly 0700.
            if (::chmod(native.constData(), privateFolderMode) != 0) return failure(prefix);
        } else if (errno != EEXIST) {
            return failure(prefix);
        }
    }
    const int made = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made < 0) return failure(root);
    return Descriptor(made);
}

// Opens the folder at `path`, walking down from the trusted root one folder at
// a time and never following a link, so that no step can be redirected.
std::expected<Descriptor, FileSystemError> openFolder(const QString& path, const QString& trustedRoot, Walk walk) {
    const QString target = absolute(path);
    const QString root = trustedRoot.isEmpty() ? QStringLiteral("/") : absolute(trustedRoot);
    QString below;
    if (root == QLatin1String("/")) {
        below = target.mid(1);
    } else if (target.startsWith(root + QLatin1Char('/'))) {
        below = target.mid(root.size() + 1);
    } else if (target != root) {
        return failure(target, EINVAL);
    }

    auto folder = openRoot(root, walk);
    if (!folder) return folder;
    QString walked = root == QLatin1String("/") ? QString() : root;
    for (const QString& part : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(part);
        int next = ::openat(folder->get(), name.constData(), folderFlags);
        bool created = false;
        if (next < 0 && errno == ENOENT && walk == Walk::create) {
            if (::mkdirat(folder->get(), name.constData(), privateFolderMode) == 0) {
                created = true;
            } else if (errno != EEXIST) {
                return failure(walked);
            }
            next = ::openat(folder->get(), name.constData(), folderFlags);
        }
        if (next < 0) return failure(walked);
        *folder = Descriptor(next);
        // mkdirat's mode went through the umask; a new folder is exactly 0700.
        if (created && ::fchmod(next, privateFolderMode) != 0) return failure(walked);
    }
    return folder;
}

bool writeAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool syncFile(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

QByteArray temporaryName(const QByteArray& name) {
    QByteArray temporary = '.' + name + '.';
    for (qsizetype i = 0; i < temporarySuffixLength; ++i)
        temporary.append(temporaryAlphabet[QRandomGenerator::global()->bounded(int(sizeof temporaryAlphabet - 1))]);
    return temporary;
}

bool isTemporaryOf(QByteArrayView entry, const QByteArray& name) {
    if (entry.size() != name.size() + 2 + temporarySuffixLength) return false;
    if (entry[0] != '.' || entry.sliced(1, name.size()).compare(name) != 0 || entry[name.size() + 1] != '.')
        return false;
    for (const char c : entry.last(temporarySuffixLength)) {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) return false;
    }
    return true;
}

// Writes beside the target in `folder`, so the rename never crosses file systems.
std::expected<void, FileSystemError> writeAtomically(const QByteArray& data, int folder, const QString& path,
                                                     const QByteArray& name) {
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < temporaryNameAttempts; ++attempt) {
        temporary = temporaryName(name);
        fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      privateFileMode);
        if (fd < 0 && errno != EEXIST) return failure(path);
    }
    if (fd < 0) return failure(path);

    auto abandon = [&](int code) {
        ::close(fd);
        ::unlinkat(folder, temporary.constData(), 0);
        return failure(path, code);
    };
    // Private from the first byte: the mode is set before anything is written.
    if (::fchmod(fd, privateFileMode) != 0) return abandon(errno);
    if (!writeAll(fd, data)) return abandon(errno);
    if (!syncFile(fd)) return abandon(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return failure(path, code);
    }
    if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        const int code = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return failure(path, code);
    }
    // Makes the rename durable. Best effort: the new file is already in place
    // and visible, so a failure here cannot be undone or usefully reported.
    syncFile(folder);
    return {};
}

}  // namespace

std::expected<void, FileSystemError> secureDirectory(const QString& path, const QString& trustedRoot) {
    auto folder = openFolder(path, trustedRoot, Walk::create);
    if (!folder) return std::unexpected(folder.error());
    if (::fchmod(folder->get(), privateFolderMode) != 0) return failure(absolute(path));
    return {};
}

std::expected<void, FileSystemError> write(const QByteArray& data, const QString& path, const QString& trustedRoot) {
    const QString target = absolute(path);
    const QFileInfo info(target);
    if (info.fileName().isEmpty()) return failure(target, EINVAL);
    auto folder = openFolder(info.path(), trustedRoot, Walk::create);
    if (!folder) return std::unexpected(folder.error());
    if (::fchmod(folder->get(), privateFolderMode) != 0) return failure(info.path());
    return writeAtomically(data, folder->get(), target, QFile::encodeName(info.fileName()));
}

std::expected<QByteArray, FileSystemError> read(const QString& path, qint64 maximumBytes, const QString& trustedRoot) {
    const QString target = absolute(path);
    const QFileInfo info(target);
    if (info.fileName().isEmpty() || maximumBytes < 0) return failure(target, EINVAL);
    auto folder = openFolder(info.path(), trustedRoot, Walk::existing);
    if (!folder) return std::unexpected(folder.error());
    const QByteArray name = QFile::encodeName(info.fileName());
    const int fd = ::openat(folder->get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(target);
    const Descriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return failure(target);
    if (S_ISDIR(status.st_mode)) return failure(target, EISDIR);
    if (!S_ISREG(status.st_mode)) return failure(target, EINVAL);
    if (status.st_size > maximumBytes) return failure(target, EFBIG);

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failure(target);
        if (got == 0) break;
        // The file may grow while it is read: the cap holds for what is read, too.
        if (bytes.size() + got > maximumBytes) return failure(target, EFBIG);
        bytes.append(buffer, got);
    }
    return bytes;
}

std::expected<void, FileSystemError> removeLeftoverTemporaries(const QString& path, const QString& trustedRoot) {
    const QString target = absolute(path);
    const QFileInfo info(target);
    if (info.fileName().isEmpty()) return failure(target, EINVAL);
    auto folder = openFolder(info.path(), trustedRoot, Walk::existing);
    if (!folder) {
        if (folder.error().code == ENOENT) return {};
        return std::unexpected(folder.error());
    }

    const QByteArray name = QFile::encodeName(info.fileName());
    const int listing = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return failure(info.path());
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        const int code = errno;
        ::close(listing);
        return failure(info.path(), code);
    }
    std::vector<QByteArray> leftovers;
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (isTemporaryOf(QByteArrayView(entry->d_name), name)) leftovers.emplace_back(entry->d_name);
    }
    const int listingError = errno;
    ::closedir(entries);
    if (listingError != 0) return failure(info.path(), listingError);

    std::optional<FileSystemError> firstFailure;
    for (const QByteArray& leftover : leftovers) {
        // Only files: this module never makes anything else under such a name.
        struct stat status {};
        if (::fstatat(folder->get(), leftover.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode)) continue;
        if (::unlinkat(folder->get(), leftover.constData(), 0) != 0 && errno != ENOENT && !firstFailure)
            firstFailure = FileSystemError{info.path() + QLatin1Char('/') + QFile::decodeName(leftover), errno};
    }
    if (firstFailure) return std::unexpected(*firstFailure);
    return {};
}

QString trustedRootFor(const QString& path) { return QFileInfo(QFileInfo(path).absolutePath()).absolutePath(); }

void protectExistingFile(const QString& path) {
    // A missing file fails with ENOENT, which is as good as "nothing to do"; a
    // link fails too, so its destination keeps its mode.
    (void)::fchmodat(AT_FDCWD, QFile::encodeName(path).constData(), privateFileMode, AT_SYMLINK_NOFOLLOW);
}

}  // namespace qm::LocalDataProtection
