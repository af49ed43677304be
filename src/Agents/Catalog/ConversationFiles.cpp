#include "Agents/Catalog/ConversationFiles.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "Agents/Catalog/ConversationRecord.h"

namespace qm::ConversationFiles {

namespace {

constexpr qsizetype kChunk = 16384;

// An open descriptor of a regular file, closed on every way out.
class RegularFile {
public:
    explicit RegularFile(const QString& path) {
        const QByteArray encoded = QFile::encodeName(path);
        // Non-blocking so that a FIFO in a transcript's place cannot hang the reader.
        m_fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) return;
        struct stat status {};
        if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_size = status.st_size;
    }
    ~RegularFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }

    // Up to `count` bytes appended to `buffer`; false at the end or on an error.
    bool readInto(QByteArray& buffer, qsizetype count) {
        const qsizetype start = buffer.size();
        buffer.resize(start + count);
        ssize_t got = 0;
        do {
            got = ::read(m_fd, buffer.data() + start, std::size_t(count));
        } while (got < 0 && errno == EINTR);
        buffer.resize(start + std::max<qsizetype>(got, 0));
        return got > 0;
    }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

QByteArray repaired(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8(); }

bool isHiddenName(const QString& name) { return name.startsWith(u'.'); }

}  // namespace

QDateTime modifiedAt(const QString& path) {
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified : TerminalPresentationPolicy::ConversationRecord::distantPast();
}

QList<Candidate> newestFiles(const QString& folder, const QString& extension, qsizetype limit) {
    QList<Candidate> found;
    const QString suffix = u'.' + extension;
    for (const QString& name : entries(folder, false)) {
        if (!name.endsWith(suffix) || name.size() == suffix.size()) continue;
        const QFileInfo info(QDir(folder).filePath(name));
        // A link is not followed: only the regular files themselves count.
        if (info.isSymLink() || !info.isFile()) continue;
        const QDateTime modified = info.lastModified();
        found.append({info.filePath(),
                      modified.isValid() ? modified : TerminalPresentationPolicy::ConversationRecord::distantPast()});
    }
    std::ranges::stable_sort(found, [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    if (found.size() > limit) found.resize(std::max<qsizetype>(limit, 0));
    return found;
}

QList<QByteArray> headLines(const QString& path, qsizetype maximumBytes) {
    if (maximumBytes < 1) return {};
    RegularFile file(path);
    if (!file.isOpen()) return {};
    QByteArray bytes;
    // One read may stop short of the cap; read on until the cap or the end.
    while (bytes.size() < maximumBytes && file.readInto(bytes, std::min(kChunk * 4, maximumBytes - bytes.size()))) {}
    if (bytes.isEmpty()) return {};
    QList<QByteArray> lines = bytes.split('\n');
    if (bytes.size() >= maximumBytes && !bytes.endsWith('\n')) lines.removeLast();
    QList<QByteArray> kept;
    kept.reserve(lines.size());
    for (const QByteArray& line : lines)
        if (!line.isEmpty()) kept.append(repaired(line));
    return kept;
}

std::optional<QByteArray> firstLine(const QString& path, qsizetype maximumBytes) {
    if (maximumBytes < 1) return std::nullopt;
    RegularFile file(path);
    if (!file.isOpen()) return std::nullopt;
    QByteArray buffer;
    while (buffer.size() < maximumBytes) {
        const qsizetype before = buffer.size();
        if (!file.readInto(buffer, kChunk)) break;
        if (const qsizetype feed = buffer.indexOf('\n', before); feed >= 0) return repaired(buffer.left(feed));
    }
    if (buffer.isEmpty()) return std::nullopt;
    return repaired(buffer);
}

std::optional<QByteArray> firstLineWithin(const QString& path, qsizetype maximumBytes) {
    if (maximumBytes < 1) return std::nullopt;
    RegularFile file(path);
    if (!file.isOpen()) return std::nullopt;
    QByteArray buffer;
    while (buffer.size() < maximumBytes) {
        const qsizetype before = buffer.size();
        if (!file.readInto(buffer, std::min(kChunk, maximumBytes - buffer.size()))) break;
        if (const qsizetype feed = buffer.indexOf('\n', before); feed >= 0) return repaired(buffer.left(feed));
    }
    // A first line cut by the cap is no line.
    if (buffer.isEmpty() || buffer.size() >= maximumBytes) return std::nullopt;
    return repaired(buffer);
}

int openRegularFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isRegularFile(const QString& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<QByteArray> wholeFile(const QString& path, qsizetype maximumBytes) {
    RegularFile file(path);
    if (!file.isOpen() || file.size() > maximumBytes) return std::nullopt;
    QByteArray bytes;
    while (bytes.size() <= maximumBytes && file.readInto(bytes, kChunk * 4)) {}
    if (bytes.size() > maximumBytes) return std::nullopt;
    return bytes;
}

QStringList entries(const QString& folder, bool directoriesOnly) {
    const QDir dir(folder);
    QDir::Filters filters = QDir::NoDotAndDotDot | QDir::System;
    filters |= directoriesOnly ? QDir::Dirs : (QDir::Dirs | QDir::Files);
    QStringList names;
    for (const QString& name : dir.entryList(filters, QDir::Unsorted)) {
        if (isHiddenName(name)) continue;
        if (directoriesOnly && QFileInfo(dir.filePath(name)).isSymLink()) continue;
        names.append(name);
    }
    return names;
}

bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString normalizedFolder(const QString& folder, const QString& home) {
    QString path = folder;
    if (path == u'~') {
        path = home;
    } else if (path.startsWith(QLatin1String("~/"))) {
        path = home + path.mid(1);
    }
    path = QDir::cleanPath(QDir(path).absolutePath());
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

bool isSafeConversationID(const QString& id) {
    if (id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || id.contains(QLatin1String(".."))) return false;
    return std::ranges::none_of(
        id, [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control; });
}

bool isUuidName(const QString& name) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return form.match(name).hasMatch();
}

}  // namespace qm::ConversationFiles
