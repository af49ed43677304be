#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <QList>
#include <QSet>
#include <QString>

#include "Core/Media/RequestedMediaIdentityPolicy.h"

// Resolves a provider's catalog search results to exactly one item, or says that none or
// more than one qualifies. Pure; any thread.
namespace qm::MediaCatalogResolutionPolicy {

struct Match {
    // The provider's item identifier; an empty one names no item.
    QString providerID;
    // The item's identity as the provider reports it.
    RequestedMediaIdentityPolicy::CatalogIdentity identity;
    bool operator==(const Match&) const = default;
};

struct Decision {
    enum class Kind : std::uint8_t { none, ambiguous, resolved };
    Kind kind = Kind::none;
    // Only for `resolved`.
    std::optional<Match> match;

    static Decision none() { return {}; }
    static Decision ambiguous() { return {Kind::ambiguous, std::nullopt}; }
    static Decision resolved(Match match) { return {Kind::resolved, std::move(match)}; }
    bool operator==(const Decision&) const = default;
};

// The first match of the only provider item among the matches; ambiguous when there are several.
Decision resolve(const QList<Match>& matches);
// Only matches whose identity is in the set count (letter case counts, an absent artist
// equals only an absent one), and the one item they name must also be the only item in
// all of the results: any other item, whatever its identity, makes the answer ambiguous.
Decision resolve(const QSet<RequestedMediaIdentityPolicy::CatalogIdentity>& requiringAnyOf,
                 const QList<Match>& matches);

}  // namespace qm::MediaCatalogResolutionPolicy
