#include "Core/AppShell/ScreenshotWatcher.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcScreenshots, "screenshots")

namespace qm {
namespace {

const QString kCaptureFolderName = QStringLiteral("Screenshots");
const QString kCaptureNamePrefix = QStringLiteral("Screenshot");

}  // namespace

QString ScreenshotWatcher::defaultPicturesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

ScreenshotWatcher::ScreenshotWatcher(Clock& clock, QString picturesFolder, QObject* parent)
    : QObject(parent), m_clock(clock), m_picturesFolder(std::move(picturesFolder)), m_startedAt(clock.now()) {}

ScreenshotWatcher::~ScreenshotWatcher() {
    stop();
    for (TimerId id : m_pendingDeliveries) m_clock.cancel(id);
}

void ScreenshotWatcher::start() {
    stop();
    m_startedAt = m_clock.now();
    if (m_picturesFolder.isEmpty()) return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(lcScreenshots, "event=watch_failed errno=%d", errno);
        return;
    }
    addWatch(m_picturesFolder, false);
    addWatch(m_picturesFolder + QLatin1Char('/') + kCaptureFolderName, true);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ScreenshotWatcher::readEvents);
    qCInfo(lcScreenshots, "event=watch_started folders=%d", int(m_watches.size()));
}

void ScreenshotWatcher::stop() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_watches.clear();
    m_seenPaths.clear();
}

void ScreenshotWatcher::addWatch(const QString& path, bool everyFileIsACapture) {
    // Files count once they are finished: closed after writing, or renamed into
    // place. The capture folder is never reached through a link.
    uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (everyFileIsACapture)
        mask |= IN_DONT_FOLLOW;
    else
        mask |= IN_CREATE;  // to pick up a capture folder made while watching
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
    if (wd < 0) return;
    m_watches[wd] = WatchedFolder{path, everyFileIsACapture};
}

void ScreenshotWatcher::readEvents() {
    alignas(inotify_event) char buffer[16384];
    while (m_fd >= 0) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                m_watches.erase(event->wd);
                continue;
            }
            const auto found = m_watches.find(event->wd);
            if (found == m_watches.end() || event->len == 0) continue;
            const WatchedFolder folder = found->second;
            const QString name = QFile::decodeName(event->name);
            if (event->mask & IN_ISDIR) {
                if (!folder.everyFileIsACapture && name == kCaptureFolderName &&
                    (event->mask & (IN_CREATE | IN_MOVED_TO)))
                    addWatch(folder.path + QLatin1Char('/') + name, true);
                continue;
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) fileAppeared(folder, name);
        }
    }
}

void ScreenshotWatcher::fileAppeared(const WatchedFolder& folder, const QString& name) {
    const QString path = folder.path + QLatin1Char('/') + name;
    if (m_seenPaths.contains(path)) return;
    // A hidden file is the tool's temporary file before the capture is final.
    if (name.startsWith(QLatin1Char('.'))) return;
    if (!folder.everyFileIsACapture && !name.startsWith(kCaptureNamePrefix, Qt::CaseInsensitive)) return;

    struct statx info {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) != 0)
        return;
    if (!S_ISREG(info.stx_mode)) return;
    const QDateTime created =
        (info.stx_mask & STATX_BTIME)
            ? QDateTime::fromMSecsSinceEpoch(qint64(info.stx_btime.tv_sec) * 1000 + info.stx_btime.tv_nsec / 1'000'000,
                                             Qt::UTC)
            : m_clock.now();
    // A capture from before watching began.
    if (created < m_startedAt.addMSecs(-startGraceMs)) return;

    m_seenPaths.insert(path);
    auto slot = std::make_shared<TimerId>(0);
    *slot = m_clock.schedule(settleDelay, [this, path, slot] {
        m_pendingDeliveries.erase(*slot);
        deliver(path);
    });
    m_pendingDeliveries.insert(*slot);
}

void ScreenshotWatcher::deliver(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    Q_EMIT screenshotTaken(path);
}

}  // namespace qm
