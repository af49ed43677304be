#include "UI/Window/WallpaperModel.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSGRendererInterface>

#include "Core/AppShell/SettingsStore.h"
#include "Core/Execution/WorkerThread.h"
#include "Platform/Linux/QtImageCodec.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

WallpaperModel::WallpaperModel(SettingsStore& settings, Clock& clock, CanvasViewModel* canvas, QObject* parent)
    : QObject(parent), m_settings(&settings), m_canvas(canvas), m_motion(clock) {
    connect(&settings, &SettingsStore::wallpaperVideoPathChanged, this, &WallpaperModel::refresh);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &WallpaperModel::refresh);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &WallpaperModel::refresh);
    // A folder that did not exist (a drive not yet mounted) cannot be watched: coming
    // back to the application looks again.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
        });
    }
    if (canvas) connect(canvas, &CanvasViewModel::interactionHoldChanged, this, &WallpaperModel::followPause);
    connect(&m_motion, &WallpaperMotion::allowedChanged, this, &WallpaperModel::followMoving);
    connect(this, &WallpaperModel::kindChanged, this, &WallpaperModel::followMoving);
    m_videoPaused = videoPaused();
    refresh();
}

bool WallpaperModel::cardsCached() const {
    // The window's own renderer: the process-wide choice does not see QT_QUICK_BACKEND.
    const QQuickWindow* shown = window();
    return auroraMoves() && shown && shown->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
}

void WallpaperModel::followMoving() {
    if (auroraMoves() == m_auroraMoves) return;
    m_auroraMoves = auroraMoves();
    Q_EMIT auroraMovesChanged();
}

bool WallpaperModel::videoPaused() const { return !windowShown() || (m_canvas && m_canvas->interactionHold()); }

bool WallpaperModel::windowShown() const {
    return m_window && m_windowVisibility != QWindow::Hidden && m_windowVisibility != QWindow::Minimized;
}

void WallpaperModel::followPause() {
    const bool paused = videoPaused();
    if (paused == m_videoPaused) return;
    m_videoPaused = paused;
    Q_EMIT videoPausedChanged();
}

void WallpaperModel::setWindow(QQuickWindow* window) {
    if (window == m_window.data()) return;
    disconnect(m_visibilityConnection);
    disconnect(m_frameConnection);
    m_window = window;
    m_windowVisibility = window ? window->visibility() : QWindow::Hidden;
    setWindowDrawn(false);
    if (window) {
        // The signal's value, not the window's: a window being destroyed says it is hidden
        // when it can no longer be asked.
        m_visibilityConnection =
            connect(window, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
                m_windowVisibility = visibility;
                followPause();
            });
        // Sent from the render thread: the context makes it a queued call on this one.
        m_frameConnection = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                disconnect(m_frameConnection);
                setWindowDrawn(true);
            },
            Qt::QueuedConnection);
        window->update();
    }
    m_motion.setWindow(window);
    Q_EMIT windowChanged();
    followPause();
}

void WallpaperModel::setWindowDrawn(bool drawn) {
    if (drawn == m_windowDrawn) return;
    const bool showed = showsVideo();
    m_windowDrawn = drawn;
    if (showsVideo() != showed) Q_EMIT showsVideoChanged();
}

bool WallpaperModel::hasImageExtension(const QString& path) {
    return imageExtensions.contains(QFileInfo(path).suffix().toLower());
}

QImage WallpaperModel::decodeImage(const QString& path) {
    // The platform's reader: upright, never larger than the limit, HEIC photos included.
    std::expected<QImage, DesktopError> decoded = QtImageCodec().thumbnail(path, decodedSideLimit);
    if (!decoded || decoded->isNull()) return {};
    // One format the scene graph uploads as it is.
    return decoded->hasAlphaChannel() ? decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                      : decoded->convertToFormat(QImage::Format_RGB32);
}

void WallpaperModel::refresh() {
    const QString path = m_settings ? m_settings->wallpaperVideoPath() : QString();
    watch(path);
    QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        ++m_generation;
        m_version = {};
        show(Kind::aurora, {}, {});
        return;
    }
    const FileVersion version{.path = path, .size = info.size(), .modified = info.lastModified()};
    if (version == m_version) return;
    m_version = version;
    const std::uint64_t generation = ++m_generation;
    if (!hasImageExtension(path)) {
        show(Kind::video, {}, QUrl::fromLocalFile(path));
        return;
    }
    (void)decode(generation, path);
}

QCoro::Task<> WallpaperModel::decode(std::uint64_t generation, QString path) {
    QPointer<WallpaperModel> self(this);
    auto decoding = WorkerThread::run<QImage>([path] { return decodeImage(path); });
    QImage image = co_await std::move(decoding);
    if (!self || self->m_generation != generation) co_return;
    if (image.isNull()) {
        self->show(Kind::video, {}, QUrl::fromLocalFile(path));
        co_return;
    }
    self->show(Kind::image, std::move(image), {});
}

void WallpaperModel::show(Kind kind, QImage image, QUrl videoUrl) {
    const bool kindChanged = kind != m_kind;
    const bool showedVideo = showsVideo();
    const bool imageChanged = image.cacheKey() != m_image.cacheKey();
    const bool urlChanged = videoUrl != m_videoUrl;
    m_kind = kind;
    m_image = std::move(image);
    m_videoUrl = std::move(videoUrl);
    if (imageChanged) Q_EMIT this->imageChanged();
    if (urlChanged) Q_EMIT videoUrlChanged();
    if (kindChanged) Q_EMIT this->kindChanged();
    if (showsVideo() != showedVideo) Q_EMIT showsVideoChanged();
}

void WallpaperModel::watch(const QString& path) {
    QStringList wanted;
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        if (info.exists()) wanted << info.absoluteFilePath();
        if (info.absoluteDir().exists()) wanted << info.absolutePath();
    }
    QStringList watched = m_watcher.files() + m_watcher.directories();
    std::sort(wanted.begin(), wanted.end());
    std::sort(watched.begin(), watched.end());
    if (wanted == watched) return;
    if (!watched.isEmpty()) m_watcher.removePaths(watched);
    if (!wanted.isEmpty()) m_watcher.addPaths(wanted);
}

}  // namespace qm
