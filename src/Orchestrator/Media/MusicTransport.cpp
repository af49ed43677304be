#include "Orchestrator/Media/MusicTransport.h"

#include <array>
#include <chrono>

#include <QCoro/QCoroTimer>

#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/SpotifyMutationGate.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

using Command = MediaPlayers::Command;

// Players whose name stem (after the MPRIS prefix) is a web browser's, or a proxy
// that mirrors another player: neither is the music player.
constexpr std::array kTransportNonMusicStems{"brave",
                                             "chrome",
                                             "chromium",
                                             "edge",
                                             "epiphany",
                                             "falkon",
                                             "firefox",
                                             "floorp",
                                             "librewolf",
                                             "microsoft-edge",
                                             "midori",
                                             "opera",
                                             "plasma-browser-integration",
                                             "playerctld",
                                             "qutebrowser",
                                             "vivaldi",
                                             "waterfox",
                                             "yandex-browser"};

// How a command proves itself on the read-back.
enum class TransportProof { playing, notPlaying, toggled, changedItem, restarted };

// One statement of a command: a transport command, or a seek to the start of the item.
struct TransportStep {
    std::optional<Command> command;
    // A failure of this step is ignored and the command goes on.
    bool tolerated = false;
};

struct TransportPlan {
    QList<TransportStep> steps;
    TransportProof proof;
    // A refused seek before anything else was sent changed nothing: the player refused it.
    bool seekRefusalIsFinal = false;
};

std::optional<TransportPlan> transportPlan(const QString& action) {
    const TransportStep seek{};
    const auto send = [](Command command) { return TransportStep{command}; };
    if (action == u"play" || action == u"resume") return TransportPlan{{send(Command::play)}, TransportProof::playing};
    if (action == u"pause") return TransportPlan{{send(Command::pause)}, TransportProof::notPlaying};
    if (action == u"stop")
        return TransportPlan{{send(Command::pause), TransportStep{std::nullopt, true}}, TransportProof::notPlaying};
    if (action == u"play_pause" || action == u"toggle")
        return TransportPlan{{send(Command::playPause)}, TransportProof::toggled};
    if (action == u"next") return TransportPlan{{send(Command::next)}, TransportProof::changedItem};
    if (action == u"previous" || action == u"back")
        return TransportPlan{{seek, send(Command::previous)}, TransportProof::changedItem};
    if (action == u"replay" || action == u"restart")
        return TransportPlan{{seek, send(Command::play)}, TransportProof::restarted, true};
    return std::nullopt;
}

constexpr int kTransportRereads = 40;
constexpr std::chrono::milliseconds kTransportRereadInterval{50};

// A player's state and current item, as the proofs read them: trimmed, none when unread.
struct TransportReading {
    std::optional<QString> state;
    std::optional<QString> identity;
};

QCoro::Task<TransportReading> transportRead(std::shared_ptr<MediaPlayers> players, QString id) {
    TransportReading reading;
    auto status = players->playbackStatus(id);
    if (const std::optional<QString> state = co_await status) reading.state = state->trimmed();
    auto current = players->currentTrack(id);
    const std::optional<MediaPlayers::Track> track = co_await current;
    // Nothing loaded reads as a failed read, as a player without a current item answers.
    if (track && !(track->title.isEmpty() && track->artist.isEmpty()))
        reading.identity = (track->title + QStringLiteral(" \u2014 ") + track->artist).trimmed();
    co_return reading;
}

bool transportProofHolds(TransportProof proof, const TransportReading& before, const TransportReading& after) {
    const QString stateBefore = before.state.value_or(QString()).toLower();
    const QString stateAfter = after.state.value_or(QString()).toLower();
    const bool playingAfter = after.state && stateAfter == u"playing";
    switch (proof) {
    case TransportProof::playing: return playingAfter;
    case TransportProof::notPlaying: return after.state && !stateAfter.isEmpty() && !playingAfter;
    case TransportProof::toggled:
        return before.state && after.state && !stateBefore.isEmpty() && !stateAfter.isEmpty() &&
               ((stateBefore == u"playing") != playingAfter);
    case TransportProof::changedItem:
        return after.identity && !after.identity->isEmpty() && *after.identity != before.identity.value_or(QString());
    case TransportProof::restarted:
        if (!playingAfter) return false;
        if (!before.identity || before.identity->isEmpty()) return true;
        return after.identity && *after.identity == *before.identity;
    }
    return false;
}

