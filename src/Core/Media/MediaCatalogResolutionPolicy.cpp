#include "Core/Media/MediaCatalogResolutionPolicy.h"

#include <algorithm>

namespace qm::MediaCatalogResolutionPolicy {
namespace {

// The distinct non-empty provider IDs, in first-seen order.
QList<QString> providerIDs(const QList<Match>& matches) {
    QList<QString> ids;
    for (const Match& match : matches)
        if (!match.providerID.isEmpty() && !ids.contains(match.providerID)) ids.append(match.providerID);
    return ids;
}

const Match& firstWithID(const QList<Match>& matches, const QString& id) {
    return *std::ranges::find(matches, id, &Match::providerID);
}

}  // namespace

Decision resolve(const QList<Match>& matches) {
    const QList<QString> ids = providerIDs(matches);
    if (ids.isEmpty()) return Decision::none();
    if (ids.size() > 1) return Decision::ambiguous();
    return Decision::resolved(firstWithID(matches, ids.first()));
}

Decision resolve(const QSet<RequestedMediaIdentityPolicy::CatalogIdentity>& requiringAnyOf,
                 const QList<Match>& matches) {
    if (requiringAnyOf.isEmpty()) return Decision::none();
    QList<Match> accepted;
    for (const Match& match : matches)
        if (requiringAnyOf.contains(match.identity)) accepted.append(match);

    const QList<QString> acceptedIDs = providerIDs(accepted);
    if (acceptedIDs.isEmpty()) return Decision::none();
    if (acceptedIDs.size() > 1) return Decision::ambiguous();
    // Another item in the results, whatever its identity, could be the one meant.
    if (providerIDs(matches) != acceptedIDs) return Decision::ambiguous();
    return Decision::resolved(firstWithID(accepted, acceptedIDs.first()));
}

}  // namespace qm::MediaCatalogResolutionPolicy
