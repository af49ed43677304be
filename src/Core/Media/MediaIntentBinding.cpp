#include "Core/Media/MediaIntentBinding.h"

#include <utility>

namespace qm {

MediaIntentBinding::MediaIntentBinding(
    QString query, std::optional<QString> title, std::optional<QString> artist,
    SpotifyMediaKindPolicy::RequestedKind mediaKind,
    QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentities,
    QList<RequestedMediaIdentityPolicy::CatalogIdentity> authoritativeCatalogIdentities, Service service,
    QString conversationID, std::uint64_t originEpoch, double createdAtUptime)
    : query(std::move(query)),
      normalizedQuery(RequestedMediaIdentityPolicy::normalizedWords(this->query).join(u' ')),
      title(title ? std::move(*title) : this->query),
      artist(std::move(artist)),
      mediaKind(mediaKind),
      catalogIdentities(std::move(catalogIdentities)),
      authoritativeCatalogIdentities(std::move(authoritativeCatalogIdentities)),
      service(service),
      conversationID(std::move(conversationID)),
      originEpoch(originEpoch),
      createdAtUptime(createdAtUptime) {}

QString rawValue(MediaIntentBinding::Service service) {
    switch (service) {
    case MediaIntentBinding::Service::spotify: return QStringLiteral("spotify");
    case MediaIntentBinding::Service::youtube: return QStringLiteral("youtube");
    }
    return {};
}

}  // namespace qm