MediaPlayers::Commit transportCommit(EffectCancellationTokenPtr token) {
    return [token](const std::function<void()>& send) {
        if (!token) {
            send();
            return true;
        }
        return token->performIfActive(send);
    };
}

bool transportCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

// The run of a command's steps, read as a process run: started once anything was sent.
struct TransportRun {
    ProcessExecutionResult run;
    bool seekRefused = false;
};

QCoro::Task<TransportRun> transportSend(std::shared_ptr<MediaPlayers> players, QString id, TransportPlan plan,
                                        EffectCancellationTokenPtr token) {
    TransportRun sent;
    ProcessExecutionResult& run = sent.run;
    for (const TransportStep& step : std::as_const(plan.steps)) {
        MediaPlayers::Answer answer;
        if (step.command) {
            auto commanding = players->command(id, *step.command, transportCommit(token));
            answer = co_await commanding;
        } else {
            auto seekable = players->canSeek(id);
            const bool canSeek = (co_await seekable).value_or(false);
            auto current = players->currentTrack(id);
            const std::optional<MediaPlayers::Track> track = co_await current;
            if (!canSeek || !track || track->trackId.isEmpty()) {
                if (plan.seekRefusalIsFinal && !step.tolerated) {
                    sent.seekRefused = !run.processStarted;
                    run.output = QStringLiteral("The player cannot set the position of its current item.");
                    co_return sent;
                }
                continue;  // the player would ignore the seek
            }
            auto seeking = players->setPosition(id, track->trackId, 0, transportCommit(token));
            answer = co_await seeking;
        }
        run.processStarted = run.processStarted || answer.sent;
        if (answer.cancelled) {
            run.cancelled = true;
            co_return sent;
        }
        if (answer.answered || step.tolerated) continue;
        // A seek the player refused changed nothing, and nothing after it was sent.
        sent.seekRefused = !step.command && plan.seekRefusalIsFinal;
        run.output = answer.error;
        co_return sent;
    }
    run.succeeded = true;
    co_return sent;
}

QString transportSpokenName(const QString& player, bool sentenceStart) {
    if (player == u"Spotify") return player;
    return sentenceStart ? QStringLiteral("The music player") : QStringLiteral("the music player");
}

QJsonObject transportResult(const QString& player, const QString& action, bool verified,
                            const TransportReading& after) {
    QJsonObject result{{"status", verified ? "succeeded" : "uncertain"},
                       {"verified", verified},
                       {"player", player},
                       {"action", action},
                       {"player_state", after.state.value_or(QString()).toLower()}};
    if (after.identity && !after.identity->isEmpty()) result.insert("now_playing", *after.identity);
    if (!verified)
        result.insert("note", QStringLiteral("The player accepted the command, but the requested postcondition was not "
                                             "verified."));
    return result;
}

