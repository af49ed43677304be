#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>

namespace qm {

class WallpaperModel;

// The user's wallpaper picture, decoded by the model: scaled to fill the item (its
// aspect kept, the overflow on one axis cut off), centred. Main thread (the texture
// is made on the render thread, once per picture).
class WallpaperImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::WallpaperModel* wallpaper READ wallpaper WRITE setWallpaper NOTIFY wallpaperChanged)

public:
    explicit WallpaperImage(QQuickItem* parent = nullptr);

    WallpaperModel* wallpaper() const { return m_wallpaper; }
    void setWallpaper(WallpaperModel* wallpaper);

    // The part of an `image` sized picture that fills a `frame`: the largest centred
    // rectangle of the frame's aspect. Empty when either is empty.
    static QRectF fillSource(QSizeF image, QSizeF frame);

Q_SIGNALS:
    void wallpaperChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    QPointer<WallpaperModel> m_wallpaper;
    QMetaObject::Connection m_imageConnection;
    // The picture the texture was made from, by its cache key.
    qint64 m_textureKey = 0;
};

}  // namespace qm
