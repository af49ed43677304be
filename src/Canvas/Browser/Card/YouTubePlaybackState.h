#pragma once

#include <memory>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class EffectCancellationToken;

// Proof that the selected video's position advanced on its watch page. Times are the
// clock's monotonic uptime.
struct YouTubePlaybackProgressProof {
    QString url;
    quint64 generation = 0;
    double startPosition = 0;
    double position = 0;
    int advancingIntervals = 0;
    std::optional<Nanoseconds> settledAt;
    std::optional<double> settledPosition;

    bool operator==(const YouTubePlaybackProgressProof&) const = default;
};

// The watch page first seen bound to the selected video.
struct YouTubePlaybackWatchBindingProof {
    QString url;
    quint64 generation = 0;
    Nanoseconds firstObservedAt{0};

    bool operator==(const YouTubePlaybackWatchBindingProof&) const = default;
};

// What a browser card keeps of YouTube playback. Only the playback machinery gives these
// fields meaning; the card's navigation reads `requestID` and otherwise clears them.
struct YouTubePlaybackState {
    bool pendingAutoplay = false;
    // The play request that is active now.
    std::optional<QUuid> requestID;
    QString query;
    QString title;
    std::optional<QString> artist;
    QList<RequestedMediaIdentityPolicy::CatalogIdentity> catalogIdentities;
    quint64 startGeneration = 0;
    std::optional<QJsonObject> selectionError;
    std::optional<QString> selectedVideoID;
    std::optional<QString> expectedVideoID;
    std::optional<QString> resolvedTitle;
    std::optional<QString> resolvedArtist;
    QString authoritativeIntent;
    std::optional<Nanoseconds> deadline;
    int startAttempts = 0;
    int reloadAttempts = 0;
    std::optional<YouTubePlaybackProgressProof> progressProof;
    std::optional<YouTubePlaybackWatchBindingProof> watchBindingProof;
    bool reusesCurrentWatchPage = false;
    std::optional<QString> lastVerifiedVideoID;
    std::optional<QString> lastVerifiedMediaSource;
    std::optional<QString> lastVerifiedQuery;
    std::optional<QString> lastVerifiedResolvedTitle;
    std::optional<QString> lastVerifiedResolvedArtist;
    std::shared_ptr<EffectCancellationToken> cancellationToken;

    // The request in progress ends: everything but what it asked for and the last verified
    // video is cleared.
    void clearActiveRequest() {
        requestID.reset();
        deadline.reset();
        selectedVideoID.reset();
        expectedVideoID.reset();
        resolvedTitle.reset();
        resolvedArtist.reset();
        selectionError.reset();
        progressProof.reset();
        watchBindingProof.reset();
        cancellationToken.reset();
        pendingAutoplay = false;
        reusesCurrentWatchPage = false;
        startAttempts = 0;
        reloadAttempts = 0;
        authoritativeIntent.clear();
    }
};

}  // namespace qm
