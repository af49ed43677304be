#pragma once

#include <cstdint>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>

#include "UI/Window/WallpaperMotion.h"

namespace qm {

class CanvasViewModel;
class Clock;
class SettingsStore;

// What the window's background shows: the user's image, the user's video, or the
// drawn aurora when the settings name no file or nothing is there. An image is
// decoded once per version of its file (path, size, modification time), on a worker
// thread; until it is ready the previous choice stays. A file that is no image, or
// an image that does not decode, goes to the video player. The choice follows the
// path in the settings, the file and its folder appearing, changing or going, and
// the application becoming active again. A video pauses while the canvas is being
// moved and while the window is hidden or minimised; its player is made only once the
// window has drawn a frame (a player started before the window's graphics exist may
// never show a frame). The aurora moves only while `WallpaperMotion` allows it and holds
// its picture otherwise. Main thread only.
class WallpaperModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool showsAurora READ showsAurora NOTIFY kindChanged)
    Q_PROPERTY(bool showsImage READ showsImage NOTIFY kindChanged)
    // The user's video, once the window has drawn.
    Q_PROPERTY(bool showsVideo READ showsVideo NOTIFY showsVideoChanged)
    // The user's video while it shows; empty otherwise.
    Q_PROPERTY(QUrl videoUrl READ videoUrl NOTIFY videoUrlChanged)
    Q_PROPERTY(bool videoPaused READ videoPaused NOTIFY videoPausedChanged)
    // The window the wallpaper is drawn in: the view says.
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    // The aurora may move now; otherwise it holds still.
    Q_PROPERTY(bool auroraMoves READ auroraMoves NOTIFY auroraMovesChanged)
    // The canvas draws its cards from cached layers: while the aurora moves, so that a frame
    // of the background draws no card again. Not with the software renderer, whose layers
    // miss changes of a card's own painted nodes (a terminal's focus) and would show it stale.
    Q_PROPERTY(bool cardsCached READ cardsCached NOTIFY auroraMovesChanged)

public:
    enum class Kind { aurora, image, video };

    // The file extensions (lower case) tried as images before the video player.
    static inline const QStringList imageExtensions = {
        QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("gif"), QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("bmp"),
    };
    // A decoded image keeps at most this many pixels on its longer side: enough to
    // fill a large screen, without holding a camera's full picture in memory.
    static constexpr int decodedSideLimit = 4096;

    // Without `canvas` nothing holds the video.
    // `clock` times the user's idleness for the aurora's motion.
    WallpaperModel(SettingsStore& settings, Clock& clock, CanvasViewModel* canvas, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    bool showsAurora() const { return m_kind == Kind::aurora; }
    bool showsImage() const { return m_kind == Kind::image; }
    bool showsVideo() const { return m_kind == Kind::video && m_windowDrawn; }
    // The decoded picture while the image shows; null otherwise.
    const QImage& image() const { return m_image; }
    QUrl videoUrl() const { return m_videoUrl; }
    bool videoPaused() const;
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(m_window.data()); }
    void setWindow(QQuickWindow* window);
    // The window is visible and not minimised.
    bool windowShown() const;
    bool auroraMoves() const { return showsAurora() && m_motion.allowed(); }
    bool cardsCached() const;
    // The desktop's wish for less motion: the aurora holds still.
    void setReducedMotion(bool reduced) { m_motion.setReducedMotion(reduced); }

    // Whether `path` ends in one of the image extensions, in any case.
    static bool hasImageExtension(const QString& path);
    // The picture in the file at `path`, turned as its metadata says and no larger than
    // the side limit; null when it does not decode. Blocks: call off the main thread.
    static QImage decodeImage(const QString& path);

    // Tests the path again now (as a change of the file or the folder does).
    void refresh();

Q_SIGNALS:
    void kindChanged();
    void imageChanged();
    void videoUrlChanged();
    void videoPausedChanged();
    void windowChanged();
    void showsVideoChanged();
    void auroraMovesChanged();

private:
    // One version of a file: a new one is decoded again.
    struct FileVersion {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileVersion&) const = default;
    };

    void watch(const QString& path);
    QCoro::Task<> decode(std::uint64_t generation, QString path);
    void show(Kind kind, QImage image, QUrl videoUrl);
    void followPause();
    void setWindowDrawn(bool drawn);
    void followMoving();

    QPointer<SettingsStore> m_settings;
    QPointer<CanvasViewModel> m_canvas;
    QFileSystemWatcher m_watcher;
    FileVersion m_version;
    // Counts the versions seen, so a decode that finishes late for an older one is dropped.
    std::uint64_t m_generation = 0;
    Kind m_kind = Kind::aurora;
    QImage m_image;
    QUrl m_videoUrl;
    // A QWindow: the signals of a window being destroyed arrive after its Quick part has gone.
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_visibilityConnection;
    QMetaObject::Connection m_frameConnection;
    QWindow::Visibility m_windowVisibility = QWindow::Hidden;
    bool m_windowDrawn = false;
    bool m_videoPaused = false;
    WallpaperMotion m_motion;
    bool m_auroraMoves = false;
};

}  // namespace qm
