#include "Core/Execution/BoundFilesystemRead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "Foundation/Files/UniqueDescriptor.h"

namespace qm::BoundFilesystemRead {
namespace {

using Kind = BoundFilesystemEntry::Kind;

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

using Descriptor = UniqueDescriptor;

QString homeOf(const QString& user) {
    const QByteArray name = user.toUtf8();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd record{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.constData(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    return QFile::decodeName(found->pw_dir);
}

// "~" and "~/…" from the home folder, "~name/…" from that user's; anything else,
// including an unknown user, stays as it is.
QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const auto slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString home = user.isEmpty() ? QDir::homePath() : homeOf(user);
    if (home.isEmpty()) return path;
    return slash < 0 ? home : home + path.mid(slash);
}

bool hasKind(const struct stat& status, Kind kind) {
    return kind == Kind::directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

bool isBoundObject(const BoundFilesystemEntry& entry, const struct stat& status) {
    return static_cast<std::uint64_t>(status.st_dev) == entry.device &&
           static_cast<std::uint64_t>(status.st_ino) == entry.inode && hasKind(status, entry.kind);
}

struct OpenOutcome {
    enum class Case { opened, failed, changed };
    Case kind;
    int fd = -1;
    QString reason;
};

// Never follows a final link, never waits on what it finds (a FIFO swapped in
// would otherwise block the open until a writer came), never makes a terminal the
// controlling one; then checks that the object opened is the bound one.
OpenOutcome openVerified(const BoundFilesystemEntry& entry) {
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (entry.kind == Kind::directory) flags |= O_DIRECTORY;
    const QByteArray path = QFile::encodeName(entry.canonicalPath);
    int fd;
    do {
        fd = ::open(path.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOENT) return {OpenOutcome::Case::changed};
        // Linux answers ENOTDIR, not ELOOP, for a link met by a directory open
        // that does not follow links: a folder swapped for a link has changed.
        struct stat status;
        if (error == ENOTDIR && ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return {OpenOutcome::Case::changed};
        }
        return {OpenOutcome::Case::failed, -1, systemErrorText(error)};
    }
    struct stat status;
    if (::fstat(fd, &status) == 0 && isBoundObject(entry, status)) return {OpenOutcome::Case::opened, fd};
    ::close(fd);
    return {OpenOutcome::Case::changed};
}

TextOutcome textOutcome(TextOutcome::Case kind, QString value = {}) { return TextOutcome{kind, std::move(value)}; }

DirectoryOutcome directoryFailure(QString reason) {
    return DirectoryOutcome{DirectoryOutcome::Case::failed, {}, std::move(reason)};
}

}  // namespace

std::optional<BoundFilesystemEntry> bind(const QString& path, BoundFilesystemEntry::Kind kind) {
    // The system reads a path only up to a NUL: what follows would name something else.
    if (path.contains(QChar(u'\0'))) return std::nullopt;
    QString expanded = expandTilde(path.isEmpty() ? QStringLiteral("~") : path);
    if (!expanded.startsWith(QLatin1Char('/'))) expanded = QDir::currentPath() + QLatin1Char('/') + expanded;
    char* resolved = ::realpath(QFile::encodeName(expanded).constData(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    const QString canonicalPath = QDir::cleanPath(QFile::decodeName(resolved));
    std::free(resolved);

    struct stat status;
    if (::lstat(QFile::encodeName(canonicalPath).constData(), &status) != 0) return std::nullopt;
    if (!hasKind(status, kind)) return std::nullopt;
    return BoundFilesystemEntry{canonicalPath, static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino), kind};
}

TextOutcome readText(const BoundFilesystemEntry& entry, qint64 maximumBytes) {
    using Case = TextOutcome::Case;
    if (entry.kind == Kind::directory) return textOutcome(Case::notReadableText);
    const OpenOutcome opened = openVerified(entry);
    if (opened.kind == OpenOutcome::Case::failed) return textOutcome(Case::failed, opened.reason);
    if (opened.kind == OpenOutcome::Case::changed) return textOutcome(Case::changed);
    const Descriptor fd(opened.fd);

    struct stat before;
    if (::fstat(fd.get(), &before) != 0 || !isBoundObject(entry, before)) return textOutcome(Case::changed);
    if (before.st_size < 0 || before.st_size > maximumBytes) return textOutcome(Case::notReadableText);

    // One byte past the limit tells a file that grew since the size was read.
    const qint64 limit = maximumBytes == std::numeric_limits<qint64>::max() ? maximumBytes : maximumBytes + 1;
    QByteArray bytes;
    std::vector<char> chunk(65536);
    while (bytes.size() < limit) {
        const auto want = static_cast<std::size_t>(std::min<qint64>(limit - bytes.size(), chunk.size()));
        const ssize_t count = ::read(fd.get(), chunk.data(), want);
        if (count < 0) {
            if (errno == EINTR) continue;
            return textOutcome(Case::failed, systemErrorText(errno));
        }
        if (count == 0) break;
        bytes.append(chunk.data(), count);
    }
    if (bytes.size() > maximumBytes) return textOutcome(Case::notReadableText);

    struct stat after;
    if (::fstat(fd.get(), &after) != 0 || !isBoundObject(entry, after) || after.st_size != before.st_size) {
        return textOutcome(Case::changed);
    }

    // Strict: any invalid sequence makes the file unreadable as text. A leading byte
    // order mark is content and is kept.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return textOutcome(Case::notReadableText);
    return textOutcome(Case::text, std::move(text));
}

DirectoryOutcome listDirectory(const BoundFilesystemEntry& entry, qint64 maximumEntries) {
    using Case = DirectoryOutcome::Case;
    if (entry.kind == Kind::regularFile) return DirectoryOutcome{Case::changed};
    const OpenOutcome opened = openVerified(entry);
    if (opened.kind == OpenOutcome::Case::failed) return directoryFailure(opened.reason);
    if (opened.kind == OpenOutcome::Case::changed) return DirectoryOutcome{Case::changed};
    const Descriptor fd(opened.fd);

    const int duplicate = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return directoryFailure(systemErrorText(errno));
    DIR* directory = ::fdopendir(duplicate);
    if (directory == nullptr) {
        const int error = errno;
        ::close(duplicate);
        return directoryFailure(systemErrorText(error));
    }

    const qint64 wanted = std::max<qint64>(maximumEntries, 0);
    QStringList names;
    int readError = 0;
    while (names.size() <= wanted) {
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (item == nullptr) {
            readError = errno;
            break;
        }
        if (item->d_name[0] == '.') continue;  // ".", ".." and hidden names
        names.append(QFile::decodeName(item->d_name));
    }
    ::closedir(directory);
    if (readError != 0) return directoryFailure(systemErrorText(readError));

    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !isBoundObject(entry, status)) return DirectoryOutcome{Case::changed};
    names.sort();
    if (names.size() > wanted) names.resize(wanted);
    return DirectoryOutcome{Case::entries, names};
}

}  // namespace qm::BoundFilesystemRead
