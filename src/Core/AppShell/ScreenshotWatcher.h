#pragma once

#include <map>
#include <set>

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include "Foundation/Runtime/Clock.h"

class QSocketNotifier;

namespace qm {

// Notices screen captures the user takes with the desktop's own tools while the
// application runs and tells of each new capture file once (screenshotTaken), a
// moment after it settled. Captures are files finished in the "Screenshots"
// folder inside the pictures folder (every regular file) and in the pictures
// folder itself (names starting with "Screenshot", as older tools save them).
// Hidden files, links and anything but regular files are ignored. Main thread only.
class ScreenshotWatcher final : public QObject {
    Q_OBJECT

public:
    static constexpr auto settleDelay = std::chrono::milliseconds(600);
    // A capture created this long before start() still counts.
    static constexpr qint64 startGraceMs = 2000;

    // The user's pictures folder; empty when there is none.
    static QString defaultPicturesFolder();

    explicit ScreenshotWatcher(Clock& clock = Clock::system(), QString picturesFolder = defaultPicturesFolder(),
                               QObject* parent = nullptr);
    ~ScreenshotWatcher() override;

    // Stops any running watch and starts anew: captures that exist already are
    // not delivered.
    void start();
    // Stops watching and forgets the captures already accepted.
    void stop();
    bool isWatching() const { return m_fd >= 0; }

Q_SIGNALS:
    // On the main thread, with the capture's path.
    void screenshotTaken(const QString& filePath);

private:
    struct WatchedFolder {
        QString path;
        bool everyFileIsACapture = false;
    };

    void addWatch(const QString& path, bool everyFileIsACapture);
    void readEvents();
    void fileAppeared(const WatchedFolder& folder, const QString& name);
    void deliver(const QString& path);

    Clock& m_clock;
    QString m_picturesFolder;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::map<int, WatchedFolder> m_watches;
    QDateTime m_startedAt;
    QSet<QString> m_seenPaths;
    std::set<TimerId> m_pendingDeliveries;
};

}  // namespace qm
