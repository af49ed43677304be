#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"

#include <QSet>

#include "DispatchAuthority/Driver/CuaSessionManifest.h"

namespace qm::BackgroundComputerUsePolicy {

std::optional<QString> manifest(const QStringList& bundleIdentifiers, const std::optional<QString>& screenshotDirectory,
                                const QString& runtimeRoot) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& identifier : bundleIdentifiers) {
        const QString trimmed = identifier.trimmed();
        if (trimmed.isEmpty()) continue;
        // The first spelling is the one written.
        if (!seen.contains(trimmed.toLower())) {
            seen.insert(trimmed.toLower());
            kept.append(trimmed);
        }
    }
    if (kept.isEmpty() || kept.size() > maximumApps) return std::nullopt;
    return CuaSessionManifest::text(kept, screenshotDirectory, runtimeRoot, CuaSessionManifest::background);
}

}  // namespace qm::BackgroundComputerUsePolicy
