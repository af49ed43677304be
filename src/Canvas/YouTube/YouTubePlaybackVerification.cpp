#include <chrono>
#include <cmath>

#include <QJsonDocument>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/YouTube/YouTubePageScripts.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kVerifyStableRoute = 3s;
constexpr double kVerifyAdvanceStep = 0.15;
constexpr int kVerifyDurableIntervals = 12;
constexpr double kVerifyDurableAdvance = 4.0;
constexpr double kVerifySettledElapsed = 8.0;
constexpr double kVerifySettledAdvance = 6.0;
constexpr int kVerifyMaximumReloads = 2;
constexpr int kVerifyMaximumStarts = 12;
constexpr Nanoseconds kVerifyStartPause = 300ms;

const QString kVerifySourceNote = QStringLiteral(
    "YouTube navigated to a different video than the verified result. A pause was bound to that exact page "
    "generation; Quillmere will not claim cleanup unless its postcondition was verified.");
const QString kVerifyTitleNote = QStringLiteral(
    "YouTube started a result that could not be proven to match the request. A pause was bound to that exact page "
    "generation; Quillmere will not claim cleanup unless its postcondition was verified.");

QJsonObject verifyPending(const QJsonObject& extra = {}) {
    QJsonObject result = extra;
    result.insert(QStringLiteral("status"), QStringLiteral("pending"));
    result.insert(QStringLiteral("verified"), false);
    return result;
}

QJsonObject verifyFlag(const char* key) { return verifyPending(QJsonObject{{QLatin1String(key), true}}); }

