#include "Terminal/Sessions/Launch/TerminalBundleExecutablePolicy.h"

#include <QDir>
#include <QFileInfo>

namespace qm::TerminalBundleExecutablePolicy {
namespace {

// The path with "." and ".." removed and, as far as it exists, links resolved.
QString resolved(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

}  // namespace

std::optional<QString> executablePath(AgentKind agent, const QUrl& bundleURL,
                                      const std::optional<QString>& reportedAppId,
                                      const std::function<bool(const QString&)>& isExecutable) {
    if (agent != AgentKind::codex) return std::nullopt;
    if (reportedAppId != QStringLiteral("com.openai.codex")) return std::nullopt;
    if (!bundleURL.isLocalFile()) return std::nullopt;

    const QString app = resolved(bundleURL.toLocalFile());
    if (QFileInfo(app).suffix().toLower() != QStringLiteral("app")) return std::nullopt;

    const QString candidate = resolved(app + QStringLiteral("/Contents/Resources/codex"));
    const QString prefix = app.endsWith(QLatin1Char('/')) ? app : app + QLatin1Char('/');
    if (!candidate.startsWith(prefix)) return std::nullopt;
    if (QFileInfo(candidate).fileName() != QStringLiteral("codex")) return std::nullopt;
    if (!isExecutable || !isExecutable(candidate)) return std::nullopt;
    return candidate;
}

}  // namespace qm::TerminalBundleExecutablePolicy
