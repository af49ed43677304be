#pragma once

#include <memory>

#include <QList>
#include <QSize>
#include <QString>
#include <QUuid>

#include "Canvas/Store/AnnotationStroke.h"

namespace qm {

// An image card's model: the image file, its pixel size and the strokes drawn on it.
// Shared by every copy of its card. Main thread only.
class ImageNodeModel {
public:
    // None when the file is not an image that can be read. Reads the header only; the
    // pixels are not decoded.
    static std::shared_ptr<ImageNodeModel> load(const QUuid& id, const QString& filePath);

    const QUuid id;
    const QString filePath;
    // Pixels, as the file says, after its orientation is applied.
    const QSize pixelSize;

    QList<AnnotationStroke> strokes;

private:
    ImageNodeModel(QUuid imageId, QString path, QSize size) : id(imageId), filePath(std::move(path)), pixelSize(size) {}
};

}  // namespace qm
