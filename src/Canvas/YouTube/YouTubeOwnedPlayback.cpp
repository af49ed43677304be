#include <chrono>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/YouTube/YouTubePageScripts.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

std::optional<QString> ownedAddress(const BrowserNodeModel& card) {
    BrowserEngine* engine = card.engine();
    if (!engine || engine->url().isEmpty()) return std::nullopt;
    return engine->url().toString(QUrl::FullyEncoded);
}

// Moves the card off a watch page the dispatched click may still be loading, back to the
// request's first results page, under the request's cleanup intent.
void ownedCleanupNavigation(BrowserNodeModel& card, const QUuid& requestID, const QUrl& results) {
    BrowserEngine* engine = card.engine();
    if (!engine) return;
    const ProgrammaticNavigationIntentOwner cleanup = ProgrammaticNavigationIntentOwner::youtubeCleanup(requestID);
    const quint64 epoch = card.beginNavigationIntent(cleanup);
    const QString address = results.toString(QUrl::FullyEncoded);
    ProgrammaticNavigationAuthorityRegistry& registry = card.navigationState().programmaticNavigationAuthorities;
    const ProgrammaticNavigationAuthorityBinding binding = registry.submit(address, epoch, cleanup, std::nullopt);
    if (engine->load(results)) {
        card.setAddressText(address);
        return;
    }
    registry.revoke(binding);
    card.beginNavigationIntent(ProgrammaticNavigationIntentOwner::revokedYouTube(requestID));
}

bool ownedStillShows(const QPointer<BrowserNodeModel>& card, const QUuid& requestID, const QString& expectedURL,
                     quint64 expectedGeneration) {
    if (!card) return false;
    const YouTubePlaybackState& state = card->youtubePlayback();
    if (state.requestID != requestID) return false;
    if (state.cancellationToken && state.cancellationToken->isCancelled()) return false;
    return card->navigationState().navigationGeneration == expectedGeneration && ownedAddress(*card) == expectedURL;
}

QCoro::Task<> ownedReinforcement(QPointer<BrowserNodeModel> card, QUuid requestID, QString expectedURL,
                                 quint64 expectedGeneration, QString expectedVideoID) {
    if (!card) co_return;
    Clock& clock = card->clock();
    for (const Nanoseconds pause : {Nanoseconds(800ms), Nanoseconds(1700ms), Nanoseconds(2500ms)}) {
        auto sleeping = clock.sleep(pause);
        co_await sleeping;
        if (!card) co_return;
        auto reasserting = YouTubePlayback::reassert(card, requestID, expectedURL, expectedGeneration, expectedVideoID);
        co_await reasserting;
    }
}

}  // namespace

QCoro::Task<YouTubeCancellationOutcome> YouTubePlayback::cancel(QPointer<BrowserNodeModel> card, QUuid requestID) {
    if (!card) co_return YouTubeCancellationOutcome{};
    const YouTubeNavigationOwnership* record = card->youtubeNavigationOwnerships().record(requestID);
    YouTubePlaybackState& state = card->youtubePlayback();
    // A start verification made itself on a page the request adopted has an effect to undo
    // as much as a dispatched click has.
    const bool ownedStart = state.requestID == requestID && state.startAttempts > 0;
    const bool enqueued = (record && record->selectionEnqueued) || ownedStart;
    const std::optional<QString> expected = record ? record->expectedVideoID : std::nullopt;
    if (record) {
        card->setYouTubeSelectionReceipt(requestID, expected, false);
        card->markYouTubeNavigationOwnershipCancelled(requestID);
    }
    if (state.requestID != requestID) co_return YouTubeCancellationOutcome{enqueued, false, false, enqueued};

    const std::optional<QString> remembered = ownedAddress(*card);
    const quint64 generation = card->navigationState().navigationGeneration;
    const std::optional<QUrl> results =
        state.catalogIdentities.isEmpty() ? std::nullopt : searchURL(state.catalogIdentities.first());
    card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::revokedYouTube(requestID));
    state.clearActiveRequest();
    if (BrowserEngine* engine = card->engine()) engine->stop();
    qCInfo(youtubePlaybackLog, "request_cancel enqueued=%ld", long(enqueued));
    if (!enqueued) co_return YouTubeCancellationOutcome{};
    if (remembered) {
        if (expected && YouTubePlaybackPolicy::videoID(*remembered) == expected) {
            auto pausing = pauseOwnedMedia(card, *remembered, generation);
            const OwnedMediaPauseOutcome paused = co_await pausing;
            co_return YouTubeCancellationOutcome{true, paused.pauseRequested, paused.pauseVerified, true};
        }
        if (results) ownedCleanupNavigation(*card, requestID, *results);
    }
    co_return YouTubeCancellationOutcome{true, false, false, true};
}

QCoro::Task<OwnedMediaPauseOutcome> YouTubePlayback::pauseOwnedMedia(QPointer<BrowserNodeModel> card,
                                                                     QString expectedURL, quint64 expectedGeneration) {
    const auto holds = [&] {
        return card && card->navigationState().navigationGeneration == expectedGeneration &&
               ownedAddress(*card) == expectedURL;
    };
    if (!holds()) co_return OwnedMediaPauseOutcome{};
    auto pausing = BrowserScriptBridge::evaluate(card->engine(), YouTubePageScripts::ownedPause(expectedURL),
                                                 BrowserEngine::automationWorld);
    const std::optional<QVariant> answer = co_await pausing;
    if (!answer) co_return OwnedMediaPauseOutcome{true, false};
    const std::optional<QJsonObject> report = BrowserScriptBridge::answerObject(answer);
    const bool verified = holds() && report && report->value(QStringLiteral("matched")) == QJsonValue(true) &&
                          report->value(QStringLiteral("all_paused")) == QJsonValue(true);
    co_return OwnedMediaPauseOutcome{true, verified};
}

QCoro::Task<> YouTubePlayback::reassert(QPointer<BrowserNodeModel> card, QUuid requestID, QString expectedURL,
                                        quint64 expectedGeneration, QString expectedVideoID) {
    // This engine keeps no media suspension of its own to lift first: the checks and the
    // player's own play call are all there is.
    if (!ownedStillShows(card, requestID, expectedURL, expectedGeneration)) co_return;
    auto reasserting = BrowserScriptBridge::evaluate(
        card->engine(), YouTubePageScripts::playerReassert(expectedURL, expectedVideoID), BrowserEngine::pageWorld);
    (void)co_await reasserting;
}

void YouTubePlayback::scheduleReinforcement(QPointer<BrowserNodeModel> card, QUuid requestID, QString expectedURL,
                                            quint64 expectedGeneration, QString expectedVideoID) {
    ownedReinforcement(std::move(card), requestID, std::move(expectedURL), expectedGeneration,
                       std::move(expectedVideoID));
}

}  // namespace qm
