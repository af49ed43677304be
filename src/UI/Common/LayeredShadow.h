#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>

namespace qm {

class LayeredShadowTextures;

// A soft shadow under a rounded panel the size of the item: `layers` rounded layers,
// each spread a further step of `blur` and moved down by `offsetY`, whose opacities add up
// to `strength` of `color`. Qt Quick here has no blur effect, so the layers are the blur.
// They are painted once into a small picture that every shadow of the same look in a
// window shares, and drawn as its nine parts stretched to the panel: hundreds of cards
// cost one texture, and on OpenGL a card's shadow is nine quads of it rather than three
// rounded meshes each blended over the whole card. Main thread; the nodes and the texture
// are made on the render thread.
class LayeredShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY lookChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY lookChanged)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY lookChanged)
    Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY lookChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)

public:
    static constexpr int layers = 3;
    // The picture holds this many pixels a point, so a zoomed-in canvas keeps its edges.
    static constexpr int pixelsPerPoint = 2;

    // What the shared picture depends on; the offset and the panel's size only place it.
    struct Look {
        qreal cornerRadius = 0;
        qreal blur = 0;
        qreal strength = 0;
        QColor color;
        bool operator==(const Look&) const = default;
    };

    explicit LayeredShadow(QQuickItem* parent = nullptr);

    qreal cornerRadius() const { return m_look.cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal blur() const { return m_look.blur; }
    void setBlur(qreal blur);
    qreal offsetY() const { return m_offsetY; }
    void setOffsetY(qreal offset);
    qreal strength() const { return m_look.strength; }
    void setStrength(qreal strength);
    QColor color() const { return m_look.color; }
    void setColor(const QColor& color);

    // Where the shadow draws, in the item's coordinates: past the panel on every side, and
    // further down by the offset.
    QRectF drawnRect() const;

    // The corner part's side in points: from the shadow's outer edge past every layer's
    // curve. The picture is twice this and one point more, the point being what stretches.
    static qreal cornerExtent(const Look& look);
    // The layers of a panel one point wider and taller than its corners need, as the
    // shared picture holds them.
    static QImage paint(const Look& look);

Q_SIGNALS:
    void lookChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void setLook(Look look);

    Look m_look;
    qreal m_offsetY = 0;
    QPointer<LayeredShadowTextures> m_textures;
};

}  // namespace qm
