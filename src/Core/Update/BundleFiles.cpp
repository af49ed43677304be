#include "Core/Update/BundleFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <QDir>
#include <QFile>

namespace qm::BundleFiles {

namespace {

QByteArray bundleFilesAbsolute(const QString& path) {
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

bool bundleFilesIsDotName(const QByteArray& name) { return name.isEmpty() || name == "." || name == ".."; }

int bundleFilesFlags(FolderAccess access) {
    const int base = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    return access == FolderAccess::pathOnly ? base | O_PATH : base | O_RDONLY;
}

// Opens `components` below the folder `fd`, none of them a link.
UniqueDescriptor bundleFilesWalk(UniqueDescriptor fd, const QList<QByteArray>& components, FolderAccess access) {
    for (qsizetype index = 0; index < components.size() && fd.get() >= 0; ++index) {
        const bool last = index + 1 == components.size();
        const int flags = bundleFilesFlags(last ? access : FolderAccess::pathOnly);
        fd = UniqueDescriptor(::openat(fd.get(), components[index].constData(), flags));
    }
    return fd;
}

QList<QByteArray> bundleFilesComponents(const QByteArray& absolute) {
    QList<QByteArray> components = absolute.split('/');
    components.removeAll(QByteArray());
    return components;
}

struct BundleFilesCopy {
    int sourceParent;
    int destinationParent;
    QByteArray name;
    QString path;  // for the error
};

std::expected<void, FileSystemError> bundleFilesFailure(const QString& path, int code) {
    return std::unexpected(FileSystemError{path, code});
}

std::expected<void, FileSystemError> bundleFilesCopyFolder(int source, int destination, const QString& path);

std::expected<void, FileSystemError> bundleFilesCopyFile(const BundleFilesCopy& copy, mode_t mode) {
    UniqueDescriptor in(
        ::openat(copy.sourceParent, copy.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0) return bundleFilesFailure(copy.path, errno);
    if (!S_ISREG(status.st_mode)) return bundleFilesFailure(copy.path, EINVAL);
    UniqueDescriptor out(::openat(copy.destinationParent, copy.name.constData(),
                                  O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600));
    if (out.get() < 0) return bundleFilesFailure(copy.path, errno);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return bundleFilesFailure(copy.path, errno);
        if (got == 0) break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.get(), buffer + written, size_t(got - written));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return bundleFilesFailure(copy.path, errno);
            written += put;
        }
    }
    if (::fchmod(out.get(), mode & 0777) != 0) return bundleFilesFailure(copy.path, errno);
    return {};
}

std::expected<void, FileSystemError> bundleFilesCopySubfolder(const BundleFilesCopy& copy, mode_t mode) {
    UniqueDescriptor in(::openat(copy.sourceParent, copy.name.constData(), bundleFilesFlags(FolderAccess::readable)));
    if (in.get() < 0) return bundleFilesFailure(copy.path, errno);
    if (::mkdirat(copy.destinationParent, copy.name.constData(), 0700) != 0)
        return bundleFilesFailure(copy.path, errno);
    UniqueDescriptor out(
        ::openat(copy.destinationParent, copy.name.constData(), bundleFilesFlags(FolderAccess::readable)));
    if (out.get() < 0) return bundleFilesFailure(copy.path, errno);
    auto filled = bundleFilesCopyFolder(in.get(), out.get(), copy.path);
    if (!filled) return filled;
    // Set last, so that a read-only folder could still be filled.
    if (::fchmod(out.get(), mode & 0777) != 0) return bundleFilesFailure(copy.path, errno);
    return {};
}

std::expected<void, FileSystemError> bundleFilesCopyFolder(int source, int destination, const QString& path) {
    DIR* listing = ::fdopendir(::dup(source));
    if (listing == nullptr) return bundleFilesFailure(path, errno);
    std::expected<void, FileSystemError> result;
    while (result) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) result = bundleFilesFailure(path, errno);
            break;
        }
        const QByteArray name(entry->d_name);
        if (bundleFilesIsDotName(name)) continue;
        const BundleFilesCopy copy{source, destination, name, path + u'/' + QFile::decodeName(name)};
        struct stat status {};
        if (::fstatat(source, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            result = bundleFilesFailure(copy.path, errno);
        else if (S_ISDIR(status.st_mode))
            result = bundleFilesCopySubfolder(copy, status.st_mode);
        else if (S_ISREG(status.st_mode))
            result = bundleFilesCopyFile(copy, status.st_mode);
        else
            result = bundleFilesFailure(copy.path, EINVAL);
    }
    ::closedir(listing);
    return result;
}

