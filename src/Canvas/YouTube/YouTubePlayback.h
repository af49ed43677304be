#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtGlobal>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"

namespace qm {

class BrowserNodeModel;

// What a play request asks of a browser card.
struct YouTubePlayRequest {
    QString query;
    QString title;
    std::optional<QString> artist;
    // The readings of the user's media words; empty gives the query and the title/artist pair.
    QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentities;
    // The user's own words.
    QString authoritativeUserIntent;
    EffectCancellationTokenPtr cancellationToken;
};

// What cancelling a request may have left behind, for the caller's wording.
struct YouTubeCancellationOutcome {
    // The result click had been dispatched.
    bool selectionMayHaveCommitted = false;
    bool safetyPauseAttempted = false;
    bool safetyPauseVerified = false;
    // The pending destination can no longer be reached by a late click.
    bool lateNavigationRevoked = false;

    bool operator==(const YouTubeCancellationOutcome&) const = default;
};

struct OwnedMediaPauseOutcome {
    // The page was the expected one when the pause was sent.
    bool pauseRequested = false;
    // It answered every media element paused and was still the expected page afterwards.
    bool pauseVerified = false;

    bool operator==(const OwnedMediaPauseOutcome&) const = default;
};

// Plays one requested video in a browser card: opens the site's results page (or adopts the
// watch page shown), lets the autoplay run pick the one exact result, and proves playback
// from the live page. All state lives on the card; every wait holds the card weakly and
// re-checks its request, generation and address after each suspension. Main thread only.
class YouTubePlayback {
public:
    using CatalogIdentity = RequestedMediaIdentityPolicy::CatalogIdentity;

    // The title, or "<title> by <artist>".
    static QString searchQuery(const CatalogIdentity& identity);
    // https://www.<site>/results?search_query=<query>, every reserved character escaped.
    static std::optional<QUrl> searchURL(const CatalogIdentity& identity);

    // Starts a request; its id, or none when nothing was started (the card's navigation
    // state then is as before).
    static std::optional<QUuid> searchAndPlay(BrowserNodeModel& card, const YouTubePlayRequest& request);
    // Enters the autoplay run once the active request's first results page is shown.
    static void runAutoplayIfPending(BrowserNodeModel& card);

    // One observation of the request's playback: "succeeded" only once the selected video
    // has been seen advancing for long enough.
    static QCoro::Task<QJsonObject> verify(QPointer<BrowserNodeModel> card, QUuid requestID, QString query);
    // Stops a request without touching anything it does not own.
    static QCoro::Task<YouTubeCancellationOutcome> cancel(QPointer<BrowserNodeModel> card, QUuid requestID);
    // Pauses media only while that exact page and generation are shown.
    static QCoro::Task<OwnedMediaPauseOutcome> pauseOwnedMedia(QPointer<BrowserNodeModel> card, QString expectedURL,
                                                               quint64 expectedGeneration);
    // Asks the site's player to keep playing the verified video on the unchanged page.
    static QCoro::Task<> reassert(QPointer<BrowserNodeModel> card, QUuid requestID, QString expectedURL,
                                  quint64 expectedGeneration, QString expectedVideoID);
    // Three more reassertions, 0.8 s, 2.5 s and 5.0 s from now.
    static void scheduleReinforcement(QPointer<BrowserNodeModel> card, QUuid requestID, QString expectedURL,
                                      quint64 expectedGeneration, QString expectedVideoID);

    YouTubePlayback() = delete;
};

}  // namespace qm
