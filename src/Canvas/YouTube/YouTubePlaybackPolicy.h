#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUuid>

#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

namespace qm {

// The video site's pure rules: which addresses are its watch and results pages, whether a
// result's title names the requested title and artist, and who may steer a card.
class YouTubePlaybackPolicy {
public:
    static std::optional<QString> videoID(const QString& address);
    static bool isYouTubeSearchURL(const QString& address, const QString& expectedQuery);
    static std::optional<QString> canonicalWatchURL(const QString& videoID);
    static bool matches(const QString& title, const std::optional<QString>& artist, const QString& candidateTitle);
    static QStringList normalizedWords(const QString& text);

    static YouTubeNavigationAuthorityDecision navigationAuthorityDecision(
        bool verdictAllowed, bool intentEpochCurrent, const std::optional<QUuid>& ownedRequestID,
        bool allowOwnedWithoutActiveRequest, bool isMainFrame, const std::optional<QUuid>& activeRequestIDAtDispatch,
        const std::optional<QUuid>& activeRequestID);

    YouTubePlaybackPolicy() = delete;
};

}  // namespace qm
