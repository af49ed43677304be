#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"

namespace qm {

// What the last admitted media play call was bound to, kept by the tool gate so that a
// repeated call on the next turn can be re-issued for the same item. Plain value.
struct MediaIntentBinding {
    // Raw values "spotify" and "youtube".
    enum class Service : std::uint8_t { spotify, youtube };

    // A missing title is the query; `normalizedQuery` is the query's identity words joined by
    // single spaces.
    MediaIntentBinding(QString query, std::optional<QString> title, std::optional<QString> artist,
                       SpotifyMediaKindPolicy::RequestedKind mediaKind,
                       QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentities,
                       QList<RequestedMediaIdentityPolicy::CatalogIdentity> authoritativeCatalogIdentities,
                       Service service, QString conversationID, std::uint64_t originEpoch, double createdAtUptime);

    QString query;
    QString normalizedQuery;
    QString title;
    std::optional<QString> artist;
    SpotifyMediaKindPolicy::RequestedKind mediaKind;
    QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentities;
    QList<RequestedMediaIdentityPolicy::CatalogIdentity> authoritativeCatalogIdentities;
    Service service;
    QString conversationID;
    // The user-intent epoch of the turn that authorised the call.
    std::uint64_t originEpoch;
    // System uptime in seconds.
    double createdAtUptime;

    bool operator==(const MediaIntentBinding&) const = default;
};

QString rawValue(MediaIntentBinding::Service service);

}  // namespace qm