QCoro::Task<QJsonObject> transportCommand(std::shared_ptr<MediaPlayers> players, QString player, QString id,
                                          QString action, TransportPlan plan, EffectCancellationTokenPtr token) {
    auto readingBefore = transportRead(players, id);
    const TransportReading before = co_await readingBefore;
    if (transportCancelled(token))
        co_return DesktopToolkit::cancelledBeforeEffect(
            QStringLiteral("Media control was cancelled during pre-command readback, before a command was sent."));

    const QString mutation =
        QStringLiteral("Sending ") + action + QStringLiteral(" to ") + transportSpokenName(player, false);
    auto sending = transportSend(players, id, plan, token);
    const TransportRun sent = co_await sending;
    if (auto outcome = DesktopToolkit::mutationCancellationOutcome(sent.run, mutation)) co_return *outcome;
    if (!sent.run.succeeded) {
        // Only a seek the player refused before Play was sent leaves everything as it was.
        if (sent.seekRefused)
            co_return QJsonObject{{"error", transportSpokenName(player, true) +
                                                QStringLiteral(" rejected restarting the current item \u2014 nothing "
                                                               "may be loaded, or the current stream does not allow "
                                                               "seeking. Nothing was changed.")},
                                  {"status", "failed"},
                                  {"verified", true}};
        co_return DesktopToolkit::inconclusiveMutationFailure(sent.run, mutation);
    }

    auto readingAfter = transportRead(players, id);
    TransportReading after = co_await readingAfter;
    bool verified = transportProofHolds(plan.proof, before, after);
    // A player answers the command before its new state shows: an MPRIS player publishes it from
    // its own loop, later when the machine is busy. The proof is read again for about two seconds.
    for (int reread = 0; !verified && reread < kTransportRereads && !transportCancelled(token); ++reread) {
        co_await QCoro::sleepFor(kTransportRereadInterval);
        auto readingAgain = transportRead(players, id);
        after = co_await readingAgain;
        verified = transportProofHolds(plan.proof, before, after);
    }
    if (!verified && transportCancelled(token)) {
        QJsonObject result = DesktopToolkit::interruptedAfterMutation(
            QStringLiteral("The ") + action + QStringLiteral(" command for ") + transportSpokenName(player, false));
        result.insert("player", player);
        result.insert("action", action);
        if (after.state && !after.state->isEmpty()) result.insert("player_state", after.state->toLower());
        if (after.identity && !after.identity->isEmpty()) result.insert("now_playing", *after.identity);
        co_return result;
    }
    co_return transportResult(player, action, verified, after);
}

bool transportNamesService(const QString& service) {
    return service == u"spotify" || service == u"apple_music" || service == u"music";
}

}  // namespace

void MusicTransport::install(ToolRouter& router, std::shared_ptr<MediaPlayers> players) {
    if (!players) return;
    router.setHandler(ToolName::mediaControl,
                      [players](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          const QJsonValue action = args.value(QLatin1String("action"));
                          const QJsonValue service = args.value(QLatin1String("service"));
                          return mediaControl(players, action.isString() ? action.toString() : QString(),
                                              service.isString() ? service.toString() : QString(), std::move(token));
                      });
}

QCoro::Task<QJsonObject> MusicTransport::mediaControl(std::shared_ptr<MediaPlayers> players, QString action,
                                                      QString service, EffectCancellationTokenPtr token) {
    SpotifyMutationGate& gate = DesktopToolkit::spotifyMutationGate();
    auto acquiring = gate.acquire();
    co_await acquiring;
    const SpotifyMutationGate::Hold hold(gate);
    auto running = mediaControlExclusive(std::move(players), std::move(action), std::move(service), std::move(token));
    co_return co_await running;
}

