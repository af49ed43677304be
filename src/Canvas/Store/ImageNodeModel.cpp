#include "Canvas/Store/ImageNodeModel.h"

#include <QFileInfo>
#include <QImageReader>

namespace qm {

std::shared_ptr<ImageNodeModel> ImageNodeModel::load(const QUuid& id, const QString& filePath) {
    const QFileInfo info(filePath);
    if (!info.isFile()) return nullptr;
    QImageReader reader(filePath);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return nullptr;
    QSize size = reader.size();
    if (!size.isValid()) return nullptr;
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) size.transpose();
    return std::shared_ptr<ImageNodeModel>(new ImageNodeModel(id, info.absoluteFilePath(), size));
}

}  // namespace qm
