#include "Orchestrator/Toolkit/FileTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <system_error>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include "Core/Execution/BoundFilesystemRead.h"
#include "Core/Execution/TransactionalFileOperation.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Platform/FileLauncher.h"

namespace qm {

namespace {

using Kind = BoundFilesystemEntry::Kind;

constexpr qint64 bookmarksByteLimit = 32 * 1024 * 1024;

const QString acceptedOpenNote =
    QStringLiteral("The computer accepted the open request; the destination app's state was not read back.");
const QString revealedInsteadNote = QStringLiteral(
    "That's an app or installer, so I revealed it in Files instead of launching it — the user can "
    "open it themselves if they trust it.");

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A NUL would cut the path short where the system reads it: such a path names nothing.
bool namesNothing(const QString& path) { return path.isEmpty() || path.contains(QChar(u'\0')); }

// Something is at the path, a link included (even one whose target is gone).
bool itemExists(const QString& path) {
    if (namesNothing(path)) return false;
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

bool isDirectory(const QString& path) {
    if (namesNothing(path)) return false;
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

QJsonObject noFileAt(const QString& given) { return {{"error", "No file at " + given + "."}}; }

QJsonObject nulRefusal() { return {{"error", "A file path can't hold a NUL character."}}; }

QString lastComponent(const QString& path) { return QFileInfo(path).fileName(); }

QJsonObject fileOperationResult(const TransactionalFileOperation::Outcome& outcome, const QString& target,
                                const QString& home) {
    using State = TransactionalFileOperation::State;
    const QString shown = FileTools::abbreviatedPath(target, home);
    switch (outcome.state) {
    case State::succeeded:
        return {{"status", "succeeded"},
                {"verified", true},
                {"now_at", shown},
                {"destination_committed", outcome.targetCommitted},
                {"source_removed", outcome.sourceRemoved},
                {"note", outcome.message}};
    case State::cancelled:
        return {{"status", "cancelled"},
                {"verified", false},
                {"destination_committed", false},
                {"partial_changes_possible", false},
                {"note", outcome.message}};
    case State::uncertain: {
        QJsonObject result{{"status", "uncertain"},
                           {"verified", false},
                           {"destination_committed", outcome.targetCommitted},
                           {"source_removed", outcome.sourceRemoved},
                           {"partial_changes_possible", outcome.partialChangesPossible},
                           {"now_at", shown},
                           {"note", outcome.message}};
        if (outcome.cleanupPath) result.insert("cleanup_path", FileTools::abbreviatedPath(*outcome.cleanupPath, home));
        return result;
    }
    case State::failed: break;
    }
    return {{"status", "failed"},
            {"verified", true},
            {"destination_committed", false},
            {"partial_changes_possible", false},
            {"error", outcome.message}};
}

QJsonObject uncertainAfterStart(const QString& note) {
    return {{"status", "uncertain"},
            {"verified", false},
            {"partial_changes_possible", true},
            {"side_effect_may_have_started", true},
            {"note", note}};
}

// A freedesktop Trash holds the item in its "files" folder and its record beside it.
bool isInTrash(const QString& trashed) {
    const QFileInfo item(trashed);
    if (!item.isAbsolute() || item.dir().dirName() != QLatin1String("files")) return false;
    QDir trash = item.dir();
    if (!trash.cdUp()) return false;
    return QFileInfo(trash.filePath(QStringLiteral("info/") + item.fileName() + QStringLiteral(".trashinfo"))).isFile();
}

QJsonObject trashBlocking(const QString& given, const QString& path, const EffectCancellationTokenPtr& token) {
    if (token->isCancelled()) return DesktopToolkit::cancelledBeforeEffect();
    if (!itemExists(path)) return noFileAt(given);
    QString failure;
    QString inTrash;
    const auto moved = token->performIfActiveReturning([&] {
        // The home Trash is made inside the data folder, which a fresh account may not have yet;
        // without it the item would be moved beside the working directory instead.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        QFile item(path);
        const bool done = item.moveToTrash();
        if (!done) failure = item.errorString();
        inTrash = item.fileName();
        return done;
    });
    if (!moved) return DesktopToolkit::cancelledBeforeEffect();
    if (!*moved) {
        return uncertainAfterStart(QStringLiteral("Trash returned an error after the filesystem operation began. The "
                                                  "item may have moved; inspect the original location and Trash "
                                                  "before retrying: ") +
                                   failure);
    }
    if (itemExists(path)) return {{"error", "The computer returned from Trash, but the original item still exists."}};
    if (!isInTrash(inTrash)) {
        return uncertainAfterStart(QStringLiteral("The item left its place, but it was not found in a Trash folder. "
                                                  "Look for it before retrying: ") +
                                   inTrash);
    }
    return ToolResults::succeeded(true, {{"note", "Moved to Trash (recoverable)."}});
}

QJsonObject newFolderBlocking(const QString& path, const QString& home, const EffectCancellationTokenPtr& token) {
    std::error_code error;
    const auto ran = token->performIfActive([&] {
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    });
    if (!ran) return DesktopToolkit::cancelledBeforeEffect();
    if (error) {
        return uncertainAfterStart(
            QStringLiteral("Folder creation did not complete cleanly. One or more parent folders may have been "
                           "created: ") +
            QString::fromLocal8Bit(error.message()));
    }
    if (!isDirectory(path)) return {{"error", "The folder creation returned, but the folder was not found."}};
    return ToolResults::succeeded(true, {{"created", FileTools::abbreviatedPath(path, home)}});
}

QJsonObject fileManageBlocking(const QString& action, const QString& given, const std::optional<QString>& destination,
                               const QString& home, const EffectCancellationTokenPtr& token) {
    if (token->isCancelled()) return DesktopToolkit::cancelledBeforeEffect();
    const QString path = FileTools::expandedPath(given, home);
    if (path.contains(QChar(u'\0'))) return nulRefusal();
    if (action == QLatin1String("new_folder")) return newFolderBlocking(path, home, token);
    const bool copying = action == QLatin1String("copy");
    if (!copying && action != QLatin1String("move") && action != QLatin1String("rename")) {
        return {{"error", "Unknown file action " + action + "."}};
    }
    if (!itemExists(path)) return noFileAt(given);
    if (!destination || destination->isEmpty()) return {{"error", "I need the destination."}};
    if (destination->contains(QChar(u'\0'))) return nulRefusal();
    QString target = FileTools::expandedPath(*destination, home);
    if (action == QLatin1String("rename") && !destination->contains(u'/')) {
        target = QFileInfo(path).absolutePath() + u'/' + *destination;
    }
    target = QFileInfo(target).absoluteFilePath();
    if (isDirectory(target)) target = QDir::cleanPath(target + u'/' + lastComponent(path));
    const auto operation =
        copying ? TransactionalFileOperation::Action::copy : TransactionalFileOperation::Action::move;
    const auto outcome = TransactionalFileOperation::performBlocking(
        operation, QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), QUrl::fromLocalFile(target), token);
    return fileOperationResult(outcome, target, home);
}

struct Download {
    QString name;
    qint64 modified = 0;  // nanoseconds since the epoch; 0 when unknown
};

struct DownloadsListing {
    std::optional<QString> error;
    std::optional<Download> newest;
};

DownloadsListing newestDownload(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {systemErrorText(errno), std::nullopt};
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        return {systemErrorText(error), std::nullopt};
    }
    DownloadsListing listing;
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(stream);
        if (item == nullptr) {
            if (errno != 0) listing = {systemErrorText(errno), std::nullopt};
            break;
        }
        if (item->d_name[0] == '.') continue;
        struct stat status {};
        qint64 modified = 0;
        if (::fstatat(::dirfd(stream), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            modified = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
        }
        if (!listing.newest || modified > listing.newest->modified) {
            listing.newest = Download{QFile::decodeName(item->d_name), modified};
        }
    }
    ::closedir(stream);
    return listing;
}

struct Bookmarks {
    std::optional<QString> error;
    QByteArray bytes;
};

// The recently-used list, opened without following a link; missing reads as empty.
Bookmarks readBookmarks(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return {systemErrorText(errno), {}};
    }
    Bookmarks read;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > bookmarksByteLimit) {
        ::close(fd);
        return {QStringLiteral("it is not a readable file"), {}};
    }
    read.bytes.resize(qsizetype(status.st_size));
    qsizetype filled = 0;
    while (filled < read.bytes.size()) {
        const ssize_t count = ::read(fd, read.bytes.data() + filled, std::size_t(read.bytes.size() - filled));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            read.error = systemErrorText(errno);
            break;
        }
        if (count == 0) break;
        filled += count;
    }
    ::close(fd);
    read.bytes.truncate(filled);
    return read;
}

