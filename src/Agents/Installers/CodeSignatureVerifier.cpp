#include "Agents/Installers/CodeSignatureVerifier.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "Agents/Installers/CursorAgentFileSystem.h"

namespace qm::CodeSignatureVerifier {

bool isReviewed(const QString& path, const QString& pinnedSHA256) {
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!digest.match(pinnedSHA256).hasMatch() || !QFileInfo::exists(path)) return false;
    const auto actual = CursorAgentVerifiedInstaller::sha256(path);
    return actual && *actual == pinnedSHA256;
}

}  // namespace qm::CodeSignatureVerifier
