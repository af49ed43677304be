#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

#include <algorithm>

#include <QUrl>

namespace qm {

QString ProgrammaticNavigationAuthorityRegistry::urlKey(const QString& address) {
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return address;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") return address;
    url.setScheme(scheme);
    url.setHost(url.host().toLower());
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    if ((scheme == u"https" && url.port() == 443) || (scheme == u"http" && url.port() == 80)) url.setPort(-1);
    const QString key = url.toString(QUrl::FullyEncoded);
    return key.isEmpty() ? address : key;
}

void ProgrammaticNavigationAuthorityRegistry::trimIfNeeded(Map& map) {
    while (std::ssize(map) > maximumBindings) {
        const auto oldest =
            std::ranges::min_element(map, {}, [](const Map::value_type& entry) { return entry.second.sequence; });
        map.erase(oldest);
    }
}

ProgrammaticNavigationAuthorityBinding ProgrammaticNavigationAuthorityRegistry::submit(
    const QString& expectedURL, quint64 navigationEpoch, const ProgrammaticNavigationIntentOwner& owner,
    const std::optional<QUuid>& activeRequestIDAtSubmission) {
    ++nextSequence;
    ProgrammaticNavigationAuthorityBinding binding{
        .submissionID = QUuid::createUuid(),
        .expectedURL = expectedURL,
        .navigationEpoch = navigationEpoch,
        .owner = owner,
        .activeRequestIDAtSubmission = activeRequestIDAtSubmission,
        .sequence = nextSequence,
    };
    submittedByURL.insert_or_assign(urlKey(expectedURL), binding);
    trimIfNeeded(submittedByURL);
    return binding;
}

namespace {

std::optional<ProgrammaticNavigationAuthorityBinding> authorityTake(ProgrammaticNavigationAuthorityRegistry::Map& map,
                                                                    const QString& key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    ProgrammaticNavigationAuthorityBinding binding = std::move(found->second);
    map.erase(found);
    return binding;
}

}  // namespace

std::optional<ProgrammaticNavigationAuthorityBinding> ProgrammaticNavigationAuthorityRegistry::takeSubmitted(
    const QString& address) {
    return authorityTake(submittedByURL, urlKey(address));
}

void ProgrammaticNavigationAuthorityRegistry::approve(const ProgrammaticNavigationAuthorityBinding& binding) {
    // The action was taken under this same key, so the response finds it there.
    approvedByURL.insert_or_assign(urlKey(binding.expectedURL), binding);
    trimIfNeeded(approvedByURL);
}

std::optional<ProgrammaticNavigationAuthorityBinding> ProgrammaticNavigationAuthorityRegistry::takeApproved(
    const QString& address) {
    return authorityTake(approvedByURL, urlKey(address));
}

void ProgrammaticNavigationAuthorityRegistry::revoke(
    const std::optional<ProgrammaticNavigationAuthorityBinding>& binding) {
    if (!binding) return;
    const auto submitted = submittedByURL.find(urlKey(binding->expectedURL));
    if (submitted != submittedByURL.end() && submitted->second.submissionID == binding->submissionID)
        submittedByURL.erase(submitted);
    std::erase_if(approvedByURL,
                  [&](const Map::value_type& entry) { return entry.second.submissionID == binding->submissionID; });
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
