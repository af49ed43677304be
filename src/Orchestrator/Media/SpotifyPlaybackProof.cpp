// The verdicts of the play flow once Play was pressed: what the player's readback proves.
#include <QJsonValue>

#include "Core/Execution/WorkerThread.h"
#include "Core/Media/SpotifyPlaybackPolicy.h"
#include "Orchestrator/Media/SpotifyPlayFlow.h"

namespace qm {

namespace {

namespace Policy = SpotifyPlaybackPolicy;

QString pressReply(const SpotifySelection& selection) {
    if (selection.contextWasAlreadyPlaying) return QStringLiteral("already_playing_postcondition_verified");
    if (selection.pressOutcomeIndeterminate) return QStringLiteral("indeterminate_but_postcondition_verified");
    return QStringLiteral("accepted");
}

QString proofWords(const QString& text) { return Policy::normalizedWords(text).join(u' '); }

bool validID(const std::optional<QString>& id) { return id && Policy::validatedSpotifyID(*id).has_value(); }

}  // namespace

QCoro::Task<QJsonObject> SpotifyPlayFlow::pausedForSafety(SpotifySelection selection,
                                                          std::optional<QString> expectedTrackID, QString note,
                                                          EffectCancellationTokenPtr token) {
    auto pausing = pauseAfterUnverifiedSelection(std::move(expectedTrackID), std::move(token));
    const SafetyPause pause = co_await pausing;
    co_return QJsonObject{{"status", "uncertain"},
                          {"verified", false},
                          {"selected_result", modelText(selection.summary())},
                          {"semantic_press_reply", pressReply(selection)},
                          {"playback_paused_for_safety", pause.paused},
                          {"safety_pause_skipped_identity_changed", pause.identityChanged},
                          {"note", note}};
}

QCoro::Task<QJsonObject> SpotifyPlayFlow::verdict(Request request, Prior prior, qint64 pid, SpotifySelection selection,
                                                  Readback readback, EffectCancellationTokenPtr token) {
    if (SpotifyAccessibility::cancelled(token))
        co_return QJsonObject{{"status", "uncertain"},
                              {"verified", false},
                              {"partial_changes_possible", true},
                              {"side_effect_may_have_started", true},
                              {"selected_result", modelText(selection.summary())},
                              {"note",
                               "Spotify Play committed, but a newer request cancelled its readback. Quillmere "
                               "left current playback untouched so the older request cannot pause newer "
                               "media."}};
    std::optional<QString> expected;
    if (request.kind == Kind::song) expected = selection.selectedResourceID;
    if (!readback.answered) {
        // A player that never answered is a failed read: guarded pause, never a question for the user.
        auto pausing = pausedForSafety(selection, expected,
                                       QStringLiteral("Spotify's result press may have committed, but player readback "
                                                      "failed. Quillmere attempted a guarded pause only while its "
                                                      "identity check still observed the exact selected track: ") +
                                           QStringLiteral("Spotify's player did not answer."),
                                       token);
        QJsonObject result = co_await pausing;
        co_return result;
    }
    if (!readback.playing)
        co_return QJsonObject{
            {"status", "uncertain"},
            {"verified", false},
            {"playback_started", false},
            {"selected_result", modelText(selection.summary())},
            {"semantic_press_reply", pressReply(selection)},
            {"note", QStringLiteral("Spotify accepted the selection (%1), but its player had NOT started playing "
                                    "within 8 seconds. Common causes are account-side: playback active on another "
                                    "device, offline mode, or a Free-account limitation. Tell the user playback "
                                    "hadn't started and to check the Spotify window for the exact banner; do not "
                                    "claim the song is playing.")
                         .arg(modelText(selection.summary()))}};
    const SpotifyPlayerReading& reading = *readback.playing;
    if (reading.title.isEmpty() || reading.artist.isEmpty() || reading.album.isEmpty() || reading.link.isEmpty()) {
        auto pausing = pausedForSafety(selection, expected,
                                       QStringLiteral("Spotify returned malformed active-track evidence. Quillmere "
                                                      "paused only if current playback still matched the exact "
                                                      "selected track."),
                                       token);
        QJsonObject result = co_await pausing;
        co_return result;
    }
    if (request.kind == Kind::song) {
        auto song = songVerdict(std::move(request), std::move(selection), reading, std::move(token));
        QJsonObject result = co_await song;
        co_return result;
    }
    auto collection =
        collectionVerdict(std::move(request), prior, pid, std::move(selection), reading, std::move(token));
    QJsonObject result = co_await collection;
    co_return result;
}

QCoro::Task<QJsonObject> SpotifyPlayFlow::songVerdict(Request request, SpotifySelection selection,
                                                      SpotifyPlayerReading reading, EffectCancellationTokenPtr token) {
    const auto trackID = Policy::resourceID(reading.link, QStringLiteral("track"));
    const QString selectedTitle = selection.selectedTitle.value_or(QString());
    const QString selectedCreator = selection.selectedCreator.value_or(QString());
    const bool proven =
        proofWords(reading.title) == proofWords(selectedTitle) &&
        Policy::artistsEquivalent(selectedCreator, reading.artist) && selection.selectedResourceID && trackID &&
        *selection.selectedResourceID == *trackID &&
        Policy::identityScore(request.title, request.artist, selectedTitle, selectedCreator).has_value();
    QJsonObject result{{"track", modelText(reading.title)},
                       {"artist", modelText(reading.artist)},
                       {"spotify_track_id", trackID.value_or(QString())},
                       {"selected_spotify_track_id", selection.selectedResourceID.value_or(QString())},
                       {"selected_result", modelText(selection.summary())}};
    if (proven) {
        result.insert("status", "succeeded");
        result.insert("verified", true);
        result.insert("semantic_press_reply", pressReply(selection));
        result.insert("evidence",
                      "Spotify reports player state=playing and its current track ID exactly matches the "
                      "selected semantic song link.");
        co_return result;
    }
    auto pausing = pauseAfterUnverifiedSelection(selection.selectedResourceID, std::move(token));
    const SafetyPause pause = co_await pausing;
    result.insert("status", "uncertain");
    result.insert("verified", false);
    result.insert("semantic_press_reply", pressReply(selection));
    result.insert("playback_paused_for_safety", pause.paused);
    result.insert("safety_pause_skipped_identity_changed", pause.identityChanged);
    result.insert("note",
                  "Spotify played an item that could not be proven to match the request. Quillmere attempted "
                  "a guarded pause only while its identity check still observed the exact selected track.");
    co_return result;
}

QCoro::Task<QJsonObject> SpotifyPlayFlow::collectionVerdict(Request request, Prior prior, qint64 pid,
                                                            SpotifySelection selection, SpotifyPlayerReading reading,
                                                            EffectCancellationTokenPtr token) {
    const QString kindWord = SpotifyMediaKindPolicy::rawValue(request.kind);
    const auto trackID = Policy::resourceID(reading.link, QStringLiteral("track"));
    const bool changeProof = request.kind == Kind::playlist && !SpotifyAccessibility::cancelled(token) &&
                             selection.playPressAccepted && prior.wasRunning && prior.readSucceeded &&
                             validID(selection.selectedResourceID) && validID(trackID) &&
                             (!prior.playing || (validID(prior.trackID) && prior.trackID != trackID));
    bool contextPlaying = false;
    if (!changeProof && selection.selectedResourceID) {
        const auto self = m_ax;
        const Kind kind = request.kind;
        const QString resource = *selection.selectedResourceID;
        auto checking = WorkerThread::run<bool>(
            [self, pid, kind, resource, token] { return exactContextIsPlaying(*self, pid, kind, resource, token); });
        contextPlaying = co_await checking;
    }
    bool readbackMatch = false;
    if (!SpotifyAccessibility::cancelled(token) && selection.selectedResourceID && trackID)
        readbackMatch = Policy::exactCollectionReadbackMatches(request.kind, request.title, request.artist,
                                                               reading.album, reading.artist, contextPlaying);
    QJsonObject result{{"media_kind", kindWord},
                       {"track", modelText(reading.title)},
                       {"artist", modelText(reading.artist)},
                       {"album", modelText(reading.album)},
                       {"spotify_track_id", trackID.value_or(QString())},
                       {"selected_result", modelText(selection.summary())}};
    if (readbackMatch || changeProof) {
        result.insert("status", "succeeded");
        result.insert("verified", true);
        result.insert("title", modelText(selection.selectedTitle.value_or(QString())));
        result.insert("creator", modelText(selection.selectedCreator.value_or(QString())));
        result.insert("spotify_resource_id", selection.selectedResourceID.value_or(QString()));
        result.insert("semantic_press_reply", pressReply(selection));
        if (readbackMatch)
            result.insert("evidence", QStringLiteral("Spotify reports player state=playing and the exact semantic %1 "
                                                     "result changed to its active Pause state.")
                                          .arg(kindWord));
        else
            result.insert("evidence",
                          "Spotify accepted Play on the exact identity-bound playlist resource and "
                          "changed a verified pre-existing player state to a different active track.");
        co_return result;
    }
    result.insert("status", "uncertain");
    result.insert("verified", false);
    result.insert("selected_spotify_resource_id", selection.selectedResourceID.value_or(QString()));
    const bool pause = !SpotifyAccessibility::cancelled(token) &&
                       Policy::shouldPauseAfterUnverifiedCollectionSelection(
                           prior.wasRunning, prior.readSucceeded, prior.playing, prior.trackID, trackID,
                           selection.selectedResourceID.has_value() && !selection.contextWasAlreadyPlaying);
    if (pause) {
        auto pausing = pauseAfterUnverifiedSelection(trackID, std::move(token));
        const SafetyPause outcome = co_await pausing;
        result.insert("playback_paused_for_safety", outcome.paused);
        result.insert("safety_pause_skipped_unproven_causality", false);
        result.insert("safety_pause_skipped_identity_changed", outcome.identityChanged);
        result.insert("note", QStringLiteral("Spotify started changed playback, but the exact semantic %1 context "
                                             "could not be proven active. Quillmere attempted an identity-guarded "
                                             "pause.")
                                  .arg(kindWord));
        co_return result;
    }
    result.insert("playback_paused_for_safety", false);
    result.insert("safety_pause_skipped_unproven_causality", true);
    result.insert("safety_pause_skipped_identity_changed", false);
    result.insert("note", QStringLiteral("Spotify's exact semantic %1 context could not be proven active, and the "
                                         "playing track was not provably caused by this request. Quillmere left "
                                         "playback untouched.")
                              .arg(kindWord));
    co_return result;
}

}  // namespace qm
