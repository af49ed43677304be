#pragma once

#include <cstdint>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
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
// The picture is decoded once per file, on a worker thread, to at most
// pictureSideLimit pixels along its longest side, and scaled from that copy at every
// size shown: a huge photo never stalls the window as the canvas zooms. Takes no input.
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

    // A texture every GPU takes, sharp on a card that fills a 4K screen.
    static constexpr int pictureSideLimit = 4096;

    explicit ImageStrokesItem(QQuickItem* parent = nullptr);

    ImageCardViewModel* card() const { return m_card.data(); }
    void setCard(ImageCardViewModel* card);

    void paint(QPainter* painter) override;
    // The pixel size of the decoded copy it draws from; empty until decoded.
    QSize decodedPictureSize() const { return m_picture.size(); }
    // One stroke, its image points placed at origin + point × scale.
    static void drawStroke(QPainter& painter, const AnnotationStroke& stroke, double scale, QPointF origin,
                           const Style& style);

Q_SIGNALS:
    void cardChanged();
    void styleChanged();
    // The picture it draws from was decoded (or failed to be) for the card's file.
    void pictureDecoded();

private:
    // Starts decoding the card's file when it draws the picture and has not decoded that file.
    void refreshPicture();
    QCoro::Task<> decodePicture(std::uint64_t generation, QString path);

    QPointer<ImageCardViewModel> m_card;
    bool m_drawsPicture = false;
    bool m_drawsStrokes = true;
    // The picture as decoded for m_pictureSource, bounded by pictureSideLimit.
    QImage m_picture;
    // The file m_picture is (or is being) decoded from.
    QString m_pictureSource;
    // Tells a decoding still wanted from one overtaken by another file.
    std::uint64_t m_pictureGeneration = 0;
    double m_lineWidth = Style{}.lineWidth;
    double m_arrowHeadLength = Style{}.arrowHeadLength;
    double m_textSize = Style{}.textSize;
    QList<QMetaObject::Connection> m_connections;
};

}  // namespace qm
