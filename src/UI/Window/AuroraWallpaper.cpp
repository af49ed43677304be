#include "UI/Window/AuroraWallpaper.h"

#include <chrono>
#include <cmath>

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>

#include "Foundation/Runtime/SystemClock.h"
#include "UI/Common/EngineContext.h"

namespace qm {

namespace {

template <std::size_t N>
QVariantList colourList(const std::array<QColor, N>& colours) {
    QVariantList list;
    for (const QColor& colour : colours) list.append(colour);
    return list;
}

// Takes the first N colours of `list`; a missing or unreadable one leaves its slot.
template <std::size_t N>
void readColours(const QVariantList& list, std::array<QColor, N>& colours) {
    for (std::size_t i = 0; i < N && i < std::size_t(list.size()); ++i) {
        const QColor colour = list[qsizetype(i)].value<QColor>();
        if (colour.isValid()) colours[i] = colour;
    }
}

}  // namespace

AuroraWallpaper::AuroraWallpaper(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

AuroraWallpaper::~AuroraWallpaper() { stop(); }

QVariantList AuroraWallpaper::baseColours() const { return colourList(m_palette.base); }

void AuroraWallpaper::setBaseColours(const QVariantList& colours) {
    readColours(colours, m_palette.base);
    Q_EMIT paletteChanged();
    update();
}

QVariantList AuroraWallpaper::blobColours() const { return colourList(m_palette.blobs); }

void AuroraWallpaper::setBlobColours(const QVariantList& colours) {
    readColours(colours, m_palette.blobs);
    Q_EMIT paletteChanged();
    update();
}

QVariantList AuroraWallpaper::scrimColours() const { return colourList(m_palette.scrim); }

void AuroraWallpaper::setScrimColours(const QVariantList& colours) {
    readColours(colours, m_palette.scrim);
    Q_EMIT paletteChanged();
    update();
}

void AuroraWallpaper::setMoving(bool moving) {
    if (moving == m_moving) return;
    m_moving = moving;
    Q_EMIT movingChanged();
    follow();
}

QImage AuroraWallpaper::paintFrame(QSizeF size, double seconds, const AuroraWallpaperGeometry::Palette& palette) {
    const QSize pixels(std::max(1, int(std::ceil(size.width() * paintScale))),
                       std::max(1, int(std::ceil(size.height() * paintScale))));
    // The base gradient covers every pixel: the picture is opaque.
    QImage picture(pixels, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.scale(double(pixels.width()) / size.width(), double(pixels.height()) / size.height());
    AuroraWallpaperGeometry::paint(painter, size, seconds, palette);
    return picture;
}

void AuroraWallpaper::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* AuroraWallpaper::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* shown = window();
    if (!shown || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = shown->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    QImage picture = paintFrame(size(), m_seconds, m_palette);
    // Opaque as it is, on OpenGL the picture is drawn with the blended pictures over it: an
    // opaque texture alone in the renderer's opaque pass took a pipeline (and a linked
    // program) of its own. Every pixel's alpha byte is already full, so the pixels stay as
    // they are. The software renderer keeps it opaque, so that nothing under it is painted.
    if (shown->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    node->setTexture(shown->createTextureFromImage(picture));
    node->setSourceRect(QRectF(QPointF(0, 0), picture.size()));
    node->setRect(boundingRect());
    return node;
}

void AuroraWallpaper::componentComplete() {
    QQuickItem::componentComplete();
    follow();
}

void AuroraWallpaper::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // Leaving the window, the item may still name it: it stops at once.
    if (change == ItemSceneChange && !value.window) {
        stop();
        return;
    }
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) follow();
}

Clock& AuroraWallpaper::clock() const {
    if (const QQmlEngine* engine = qmlEngine(this)) {
        if (const EngineContext* context = EngineContext::of(*engine)) return context->clock();
    }
    static SystemClock fallback;
    return fallback;
}

void AuroraWallpaper::follow() {
    // Nothing is drawn for a hidden item or one outside a window: no frames either.
    const bool shown = isComponentComplete() && window() && isVisible();
    if (shown && !m_hasMoment) {
        m_hasMoment = true;
        m_seconds = AuroraWallpaperGeometry::secondsSinceReference(clock().now());
        update();
    }
    if (shown && m_moving) {
        start();
    } else {
        stop();
    }
}

void AuroraWallpaper::start() {
    if (running()) return;
    // The drift goes on from the picture shown, however long it held still.
    m_driftFromSeconds = m_seconds;
    m_driftFromUptime = clock().uptime();
    m_timerClock = &clock();
    m_timer = m_timerClock->schedule(frameInterval, [this] {
        m_timer = 0;
        frame();
    });
}

void AuroraWallpaper::stop() {
    if (m_timerClock && m_timer != 0) m_timerClock->cancel(m_timer);
    m_timer = 0;
    m_timerClock = nullptr;
}

void AuroraWallpaper::frame() {
    Clock& source = clock();
    m_seconds = m_driftFromSeconds + std::chrono::duration<double>(source.uptime() - m_driftFromUptime).count();
    ++m_frameCount;
    update();
    m_timerClock = &source;
    m_timer = source.schedule(frameInterval, [this] {
        m_timer = 0;
        frame();
    });
}

}  // namespace qm
