#include "Platform/Linux/PortalScreenshotFilePolicy.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Platform/ImageCodec.h"

namespace qm::PortalScreenshotFilePolicy {

namespace {

struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

bool before(const statx_timestamp& stamp, timespec moment) {
    if (stamp.tv_sec != moment.tv_sec) return stamp.tv_sec < moment.tv_sec;
    return stamp.tv_nsec < static_cast<quint32>(moment.tv_nsec);
}

QString resolved(const QString& folder) { return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath(); }

}  // namespace

QStringList defaultFolders() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return {pictures, QDir(pictures).filePath(QStringLiteral("Screenshots")), QDir::homePath(), QDir::tempPath()};
}

timespec fileClockNow() {
    timespec now{};
    // The kernel stamps inodes from the coarse clock (or finer, never behind it).
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

std::expected<QImage, ScreenCaptureError> take(const QString& path, const QStringList& folders, timespec notBefore,
                                               ImageCodec& images) {
    const QFileInfo named(path);
    if (!named.isAbsolute() || named.fileName().isEmpty()) return std::unexpected(ScreenCaptureError::untrustedFile);
    const QString parent = resolved(named.absolutePath());
    if (parent.isEmpty()) return std::unexpected(ScreenCaptureError::renderFailed);
    if (std::ranges::none_of(folders, [&](const QString& folder) { return resolved(folder) == parent; }))
        return std::unexpected(ScreenCaptureError::untrustedFile);
    const QByteArray file = QFile::encodeName(QDir(parent).filePath(named.fileName()));

    // Not through a link, and never waiting on a FIFO's writer or a device.
    FileHandle handle{::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (handle.fd < 0)
        return std::unexpected(errno == ELOOP ? ScreenCaptureError::untrustedFile : ScreenCaptureError::renderFailed);
    struct statx status {};
    if (statx(handle.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return std::unexpected(ScreenCaptureError::renderFailed);
    // A file system that keeps no birth time gives its last change of contents instead.
    const statx_timestamp made = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    // A second name of a file is a file someone had before the request.
    if (!S_ISREG(status.stx_mode) || status.stx_uid != ::geteuid() || status.stx_nlink != 1 ||
        before(made, notBefore) || static_cast<qint64>(status.stx_size) > maximumFileBytes)
        return std::unexpected(ScreenCaptureError::untrustedFile);

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(status.stx_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(handle.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(ScreenCaptureError::renderFailed);
        if (got == 0) break;
        // A file still growing past the bound is no picture the portal finished.
        if (bytes.size() + got > maximumFileBytes) return std::unexpected(ScreenCaptureError::untrustedFile);
        bytes.append(chunk, got);
    }
    auto image = images.decode(bytes);
    if (!image || image->isNull()) return std::unexpected(ScreenCaptureError::renderFailed);

    // Removed only while the name is still the file read: a name swapped since stays.
    struct stat now {};
    if (::lstat(file.constData(), &now) == 0 && now.st_dev == makedev(status.stx_dev_major, status.stx_dev_minor) &&
        now.st_ino == status.stx_ino)
        (void)::unlink(file.constData());  // a picture left behind loses nothing; the copy is taken
    return *image;
}

}  // namespace qm::PortalScreenshotFilePolicy