double verifyNonNegative(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

std::optional<QString> verifyAddress(const BrowserNodeModel& card) {
    BrowserEngine* engine = card.engine();
    if (!engine || engine->url().isEmpty()) return std::nullopt;
    return engine->url().toString(QUrl::FullyEncoded);
}

bool verifyIsWatchPage(const QUrl& url) {
    const QString host = url.host().toLower();
    const QString domain = YouTubePlaybackPolicy::siteDomain().toLower();
    return (host == domain || host.endsWith(QLatin1Char('.') + domain)) && url.path() == QStringLiteral("/watch");
}

// What one media probe reported.
struct VerifyProbe {
    QString title;
    bool ad = true;
    bool active = false;
    bool offline = false;
    double position = 0;
    QString mediaSource;
};

VerifyProbe verifyReadProbe(const QJsonObject& report) {
    VerifyProbe probe;
    probe.title = report.value(QStringLiteral("title")).toString();
    const QJsonValue ad = report.value(QStringLiteral("ad"));
    probe.ad = ad.isBool() ? ad.toBool() : true;
    probe.active = report.value(QStringLiteral("active")).toBool(false);
    probe.offline = report.value(QStringLiteral("offline")).toBool(false);
    probe.position = report.value(QStringLiteral("playbackPosition")).toDouble(0);
    probe.mediaSource = report.value(QStringLiteral("mediaSource")).toString();
    return probe;
}

bool verifyRequestIsCurrent(const QPointer<BrowserNodeModel>& card, const QUuid& requestID) {
    return card && card->youtubePlayback().requestID == requestID;
}

// Stores the new progress proof; none once playback counts as proven, else the pending answer.
std::optional<QJsonObject> verifyProgress(YouTubePlaybackState& state, const QString& watch, quint64 generation,
                                          double position, Nanoseconds now) {
    const std::optional<YouTubePlaybackProgressProof>& previous = state.progressProof;
    YouTubePlaybackProgressProof proof{.url = watch, .generation = generation, .position = position};
    if (previous && previous->url == watch && previous->generation == generation) {
        const bool advanced = std::isfinite(position) && std::isfinite(previous->position) &&
                              position - previous->position >= kVerifyAdvanceStep;
        proof.startPosition = previous->startPosition;
        proof.advancingIntervals = advanced ? previous->advancingIntervals + 1 : 0;
    } else {
        proof.startPosition = position;
    }
    const bool durable = std::isfinite(position) && std::isfinite(proof.startPosition) &&
                         proof.advancingIntervals >= kVerifyDurableIntervals &&
                         position - proof.startPosition >= kVerifyDurableAdvance;
    if (durable) {
        proof.settledAt = previous && previous->settledAt ? previous->settledAt : std::optional(now);
        proof.settledPosition =
            previous && previous->settledPosition ? previous->settledPosition : std::optional(position);
    }
    state.progressProof = proof;
    const double elapsed = proof.settledAt ? std::chrono::duration<double>(now - *proof.settledAt).count() : 0;
    const double settledAdvance = durable ? position - *proof.settledPosition : 0;
    if (durable && std::isfinite(elapsed) && std::isfinite(settledAdvance) && elapsed >= kVerifySettledElapsed &&
        settledAdvance >= kVerifySettledAdvance)
        return std::nullopt;
    return verifyPending(QJsonObject{
        {QStringLiteral("playback_advancing_intervals"), proof.advancingIntervals},
        {QStringLiteral("playback_position_advance"), verifyNonNegative(position - proof.startPosition)},
        {QStringLiteral("durable_playback_elapsed"), verifyNonNegative(elapsed)},
        {QStringLiteral("durable_playback_position_advance"), verifyNonNegative(settledAdvance)},
    });
}

// The page plays something other than the request: pause that exact page, give the request
// up, and say so.
QCoro::Task<QJsonObject> verifySafetyPause(QPointer<BrowserNodeModel> card, QUuid requestID, QString watch,
                                           QString selected, QJsonObject result) {
    const quint64 generation = card->navigationState().navigationGeneration;
    auto pausing = YouTubePlayback::pauseOwnedMedia(card, watch, generation);
    const OwnedMediaPauseOutcome paused = co_await pausing;
    if (card) {
        card->setYouTubeSelectionReceipt(requestID, selected, false);
        // A newer request that began during the pause is not this one's to end.
        if (card->youtubePlayback().requestID == requestID)
            card->supersedeYouTubePlaybackForIndependentBrowserAction(false);
    }
    result.insert(QStringLiteral("status"), QStringLiteral("uncertain"));
    result.insert(QStringLiteral("verified"), false);
    result.insert(QStringLiteral("partial_changes_possible"), true);
    result.insert(QStringLiteral("side_effect_may_have_started"), true);
    result.insert(QStringLiteral("identity_mismatch"), true);
    result.insert(QStringLiteral("safety_pause_requested"), paused.pauseRequested);
    result.insert(QStringLiteral("safety_pause_verified"), paused.pauseVerified);
    co_return result;
}

// Lifts nothing (this engine suspends no media of its own) and asks the exact page's player
// to play, twice, 0.3 s apart; whether it plays is the next observations' to say.
QCoro::Task<QJsonObject> verifyOwnedStart(QPointer<BrowserNodeModel> card, QUuid requestID, QString watch) {
    const quint64 generation = card->navigationState().navigationGeneration;
    const auto holds = [&] {
        return verifyRequestIsCurrent(card, requestID) && card->navigationState().navigationGeneration == generation &&
               verifyAddress(*card) == watch;
    };
    if (!holds()) co_return verifyPending();
    Clock& clock = card->clock();
    for (const char* phase : {"first", "second"}) {
        auto starting = BrowserScriptBridge::evaluate(card->engine(), YouTubePageScripts::playbackStart(watch),
                                                      BrowserEngine::pageWorld);
        const std::optional<QVariant> answer = co_await starting;
        BrowserNodeModel::logYouTubePlaybackStartProbe(
            answer && answer->typeId() == QMetaType::QString ? std::optional(answer->toString()) : std::nullopt,
            QLatin1String(phase));
        if (QLatin1String(phase) == QLatin1String("second")) break;
        auto pausing = clock.sleep(kVerifyStartPause);
        co_await pausing;
        if (!holds()) co_return verifyPending();
    }
    co_return verifyPending(QJsonObject{{QStringLiteral("playback_start_requested"), true}});
}

// Steps after the probe answered: identity of the title, stale resources, offline reloads,
// owned starts and the progress verdict.
QCoro::Task<QJsonObject> verifyObserved(QPointer<BrowserNodeModel> card, QUuid requestID, QString query, QString watch,
                                        QString selected, VerifyProbe probe) {
    YouTubePlaybackState& state = card->youtubePlayback();
    BrowserNavigationState& navigation = card->navigationState();
    const bool resolved = state.resolvedTitle.has_value();
    const QString title = resolved ? *state.resolvedTitle : state.title;
    const std::optional<QString> artist = resolved ? state.resolvedArtist : state.artist;
    const bool titleMatches = YouTubePlaybackPolicy::matches(title, artist, probe.title);
    if (state.lastVerifiedVideoID && state.lastVerifiedVideoID != selected && state.lastVerifiedMediaSource &&
        !state.lastVerifiedMediaSource->isEmpty() && state.lastVerifiedMediaSource == probe.mediaSource) {
        state.progressProof.reset();
        co_return verifyFlag("waiting_for_selected_media_resource");
    }
    if (!titleMatches || probe.ad || !probe.active) state.progressProof.reset();
    const bool current = state.requestID == requestID;
    if (YouTubePlaybackPolicy::shouldRetryOwnedOfflineWatchPage(
            {current, selected, watch, probe.offline, state.reloadAttempts, kVerifyMaximumReloads})) {
        const int attempt = ++state.reloadAttempts;
        BrowserEngine* engine = card->engine();
        if (!current || !engine || verifyAddress(*card) != watch) co_return verifyPending();
        card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(requestID));
        (void)engine->reload();
        co_return verifyPending(QJsonObject{{QStringLiteral("offline_retry_requested"), true},
                                            {QStringLiteral("offline_retry_attempt"), attempt}});
    }
    if (YouTubePlaybackPolicy::shouldAttemptOwnedPlaybackStart(
            {current, state.startGeneration < navigation.navigationGeneration, selected, watch, titleMatches, probe.ad,
             probe.active, state.startAttempts, kVerifyMaximumStarts})) {
        ++state.startAttempts;
        auto starting = verifyOwnedStart(card, requestID, watch);
        co_return co_await starting;
    }
    if (!probe.active || probe.ad || probe.title.isEmpty()) {
        co_return verifyPending(QJsonObject{{QStringLiteral("title"), probe.title},
                                            {QStringLiteral("url"), watch},
                                            {QStringLiteral("ad_playing"), probe.ad}});
    }
    if (!titleMatches) {
        auto pausing = verifySafetyPause(card, requestID, watch, selected,
                                         QJsonObject{{QStringLiteral("title"), probe.title},
                                                     {QStringLiteral("url"), watch},
                                                     {QStringLiteral("note"), kVerifyTitleNote}});
        co_return co_await pausing;
    }
    const std::optional<QJsonObject> growing =
        verifyProgress(state, watch, navigation.navigationGeneration, probe.position, card->clock().uptime());
    if (growing) co_return *growing;

    card->setYouTubeSelectionReceipt(requestID, selected, false);
    state.lastVerifiedVideoID = selected;
    state.lastVerifiedMediaSource =
        probe.mediaSource.isEmpty() ? std::nullopt : std::optional<QString>(probe.mediaSource);
    state.lastVerifiedQuery = query;
    state.lastVerifiedResolvedTitle = title;
    state.lastVerifiedResolvedArtist = artist;
    qCInfo(youtubePlaybackLog, "playback_verified attempts=%ld reloads=%ld", long(state.startAttempts),
           long(state.reloadAttempts));
    auto reasserting = YouTubePlayback::reassert(card, requestID, watch, navigation.navigationGeneration, selected);
    co_await reasserting;
    if (card) {
        YouTubePlayback::scheduleReinforcement(card, requestID, watch, card->navigationState().navigationGeneration,
                                               selected);
    }
    co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                          {QStringLiteral("verified"), true},
                          {QStringLiteral("title"), probe.title},
                          {QStringLiteral("url"), watch},
                          {QStringLiteral("identity_policy"),
                           QStringLiteral("exact requested identity plus closed presentation labels")}};
}

}  // namespace