std::optional<QDateTime> bookmarkTime(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    // Fractions of a second are written to the microsecond; the minute is enough here.
    static const QRegularExpression fraction(QStringLiteral("\\.\\d+"));
    QString whole = text.toString();
    whole.remove(fraction);
    const QDateTime parsed = QDateTime::fromString(whole, Qt::ISODate);
    return parsed.isValid() ? std::optional(parsed) : std::nullopt;
}

struct RecentFile {
    QString path;
    QDateTime used;
};

// Files of the list used at `since` or later, most recent first; folders, missing
// files and library or dependency paths left out.
std::expected<QStringList, QString> recentPaths(const QByteArray& bytes, const QDateTime& since) {
    QList<RecentFile> found;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("bookmark")) continue;
        const auto attributes = reader.attributes();
        const QUrl url(attributes.value(QLatin1String("href")).toString());
        if (!url.isLocalFile()) continue;
        std::optional<QDateTime> used;
        for (const char* key : {"added", "modified", "visited"}) {
            const auto time = bookmarkTime(attributes.value(QLatin1String(key)));
            if (time && (!used || *time > *used)) used = time;
        }
        if (!used || *used < since) continue;
        const QString path = url.toLocalFile();
        if (path.contains(QLatin1String("/Library/")) || path.contains(QLatin1String("node_modules"))) continue;
        if (!itemExists(path) || isDirectory(path)) continue;
        found.append({path, *used});
    }
    if (reader.hasError()) return std::unexpected(reader.errorString());
    std::ranges::stable_sort(found, [](const RecentFile& a, const RecentFile& b) { return a.used > b.used; });
    QStringList paths;
    for (const RecentFile& file : found) {
        if (!paths.contains(file.path)) paths.append(file.path);
    }
    return paths;
}

}  // namespace

