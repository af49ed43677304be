#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"

class QJsonObject;

// Keeping a media call on the service the user named, choosing which transcript of the
// user's speech governs a play call (the batch's own or the voice model's), and binding the
// call's title, artist and query to readings of those words. Never guesses an artist: one is
// restored only when exactly one distinct artist fits. Pure; any thread.
namespace qm::IntentAuthority {

// What the dispatcher does with a media call, and the words that authorise it.
struct MediaAuthorityRouting {
    ExplicitMediaRoutingDecision decision;
    // Whose words govern the play call: the primary intent or the provider transcript.
    QString authorityIntent;
    // The words the service was read from.
    QString serviceIntent;

    bool operator==(const MediaAuthorityRouting&) const = default;
};

// A call that plays a title or controls playback (or a facade call resolving to one) goes
// to the service the user named, with the item kind the words ask for; naming two
// services, Apple Music for a play call, or conflicting kinds rejects it. Every other call
// proceeds as it resolves, with the primary intent as both intents.
MediaAuthorityRouting routeMediaCallWithProviderAuthority(ToolName tool, const QJsonObject& args,
                                                          const QString& primaryIntent,
                                                          const QString& providerTranscript);
// The same for the model's own name and arguments, resolved here.
MediaAuthorityRouting routeMediaCallWithProviderAuthority(const QString& name, const QJsonObject& args,
                                                          const QString& primaryIntent,
                                                          const QString& providerTranscript);

// The provider transcript when the call is not bound to the primary intent but is bound to
// the transcript, its title is anchored in the primary intent, the kinds agree and nothing
// negates or merely asks about the request; else the primary intent.
QString mediaAuthorityIntent(ToolName tool, const QJsonObject& args, const QString& primaryIntent,
                             const QString& providerTranscript);
// The primary intent for a name that is no tool.
QString mediaAuthorityIntent(const QString& tool, const QJsonObject& args, const QString& primaryIntent,
                             const QString& providerTranscript);

// The readings of each intent (the user's, then the additional ones) reduced to the words
// that name the item for `mediaKind`, without repeats. An authorised retry keeps a non-empty
// `existing` list whatever was said since.
QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentitiesForExecution(
    const std::optional<QList<RequestedMediaIdentityPolicy::CatalogIdentity>>& existing, bool authorizedRetry,
    const QString& userIntent, const QStringList& additionalUserIntents,
    SpotifyMediaKindPolicy::RequestedKind mediaKind);

// The identity with the title trimmed, keeping a non-blank artist; without one, the single
// distinct artist the authoritative readings give that title, or none.
RequestedMediaIdentityPolicy::CatalogIdentity mediaIdentityByRecoveringAuthoritativeCreator(
    const QString& title, const std::optional<QString>& artist,
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& authoritativeCatalogIdentities);

// A song, album or playlist call without an artist gets the single distinct artist the
// authoritative readings give its title; "query" becomes "<title> by <artist>" when it was
// the bare title. Anything else leaves the arguments unchanged.
QJsonObject mediaArgumentsByRecoveringAuthoritativeCollectionCreator(
    const QJsonObject& args,
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& authoritativeCatalogIdentities);

// A song call not already bound to the user's words takes its title, artist and query from
// the one authoritative reading with an artist, or from the only reading when none has one;
// anything else leaves the arguments unchanged.
QJsonObject mediaArgumentsByBindingAuthoritativeSongReading(
    const QJsonObject& args, const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& authoritativeCatalogIdentities,
    const QString& userIntent);

// The identities whose title is not the utterance with the service still in it ("spotify"
// for the Spotify player, else "youtube"); order kept.
QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentitiesWithUncontaminatedTitles(
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& identities, ToolName tool, const QString& userIntent);

}  // namespace qm::IntentAuthority
