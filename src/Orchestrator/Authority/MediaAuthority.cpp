#include "Orchestrator/Authority/MediaAuthority.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/PayloadBoundaryTools.h"
#include "Orchestrator/Authority/SpeechActs.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace mediaAuthority {

namespace Identity = RequestedMediaIdentityPolicy;
namespace Kind = SpotifyMediaKindPolicy;
using CatalogIdentity = Identity::CatalogIdentity;

const QString kMultipleServicesMessage =
    QStringLiteral("The request names more than one music service. Ask which service to use before playing anything.");
const QString kAppleMusicMessage = QStringLiteral(
    "Apple Music has no player on this computer: Quillmere can pause, resume or skip whatever player is playing "
    "now, but cannot search or play from Apple Music. Do not substitute Spotify or YouTube without asking.");
const QString kConflictingKindsMessage = QStringLiteral(
    "The Spotify request names conflicting or multiple media kinds. Ask for one exact song, album, or "
    "playlist before changing playback.");

bool isRoutedMediaTool(std::optional<ToolName> name) {
    if (!name) return false;
    const ToolRow& row = toolRow(*name);
    return row.has(ToolTrait::mediaPlay) || row.has(ToolTrait::mediaTransport);
}

enum class Service { spotify, youTube, appleMusic };

// Substrings, not words, so "spotify's" and "youtube.com" name their service too.
QList<Service> namedServices(const QString& intent) {
    const QString folded = foldedText(intent);
    QList<Service> services;
    if (folded.contains(u"spotify")) services.append(Service::spotify);
    if (folded.contains(u"youtube") || folded.contains(u"you tube")) services.append(Service::youTube);
    if (folded.contains(u"apple music")) services.append(Service::appleMusic);
    return services;
}

QString compactForm(const QString& text) { return Identity::normalizedWords(text).join(QString()); }

bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// The item kind the arguments ask for; song when missing or unknown.
Kind::RequestedKind argumentKind(const QJsonObject& args) {
    const auto raw = stringArgument(args, QStringLiteral("media_kind"));
    return Kind::requestedKindFromRaw(raw ? raw->toLower() : QString()).value_or(Kind::RequestedKind::song);
}

QList<CatalogIdentity> identityReadings(const QString& intent, Kind::RequestedKind kind) {
    return Identity::catalogIdentities(Kind::identityBearingUtterance(intent, kind));
}

// The trimmed artists the readings give a title, blank ones skipped, one spelling per compact
// form (the first).
QStringList artistsForTitle(const QString& titleCompact, const QList<CatalogIdentity>& readings) {
    QStringList artists;
    QStringList seen;
    if (titleCompact.isEmpty()) return artists;
    for (const CatalogIdentity& reading : readings) {
        if (compactForm(reading.title) != titleCompact || isBlank(reading.artist)) continue;
        const QString artist = reading.artist->trimmed();
        const QString artistCompact = compactForm(artist);
        if (seen.contains(artistCompact)) continue;
        seen.append(artistCompact);
        artists.append(artist);
    }
    return artists;
}

// A play or transport call, held to the service and kind the words name.
ExplicitMediaRoutingDecision routeExplicitMediaService(ToolName resolved, QJsonObject args,
                                                       const QString& serviceIntent, const QString& kindIntent) {
    const QList<Service> services = namedServices(serviceIntent);
    if (services.size() > 1) return ExplicitMediaRoutingDecision::reject(kMultipleServicesMessage);
    const std::optional<Service> service = services.isEmpty() ? std::nullopt : std::optional(services.first());

    if (toolRow(resolved).has(ToolTrait::mediaTransport)) {
        QString value = QStringLiteral("auto");
        if (service == Service::youTube) value = QStringLiteral("now_playing");
        if (service == Service::spotify) value = QStringLiteral("spotify");
        if (service == Service::appleMusic) value = QStringLiteral("apple_music");
        args.insert(QStringLiteral("service"), value);
        return ExplicitMediaRoutingDecision::proceed(resolved, args);
    }
    if (service == Service::appleMusic) return ExplicitMediaRoutingDecision::reject(kAppleMusicMessage);

    ToolName tool = resolved;
    if (service == Service::spotify) tool = ToolName::playOnSpotify;
    if (service == Service::youTube) tool = ToolName::playMedia;
    if (tool != ToolName::playOnSpotify) return ExplicitMediaRoutingDecision::proceed(tool, args);

    const QString kindKey = QStringLiteral("media_kind");
    const Kind::RequestedKind spokenKind = Kind::classify(kindIntent).kind;
    switch (spokenKind) {
    case Kind::RequestedKind::song:
    case Kind::RequestedKind::album:
    case Kind::RequestedKind::playlist: args.insert(kindKey, Kind::rawValue(spokenKind)); break;
    case Kind::RequestedKind::ambiguous: return ExplicitMediaRoutingDecision::reject(kConflictingKindsMessage);
    case Kind::RequestedKind::unspecified: {
        const auto modelKind = stringArgument(args, kindKey);
        const bool known = modelKind && Kind::requestedKindFromRaw(modelKind->toLower()).has_value();
        args.insert(kindKey, known ? modelKind->toLower() : Kind::rawValue(Kind::RequestedKind::song));
        break;
    }
    }
    return ExplicitMediaRoutingDecision::proceed(ToolName::playOnSpotify, args);
}

}  // namespace mediaAuthority
}  // namespace

