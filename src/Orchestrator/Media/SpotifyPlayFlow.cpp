#include "Orchestrator/Media/SpotifyPlayFlow.h"

#include <QJsonValue>

#include "Core/Execution/WorkerThread.h"
#include "Core/Media/SpotifyPlaybackPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Media/SpotifyCandidates.h"
#include "Orchestrator/Media/SpotifyPreparation.h"
#include "Orchestrator/Media/SpotifySearch.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/RunningApplications.h"

namespace qm {

QM_LOGGING_CATEGORY(lcSpotifyPlay, "spotify")

namespace {

using namespace std::chrono_literals;
namespace Policy = SpotifyPlaybackPolicy;

QJsonObject statusOnly(const QString& status) { return {{"status", status}, {"verified", false}}; }

QJsonObject uncertainChanged(const QString& note) {
    return {{"status", "uncertain"}, {"verified", false}, {"partial_changes_possible", true}, {"note", note}};
}

QList<SpotifyPlayFlow::Identity> searchedIdentities(const SpotifyPlayFlow::Request& request) {
    QList<SpotifyPlayFlow::Identity> identities = request.catalogIdentities;
    if (identities.isEmpty()) identities = {{request.query, std::nullopt}, {request.title, request.artist}};
    QList<SpotifyPlayFlow::Identity> unique;
    for (const auto& identity : std::as_const(identities))
        if (!unique.contains(identity)) unique.append(identity);
    return unique;
}

}  // namespace

QString SpotifyPlayFlow::modelText(const QString& text) {
    const QString line = DisplayText::withoutHiddenCharacters(DisplayText::singleLine(text)).simplified();
    return DisplayText::leadingGraphemes(line, modelTextGraphemes);
}

SpotifyPlayFlow::SpotifyPlayFlow(Services services)
    : m_services(std::move(services)), m_ax(std::make_shared<SpotifyAccessibility>(m_services.desktop)) {}

QCoro::Task<QJsonObject> SpotifyPlayFlow::play(Request request, EffectCancellationTokenPtr token) {
    request.query = request.query.trimmed();
    request.title = request.title.trimmed();
    if (request.artist) request.artist = request.artist->trimmed();
    if (request.query.isEmpty() || request.title.isEmpty())
        co_return QJsonObject{{"error", "What should I play on Spotify?"}};
    if (request.kind != Kind::song && request.kind != Kind::album && request.kind != Kind::playlist)
        co_return QJsonObject{{"error", "Choose one exact Spotify song, album, or playlist."}};
    if (SpotifyAccessibility::cancelled(token)) co_return statusOnly(QStringLiteral("cancelled"));
    const auto ax = m_ax;
    auto trustCheck = WorkerThread::run<bool>(
        [ax] { return ax->services().accessibility && ax->services().accessibility->isTrusted(); });
    const bool trusted = co_await trustCheck;
    if (!trusted)
        co_return QJsonObject{{"error",
                               "Accessibility permission is required to choose a Spotify result. Enable "
                               "Quillmere in Settings > Privacy & Security > Accessibility."}};

    // No automation consent exists here: the player is read over the session bus directly.
    Prior prior;
    auto liveCheck = WorkerThread::run<bool>([ax] { return !ax->livePids().isEmpty(); });
    prior.wasRunning = co_await liveCheck;
    if (prior.wasRunning && m_services.player) {
        auto reading = m_services.player->read();
        const std::optional<SpotifyPlayerReading> before = co_await reading;
        if (SpotifyAccessibility::cancelled(token)) co_return statusOnly(QStringLiteral("cancelled"));
        if (before) {
            prior.readSucceeded = true;
            prior.playing = before->playing();
            prior.trackID = Policy::resourceID(before->link, QStringLiteral("track"));
        }
    }
    auto next = prepared(std::move(request), prior, std::move(token));
    QJsonObject result = co_await next;
    co_return result;
}

QCoro::Task<QJsonObject> SpotifyPlayFlow::prepared(Request request, Prior prior, EffectCancellationTokenPtr token) {
    const auto ax = m_ax;
    const auto applications = m_services.applications;
    auto lookup = WorkerThread::run<std::optional<QString>>(
        [ax, applications] { return SpotifyPreparer(*ax, applications).installedID(); });
    const std::optional<QString> desktopID = co_await lookup;
    if (!desktopID)
        co_return QJsonObject{{"error",
                               "Spotify isn't installed on this computer. Offer YouTube (play_media) instead "
                               "— don't switch without asking."}};
    if (!m_services.player)
        co_return QJsonObject{{"error", "Spotify's player can't be read on this computer, so nothing was played."},
                              {"status", "failed"}};

    const QString id = *desktopID;
    auto preparing = WorkerThread::run<SpotifyPreparation>(
        [ax, applications, id, token] { return SpotifyPreparer(*ax, applications).prepare(id, token); });
    const SpotifyPreparation preparation = co_await preparing;
    qCInfo(lcSpotifyPlay, "event=prepared outcome=%d changed=%d relaunched=%d", int(preparation.outcome),
           int(preparation.stateChanged), int(preparation.relaunchedForAccessibility));
    if (preparation.outcome == SpotifyPreparation::Outcome::cancelled) {
        if (preparation.stateChanged) co_return uncertainChanged(preparation.message);
        co_return QJsonObject{{"status", "cancelled"}, {"verified", false}, {"note", preparation.message}};
    }
    if (preparation.outcome == SpotifyPreparation::Outcome::failed) {
        if (preparation.stateChanged) co_return uncertainChanged(preparation.message);
        co_return QJsonObject{{"error", preparation.message}, {"status", "failed"}};
    }
    if (SpotifyAccessibility::cancelled(token))
        co_return uncertainChanged(
            QStringLiteral("Spotify preparation changed the app's running or activation state "
                           "before cancellation; no result was selected."));
    const qint64 pid = preparation.pid;
    bool activated = false;
    const bool ran = SpotifyAccessibility::performIfActive(
        token, [&] { activated = !ax->services().running || ax->services().running->activate(pid).has_value(); });
    if (!ran)
        co_return uncertainChanged(
            QStringLiteral("Spotify preparation changed the app state before cancellation; no result was selected."));
    if (!activated) co_return QJsonObject{{"error", "Spotify did not become active."}, {"status", "failed"}};
    auto front = WorkerThread::run<bool>([ax, pid, token] { return ax->waitForFrontmost(pid, 3s, token); });
    const bool frontmost = co_await front;
    if (!frontmost) {
        if (SpotifyAccessibility::cancelled(token))
            co_return uncertainChanged(
                QStringLiteral("Spotify was activated before cancellation; no search input or result press was sent."));
        co_return QJsonObject{{"error",
                               "Spotify did not become the frontmost app, so Quillmere did not send search "
                               "input."},
                              {"status", "failed"}};
    }
    auto next = selected(std::move(request), prior, pid, preparation.relaunchedForAccessibility, std::move(token));
    QJsonObject result = co_await next;
    co_return result;
}

QCoro::Task<QJsonObject> SpotifyPlayFlow::selected(Request request, Prior prior, qint64 pid, bool relaunched,
                                                   EffectCancellationTokenPtr token) {
    const QList<Identity> identities = searchedIdentities(request);
    QList<Identity> authoritative = request.authoritativeCatalogIdentities;
    if (authoritative.isEmpty()) authoritative = identities;
    const auto ax = m_ax;
    const QString query = request.query;
    const Kind kind = request.kind;
    auto selecting = WorkerThread::run<SpotifySelection>([ax, pid, query, kind, identities, authoritative, token] {
        return SpotifySearch(*ax).selectAndPlay(pid, query, kind, identities, authoritative, token);
    });
    const SpotifySelection selection = co_await selecting;
    qCInfo(lcSpotifyPlay, "event=selected failed=%d accepted=%d already=%d indeterminate=%d",
           int(selection.error.has_value()), int(selection.playPressAccepted), int(selection.contextWasAlreadyPlaying),
           int(selection.pressOutcomeIndeterminate));
    if (selection.error) {
        if (selection.cancelled || SpotifyAccessibility::cancelled(token))
            co_return QJsonObject{
                {"status", "cancelled"}, {"verified", false}, {"note", "Spotify playback was cancelled before Play."}};
        QJsonObject failed{{"error", *selection.error}, {"status", "failed"}};
        if (relaunched)
            failed.insert("note", QStringLiteral("Spotify was safely relaunched to expose its semantic accessibility "
                                                 "tree; no unverified result was played."));
        co_return failed;
    }
    auto reading = readBack(kind, prior, token);
    const Readback readback = co_await reading;
    auto deciding = verdict(std::move(request), prior, pid, selection, readback, std::move(token));
    QJsonObject result = co_await deciding;
    co_return result;
}

QCoro::Task<SpotifyPlayFlow::Readback> SpotifyPlayFlow::readBack(Kind kind, Prior prior,
                                                                 EffectCancellationTokenPtr token) {
    // Up to 25 tries 0.2 s apart, within 8 s on the monotonic clock.
    Clock& clock = m_services.clock ? *m_services.clock : Clock::system();
    const Nanoseconds deadline = clock.uptime() + 8s;
    const bool awaitChange = prior.readSucceeded && kind == Kind::playlist && prior.playing && prior.trackID;
    Readback readback;
    for (int attempt = 0; attempt < 25 && clock.uptime() < deadline; ++attempt) {
        if (SpotifyAccessibility::cancelled(token)) co_return readback;
        auto reading = m_services.player->read();
        const std::optional<SpotifyPlayerReading> now = co_await reading;
        if (now) readback.answered = true;
        if (now && now->playing()) {
            readback.playing = *now;
            const auto trackID = Policy::resourceID(now->link, QStringLiteral("track"));
            if (!awaitChange || trackID != prior.trackID) co_return readback;
        }
        auto pause = clock.sleep(200ms);
        (void)co_await pause;  // the deadline is read again
    }
    co_return readback;
}

QCoro::Task<SpotifyPlayFlow::SafetyPause> SpotifyPlayFlow::pauseAfterUnverifiedSelection(
    std::optional<QString> expectedTrackID, EffectCancellationTokenPtr token) {
    SafetyPause outcome;
    if (SpotifyAccessibility::cancelled(token)) {
        outcome.cancelled = true;
        co_return outcome;
    }
    if (!expectedTrackID || expectedTrackID->isEmpty() || !m_services.player) co_return outcome;
    auto reading = m_services.player->read();
    const std::optional<SpotifyPlayerReading> now = co_await reading;
    if (SpotifyAccessibility::cancelled(token)) {
        outcome.cancelled = true;
        co_return outcome;
    }
    if (!now || !now->playing()) co_return outcome;
    if (Policy::resourceID(now->link, QStringLiteral("track")) != *expectedTrackID) {
        outcome.identityChanged = true;
        co_return outcome;
    }
    // The pause is this request's last effect: it is sent only while the token is active.
    if (token && !token->performIfActive([] {})) {
        outcome.cancelled = true;
        co_return outcome;
    }
    auto pausing = m_services.player->pause();
    const bool accepted = co_await pausing;
    Clock& clock = m_services.clock ? *m_services.clock : Clock::system();
    auto settle = clock.sleep(150ms);
    (void)co_await settle;  // the state is read back next
    auto after = m_services.player->read();
    const std::optional<SpotifyPlayerReading> state = co_await after;
    outcome.paused = accepted && state && !state->playing();
    co_return outcome;
}

bool SpotifyPlayFlow::exactContextIsPlaying(const SpotifyAccessibility& ax, qint64 pid, Kind kind,
                                            const QString& resourceID, const EffectCancellationTokenPtr& token) {
    const Nanoseconds deadline = ax.uptime() + 4s;
    while (true) {
        if (SpotifyAccessibility::cancelled(token) || ax.uptime() >= deadline || !ax.isLiveFrontmost(pid)) return false;
        if (SpotifyCandidates::contextShowsPlaying(ax.read(pid), kind, resourceID, token)) return true;
        if (SpotifyAccessibility::cancelled(token)) return false;
        ax.sleep(50ms);
    }
}

}  // namespace qm