const QSet<QString>& FileTools::riskyLaunchExtensions() {
    static const QSet<QString> extensions{"app", "command", "pkg", "mpkg", "dmg", "workflow", "scpt", "scptd", "sh",
                                          "bash", "zsh", "fish", "tool", "term", "jar", "py", "rb", "pl", "webloc",
                                          "url",
                                          // Launchers, self-running images and packages of this system.
                                          "desktop", "appimage", "deb", "rpm", "run", "bin", "snap", "flatpakref"};
    return extensions;
}

FileTools::FileTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void FileTools::install(ToolRouter& router) {
    router.setHandler(ToolName::listFolder, [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
        return listFolder(std::move(args));
    });
    router.setHandler(ToolName::readFile, [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
        return readFile(std::move(args));
    });
    router.setHandler(ToolName::trashFile,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return trashFile(std::move(args), std::move(token));
                      });
    router.setHandler(ToolName::fileManage,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return fileManage(std::move(args), std::move(token));
                      });
    router.setHandler(ToolName::openFile,
                      ToolRouter::immediate([this](const QJsonObject& args, const EffectCancellationTokenPtr& token) {
                          return openFile(args, token);
                      }));
    router.setHandler(ToolName::latestDownload,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return latestDownload(std::move(args), std::move(token));
                      });
    router.setHandler(ToolName::recentFiles,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                          return recentFiles(std::move(args));
                      });
}

// --- Paths ---------------------------------------------------------------------------------------

QString FileTools::expandedPath(const QString& path, const QString& home) {
    if (path == QLatin1String("~")) return home;
    if (path.startsWith(QLatin1String("~/"))) return home + path.mid(1);
    return path;
}

QString FileTools::abbreviatedPath(const QString& path, const QString& home) {
    const QString clean = QDir::cleanPath(path);
    const QString root = QDir::cleanPath(home);
    if (root.isEmpty() || root == QLatin1String("/")) return clean;
    if (clean == root) return QStringLiteral("~");
    if (clean.startsWith(root + u'/')) return u'~' + clean.mid(root.size());
    return clean;
}

bool FileTools::isRiskyToLaunch(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const auto dot = name.lastIndexOf(u'.');
    if (dot > 0) return riskyLaunchExtensions().contains(name.mid(dot + 1).toLower());
    if (!info.exists()) return false;
    return !info.isDir() && info.isExecutable();
}

QString FileTools::textForModel(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c != U'\n' && c != U'\t' && (QChar::category(c) == QChar::Other_Control || DisplayText::isBidiControl(c))) {
            continue;
        }
        kept.append(QString::fromUcs4(&c, 1));
    }
    if (DisplayText::graphemeCount(kept) <= readCharacterLimit) return kept;
    return DisplayText::leadingGraphemes(kept, readCharacterLimit) + QStringLiteral("\n…(truncated)");
}

QString FileTools::home() const {
    const QString& configured = m_toolkit.services().homeDirectory;
    return QDir::cleanPath(configured.isEmpty() ? QDir::homePath() : configured);
}

