#include "UI/Canvas/NativeFileDragSource.h"

#include <algorithm>
#include <cmath>

#include <QDrag>
#include <QFileInfo>
#include <QImageReader>
#include <QLineF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>

namespace qm {

NativeFileDragSource::NativeFileDragSource(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    m_runDrag = [](QDrag& drag) { drag.exec(Qt::CopyAction, Qt::CopyAction); };
}

void NativeFileDragSource::setFileURL(const QJSValue& provider) {
    m_fileURL = provider;
    Q_EMIT fileURLChanged();
}

void NativeFileDragSource::setPreviewSource(const QUrl& source) {
    if (m_previewSource == source) return;
    m_previewSource = source;
    Q_EMIT previewChanged();
}

void NativeFileDragSource::setPreviewSize(QSizeF size) {
    if (m_previewSize == size) return;
    m_previewSize = size;
    Q_EMIT previewChanged();
}

QSizeF NativeFileDragSource::previewFrameSize(std::optional<QSizeF> picture) {
    const QSizeF size = picture.value_or(QSizeF(160, 100));
    const double scale = std::min({1.0, 180 / std::max(size.width(), 1.0), 130 / std::max(size.height(), 1.0)});
    return {std::max(size.width() * scale, 40.0), std::max(size.height() * scale, 30.0)};
}

void NativeFileDragSource::mousePressEvent(QMouseEvent* event) {
    m_pressPoint = event->position();
    m_dragWasInitiated = false;
    setKeepMouseGrab(true);
    event->accept();
}

void NativeFileDragSource::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // One drag per press.
    if (m_dragWasInitiated || !m_pressPoint) return;
    if (QLineF(*m_pressPoint, event->position()).length() < dragThreshold) return;
    startDrag(event->position());
}

void NativeFileDragSource::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool dragged = std::exchange(m_dragWasInitiated, false);
    m_pressPoint.reset();
    setKeepMouseGrab(false);
    if (!dragged) Q_EMIT clicked();
}

void NativeFileDragSource::mouseUngrabEvent() {
    // A press taken away (a drag's own loop, a popup) forgets where it began.
    m_pressPoint.reset();
    setKeepMouseGrab(false);
}

void NativeFileDragSource::startDrag(QPointF position) {
    if (!m_fileURL.isCallable()) return;
    const QUrl url = QUrl(m_fileURL.call().toString()).adjusted(QUrl::NormalizePathSegments);
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return;
    m_dragWasInitiated = true;

    auto* data = new QMimeData;
    data->setUrls({url});
    const std::optional<QSizeF> picture =
        m_previewSource.isLocalFile() && m_previewSize.width() > 0 && m_previewSize.height() > 0
            ? std::optional(m_previewSize)
            : std::nullopt;
    const QSizeF frame = previewFrameSize(picture);
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(frame.width() * ratio)),
                       static_cast<int>(std::ceil(frame.height() * ratio)));
    QPixmap preview(pixels);
    preview.fill(Qt::transparent);
    if (picture) {
        QImageReader reader(m_previewSource.toLocalFile());
        reader.setAutoTransform(true);
        reader.setScaledSize(pixels);
        const QImage image = reader.read();
        if (!image.isNull()) {
            QPainter painter(&preview);
            painter.drawImage(QRect(QPoint(0, 0), pixels), image);
        }
    }
    preview.setDevicePixelRatio(ratio);

    QDrag drag(this);
    drag.setMimeData(data);
    drag.setPixmap(preview);
    // Centred on where the press began, not where the threshold was crossed.
    const QPointF fromPress = position - m_pressPoint.value_or(position);
    drag.setHotSpot(QPointF(frame.width() / 2 + fromPress.x(), frame.height() / 2 + fromPress.y()).toPoint());
    const QPointer<NativeFileDragSource> self(this);
    m_runDrag(drag);
    if (self) m_pressPoint.reset();
}

}  // namespace qm
