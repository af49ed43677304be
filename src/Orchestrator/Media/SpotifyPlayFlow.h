#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "Orchestrator/Media/SpotifyAccessibility.h"
#include "Orchestrator/Media/SpotifyPlayer.h"
#include "Orchestrator/Media/SpotifySelection.h"

namespace qm {

class ApplicationCatalog;
class Clock;

// The effect behind play_on_spotify: one exact song, album or playlist played in the Spotify
// desktop application, proven from Spotify's own player (its state and current track), and
// paused again, only while the player still shows exactly what this request selected,
// whenever that proof fails. Results are tool results written for the voice model. The
// Accessibility steps run on threads of their own; the flow and the player run on the main
// thread. Callers hold the Spotify mutation gate around `play`.
class SpotifyPlayFlow {
public:
    using Identity = RequestedMediaIdentityPolicy::CatalogIdentity;
    using Kind = SpotifyMediaKindPolicy::RequestedKind;

    struct Services {
        SpotifyAccessibility::Services desktop;
        std::shared_ptr<ApplicationCatalog> applications;
        // Spotify's player; none: nothing can be read back, and the flow says so before acting.
        std::shared_ptr<SpotifyPlayer> player;
        Clock* clock = nullptr;
    };

    struct Request {
        QString query;
        Kind kind = Kind::unspecified;
        QString title;
        std::optional<QString> artist;
        QList<Identity> catalogIdentities;
        QList<Identity> authoritativeCatalogIdentities;
    };

    // How the guarded pause ended.
    struct SafetyPause {
        bool paused = false;
        bool identityChanged = false;
        bool cancelled = false;
    };

    // The longest text of Spotify's (a title, an artist) a result hands the voice model.
    static constexpr qsizetype modelTextGraphemes = 200;

    explicit SpotifyPlayFlow(Services services);

    // Text Spotify showed, fit to hand the voice model as data: one line, without hidden or
    // reordering characters, at most `modelTextGraphemes` characters.
    static QString modelText(const QString& text);

    QCoro::Task<QJsonObject> play(Request request, EffectCancellationTokenPtr token);
    // Pauses only while the player's current track is still `expectedTrackID`.
    QCoro::Task<SafetyPause> pauseAfterUnverifiedSelection(std::optional<QString> expectedTrackID,
                                                           EffectCancellationTokenPtr token);

private:
    // What the player said before anything was changed.
    struct Prior {
        bool wasRunning = false;
        bool readSucceeded = false;
        bool playing = false;
        std::optional<QString> trackID;
    };
    // What the player said after the press: none when it never answered.
    struct Readback {
        bool answered = false;
        std::optional<SpotifyPlayerReading> playing;
    };

    QCoro::Task<QJsonObject> prepared(Request request, Prior prior, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> selected(Request request, Prior prior, qint64 pid, bool relaunched,
                                      EffectCancellationTokenPtr token);
    QCoro::Task<Readback> readBack(Kind kind, Prior prior, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> verdict(Request request, Prior prior, qint64 pid, SpotifySelection selection,
                                     Readback readback, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> songVerdict(Request request, SpotifySelection selection, SpotifyPlayerReading reading,
                                         EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> collectionVerdict(Request request, Prior prior, qint64 pid, SpotifySelection selection,
                                               SpotifyPlayerReading reading, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> pausedForSafety(SpotifySelection selection, std::optional<QString> expectedTrackID,
                                             QString note, EffectCancellationTokenPtr token);
    // Whether the exact context of the selected resource shows its Pause state within 4 s.
    static bool exactContextIsPlaying(const SpotifyAccessibility& ax, qint64 pid, Kind kind, const QString& resourceID,
                                      const EffectCancellationTokenPtr& token);

    Services m_services;
    std::shared_ptr<SpotifyAccessibility> m_ax;
};

}  // namespace qm