QCoro::Task<QJsonObject> YouTubePlayback::verify(QPointer<BrowserNodeModel> card, QUuid requestID, QString query) {
    if (!card) co_return verifyPending();
    YouTubePlaybackState& state = card->youtubePlayback();
    if (state.requestID != requestID || state.query != query) co_return verifyPending();
    if (state.selectionError) co_return *state.selectionError;
    if (!state.selectedVideoID) co_return verifyPending();
    const QString selected = *state.selectedVideoID;
    const BrowserNavigationState& navigation = card->navigationState();
    if (!(state.startGeneration < navigation.navigationGeneration)) co_return verifyPending();
    BrowserEngine* engine = card->engine();
    if (!engine || engine->url().isEmpty() || !verifyIsWatchPage(engine->url())) co_return verifyPending();
    const QString watch = engine->url().toString(QUrl::FullyEncoded);
    if (YouTubePlaybackPolicy::videoID(watch) != selected) {
        auto pausing = verifySafetyPause(
            card, requestID, watch, selected,
            QJsonObject{{QStringLiteral("source_mismatch"), true}, {QStringLiteral("note"), kVerifySourceNote}});
        co_return co_await pausing;
    }
    if (card->isLoading() || navigation.lastCommittedNavigationGeneration != navigation.navigationGeneration) {
        state.progressProof.reset();
        state.watchBindingProof.reset();
        co_return verifyFlag("waiting_for_committed_watch_page");
    }
    if (!state.reusesCurrentWatchPage) {
        const Nanoseconds now = card->clock().uptime();
        const std::optional<YouTubePlaybackWatchBindingProof>& bound = state.watchBindingProof;
        const Nanoseconds first = bound && bound->url == watch && bound->generation == navigation.navigationGeneration
                                      ? bound->firstObservedAt
                                      : now;
        state.watchBindingProof = YouTubePlaybackWatchBindingProof{watch, navigation.navigationGeneration, first};
        if (now < first + kVerifyStableRoute) {
            state.progressProof.reset();
            co_return verifyFlag("waiting_for_stable_watch_route");
        }
    }
    BrowserCardPageAutomation* automation = card->pageAutomation();
    if (!automation) co_return verifyPending();
    auto checking = automation->validateCurrentPageForAutomation(QStringLiteral("verify_youtube_playback"));
    const std::optional<QJsonObject> refused = co_await checking;
    if (refused) co_return *refused;
    if (!card || !card->engine()) co_return verifyPending();

    auto identifying =
        BrowserScriptBridge::evaluate(card->engine(), YouTubePageScripts::playerIdentity(), BrowserEngine::pageWorld);
    const std::optional<QVariant> identityAnswer = co_await identifying;
    const std::optional<QJsonObject> identity = BrowserScriptBridge::answerObject(identityAnswer);
    if (!card || !card->engine()) co_return verifyPending();
    const QJsonValue playerVideo = identity ? identity->value(QStringLiteral("videoID")) : QJsonValue();
    if (!playerVideo.isString() || playerVideo.toString() != selected) {
        card->youtubePlayback().progressProof.reset();
        co_return verifyFlag("waiting_for_selected_player_identity");
    }
    auto probing =
        BrowserScriptBridge::evaluate(card->engine(), YouTubePageScripts::mediaProbe(), BrowserEngine::automationWorld);
    const std::optional<QVariant> answer = co_await probing;
    if (!card || !answer || answer->typeId() != QMetaType::QString) co_return verifyPending();
    if (card->youtubePlayback().requestID != requestID) co_return verifyPending();
    const std::optional<QJsonObject> report = BrowserScriptBridge::answerObject(answer);
    if (!report) co_return verifyPending();
    const QJsonValue reportedURL = report->value(QStringLiteral("url"));
    const std::optional<QString> now = verifyAddress(*card);
    const std::optional<QString> reported =
        reportedURL.isString() ? std::optional(reportedURL.toString()) : std::nullopt;
    if (reported != now) co_return verifyPending();
    auto observing = verifyObserved(card, requestID, query, watch, selected, verifyReadProbe(*report));
    co_return co_await observing;
}

}  // namespace qm
