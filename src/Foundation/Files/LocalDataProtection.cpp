#include "Foundation/Files/LocalDataProtection.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qm::LocalDataProtection {
namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

std::unexpected<FileSystemError> failure(const QString& path, int code = errno) {
    return std::unexpected(FileSystemError{path, code});
}

QString absolute(const QString& path) {
    // Lexical only: symbolic links along the way are kept as the caller named them.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Makes `path` a directory if it is missing; an existing non-directory is an error.
std::expected<bool, FileSystemError> ensureDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return failure(path, ENOTDIR);
        return false;
    }
    if (errno != ENOENT) return failure(path);
    if (::mkdir(native.constData(), privateFolderMode) != 0) {
        if (errno != EEXIST) return failure(path);
        // Someone else made it meanwhile; it still has to be a folder.
        if (::stat(native.constData(), &info) != 0) return failure(path);
        if (!S_ISDIR(info.st_mode)) return failure(path, ENOTDIR);
        return false;
    }
    // mkdir's mode went through the umask; a new folder is exactly 0700.
    if (::chmod(native.constData(), privateFolderMode) != 0) return failure(path);
    return true;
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

// Makes a rename in `folder` durable. Best effort: the new file is already in
// place and visible, so a failure here cannot be undone or usefully reported.
void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncFile(fd);
    ::close(fd);
}

std::expected<void, FileSystemError> writeAtomically(const QByteArray& data, const QString& path,
                                                     const QString& folder) {
    const QByteArray target = QFile::encodeName(path);
    // Beside the target, so the rename never crosses file systems.
    QByteArray temporary =
        QFile::encodeName(folder + QLatin1String("/.") + QFileInfo(path).fileName() + QLatin1String(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failure(path);

    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(path, code);
    };
    // Private from the first byte: the mode is set before anything is written.
    if (::fchmod(fd, privateFileMode) != 0) return abandon(errno);
    if (!writeAll(fd, data)) return abandon(errno);
    if (!syncFile(fd)) return abandon(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return failure(path, code);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return failure(path, code);
    }
    syncFolder(QFile::encodeName(folder));
    return {};
}

std::expected<void, FileSystemError> writeInPlace(const QByteArray& data, const QString& path) {
    const QByteArray target = QFile::encodeName(path);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode);
    if (fd < 0) return failure(path);
    // An existing file keeps its old mode through open(); tighten it before writing.
    if (::fchmod(fd, privateFileMode) != 0 || !writeAll(fd, data) || !syncFile(fd)) {
        const int code = errno;
        ::close(fd);
        return failure(path, code);
    }
    if (::close(fd) != 0) return failure(path);
    return {};
}

}  // namespace

std::expected<void, FileSystemError> secureDirectory(const QString& path) {
    const QString target = absolute(path);
    // Walk down from the root so that every folder this call creates is 0700.
    const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix += QLatin1Char('/') + part;
        auto made = ensureDirectory(prefix);
        if (!made) return std::unexpected(made.error());
    }
    if (::chmod(QFile::encodeName(target).constData(), privateFolderMode) != 0) return failure(target);
    return {};
}

std::expected<void, FileSystemError> write(const QByteArray& data, const QString& path, WriteOptions options) {
    const QString target = absolute(path);
    const QString folder = QFileInfo(target).path();
    if (auto secured = secureDirectory(folder); !secured) return secured;
    return options.atomic ? writeAtomically(data, target, folder) : writeInPlace(data, target);
}

void protectExistingFile(const QString& path) {
    // A missing file fails with ENOENT, which is as good as "nothing to do".
    (void)::chmod(QFile::encodeName(path).constData(), privateFileMode);
}

}  // namespace qm::LocalDataProtection
