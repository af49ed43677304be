#include "Remote/Uploads/RemoteUploadFiles.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Files/UniqueDescriptor.h"

namespace qm::RemoteUploadFiles {
namespace {

constexpr int kUploadFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kUploadFileMode = 0600;
// Upload folders hold one file; anything nested deeper than this is left for the user.
constexpr int kDeepestRemoval = 8;

std::unexpected<FileSystemError> uploadFailure(const QString& path, int code = errno) {
    return std::unexpected(FileSystemError{path, code});
}

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// The root's parent is taken as the system resolves it; from the root down nothing is followed.
QString parentOf(const QString& root) { return QFileInfo(root).absolutePath(); }

// root/folder, opened without following a link at either step.
std::expected<UniqueDescriptor, FileSystemError> openUploadFolder(const QString& root, const QString& folder) {
    UniqueDescriptor top(::open(QFile::encodeName(root).constData(), kUploadFolderFlags));
    if (top.get() < 0) return uploadFailure(root);
    UniqueDescriptor inner(::openat(top.get(), QFile::encodeName(folder).constData(), kUploadFolderFlags));
    if (inner.get() < 0) return uploadFailure(joined(root, folder));
    return inner;
}

bool writeAllTo(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool truncateTo(int fd, qint64 size) {
    while (::ftruncate(fd, off_t(size)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Removes `name` inside `folder`, a folder's content first; links are removed, never followed.
void removeEntry(int folder, const char* name, int depth) {
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(folder, name, 0);
        return;
    }
    if (depth >= kDeepestRemoval) return;
    const int inner = ::openat(folder, name, kUploadFolderFlags);
    if (inner < 0) return;
    DIR* entries = ::fdopendir(inner);
    if (!entries) {
        ::close(inner);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArrayView entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        removeEntry(::dirfd(entries), entry->d_name, depth + 1);
    }
    ::closedir(entries);
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

QDateTime modifiedAt(const struct stat& status) {
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

}  // namespace

std::expected<void, FileSystemError> prepareRoot(const QString& root) {
    return LocalDataProtection::secureDirectory(root, parentOf(root));
}

std::expected<void, FileSystemError> createEmpty(const QString& root, const QString& folder, const QString& name) {
    auto secured = LocalDataProtection::secureDirectory(joined(root, folder), parentOf(root));
    if (!secured) return secured;
    auto opened = openUploadFolder(root, folder);
    if (!opened) return std::unexpected(opened.error());
    const QString path = joined(joined(root, folder), name);
    const QByteArray native = QFile::encodeName(name);
    // Replacing by unlinking: a link or a file left under this name goes, never followed.
    if (::unlinkat(opened->get(), native.constData(), 0) != 0 && errno != ENOENT) return uploadFailure(path);
    const UniqueDescriptor file(::openat(opened->get(), native.constData(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kUploadFileMode));
    if (file.get() < 0) return uploadFailure(path);
    // The umask may have taken bits off; the file is exactly 0600 before anything is written.
    if (::fchmod(file.get(), kUploadFileMode) != 0) return uploadFailure(path);
    return {};
}

std::expected<void, FileSystemError> append(const QString& root, const QString& folder, const QString& name,
                                            qint64 expectedSize, const QByteArray& data) {
    auto opened = openUploadFolder(root, folder);
    if (!opened) return std::unexpected(opened.error());
    const QString path = joined(joined(root, folder), name);
    // Non-blocking, so that a FIFO put in the file's place fails rather than hangs.
    const int fd = ::openat(opened->get(), QFile::encodeName(name).constData(),
                            O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return uploadFailure(path);
    const auto abandon = [&](int code) {
        ::close(fd);
        return uploadFailure(path, code);
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) return abandon(errno);
    if (!S_ISREG(status.st_mode)) return abandon(EINVAL);
    if (status.st_size > expectedSize && !truncateTo(fd, expectedSize)) return abandon(errno);
    if (!writeAllTo(fd, data)) {
        const int code = errno;
        // Best effort: should the cut fail too, the next append cuts again first.
        truncateTo(fd, expectedSize);
        return abandon(code);
    }
    // A close that reports an error may have lost data; the next append sets the size right.
    if (::close(fd) != 0) return uploadFailure(path);
    return {};
}

void removeOlderThan(const QString& root, const QDateTime& cutoff) {
    const int top = ::open(QFile::encodeName(root).constData(), kUploadFolderFlags);
    if (top < 0) return;
    DIR* entries = ::fdopendir(top);
    if (!entries) {
        ::close(top);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArrayView entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        struct stat status {};
        const bool dated = ::fstatat(::dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!dated || modifiedAt(status) < cutoff) removeEntry(::dirfd(entries), entry->d_name, 0);
    }
    ::closedir(entries);
}

}  // namespace qm::RemoteUploadFiles
