#include "Core/Execution/BoundFilesystemEntry.h"

namespace qm {

QString BoundFilesystemEntry::rawValue(Kind kind) {
    switch (kind) {
    case Kind::regularFile: return QStringLiteral("regularFile");
    case Kind::directory: return QStringLiteral("directory");
    }
    return {};
}

std::optional<BoundFilesystemEntry::Kind> BoundFilesystemEntry::kindFromRawValue(const QString& raw) {
    if (raw == QLatin1String("regularFile")) return Kind::regularFile;
    if (raw == QLatin1String("directory")) return Kind::directory;
    return std::nullopt;
}

}  // namespace qm
