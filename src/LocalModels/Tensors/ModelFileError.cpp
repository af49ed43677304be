#include "LocalModels/Tensors/ModelFileError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace qm {

namespace {

// The largest model config (Whisper's front end, with its filters) is about 400 KB.
constexpr qint64 kLargestConfigBytes = 16 << 20;

}  // namespace

QString describe(const ModelFileError& error) {
    // Only the file's name: its folder is the user's.
    return QStringLiteral("The model file %1 %2.").arg(QFileInfo(error.file).fileName(), error.problem);
}

std::expected<QJsonObject, ModelFileError> readConfigObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    if (file.size() > kLargestConfigBytes) return std::unexpected(ModelFileError{path, "is too large to be a model's"});
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kLargestConfigBytes));
    if (!document.isObject()) return std::unexpected(ModelFileError{path, "is not a JSON object"});
    return document.object();
}

}  // namespace qm
