#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"

namespace qm {

// An image card's model: the image file, its size, the strokes drawn on it and the
// editor's tool and colour. Shared by every copy of its card. Main thread only.
class ImageNodeModel : public QObject {
    Q_OBJECT

public:
    // None when the file is not an image that can be read. Reads the header only; the
    // pixels are decoded when a copy is rendered. Without `pointSize` the size in points
    // is the pixel size over the density the file records (2 for a 144 dpi PNG).
    static std::shared_ptr<ImageNodeModel> load(const QUuid& id, const QString& filePath,
                                                std::optional<QSizeF> pointSize = std::nullopt);

    const QUuid id;
    const QString filePath;
    // Pixels, as the file says, after its orientation is applied.
    const QSize pixelSize;
    // What strokes and layout measure: image points, origin top-left.
    const QSizeF pointSize;

    const QList<AnnotationStroke>& strokes() const { return m_strokes; }
    void setStrokes(QList<AnnotationStroke> strokes);
    void appendStroke(AnnotationStroke stroke);
    // False when there was none.
    bool removeLastStroke();
    AnnotationTool activeTool() const { return m_activeTool; }
    void setActiveTool(AnnotationTool tool);
    int activeColorIndex() const { return m_activeColorIndex; }
    void setActiveColorIndex(int index);
    // The last copy rendered for dragging, remembered in memory only.
    const std::optional<QUrl>& preparedDragURL() const { return m_preparedDragURL; }

    // Draws the picture at full pixel size with its strokes and then `additionalStrokes`
    // (image points) and writes "annotated-<uuid>.png" into `capturesDirectory`; every
    // call writes a new file. None on any failure.
    std::optional<QUrl> renderAnnotatedPNG(const QList<AnnotationStroke>& additionalStrokes,
                                           const QString& capturesDirectory) const;
    // After an edit: the prepared copy follows the strokes (none without strokes).
    // Earlier copies stay on disk.
    void refreshPreparedDragFile(const QString& capturesDirectory);
    // What a drag of the card alone hands out: the picture itself without strokes, else
    // the prepared copy, rendered anew when it is missing; the picture when that fails.
    QUrl dragFileURL(const QString& capturesDirectory);

Q_SIGNALS:
    void strokesChanged();
    void activeToolChanged();
    void activeColorIndexChanged();

private:
    ImageNodeModel(QUuid imageId, QString path, QSize pixels, QSizeF points)
        : id(imageId), filePath(std::move(path)), pixelSize(pixels), pointSize(points) {}

    QList<AnnotationStroke> m_strokes;
    AnnotationTool m_activeTool = AnnotationTool::move;
    int m_activeColorIndex = 0;
    std::optional<QUrl> m_preparedDragURL;
};

}  // namespace qm
