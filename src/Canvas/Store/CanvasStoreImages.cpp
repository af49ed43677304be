#include <algorithm>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Core/Stores/MemoryStore.h"

namespace qm {

QSizeF CanvasStore::expandedImageCardSize(QSizeF imagePoints) {
    const double width = std::max(imagePoints.width(), 1.0);
    const double height = std::max(imagePoints.height(), 1.0);
    return {640, std::max(640 * height / width, 240.0) + 44};
}

QPointF CanvasStore::viewToCanvas(QPointF viewPoint) const {
    const double scale = m_camera.scale();
    const QSizeF offset = m_camera.offset();
    return {(viewPoint.x() - offset.width()) / scale, (viewPoint.y() - offset.height()) / scale};
}

QString CanvasStore::capturesDirectory() const {
    return m_capturesDirectory.isEmpty() ? MemoryStore::capturesDirectory() : m_capturesDirectory;
}

std::shared_ptr<ImageNodeModel> CanvasStore::imageModel(const QUuid& id) const {
    for (const CanvasNode& card : m_nodes) {
        if (card.id != id) continue;
        const auto* image = std::get_if<ImageNodeContent>(&card.content);
        return image ? image->model : nullptr;
    }
    return nullptr;
}

std::optional<QUrl> CanvasStore::renderImageForExport(const ImageNodeModel& image) const {
    const QRectF frame = m_imageDisplayFrames.value(image.id);
    if (!(frame.width() > 0 && frame.height() > 0)) return image.renderAnnotatedPNG({}, capturesDirectory());
    // Each canvas point as it shows on screen, relative to the picture, in image points.
    const double scale = m_camera.scale();
    const QSizeF offset = m_camera.offset();
    const double rx = image.pointSize.width() / std::max(frame.width(), 1.0);
    const double ry = image.pointSize.height() / std::max(frame.height(), 1.0);
    QList<AnnotationStroke> over;
    over.reserve(m_canvasStrokes.size());
    for (AnnotationStroke stroke : m_canvasStrokes) {
        for (QPointF& point : stroke.points) {
            point = QPointF((offset.width() + scale * point.x() - frame.left()) * rx,
                            (offset.height() + scale * point.y() - frame.top()) * ry);
        }
        stroke.exportScale = scale * rx;
        over.append(std::move(stroke));
    }
    return image.renderAnnotatedPNG(over, capturesDirectory());
}

void CanvasStore::setAnnotationImageID(std::optional<QUuid> id) {
    if (m_annotationImageID == id) return;
    m_annotationImageID = id;
    Q_EMIT annotationImageIDChanged();
}

void CanvasStore::setImageToolbarFrame(const QUuid& id, const QRectF& frame) {
    const auto found = m_imageToolbarFrames.constFind(id);
    if (found != m_imageToolbarFrames.constEnd() && *found == frame) return;
    m_imageToolbarFrames.insert(id, frame);
    Q_EMIT imageToolbarFramesChanged();
}

void CanvasStore::setImageDisplayFrame(const QUuid& id, const QRectF& frame) {
    const auto found = m_imageDisplayFrames.constFind(id);
    if (found != m_imageDisplayFrames.constEnd() && *found == frame) return;
    m_imageDisplayFrames.insert(id, frame);
    Q_EMIT imageDisplayFramesChanged();
}

void CanvasStore::clearImageFrames(const QUuid& id) {
    if (m_imageToolbarFrames.remove(id)) Q_EMIT imageToolbarFramesChanged();
    if (m_imageDisplayFrames.remove(id)) Q_EMIT imageDisplayFramesChanged();
}

}  // namespace qm
