#include "UI/Canvas/ImageStrokesItem.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    if (points.size() == 1 && stroke.kind != AnnotationStroke::Kind::text) return;
    const auto map = [&](QPointF p) { return origin + p * scale; };
    const QColor colour = AnnotationStroke::paletteColor(stroke.colorIndex);
    QPen pen(colour, style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (stroke.kind) {
    case AnnotationStroke::Kind::rectangle:
        painter.drawRect(QRectF(map(points.first()), map(points.last())).normalized());
        return;
    case AnnotationStroke::Kind::arrow: {
        const QPointF first = map(points.first());
        const QPointF tip = map(points.last());
        const double theta = std::atan2(tip.y() - first.y(), tip.x() - first.x());
        QPainterPath path(first);
        path.lineTo(tip);
        for (const double barb : {theta + 0.82 * std::numbers::pi, theta - 0.82 * std::numbers::pi}) {
            path.moveTo(tip);
            path.lineTo(tip + style.arrowHeadLength * QPointF(std::cos(barb), std::sin(barb)));
        }
        painter.drawPath(path);
        return;
    }
    case AnnotationStroke::Kind::freehand: {
        QPainterPath path(map(points.first()));
        for (qsizetype i = 1; i < points.size(); ++i) path.lineTo(map(points.at(i)));
        painter.drawPath(path);
        return;
    }
    case AnnotationStroke::Kind::text: {
        if (!stroke.text) return;
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.textSize))));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QPointF top = map(points.first());
        painter.drawText(QRectF(top, QSizeF(1e6, 1e6)), Qt::AlignLeft | Qt::AlignTop, *stroke.text);
        return;
    }
    }
}

}  // namespace qm
