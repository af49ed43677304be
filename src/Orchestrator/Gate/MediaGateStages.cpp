#include "Orchestrator/Gate/MediaGateStages.h"

#include <chrono>

#include "Core/Media/MediaIntentRetryPolicy.h"
#include "Orchestrator/Authority/MediaAuthority.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace mediaGateStages {

using RequestedMediaIdentityPolicy::CatalogIdentity;
using SpotifyMediaKindPolicy::RequestedKind;
using Service = MediaIntentBinding::Service;
using Identities = QList<CatalogIdentity>;

const QString kQuery = QStringLiteral("query");
const QString kTitle = QStringLiteral("title");
const QString kArtist = QStringLiteral("artist");
const QString kMediaKind = QStringLiteral("media_kind");

// Only Spotify tells kinds apart; a play elsewhere is always a song. A "media_kind" that is
// no text reads as `missing`.
std::optional<RequestedKind> spokenKind(Service service, const QJsonObject& args, const QString& missing) {
    if (service != Service::spotify) return RequestedKind::song;
    return SpotifyMediaKindPolicy::requestedKindFromRaw(
        IntentAuthority::stringArgument(args, kMediaKind).value_or(missing).toLower());
}

RequestedKind kindOrSong(Service service, const QJsonObject& args) {
    return spokenKind(service, args, QStringLiteral("song")).value_or(RequestedKind::song);
}

// An empty list is carried as none, so its key stays absent.
std::optional<Identities> carried(const Identities& identities) {
    return identities.isEmpty() ? std::nullopt : std::optional(identities);
}

// Monotonic: a wall clock set back or forward neither stretches nor shortens the window.
double uptimeSeconds(const Clock& clock) { return std::chrono::duration<double>(clock.uptime()).count(); }

// A non-blank text the user's words carry: any, under the voice model's final plan; else
// only one spoken as a run of the user's words. Trimmed.
std::optional<QString> boundText(const QJsonObject& args, const QString& key, const ToolExecutionContext& context) {
    const std::optional<QString> value = IntentAuthority::stringArgument(args, key);
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (!context.hasFinalGeminiSemanticEnvelope() &&
        !IntentAuthority::isContiguousWordSlice(trimmed, context.userIntent))
        return std::nullopt;
    return trimmed;
}

}  // namespace mediaGateStages
}  // namespace

void MediaGateStages::bindRetry(Orchestrator& gate, GateCall& call) {
    using namespace mediaGateStages;
    const std::optional<Service> service = MediaIntentRetryPolicy::service(call.name);
    if (!service) return;
    const std::optional<QString> query = IntentAuthority::stringArgument(call.args, kQuery);
    if (!query) return;
    const ToolExecutionContext& context = call.context;
    const std::optional<MediaIntentBinding> binding = MediaIntentRetryPolicy::authorizedBinding(
        context.userIntent, context.authorityIsFinal, context.conversationID, context.userIntentEpoch, query, service,
        spokenKind(*service, call.args, QString()), gate.m_lastAuthorizedMediaIntent, uptimeSeconds(*gate.m_clock),
        call.trusted);
    if (!binding) return;
    // The binding is always of the call's own service, so the tool stays the same.
    call.args.insert(kQuery, binding->query);
    call.args.insert(kTitle, binding->title);
    if (binding->artist)
        call.args.insert(kArtist, *binding->artist);
    else
        call.args.remove(kArtist);
    if (binding->service == Service::spotify) call.args.insert(kMediaKind, rawValue(binding->mediaKind));
    call.bindings.payloadBoundary.catalog = carried(binding->catalogIdentities);
    call.bindings.payloadBoundary.authoritativeCatalog = carried(binding->authoritativeCatalogIdentities);
    call.context.authorizedMediaRetry = true;
}

void MediaGateStages::bindCatalogIdentities(Orchestrator&, GateCall& call) {
    using namespace mediaGateStages;
    const std::optional<Service> service = MediaIntentRetryPolicy::service(call.name);
    if (!service) return;
    const ToolExecutionContext& context = call.context;
    // What a caller sent under these keys never stands; only the retry binding's lists do.
    QJsonObject args = call.args;
    for (const QString& key :
         {GateKeys::kCatalogWholeTitle, GateKeys::kCatalogIdentities, GateKeys::kAuthoritativeCatalogIdentities})
        args.remove(key);
    const RequestedKind kind = kindOrSong(*service, call.args);
    PayloadBoundaryMark& boundary = call.bindings.payloadBoundary;
    Identities identities = IntentAuthority::catalogIdentitiesForExecution(
        boundary.catalog, context.authorizedMediaRetry, context.userIntent, context.mediaAuthorityIntents, kind);
    Identities authoritative = IntentAuthority::catalogIdentitiesForExecution(
        boundary.authoritativeCatalog, context.authorizedMediaRetry, context.userIntent, {}, kind);

    // The creator the user's readings give the title the call carries.
    if (!context.authorizedMediaRetry) {
        if (const std::optional<QString> title = boundText(call.args, kTitle, context)) {
            const CatalogIdentity identity = IntentAuthority::mediaIdentityByRecoveringAuthoritativeCreator(
                *title, boundText(call.args, kArtist, context), authoritative);
            if (identities.contains(identity)) {
                if (!authoritative.contains(identity)) authoritative.append(identity);
            } else {
                identities = {identity};
                authoritative = {identity};
            }
        }
    }
    // A title that swallowed most of the spoken command with the service's name is no title.
    if (!context.hasFinalGeminiSemanticEnvelope()) {
        identities =
            IntentAuthority::catalogIdentitiesWithUncontaminatedTitles(identities, call.name, context.userIntent);
        authoritative =
            IntentAuthority::catalogIdentitiesWithUncontaminatedTitles(authoritative, call.name, context.userIntent);
    }
    args = IntentAuthority::mediaArgumentsByRecoveringAuthoritativeCollectionCreator(args, authoritative);
    args = IntentAuthority::mediaArgumentsByBindingAuthoritativeSongReading(args, authoritative, context.userIntent);
    boundary.catalog = carried(identities);
    boundary.authoritativeCatalog = carried(authoritative);
    call.args = std::move(args);
}

void MediaGateStages::recordAuthorizedIntent(Orchestrator& gate, const GateCall& call) {
    using namespace mediaGateStages;
    const std::optional<Service> service = MediaIntentRetryPolicy::service(call.name);
    if (!service) return;
    const std::optional<QString> query = IntentAuthority::stringArgument(call.args, kQuery);
    const std::optional<QString> title = IntentAuthority::stringArgument(call.args, kTitle);
    const ToolExecutionContext& context = call.context;
    if (!query || !title || !context.conversationID || !context.userIntentEpoch) return;
    const PayloadBoundaryMark& boundary = call.bindings.payloadBoundary;
    gate.m_lastAuthorizedMediaIntent = MediaIntentBinding(
        *query, *title, IntentAuthority::stringArgument(call.args, kArtist), kindOrSong(*service, call.args),
        boundary.catalog.value_or(Identities{}), boundary.authoritativeCatalog.value_or(Identities{}), *service,
        *context.conversationID, *context.userIntentEpoch, uptimeSeconds(*gate.m_clock));
}

}  // namespace qm