void bundleFilesRemoveBelow(int folder) {
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (bundleFilesIsDotName(name)) continue;
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            UniqueDescriptor child(::openat(folder, name.constData(), bundleFilesFlags(FolderAccess::readable)));
            if (child.get() < 0) {
                // A folder of ours that we may not read: open it up, then try again.
                if (::fchmodat(folder, name.constData(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
                    child =
                        UniqueDescriptor(::openat(folder, name.constData(), bundleFilesFlags(FolderAccess::readable)));
            } else {
                (void)::fchmod(child.get(), 0700);  // best effort: a failure shows as an entry left behind
            }
            if (child.get() >= 0) bundleFilesRemoveBelow(child.get());
            (void)::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        } else {
            (void)::unlinkat(folder, name.constData(), 0);
        }
    }
    ::closedir(listing);
}

}  // namespace

UniqueDescriptor openFolder(const QString& path, FolderAccess access) {
    const QByteArray absolute = bundleFilesAbsolute(path);
    return bundleFilesWalk(UniqueDescriptor(::open("/", bundleFilesFlags(FolderAccess::pathOnly))),
                           bundleFilesComponents(absolute), access);
}

std::optional<ParentAndName> openParent(const QString& path) {
    QList<QByteArray> components = bundleFilesComponents(bundleFilesAbsolute(path));
    if (components.isEmpty() || bundleFilesIsDotName(components.last())) {
        errno = EINVAL;
        return std::nullopt;
    }
    QByteArray name = components.takeLast();
    UniqueDescriptor parent = bundleFilesWalk(UniqueDescriptor(::open("/", bundleFilesFlags(FolderAccess::pathOnly))),
                                              components, FolderAccess::pathOnly);
    if (parent.get() < 0) return std::nullopt;
    return ParentAndName{std::move(parent), std::move(name)};
}

std::expected<void, FileSystemError> makePrivateFolder(const QString& path) {
    auto place = openParent(path);
    if (!place) return bundleFilesFailure(path, errno);
    if (::mkdirat(place->parent.get(), place->name.constData(), 0700) != 0) return bundleFilesFailure(path, errno);
    if (::fchmodat(place->parent.get(), place->name.constData(), 0700, AT_SYMLINK_NOFOLLOW) != 0)
        return bundleFilesFailure(path, errno);
    return {};
}

std::expected<void, FileSystemError> copyTree(const QString& source, const QString& destination) {
    auto from = openParent(source);
    if (!from) return bundleFilesFailure(source, errno);
    auto to = openParent(destination);
    if (!to) return bundleFilesFailure(destination, errno);
    struct stat status {};
    if (::fstatat(from->parent.get(), from->name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return bundleFilesFailure(source, errno);
    if (!S_ISDIR(status.st_mode)) return bundleFilesFailure(source, EINVAL);
    UniqueDescriptor in(::openat(from->parent.get(), from->name.constData(), bundleFilesFlags(FolderAccess::readable)));
    if (in.get() < 0) return bundleFilesFailure(source, errno);
    if (::mkdirat(to->parent.get(), to->name.constData(), 0700) != 0) return bundleFilesFailure(destination, errno);
    UniqueDescriptor out(::openat(to->parent.get(), to->name.constData(), bundleFilesFlags(FolderAccess::readable)));
    if (out.get() < 0) return bundleFilesFailure(destination, errno);
    auto filled = bundleFilesCopyFolder(in.get(), out.get(), source);
    if (!filled) return filled;
    if (::fchmod(out.get(), status.st_mode & 0777) != 0) return bundleFilesFailure(destination, errno);
    return {};
}

void removeTree(const QString& path) {
    auto place = openParent(path);
    if (!place) return;
    struct stat status {};
    if (::fstatat(place->parent.get(), place->name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        (void)::unlinkat(place->parent.get(), place->name.constData(), 0);  // best effort, as documented
        return;
    }
    UniqueDescriptor folder(
        ::openat(place->parent.get(), place->name.constData(), bundleFilesFlags(FolderAccess::readable)));
    if (folder.get() < 0 && ::fchmodat(place->parent.get(), place->name.constData(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
        folder = UniqueDescriptor(
            ::openat(place->parent.get(), place->name.constData(), bundleFilesFlags(FolderAccess::readable)));
    if (folder.get() >= 0) {
        (void)::fchmod(folder.get(), 0700);  // best effort: a failure shows as an entry left behind
        bundleFilesRemoveBelow(folder.get());
    }
    (void)::unlinkat(place->parent.get(), place->name.constData(), AT_REMOVEDIR);
}

}  // namespace qm::BundleFiles