QString FileTools::downloadsFolder() const {
    const QString& configured = m_toolkit.desktop().downloadsFolder;
    return configured.isEmpty() ? home() + QStringLiteral("/Downloads") : configured;
}

QString FileTools::recentlyUsedBookmarks() const {
    const QString& configured = m_toolkit.desktop().recentlyUsedBookmarks;
    return configured.isEmpty() ? home() + QStringLiteral("/.local/share/recently-used.xbel") : configured;
}

// --- Reading what the gate bound ------------------------------------------------------------------

QCoro::Task<QJsonObject> FileTools::listFolder(QJsonObject args) {
    const auto entry = ToolSurface::boundFilesystemEntry(args, Kind::directory);
    if (!entry) co_return QJsonObject{{"error", "The folder's bound filesystem identity is missing."}};
    auto listing = WorkerThread::run<BoundFilesystemRead::DirectoryOutcome>(
        [entry = *entry] { return BoundFilesystemRead::listDirectory(entry, listingLimit); });
    const BoundFilesystemRead::DirectoryOutcome outcome = co_await listing;
    using Case = BoundFilesystemRead::DirectoryOutcome::Case;
    switch (outcome.kind) {
    case Case::entries:
        co_return QJsonObject{{"folder", entry->canonicalPath},
                              {"entries", QJsonArray::fromStringList(outcome.entries)}};
    case Case::failed:
        co_return QJsonObject{{"error", "Couldn't read the approved folder: " + outcome.reason}, {"status", "failed"}};
    case Case::changed: break;
    }
    co_return QJsonObject{
        {"error", "The approved folder changed before it could be listed. Ask again using its current path."},
        {"status", "failed"}};
}

QCoro::Task<QJsonObject> FileTools::readFile(QJsonObject args) {
    const auto entry = ToolSurface::boundFilesystemEntry(args, Kind::regularFile);
    if (!entry) co_return QJsonObject{{"error", "The file's bound filesystem identity is missing."}};
    auto reading = WorkerThread::run<BoundFilesystemRead::TextOutcome>(
        [entry = *entry] { return BoundFilesystemRead::readText(entry, readByteLimit); });
    const BoundFilesystemRead::TextOutcome outcome = co_await reading;
    using Case = BoundFilesystemRead::TextOutcome::Case;
    switch (outcome.kind) {
    case Case::text: co_return QJsonObject{{"content", textForModel(outcome.value)}};
    case Case::failed:
        co_return QJsonObject{{"error", "Couldn't read the approved file: " + outcome.value}, {"status", "failed"}};
    case Case::notReadableText:
        co_return QJsonObject{{"error", "That file isn't readable UTF-8 text (or is too large)."}};
    case Case::changed: break;
    }
    co_return QJsonObject{
        {"error", "The approved file changed before it could be read. Ask again using its current path."},
        {"status", "failed"}};
}

// --- Changing files -------------------------------------------------------------------------------

QCoro::Task<QJsonObject> FileTools::trashFile(QJsonObject args, EffectCancellationTokenPtr token) {
    const QString given = args.value(QLatin1String("path")).toString();
    const QString path = expandedPath(given, home());
    auto trashing = WorkerThread::run<QJsonObject>([given, path, token] { return trashBlocking(given, path, token); });
    co_return co_await trashing;
}

QCoro::Task<QJsonObject> FileTools::fileManage(QJsonObject args, EffectCancellationTokenPtr token) {
    const QString action = args.value(QLatin1String("action")).toString();
    const QString given = args.value(QLatin1String("path")).toString();
    const QJsonValue destinationValue = args.value(QLatin1String("destination"));
    const std::optional<QString> destination =
        destinationValue.isString() ? std::optional(destinationValue.toString()) : std::nullopt;
    auto managing = WorkerThread::run<QJsonObject>([action, given, destination, home = home(), token] {
        return fileManageBlocking(action, given, destination, home, token);
    });
    co_return co_await managing;
}

// --- Opening --------------------------------------------------------------------------------------

