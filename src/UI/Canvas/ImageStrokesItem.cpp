#include "UI/Canvas/ImageStrokesItem.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include "Canvas/Store/ImageNodeModel.h"
#include "Core/Execution/WorkerThread.h"
#include "Platform/Linux/QtImageCodec.h"
#include "UI/Canvas/ImageCardViewModel.h"

namespace qm {

ImageStrokesItem::ImageStrokesItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(false);
    connect(this, &ImageStrokesItem::styleChanged, this, [this] {
        refreshPicture();
        update();
    });
}

void ImageStrokesItem::refreshPicture() {
    const std::shared_ptr<ImageNodeModel> model = m_card ? m_card->model() : nullptr;
    const QString path = model && m_drawsPicture ? model->filePath : QString();
    if (path == m_pictureSource) return;
    m_pictureSource = path;
    m_picture = QImage();
    const std::uint64_t generation = ++m_pictureGeneration;
    if (!path.isEmpty()) (void)decodePicture(generation, path);
}

QCoro::Task<> ImageStrokesItem::decodePicture(std::uint64_t generation, QString path) {
    const QPointer<ImageStrokesItem> self(this);
    auto decoding = WorkerThread::run<QImage>([path] {
        std::expected<QImage, DesktopError> decoded = QtImageCodec().thumbnail(path, pictureSideLimit);
        if (!decoded) return QImage();
        // Premultiplied or opaque: the formats the painter draws without converting.
        return decoded->hasAlphaChannel() ? decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                          : decoded->convertToFormat(QImage::Format_RGB32);
    });
    QImage picture = co_await std::move(decoding);
    if (!self || self->m_pictureGeneration != generation) co_return;
    self->m_picture = std::move(picture);
    Q_EMIT self->pictureDecoded();
    self->update();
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
            m_connections.append(connect(card, signal, this, [this] {
                refreshPicture();
                update();
            }));
    }
    refreshPicture();
    Q_EMIT cardChanged();
    update();
}

void ImageStrokesItem::paint(QPainter* painter) {
    const std::shared_ptr<ImageNodeModel> model = m_card ? m_card->model() : nullptr;
    if (!model) return;
    const QRectF shown = m_card->displayRectIn(width(), height());
    const double scale = shown.width() / std::max(model->pointSize.width(), 1.0);
    if (m_drawsPicture && shown.width() >= 1 && shown.height() >= 1 && !m_picture.isNull()) {
        // Scaled from the one decoded copy; the file is never read here.
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(shown, m_picture);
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
