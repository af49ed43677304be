#include "UI/Window/WallpaperImage.h"

#include <QQuickWindow>
#include <QSGImageNode>

#include "UI/Window/WallpaperModel.h"

namespace qm {

WallpaperImage::WallpaperImage(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void WallpaperImage::setWallpaper(WallpaperModel* wallpaper) {
    if (wallpaper == m_wallpaper) return;
    disconnect(m_imageConnection);
    m_wallpaper = wallpaper;
    if (wallpaper) m_imageConnection = connect(wallpaper, &WallpaperModel::imageChanged, this, &QQuickItem::update);
    Q_EMIT wallpaperChanged();
    update();
}

QRectF WallpaperImage::fillSource(QSizeF image, QSizeF frame) {
    if (image.isEmpty() || frame.isEmpty()) return {};
    const QSizeF kept = frame.scaled(image, Qt::KeepAspectRatio);
    return QRectF(QPointF((image.width() - kept.width()) / 2, (image.height() - kept.height()) / 2), kept);
}

void WallpaperImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* WallpaperImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* shown = window();
    const QImage picture = m_wallpaper ? m_wallpaper->image() : QImage();
    const QRectF source = fillSource(picture.size(), size());
    if (!shown || source.isEmpty()) {
        delete old;
        m_textureKey = 0;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = shown->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_textureKey = 0;
    }
    if (m_textureKey != picture.cacheKey()) {
        node->setTexture(shown->createTextureFromImage(picture));
        m_textureKey = picture.cacheKey();
    }
    node->setSourceRect(source);
    node->setRect(boundingRect());
    return node;
}

}  // namespace qm