QJsonObject FileTools::openFile(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    if (token->isCancelled()) return DesktopToolkit::cancelledBeforeEffect();
    const QString given = args.value(QLatin1String("path")).toString();
    const QString path = expandedPath(given, home());
    if (!itemExists(path)) return noFileAt(given);
    FileLauncher* launcher = m_toolkit.desktop().launcher.get();
    if (launcher == nullptr) return DesktopToolkit::unavailableService(QStringLiteral("Opening files"));
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString name = lastComponent(absolute);

    const bool reveal = args.value(QLatin1String("reveal")).toBool();
    // A program or installer is never launched on the model's word: the user sees it and decides.
    const bool risky = !reveal && isRiskyToLaunch(absolute);
    if (reveal || risky) {
        const auto revealed = token->performIfActiveReturning([&] { return launcher->reveal(absolute); });
        if (!revealed) return DesktopToolkit::cancelledBeforeEffect();
        if (!*revealed) return {{"error", "The computer could not reveal " + name + "."}};
        if (risky) {
            return {{"status", "pending"},
                    {"verified", false},
                    {"file", name},
                    {"opened", false},
                    {"note", revealedInsteadNote}};
        }
        return {{"status", "uncertain"},
                {"verified", false},
                {"opened", name},
                {"note", "Files was asked to reveal the file, but its selection was not verified."}};
    }
    const auto opened = token->performIfActiveReturning([&] { return launcher->open(absolute); });
    if (!opened) return DesktopToolkit::cancelledBeforeEffect();
    if (!*opened) return {{"error", "The computer could not open " + name + "."}};
    return {{"status", "pending"}, {"verified", false}, {"opened", name}, {"note", acceptedOpenNote}};
}

QCoro::Task<QJsonObject> FileTools::latestDownload(QJsonObject args, EffectCancellationTokenPtr token) {
    const QPointer<DesktopToolkit> toolkit(&m_toolkit);
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    const QString folder = downloadsFolder();
    auto listing = WorkerThread::run<DownloadsListing>([folder] { return newestDownload(folder); });
    const DownloadsListing listed = co_await listing;
    if (!toolkit) co_return ToolResults::handlerFailed();
    if (listed.error) co_return QJsonObject{{"error", "Couldn't read Downloads: " + *listed.error}};
    if (!listed.newest) co_return QJsonObject{{"error", "The Downloads folder is empty."}};
    const QString name = listed.newest->name;
    if (!args.value(QLatin1String("open")).toBool()) co_return QJsonObject{{"file", name}, {"opened", false}};

    FileLauncher* launcher = m_toolkit.desktop().launcher.get();
    if (launcher == nullptr) co_return DesktopToolkit::unavailableService(QStringLiteral("Opening files"));
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath() + u'/' + name);
    if (isRiskyToLaunch(path)) {
        const auto revealed = token->performIfActiveReturning([&] { return launcher->reveal(path); });
        if (!revealed) co_return DesktopToolkit::cancelledBeforeEffect();
        if (!*revealed) co_return QJsonObject{{"error", "The computer could not reveal " + name + "."}};
        co_return QJsonObject{{"status", "pending"},
                              {"verified", false},
                              {"file", name},
                              {"opened", false},
                              {"note", revealedInsteadNote}};
    }
    const auto opened = token->performIfActiveReturning([&] { return launcher->open(path); });
    if (!opened) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!*opened) co_return QJsonObject{{"error", "The computer refused to open " + name + "."}};
    co_return QJsonObject{
        {"status", "pending"}, {"verified", false}, {"file", name}, {"opened", true}, {"note", acceptedOpenNote}};
}

QCoro::Task<QJsonObject> FileTools::recentFiles(QJsonObject args) {
    const QPointer<DesktopToolkit> toolkit(&m_toolkit);
    const qint64 hours = std::clamp<qint64>(args.value(QLatin1String("hours")).toInteger(24), 1, 72);
    Clock* clock = m_toolkit.services().clock;
    const QDateTime now = clock != nullptr ? clock->now() : QDateTime::currentDateTimeUtc();
    const QDateTime since = now.addSecs(-hours * 3600);
    const QString bookmarks = recentlyUsedBookmarks();
    using Found = std::expected<QStringList, QString>;
    auto reading = WorkerThread::run<Found>([bookmarks, since]() -> Found {
        const Bookmarks read = readBookmarks(bookmarks);
        if (read.error) return std::unexpected(*read.error);
        return recentPaths(read.bytes, since);
    });
    const Found found = co_await reading;
    if (!toolkit) co_return ToolResults::handlerFailed();
    if (!found) co_return QJsonObject{{"error", "The recent-files list couldn't be read: " + found.error()}};
    QJsonArray results;
    const QString homeFolder = home();
    for (const QString& path : found->mid(0, recentFilesLimit)) results.append(abbreviatedPath(path, homeFolder));
    if (results.isEmpty()) {
        co_return QJsonObject{{"results", results},
                              {"note", QStringLiteral("Nothing used in the last %1h.").arg(hours)}};
    }
    co_return QJsonObject{{"results", results}};
}

}  // namespace qm
