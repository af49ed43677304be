#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPainterPath>
#include <QQuickItem>
#include <QString>

namespace qm {

// A symbol's paths on its 16-point grid (SVG path syntax, absolute commands), painted on Qt's
// software renderer, scaled to the item. There Qt Quick Shapes paint a shape with no clip at
// all when none of it is to be drawn again (wholly clipped off, as a reply scrolled under a
// chat's composer is), over whatever covers it; this paints only where the window is drawn
// again, and holds no image. The cut-outs lie inside the fill, which is then filled even-odd.
// Draws nothing on any other renderer. Main thread.
class PaintedSymbol : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fillPath READ fillPath WRITE setFillPath NOTIFY fillPathChanged)
    Q_PROPERTY(QString cutPath READ cutPath WRITE setCutPath NOTIFY cutPathChanged)
    Q_PROPERTY(QString strokePath READ strokePath WRITE setStrokePath NOTIFY strokePathChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    explicit PaintedSymbol(QQuickItem* parent = nullptr);

    QString fillPath() const { return m_fillText; }
    void setFillPath(const QString& path);
    QString cutPath() const { return m_cutText; }
    void setCutPath(const QString& path);
    QString strokePath() const { return m_strokeText; }
    void setStrokePath(const QString& path);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

    // The path an SVG path text draws, for the commands the symbols use (M, L, H, V, C, Q, Z,
    // and A without rotation); what follows a piece it cannot read is left out.
    static QPainterPath parsedPath(QStringView text);

Q_SIGNALS:
    void fillPathChanged();
    void cutPathChanged();
    void strokePathChanged();
    void colorChanged();
    void lineWidthChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    // The fill and its cut-outs as one path, from their texts.
    void rebuildFill();

    QString m_fillText;
    QString m_cutText;
    QString m_strokeText;
    QPainterPath m_fill;
    QPainterPath m_stroke;
    QColor m_color;
    qreal m_lineWidth = 1;
};

}  // namespace qm
