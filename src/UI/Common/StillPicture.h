#pragma once

#include <memory>

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QTimer>

namespace qm {

// How a still scene's cached picture (a layer's texture, given as `source` by the layer it is
// the effect of) reaches the window on OpenGL: copied, pixel for pixel, into the frame. Mesa's
// software rasteriser draws a window-sized textured quad through its shader at several
// milliseconds a frame, while a copy between buffers of the same layout is a plain memory
// copy; so the picture is converted once, each time it changes, into a buffer laid out as
// the window's is, and every frame copies that. It draws upright and whole over what is
// under it, at its own place in the window (the scene's, which fills the window and stays
// there): the picture is opaque, as the window's background is. A context that cannot copy
// between framebuffers draws the picture as the layer itself would.
// With `keepsCopy` (a card's picture, drawn over what moves behind it) the copy is a texture of
// its own, blended as the layer's own picture would be, and once the picture has held still a
// moment the layer is drawn at a pixel: its colour and depth-stencil buffers go, while it still
// tells when something in it changes, and then it is drawn whole again and copied anew.
// Main thread; the nodes and their buffers live on the render thread.
class StillPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool keepsCopy READ keepsCopy WRITE setKeepsCopy NOTIFY keepsCopyChanged)

public:
    explicit StillPicture(QQuickItem* parent = nullptr);
    ~StillPicture() override;

    QQuickItem* source() const { return m_source; }
    void setSource(QQuickItem* source);
    bool keepsCopy() const { return m_keepsCopy; }
    void setKeepsCopy(bool keeps);

    // What the render thread tells of a kept copy, read after each frame.
    struct KeptNews;

Q_SIGNALS:
    void sourceChanged();
    void keepsCopyChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void watchFrames();
    void takeNews();
    void hold();
    void release();

    QPointer<QQuickItem> m_source;
    std::shared_ptr<KeptNews> m_news;
    QMetaObject::Connection m_frameWatch;
    QTimer m_holdTimer;
    // The layer's own size, given back when it is drawn whole again.
    QSize m_wholeSize;
    bool m_keepsCopy = false;
    bool m_held = false;
};

}  // namespace qm
