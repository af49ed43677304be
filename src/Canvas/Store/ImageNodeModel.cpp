#include "Canvas/Store/ImageNodeModel.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include "Foundation/Files/LocalDataProtection.h"

namespace qm {

namespace {

// The density a PNG records in its pHYs chunk, in whole dots per inch; none for other
// files or without the chunk. Reads the chunks before the pixels only.
std::optional<int> pngDotsPerInch(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    while (true) {
        const QByteArray header = file.read(8);
        if (header.size() != 8) return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (type == "IDAT" || type == "IEND") return std::nullopt;
        if (type == "pHYs" && length == 9) {
            const QByteArray data = file.read(9);
            // Unit 1 is the metre; an unknown unit gives an aspect ratio only.
            if (data.size() != 9 || data.at(8) != 1) return std::nullopt;
            const quint32 perMetre = qFromBigEndian<quint32>(data.constData());
            return static_cast<int>(std::lround(perMetre * 0.0254));
        }
        if (!file.seek(file.pos() + qint64(length) + 4)) return std::nullopt;
    }
}

double recordedPixelRatio(const QString& path) {
    const std::optional<int> dpi = pngDotsPerInch(path);
    return dpi && *dpi >= 144 ? *dpi / 72.0 : 1.0;
}

struct RenderFrame {
    double width;  // W
    double scaleX;
    double scaleY;
    double lineWidth;
    double textSize;
    double arrowHead;
};

void drawStroke(QPainter& painter, const AnnotationStroke& stroke, const RenderFrame& frame) {
    const auto map = [&](QPointF p) { return QPointF(frame.scaleX * p.x(), frame.scaleY * p.y()); };
    const QColor colour = AnnotationStroke::paletteColor(stroke.colorIndex);
    const double scale = stroke.exportScale.value_or(0);
    QPen pen(colour, stroke.exportScale ? frame.scaleX * scale * 2.5 : frame.lineWidth, Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QList<QPointF>& points = stroke.points;
    if (stroke.kind != AnnotationStroke::Kind::text) {
        // Too few points give no lines; a single freehand point leaves no mark.
        const QPainterPath lines =
            stroke.linePath(map, stroke.exportScale ? frame.scaleX * scale * 12 : frame.arrowHead);
        if (!lines.isEmpty()) painter.drawPath(lines);
        return;
    }
    if (points.isEmpty() || !stroke.text) return;
    // Fonts come with the GUI application; a process without one draws no text.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const double size = stroke.exportScale ? frame.scaleX * scale * 16 : frame.textSize;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    // The point is the top-left corner of a line box 1.3 text sizes high.
    const QPointF top = map(points.first());
    painter.drawText(QRectF(top.x(), top.y(), frame.width, 1.3 * size), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                     *stroke.text);
}

}  // namespace

std::shared_ptr<ImageNodeModel> ImageNodeModel::load(const QUuid& id, const QString& filePath,
                                                     std::optional<QSizeF> pointSize) {
    const QFileInfo info(filePath);
    if (!info.isFile()) return nullptr;
    QImageReader reader(filePath);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return nullptr;
    QSize size = reader.size();
    if (!size.isValid()) return nullptr;
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) size.transpose();
    const QString path = info.absoluteFilePath();
    const QSizeF points = pointSize.value_or(QSizeF(size) / recordedPixelRatio(path));
    return std::shared_ptr<ImageNodeModel>(new ImageNodeModel(id, path, size, points));
}

void ImageNodeModel::setStrokes(QList<AnnotationStroke> strokes) {
    if (m_strokes == strokes) return;
    m_strokes = std::move(strokes);
    Q_EMIT strokesChanged();
}

void ImageNodeModel::appendStroke(AnnotationStroke stroke) {
    m_strokes.append(std::move(stroke));
    Q_EMIT strokesChanged();
}

bool ImageNodeModel::removeLastStroke() {
    if (m_strokes.isEmpty()) return false;
    m_strokes.removeLast();
    Q_EMIT strokesChanged();
    return true;
}

void ImageNodeModel::setActiveTool(AnnotationTool tool) {
    if (m_activeTool == tool) return;
    m_activeTool = tool;
    Q_EMIT activeToolChanged();
}

void ImageNodeModel::setActiveColorIndex(int index) {
    if (m_activeColorIndex == index) return;
    m_activeColorIndex = index;
    Q_EMIT activeColorIndexChanged();
}

std::optional<QUrl> ImageNodeModel::renderAnnotatedPNG(const QList<AnnotationStroke>& additionalStrokes,
                                                       const QString& capturesDirectory) const {
    const double w = pointSize.width();
    const double h = pointSize.height();
    if (!(w > 1 && h > 1)) return std::nullopt;
    const int width = std::max(static_cast<int>(w), pixelSize.width());
    const int height = std::max(static_cast<int>(h), pixelSize.height());
    if (width < 2 || height < 2) return std::nullopt;

    QImageReader reader(filePath);
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull()) return std::nullopt;
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        if (!painter.isActive()) return std::nullopt;
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRectF(0, 0, width, height), picture);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const RenderFrame frame{
            .width = double(width),
            .scaleX = width / w,
            .scaleY = height / h,
            .lineWidth = std::max(width / 320.0, 3.0),
            .textSize = std::max(width / 60.0, 18.0),
            .arrowHead = std::max(width / 90.0, 14.0),
        };
        for (const AnnotationStroke& stroke : m_strokes) drawStroke(painter, stroke, frame);
        for (const AnnotationStroke& stroke : additionalStrokes) drawStroke(painter, stroke, frame);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    const QString path = QDir(capturesDirectory)
                             .filePath(QStringLiteral("annotated-") +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png"));
    if (!LocalDataProtection::write(png, path, LocalDataProtection::trustedRootFor(path))) return std::nullopt;
    return QUrl::fromLocalFile(path);
}

void ImageNodeModel::refreshPreparedDragFile(const QString& capturesDirectory) {
    m_preparedDragURL =
        m_strokes.isEmpty() ? std::nullopt : renderAnnotatedPNG(/*additionalStrokes=*/{}, capturesDirectory);
}

QUrl ImageNodeModel::dragFileURL(const QString& capturesDirectory) {
    const QUrl picture = QUrl::fromLocalFile(filePath);
    if (m_strokes.isEmpty()) return picture;
    if (m_preparedDragURL && QFileInfo(m_preparedDragURL->toLocalFile()).isFile()) return *m_preparedDragURL;
    m_preparedDragURL = renderAnnotatedPNG(/*additionalStrokes=*/{}, capturesDirectory);
    return m_preparedDragURL.value_or(picture);
}

}  // namespace qm
