#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Media/SpotifyPlayFlow.h"

namespace qm {

class MemoryStore;
class ToolRouter;

// The voice model's play_on_spotify: its arguments checked, the catalog identities taken only
// from what the gate bound, the flow run while holding the one Spotify mutation gate, and a
// verified play remembered as the user's music habit. Main thread.
class SpotifyTools {
public:
    struct Services {
        SpotifyPlayFlow::Services flow;
        MemoryStore* memory = nullptr;
    };

    explicit SpotifyTools(Services services);

    // Installs play_on_spotify when the desktop and Spotify's player can be reached; it stays
    // unavailable otherwise.
    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> playOnSpotify(QJsonObject args, EffectCancellationTokenPtr token);

private:
    Services m_services;
    SpotifyPlayFlow m_flow;
};

}  // namespace qm
