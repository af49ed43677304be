#include "Canvas/Workspaces/QuillmereWorkspace.h"

#include <QFileInfo>

namespace qm {

QString QuillmereWorkspace::folderDisplayName() const {
    QString path = folderPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    const QString last = QFileInfo(path).fileName();
    return last.isEmpty() ? folderPath : last;
}

QString workspaceIdText(const QUuid& id) {
    if (id.isNull()) return {};
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseWorkspaceId(QStringView text) {
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace) {
            if (c != u'-') return std::nullopt;
            continue;
        }
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    if (id.isNull()) return std::nullopt;
    return id;
}

}  // namespace qm