QCoro::Task<QJsonObject> MusicTransport::mediaControlExclusive(std::shared_ptr<MediaPlayers> players, QString action,
                                                               QString service, EffectCancellationTokenPtr token) {
    if (transportCancelled(token)) co_return DesktopToolkit::cancelledBeforeEffect();
    if (service == u"now_playing") {
        auto pressing = sendSystemMediaKey(players, action, token);
        if (std::optional<QJsonObject> pressed = co_await pressing) co_return *pressed;
    }
    QList<MediaPlayers::Player> running;
    if (players) {
        auto listing = players->running();
        running = co_await listing;
    }
    const MusicPlayers found = musicPlayers(running);
    std::optional<QString> spotifyState;
    std::optional<QString> musicState;
    if ((service == u"auto" || service.isEmpty()) && found.spotify && found.music) {
        auto readingSpotify = players->playbackStatus(*found.spotify);
        spotifyState = co_await readingSpotify;
        auto readingMusic = players->playbackStatus(*found.music);
        musicState = co_await readingMusic;
        if (transportCancelled(token))
            co_return DesktopToolkit::cancelledBeforeEffect(
                QStringLiteral("Media control was cancelled during player selection, before a command was sent."));
        if (spotifyState) spotifyState = spotifyState->trimmed();
        if (musicState) musicState = musicState->trimmed();
    }
    const MediaPlayerSelection selection = DesktopToolkit::selectMediaPlayer(
        service, found.spotify.has_value(), found.music.has_value(), spotifyState, musicState);
    if (!selection.player) {
        const QJsonObject refusal{
            {"error", selection.refusal.value_or(QStringLiteral("No unambiguous music player is available."))}};
        if (transportNamesService(service)) co_return refusal;
        auto pressing = sendSystemMediaKey(players, action, token);
        if (std::optional<QJsonObject> pressed = co_await pressing) co_return *pressed;
        co_return refusal;
    }
    const QString player = *selection.player;
    const bool spotify = player == u"Spotify";
    if (auto consent = DesktopToolkit::ensureAutomationConsent(
            player, spotify ? QStringLiteral("com.spotify.client") : QStringLiteral("com.apple.Music")))
        co_return *consent;
    const std::optional<TransportPlan> plan = transportPlan(action);
    if (!plan) co_return QJsonObject{{"error", QStringLiteral("Unknown media action ") + action + u'.'}};
    auto commanding = transportCommand(players, player, spotify ? *found.spotify : *found.music, action, *plan, token);
    co_return co_await commanding;
}

QCoro::Task<std::optional<QJsonObject>> MusicTransport::sendSystemMediaKey(std::shared_ptr<MediaPlayers> players,
                                                                           QString action,
                                                                           EffectCancellationTokenPtr token) {
    // The exact command, where a key would only toggle: a "pause" never starts playback.
    std::optional<Command> command;
    if (action == u"play" || action == u"resume") command = Command::play;
    if (action == u"pause" || action == u"stop") command = Command::pause;
    if (action == u"play_pause" || action == u"toggle") command = Command::playPause;
    if (action == u"next") command = Command::next;
    if (action == u"previous" || action == u"back") command = Command::previous;
    if (!command || !players) co_return std::nullopt;

    auto listing = players->running();
    const QList<MediaPlayers::Player> running = co_await listing;
    QStringList candidates;
    QStringList playing;
    for (const MediaPlayers::Player& player : running) {
        if (player.id.section(u'.', 3, 3) == u"playerctld") continue;
        candidates.append(player.id);
        auto status = players->playbackStatus(player.id);
        const std::optional<QString> state = co_await status;
        if (state && state->trimmed().toLower() == u"playing") playing.append(player.id);
    }
    QString target;
    if (playing.size() == 1)
        target = playing.front();
    else if (playing.isEmpty() && candidates.size() == 1)
        target = candidates.front();
    if (target.isEmpty()) co_return std::nullopt;

    auto pressing = players->command(target, *command, transportCommit(token));
    const MediaPlayers::Answer answer = co_await pressing;
    if (answer.cancelled) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!answer.sent) co_return std::nullopt;
    co_return QJsonObject{{"status", "uncertain"},
                          {"verified", false},
                          {"side_effect_may_have_started", true},
                          {"player", "now_playing"},
                          {"action", action},
                          {"note", QStringLiteral("Sent the system media key to the app that is currently playing.")}};
}

MusicTransport::MusicPlayers MusicTransport::musicPlayers(const QList<MediaPlayers::Player>& running) {
    MusicPlayers found;
    QStringList others;
    for (const MediaPlayers::Player& player : running) {
        if (player.id == QLatin1String(spotifyPlayerID)) {
            found.spotify = player.id;
            continue;
        }
        // "org.mpris.MediaPlayer2.<stem>[.instance…]"
        const QString stem = player.id.section(u'.', 3, 3).toLower();
        const bool nonMusic = std::ranges::any_of(kTransportNonMusicStems,
                                                  [&](const char* known) { return stem == QLatin1String(known); });
        if (!nonMusic) others.append(player.id);
    }
    if (others.size() == 1) found.music = others.front();
    return found;
}

}  // namespace qm
