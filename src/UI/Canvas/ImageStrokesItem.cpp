#include "UI/Canvas/ImageStrokesItem.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include "Canvas/Store/ImageNodeModel.h"
#include "UI/Canvas/ImageCardViewModel.h"

namespace qm {

ImageStrokesItem::ImageStrokesItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(false);
    connect(this, &ImageStrokesItem::styleChanged, this, [this] { update(); });
}

void ImageStrokesItem::setCard(ImageCardViewModel* card) {
    if (m_card == card) return;
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_card = card;
    if (card) {
        for (auto signal : {&ImageCardViewModel::strokesChanged, &ImageCardViewModel::draftChanged,
                            &ImageCardViewModel::bindingChanged, &ImageCardViewModel::activeToolChanged,
                            &ImageCardViewModel::activeColorIndexChanged})
            m_connections.append(connect(card, signal, this, [this] { update(); }));
    }
    Q_EMIT cardChanged();
    update();
}

void ImageStrokesItem::paint(QPainter* painter) {
    const std::shared_ptr<ImageNodeModel> model = m_card ? m_card->model() : nullptr;
    if (!model) return;
    const QRectF shown = m_card->displayRectIn(width(), height());
    const double scale = shown.width() / std::max(model->pointSize.width(), 1.0);
    if (m_drawsPicture && shown.width() >= 1 && shown.height() >= 1) {
        const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const QSize pixels(static_cast<int>(std::ceil(shown.width() * ratio)),
                           static_cast<int>(std::ceil(shown.height() * ratio)));
        if (m_picture.size() != pixels) {
            QImageReader reader(model->filePath);
            reader.setAutoTransform(true);
            reader.setQuality(100);
            reader.setScaledSize(pixels);
            m_picture = reader.read();
        }
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_picture.isNull()) painter->drawImage(shown, m_picture);
    }
    if (!m_drawsStrokes) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const Style style{m_lineWidth, m_arrowHeadLength, m_textSize};
    for (const AnnotationStroke& stroke : model->strokes()) drawStroke(*painter, stroke, scale, shown.topLeft(), style);
    if (const std::optional<AnnotationStroke> draft = m_card->draftStroke())
        drawStroke(*painter, *draft, scale, shown.topLeft(), style);
}

void ImageStrokesItem::drawStroke(QPainter& painter, const AnnotationStroke& stroke, double scale, QPointF origin,
                                  const Style& style) {
    const QList<QPointF>& points = stroke.points;
    if (points.isEmpty()) return;
    const auto map = [&](QPointF p) { return origin + p * scale; };
    const QColor colour = AnnotationStroke::paletteColor(stroke.colorIndex);
    QPen pen(colour, style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (stroke.kind != AnnotationStroke::Kind::text) {
        const QPainterPath lines = stroke.linePath(map, style.arrowHeadLength);
        if (!lines.isEmpty()) painter.drawPath(lines);
        return;
    }
    if (!stroke.text) return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.textSize))));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QPointF top = map(points.first());
    painter.drawText(QRectF(top, QSizeF(1e6, 1e6)), Qt::AlignLeft | Qt::AlignTop, *stroke.text);
}

}  // namespace qm
