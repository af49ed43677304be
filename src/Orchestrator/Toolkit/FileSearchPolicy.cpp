#include "Orchestrator/Toolkit/FileSearchPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include "Foundation/Files/UniqueDescriptor.h"

namespace qm {

namespace {

enum class KindFilter { none, folder, image, pdf };

KindFilter kindFilter(const std::optional<QString>& kind) {
    if (!kind) return KindFilter::none;
    const QString lowered = kind->toLower();
    if (lowered == QLatin1String("folder") || lowered == QLatin1String("directory")) return KindFilter::folder;
    if (lowered == QLatin1String("image")) return KindFilter::image;
    if (lowered == QLatin1String("pdf")) return KindFilter::pdf;
    return KindFilter::none;
}

const QSet<QString>& imageExtensions() {
    static const QSet<QString> extensions{"png", "jpg", "jpeg", "gif", "heic", "tiff", "webp", "svg"};
    return extensions;
}

const QSet<QString>& textExtensions() {
    static const QSet<QString> extensions{"txt",   "md", "csv", "tsv", "json", "xml",  "html",
                                          "swift", "py", "js",  "ts",  "log",  "yaml", "yml"};
    return extensions;
}

// What follows the last dot of a name that does not begin with it, lower-cased.
QString extensionOf(const QString& name) {
    const auto dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

bool passesKind(KindFilter filter, const struct stat& status, const QString& name) {
    switch (filter) {
    case KindFilter::none: return true;
    case KindFilter::folder: return S_ISDIR(status.st_mode);
    case KindFilter::image: return imageExtensions().contains(extensionOf(name));
    case KindFilter::pdf: return extensionOf(name) == QLatin1String("pdf");
    }
    return true;
}

qint64 modifiedNanoseconds(const struct stat& status) {
    return qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

qint64 nanosecondsOf(const QDateTime& instant) { return instant.toMSecsSinceEpoch() * 1'000'000; }

using Descriptor = UniqueDescriptor;

// The text of a small regular file in the folder, opened without following a link and
// without waiting on what is there; none when it cannot be read as UTF-8.
std::optional<QString> smallText(int directory, const char* name) {
    const Descriptor file(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size > FileSearchRequest::contentByteLimit) return std::nullopt;
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += count;
    }
    if (filled > FileSearchRequest::contentByteLimit) return std::nullopt;
    bytes.truncate(filled);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString joined(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? u'/' + name : folder + u'/' + name;
}

}  // namespace

FileSearchRequest::Walk FileSearchRequest::filesystemFallback(qint64 maximumEntries, double budget,
                                                              const EffectCancellationTokenPtr& token) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
    const KindFilter filter = kindFilter(kind);
    const bool content = mode == QLatin1String("content");
    // Open bounds are the extremes, which every time passes.
    const qint64 after = modifiedAfter ? nanosecondsOf(*modifiedAfter) : std::numeric_limits<qint64>::min();
    const qint64 before = modifiedBefore ? nanosecondsOf(*modifiedBefore) : std::numeric_limits<qint64>::max();

    Walk walk;
    walk.complete = true;
    // One folder open at a time, however deep the tree.
    std::vector<QString> pending{root};
    bool stopped = false;
    while (!pending.empty() && !stopped) {
        const QString folder = std::move(pending.back());
        pending.pop_back();
        const int fd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            walk.complete = false;
            continue;
        }
        DIR* stream = ::fdopendir(fd);
        if (stream == nullptr) {
            ::close(fd);
            walk.complete = false;
            continue;
        }
        while (true) {
            errno = 0;
            const dirent* item = ::readdir(stream);
            if (item == nullptr) {
                if (errno != 0) walk.complete = false;
                break;
            }
            const char* raw = item->d_name;
            if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
            if (walk.visited >= maximumEntries || Clock::now() >= deadline || (token && token->isCancelled())) {
                walk.complete = false;
                stopped = true;
                break;
            }
            ++walk.visited;
            struct stat status {};
            if (::fstatat(::dirfd(stream), raw, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                walk.complete = false;
                continue;
            }
            if (S_ISLNK(status.st_mode)) continue;
            const QString name = QFile::decodeName(raw);
            const QString path = joined(folder, name);
            if (S_ISDIR(status.st_mode)) pending.push_back(path);
            if (modifiedNanoseconds(status) < after || modifiedNanoseconds(status) > before) continue;
            if (!passesKind(filter, status, name)) continue;
            if (!content) {
                if (name.contains(query, Qt::CaseInsensitive)) walk.paths.append(path);
                continue;
            }
            if (!S_ISREG(status.st_mode)) continue;
            if (status.st_size > contentByteLimit || !textExtensions().contains(extensionOf(name))) {
                walk.complete = false;
                continue;
            }
            const std::optional<QString> text = smallText(::dirfd(stream), raw);
            if (!text) {
                walk.complete = false;
                continue;
            }
            if (text->contains(query, Qt::CaseInsensitive)) walk.paths.append(path);
        }
        ::closedir(stream);
    }
    return walk;
}

FileSearchRequest::Page FileSearchRequest::page(QStringList paths) const {
    paths.removeDuplicates();
    std::ranges::sort(paths);
    const qint64 count = paths.size();
    const qint64 start = std::clamp<qint64>(offset, 0, count);
    const qint64 end = start + std::clamp<qint64>(limit, 1, pageLimit);
    return {paths.mid(start, std::min(end, count) - start), count, end < count};
}

std::optional<QDateTime> FileSearchRequest::parseDate(const QString& text) {
    static const QRegularExpression internetDateTime(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!internetDateTime.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toUTC();
}

}  // namespace qm
