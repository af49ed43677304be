#include "Orchestrator/Media/SpotifyTools.h"

#include <QJsonValue>

#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/SpotifyMutationGate.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

QM_LOGGING_CATEGORY(lcSpotifyTools, "spotify")

SpotifyTools::SpotifyTools(Services services) : m_services(std::move(services)), m_flow(m_services.flow) {}

void SpotifyTools::install(ToolRouter& router) {
    const auto& desktop = m_services.flow.desktop;
    if (!desktop.accessibility || !desktop.events || !desktop.running || !m_services.flow.applications ||
        !m_services.flow.player)
        return;
    router.setHandler(ToolName::playOnSpotify,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return playOnSpotify(std::move(args), std::move(token));
                      });
}

QCoro::Task<QJsonObject> SpotifyTools::playOnSpotify(QJsonObject args, EffectCancellationTokenPtr token) {
    const QJsonValue query = args.value(QStringLiteral("query"));
    const QJsonValue title = args.value(QStringLiteral("title"));
    if (!query.isString() || !title.isString()) co_return QJsonObject{{"error", "What should I play on Spotify?"}};
    const auto kind =
        SpotifyMediaKindPolicy::requestedKindFromRaw(args.value(QStringLiteral("media_kind")).toString().toLower());
    using Kind = SpotifyMediaKindPolicy::RequestedKind;
    if (!kind || (*kind != Kind::song && *kind != Kind::album && *kind != Kind::playlist))
        co_return QJsonObject{{"error", "Choose one exact Spotify song, album, or playlist."}};
    SpotifyPlayFlow::Request request;
    request.query = query.toString();
    request.title = title.toString();
    request.kind = *kind;
    if (const QJsonValue artist = args.value(QStringLiteral("artist")); artist.isString())
        request.artist = artist.toString();
    // The identities are the gate's own bindings: the gate drops every "_" key the model sent.
    const GateBindings bound = GateBindingsJson::read(args);
    request.catalogIdentities = bound.payloadBoundary.catalog.value_or(QList<SpotifyPlayFlow::Identity>{});
    request.authoritativeCatalogIdentities =
        bound.payloadBoundary.authoritativeCatalog.value_or(QList<SpotifyPlayFlow::Identity>{});

    SpotifyMutationGate& gate = DesktopToolkit::spotifyMutationGate();
    auto acquisition = gate.acquire();
    co_await acquisition;
    std::optional<SpotifyMutationGate::Hold> hold(std::in_place, gate);
    qCInfo(lcSpotifyTools, "event=gate_acquired kind=%s identities=%lld",
           qUtf8Printable(SpotifyMediaKindPolicy::rawValue(*kind)),
           static_cast<long long>(request.catalogIdentities.size()));
    auto playing = m_flow.play(request, std::move(token));
    QJsonObject result = co_await playing;
    hold.reset();
    if (result.value(QStringLiteral("verified")).toBool() && m_services.memory) {
        m_services.memory->recordHabit(QStringLiteral("music"), request.query.left(40), std::nullopt);
        m_services.memory->recordHabit(QStringLiteral("music-service"), QStringLiteral("Spotify"), std::nullopt);
    }
    co_return result;
}

}  // namespace qm