MediaAuthorityRouting routeMediaCallWithProviderAuthority(ToolName tool, const QJsonObject& args,
                                                          const QString& primaryIntent,
                                                          const QString& providerTranscript) {
    using namespace mediaAuthority;
    if (!isRoutedMediaTool(tool))
        return {ExplicitMediaRoutingDecision::proceed(tool, args), primaryIntent, primaryIntent};

    const QString authorityIntent = mediaAuthorityIntent(tool, args, primaryIntent, providerTranscript);
    const QString serviceIntent = namedServices(primaryIntent).isEmpty() ? authorityIntent : primaryIntent;
    return {routeExplicitMediaService(tool, args, serviceIntent, authorityIntent), authorityIntent, serviceIntent};
}

MediaAuthorityRouting routeMediaCallWithProviderAuthority(const QString& name, const QJsonObject& args,
                                                          const QString& primaryIntent,
                                                          const QString& providerTranscript) {
    if (const std::optional<ToolSurface::ResolvedToolCall> call = ToolSurface::resolveLiveToolCall(name, args))
        return routeMediaCallWithProviderAuthority(call->name, call->args, primaryIntent, providerTranscript);
    return {ExplicitMediaRoutingDecision::proceed(name, args), primaryIntent, primaryIntent};
}

QString mediaAuthorityIntent(const QString& tool, const QJsonObject& args, const QString& primaryIntent,
                             const QString& providerTranscript) {
    const std::optional<ToolName> name = toolName(tool);
    if (!name) return primaryIntent;
    return mediaAuthorityIntent(*name, args, primaryIntent, providerTranscript);
}

QString mediaAuthorityIntent(ToolName tool, const QJsonObject& args, const QString& primaryIntent,
                             const QString& providerTranscript) {
    using namespace mediaAuthority;
    if (!toolRow(tool).has(ToolTrait::mediaPlay)) return primaryIntent;
    if (mediaQueryIsStrictlyBound(args, primaryIntent, false)) return primaryIntent;
    const QString governing = governingAuthorityIntent(tool, args, primaryIntent);

    const Kind::Evidence primaryKind = Kind::classify(primaryIntent);
    if (primaryKind.kind == Kind::RequestedKind::ambiguous) return primaryIntent;
    const bool explicitKind = std::ranges::any_of(primaryKind.codes, [](Kind::EvidenceCode code) {
        return code == Kind::EvidenceCode::explicitSong || code == Kind::EvidenceCode::explicitAlbum ||
               code == Kind::EvidenceCode::explicitPlaylist;
    });
    if (explicitKind && Kind::classify(providerTranscript).kind != primaryKind.kind) return primaryIntent;

    const QList<CatalogIdentity> primaryReadings = Identity::catalogIdentities(primaryIntent);
    const bool primaryNamesArtist =
        std::ranges::any_of(primaryReadings, [](const CatalogIdentity& reading) { return !isBlank(reading.artist); });
    const QList<CatalogIdentity> transcriptReadings = identityReadings(providerTranscript, argumentKind(args));

    const QJsonObject restored = mediaArgumentsByRecoveringAuthoritativeCollectionCreator(args, transcriptReadings);
    std::optional<QString> restoredArtist = stringArgument(restored, QStringLiteral("artist"));
    if (restoredArtist) restoredArtist = restoredArtist->trimmed();

    const QString title = stringArgument(args, QStringLiteral("title")).value_or(QString());
    const QString titleCompact = compactForm(title);
    const bool spokenAsBareTitle = std::ranges::any_of(primaryReadings, [&](const CatalogIdentity& reading) {
        return isBlank(reading.artist) && compactForm(reading.title) == titleCompact;
    });
    const auto pairedAnchor = [&] {
        return restoredArtist && Identity::hasStrongPairedPhoneticAnchor(primaryIntent, title, *restoredArtist);
    };
    bool anchored = false;
    if (spokenAsBareTitle)
        anchored = !primaryNamesArtist || !restoredArtist || pairedAnchor();
    else
        anchored = primaryNamesArtist ? pairedAnchor() : Identity::hasStrongTitleAnchor(primaryIntent, title);

    if (containsExplicitNegation(governing) || isNonAuthorizingSpeechAct(governing) || !anchored) return primaryIntent;
    if (!mediaQueryIsStrictlyBound(restored, providerTranscript, false)) return primaryIntent;
    return providerTranscript;
}

QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentitiesForExecution(
    const std::optional<QList<RequestedMediaIdentityPolicy::CatalogIdentity>>& existing, bool authorizedRetry,
    const QString& userIntent, const QStringList& additionalUserIntents,
    SpotifyMediaKindPolicy::RequestedKind mediaKind) {
    using namespace mediaAuthority;
    if (authorizedRetry && existing && !existing->isEmpty()) return *existing;
    QList<CatalogIdentity> identities;
    for (const QString& intent : QStringList{userIntent} + additionalUserIntents) {
        for (CatalogIdentity& identity : identityReadings(intent, mediaKind))
            if (!identities.contains(identity)) identities.append(std::move(identity));
    }
    return identities;
}

RequestedMediaIdentityPolicy::CatalogIdentity mediaIdentityByRecoveringAuthoritativeCreator(
    const QString& title, const std::optional<QString>& artist,
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& authoritativeCatalogIdentities) {
    using namespace mediaAuthority;
    const QString trimmedTitle = title.trimmed();
    if (!isBlank(artist)) return {trimmedTitle, artist->trimmed()};
    const QStringList artists = artistsForTitle(compactForm(trimmedTitle), authoritativeCatalogIdentities);
    if (artists.size() != 1) return {trimmedTitle, std::nullopt};
    return {trimmedTitle, artists.first()};
}

QJsonObject mediaArgumentsByRecoveringAuthoritativeCollectionCreator(
    const QJsonObject& args,
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& authoritativeCatalogIdentities) {
    using namespace mediaAuthority;
    const auto kind = stringArgument(args, QStringLiteral("media_kind"));
    if (!kind || !isOneOf(kind->toLower(), {"song", "album", "playlist"})) return args;
    const auto title = stringArgument(args, QStringLiteral("title"));
    const auto query = stringArgument(args, QStringLiteral("query"));
    if (!title || !query) return args;
    if (const QJsonValue artist = args.value(QStringLiteral("artist"));
        !artist.isUndefined() && !(artist.isString() && artist.toString().trimmed().isEmpty()))
        return args;

    const QString titleCompact = compactForm(*title);
    const QStringList artists = artistsForTitle(titleCompact, authoritativeCatalogIdentities);
    if (artists.size() != 1) return args;
    const QString& artist = artists.first();

    QJsonObject result = args;
    const QString queryCompact = compactForm(*query);
    if (queryCompact == titleCompact) {
        result.insert(QStringLiteral("artist"), artist);
        result.insert(QStringLiteral("query"), title->trimmed() + QStringLiteral(" by ") + artist);
    } else if (queryCompact == compactForm(*title + QStringLiteral(" by ") + artist)) {
        result.insert(QStringLiteral("artist"), artist);
    }
    return result;
}

QJsonObject mediaArgumentsByBindingAuthoritativeSongReading(
    const QJsonObject& args, const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& authoritativeCatalogIdentities,
    const QString& userIntent) {
    using namespace mediaAuthority;
    const QJsonValue kind = args.value(QStringLiteral("media_kind"));
    if (!kind.isUndefined() && kind.toString().toLower() != u"song") return args;
    if (mediaQueryIsStrictlyBound(args, userIntent, false)) return args;

    QList<CatalogIdentity> readings;
    for (const CatalogIdentity& identity : authoritativeCatalogIdentities) {
        CatalogIdentity reading{identity.title.trimmed(), std::nullopt};
        if (reading.title.isEmpty()) continue;
        if (!isBlank(identity.artist)) reading.artist = identity.artist->trimmed();
        if (!readings.contains(reading)) readings.append(reading);
    }
    QList<CatalogIdentity> withArtist;
    std::ranges::copy_if(readings, std::back_inserter(withArtist),
                         [](const CatalogIdentity& reading) { return reading.artist.has_value(); });
    std::optional<CatalogIdentity> chosen;
    if (withArtist.size() == 1)
        chosen = withArtist.first();
    else if (withArtist.isEmpty() && readings.size() == 1)
        chosen = readings.first();
    if (!chosen) return args;

    QJsonObject result = args;
    result.insert(QStringLiteral("title"), chosen->title);
    if (chosen->artist) {
        result.insert(QStringLiteral("artist"), *chosen->artist);
        result.insert(QStringLiteral("query"), chosen->title + QStringLiteral(" by ") + *chosen->artist);
    } else {
        result.remove(QStringLiteral("artist"));
        result.insert(QStringLiteral("query"), chosen->title);
    }
    return result;
}

QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentitiesWithUncontaminatedTitles(
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& identities, ToolName tool, const QString& userIntent) {
    using namespace mediaAuthority;
    const QStringList serviceTerms{tool == ToolName::playOnSpotify ? QStringLiteral("spotify")
                                                                   : QStringLiteral("youtube")};
    QList<CatalogIdentity> kept;
    std::ranges::copy_if(identities, std::back_inserter(kept), [&](const CatalogIdentity& identity) {
        return !payloadLooksContaminated(identity.title, userIntent, serviceTerms);
    });
    return kept;
}

}  // namespace qm::IntentAuthority
