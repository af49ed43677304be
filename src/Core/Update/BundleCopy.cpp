#include "Core/Update/BundleCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include "Foundation/Files/UniqueDescriptor.h"

namespace qm::BundleCopy {
namespace {

constexpr mode_t kPermissionBits = 0777;

UpdateError copyError(int error) {
    return UpdateError{
        QStringLiteral("Quillmere could not copy itself: %1.").arg(QString::fromLocal8Bit(std::strerror(error)))};
}

// The names in a folder, "." and ".." left out; none when it cannot be read.
std::expected<std::vector<std::string>, int> entryNames(int folder) {
    const int listing = ::dup(folder);
    if (listing < 0) return std::unexpected(errno);
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        const int error = errno;
        ::close(listing);
        return std::unexpected(error);
    }
    ::rewinddir(stream);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) return std::unexpected(error);
    return names;
}

int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// 0 or the errno of the first failure.
int copyBytes(int from, int to) {
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        ssize_t written = 0;
        while (written < got) {
            const ssize_t put = ::write(to, buffer.data() + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += put;
        }
    }
}

int copyFile(int sourceFolder, int targetFolder, const char* name, const struct stat& listed) {
    // Non-blocking, so an item swapped for a FIFO since the listing cannot hang the copy.
    const UniqueDescriptor from(::openat(sourceFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (from.get() < 0) return errno;
    struct stat opened {};
    if (::fstat(from.get(), &opened) != 0) return errno;
    if (!S_ISREG(opened.st_mode) || opened.st_dev != listed.st_dev || opened.st_ino != listed.st_ino) return ESTALE;
    const UniqueDescriptor to(
        ::openat(targetFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (to.get() < 0) return errno;
    if (const int error = copyBytes(from.get(), to.get()); error != 0) return error;
    if (::fchmod(to.get(), opened.st_mode & kPermissionBits) != 0) return errno;
    return 0;
}

// Copies the entries of one folder into another; 0 or the first errno. The new folders
// stay 0700 while they fill and take their own mode at the end, so a read-only folder
// of the source can still be filled.
int copyContents(int sourceFolder, int targetFolder) {
    const auto names = entryNames(sourceFolder);
    if (!names) return names.error();
    for (const std::string& name : *names) {
        struct stat listed {};
        if (::fstatat(sourceFolder, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISREG(listed.st_mode)) {
            if (const int error = copyFile(sourceFolder, targetFolder, name.c_str(), listed); error != 0) return error;
            continue;
        }
        // Links, devices, sockets and FIFOs have no place in a bundle.
        if (!S_ISDIR(listed.st_mode)) return EINVAL;
        if (::mkdirat(targetFolder, name.c_str(), S_IRWXU) != 0) return errno;
        const UniqueDescriptor from(openFolderAt(sourceFolder, name.c_str()));
        if (from.get() < 0) return errno;
        const UniqueDescriptor to(openFolderAt(targetFolder, name.c_str()));
        if (to.get() < 0) return errno;
        if (const int error = copyContents(from.get(), to.get()); error != 0) return error;
        if (::fchmod(to.get(), listed.st_mode & kPermissionBits) != 0) return errno;
    }
    return 0;
}

void removeContents(int folder) {
    const auto names = entryNames(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        struct stat listed {};
        if (::fstatat(folder, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(listed.st_mode)) {
            const UniqueDescriptor inner(openFolderAt(folder, name.c_str()));
            if (inner.get() < 0) continue;
            // A read-only folder of a bundle must still be emptied.
            (void)::fchmod(inner.get(), S_IRWXU);
            removeContents(inner.get());
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace

std::expected<void, UpdateError> copyTree(const QString& source, const QString& target) {
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);
    const UniqueDescriptor from(::open(sourcePath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) return std::unexpected(copyError(errno));
    struct stat root {};
    if (::fstat(from.get(), &root) != 0) return std::unexpected(copyError(errno));
    if (::mkdir(targetPath.constData(), S_IRWXU) != 0) return std::unexpected(copyError(errno));
    const UniqueDescriptor to(::open(targetPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0) return std::unexpected(copyError(errno));
    if (const int error = copyContents(from.get(), to.get()); error != 0) {
        if (error == EINVAL)
            return std::unexpected(UpdateError{QStringLiteral(
                "Quillmere could not copy itself: it holds an item that is neither a file nor a folder.")});
        return std::unexpected(copyError(error));
    }
    if (::fchmod(to.get(), root.st_mode & kPermissionBits) != 0) return std::unexpected(copyError(errno));
    return {};
}

void removeTree(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat listed {};
    if (::lstat(native.constData(), &listed) != 0) return;
    if (!S_ISDIR(listed.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    {
        const UniqueDescriptor folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) return;
        (void)::fchmod(folder.get(), S_IRWXU);
        removeContents(folder.get());
    }
    ::rmdir(native.constData());
}

std::expected<void, UpdateError> makeFolders(const QString& path, mode_t mode, const QString& shownAs) {
    const auto failure = [&shownAs](int error) {
        return std::unexpected(UpdateError{QStringLiteral("Quillmere could not create the folder %1: %2.")
                                               .arg(shownAs, QString::fromLocal8Bit(std::strerror(error)))});
    };
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString prefix = clean.startsWith(u'/') ? QString() : QStringLiteral(".");
    for (const QString& part : parts) {
        prefix += u'/' + part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), mode) == 0) {
            // The umask may have taken bits away.
            if (::chmod(native.constData(), mode) != 0) return failure(errno);
            continue;
        }
        const int error = errno;
        // As `mkdir -p`: a folder already there, or a link to one, is no error.
        struct stat existing {};
        if (error == EEXIST && ::stat(native.constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) continue;
        return failure(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

}  // namespace qm::BundleCopy
