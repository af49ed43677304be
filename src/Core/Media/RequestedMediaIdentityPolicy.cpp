#include "Core/Media/RequestedMediaIdentityPolicy.h"

#include <QJsonValue>

namespace qm::RequestedMediaIdentityPolicy {

size_t qHash(const CatalogIdentity& identity, size_t seed) {
    return qHashMulti(seed, identity.title, identity.artist.has_value(), identity.artist.value_or(QString()));
}

QStringList normalizedWords(const QString& text) {
    (void)text;
    return {};
}

bool isStrictlyBoundToUserIntent(const QString&, const QString&, const std::optional<QString>&, const QString&) {
    return false;
}

QList<CatalogIdentity> catalogIdentities(const QString&) { return {}; }

QJsonArray encodeCatalogIdentities(const QList<CatalogIdentity>&) { return {}; }

QList<CatalogIdentity> decodeCatalogIdentities(const QJsonValue&) { return {}; }

Request request(const QString&, const std::optional<QString>&) { return {}; }

bool matches(const Request&, const QString&, const QString&) { return false; }

std::optional<int> score(const Request&, const QString&, const QString&) { return std::nullopt; }

}  // namespace qm::RequestedMediaIdentityPolicy
