#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

namespace qm {

// Stands in until the registry is built.
QString ProgrammaticNavigationAuthorityRegistry::urlKey(const QString& address) { return address; }

void ProgrammaticNavigationAuthorityRegistry::trimIfNeeded(Map&) {}

void ProgrammaticNavigationAuthorityRegistry::revoke(const std::optional<ProgrammaticNavigationAuthorityBinding>&) {}

QString caseName(YouTubeNavigationAuthorityDecision decision) {
    switch (decision) {
    case YouTubeNavigationAuthorityDecision::cancel: return QStringLiteral("cancel");
    case YouTubeNavigationAuthorityDecision::allowOwned: return QStringLiteral("allowOwned");
    case YouTubeNavigationAuthorityDecision::allowIndependent: return QStringLiteral("allowIndependent");
    case YouTubeNavigationAuthorityDecision::supersedeActiveThenAllow:
        return QStringLiteral("supersedeActiveThenAllow");
    }
    return QString();
}

}  // namespace qm
