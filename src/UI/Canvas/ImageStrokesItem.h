#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>

#include "Canvas/Store/AnnotationStroke.h"

class QPainter;

namespace qm {

class ImageCardViewModel;

// An image card's picture, fitted and centred in the item, and over it the card's
// strokes and the one being drawn (the editor's drawing surface). Line width, arrow
// heads and text keep their size in the item's points whatever the picture's scale.
// The picture is decoded once per size shown. Takes no input.
class ImageStrokesItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/ImageCardViewModel.h")
    Q_PROPERTY(qm::ImageCardViewModel* card READ card WRITE setCard NOTIFY cardChanged)
    Q_PROPERTY(bool drawsPicture MEMBER m_drawsPicture NOTIFY styleChanged)
    Q_PROPERTY(bool drawsStrokes MEMBER m_drawsStrokes NOTIFY styleChanged)
    // In the item's own points; the views set them from the theme.
    Q_PROPERTY(double lineWidth MEMBER m_lineWidth NOTIFY styleChanged)
    Q_PROPERTY(double arrowHeadLength MEMBER m_arrowHeadLength NOTIFY styleChanged)
    Q_PROPERTY(double textSize MEMBER m_textSize NOTIFY styleChanged)

public:
    struct Style {
        double lineWidth = 2.5;
        double arrowHeadLength = 11;
        double textSize = 15;
    };

    explicit ImageStrokesItem(QQuickItem* parent = nullptr);

    ImageCardViewModel* card() const { return m_card.data(); }
    void setCard(ImageCardViewModel* card);

    void paint(QPainter* painter) override;
    // One stroke, its image points placed at origin + point × scale.
    static void drawStroke(QPainter& painter, const AnnotationStroke& stroke, double scale, QPointF origin,
                           const Style& style);

Q_SIGNALS:
    void cardChanged();
    void styleChanged();

private:
    QPointer<ImageCardViewModel> m_card;
    bool m_drawsPicture = false;
    bool m_drawsStrokes = true;
    // The picture as last decoded, at the pixel size it was drawn.
    QImage m_picture;
    double m_lineWidth = Style{}.lineWidth;
    double m_arrowHeadLength = Style{}.arrowHeadLength;
    double m_textSize = Style{}.textSize;
    QList<QMetaObject::Connection> m_connections;
};

}  // namespace qm
