#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

#include <algorithm>

#include <QUrl>

namespace qm {

// Stands in until the registry is built: the key folds scheme, host, an empty path and the
// default port; trimming and revoking as the registry does.
QString ProgrammaticNavigationAuthorityRegistry::urlKey(const QString& address) {
    QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return address;
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    if ((scheme == QLatin1String("https") && url.port() == 443) ||
        (scheme == QLatin1String("http") && url.port() == 80))
        url.setPort(-1);
    return url.toString(QUrl::FullyEncoded);
}

void ProgrammaticNavigationAuthorityRegistry::trimIfNeeded(Map& map) {
    while (map.size() > 64) {
        const auto oldest = std::min_element(
            map.begin(), map.end(), [](const auto& a, const auto& b) { return a.second.sequence < b.second.sequence; });
        map.erase(oldest);
    }
}

void ProgrammaticNavigationAuthorityRegistry::revoke(
    const std::optional<ProgrammaticNavigationAuthorityBinding>& binding) {
    if (!binding) return;
    const auto submitted = submittedByURL.find(urlKey(binding->expectedURL));
    if (submitted != submittedByURL.end() && submitted->second.submissionID == binding->submissionID)
        submittedByURL.erase(submitted);
    std::erase_if(approvedByURL, [&](const auto& entry) { return entry.second.submissionID == binding->submissionID; });
}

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
