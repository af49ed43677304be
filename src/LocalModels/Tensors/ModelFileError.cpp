#include "LocalModels/Tensors/ModelFileError.h"

#include <QFileInfo>

namespace qm {

QString describe(const ModelFileError& error) {
    // Only the file's name: its folder is the user's.
    return QStringLiteral("The model file %1 %2.").arg(QFileInfo(error.file).fileName(), error.problem);
}

}  // namespace qm
