#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

namespace qm {

// How a still scene's cached picture (a layer's texture, given as `source` by the layer it is
// the effect of) reaches the window on OpenGL: copied, pixel for pixel, into the frame. Mesa's
// software rasteriser draws a window-sized textured quad through its shader at several
// milliseconds a frame, while a copy between buffers of the same layout is a plain memory
// copy; so the picture is converted once, each time it changes, into a buffer laid out as
// the window's is, and every frame copies that. It draws upright and whole over what is
// under it, at its own place in the window (the scene's, which fills the window and stays
// there): the picture is opaque, as the window's background is. A context that cannot copy
// between framebuffers draws the picture as the layer itself would. Main thread; the nodes
// and their buffers live on the render thread.
class StillPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit StillPicture(QQuickItem* parent = nullptr);

    QQuickItem* source() const { return m_source; }
    void setSource(QQuickItem* source);

Q_SIGNALS:
    void sourceChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    QPointer<QQuickItem> m_source;
};

}  // namespace qm
