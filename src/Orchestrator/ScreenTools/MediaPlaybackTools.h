#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class BrowserNodeModel;
class CanvasStore;
class Clock;
class MemoryStore;
class ToolRouter;
struct YouTubeCancellationOutcome;

// play_media: plays the requested song or video on YouTube in a browser card of the canvas
// and answers "succeeded" only once that exact video was proven playing; "play it again"
// restarts the canvas video instead of searching. Page titles, addresses and result titles
// reach the model cleaned and capped. Main thread.
class MediaPlaybackTools {
public:
    struct Services {
        Clock* clock = nullptr;
        CanvasStore* canvas = nullptr;
        // Where the habits of a verified playback go; none records nothing.
        MemoryStore* memory = nullptr;
    };

    static constexpr int maximumPolls = 60;

    explicit MediaPlaybackTools(Services services);

    // Installs play_media when the canvas exists; it stays unavailable otherwise.
    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> playMedia(QJsonObject args, QString userIntent, EffectCancellationTokenPtr token);

    // What reaches the model of a result: outside text on one line without controls, capped.
    static QJsonObject cleanedForModel(QJsonObject result);

private:
    struct ChosenCard {
        QUuid id;
        std::shared_ptr<BrowserNodeModel> model;
    };
    // The card to play in; none with the refusal to answer.
    std::optional<ChosenCard> chosenCard(const EffectCancellationTokenPtr& token, QJsonObject& refusal);
    QCoro::Task<QJsonObject> replay(EffectCancellationTokenPtr token);
    static QJsonObject cancellationResult(const YouTubeCancellationOutcome& outcome);

    Services m_services;
    QPointer<CanvasStore> m_canvas;
};

}  // namespace qm
