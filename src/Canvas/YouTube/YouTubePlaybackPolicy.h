#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUuid>

#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

namespace qm {

// The video site's pure rules: which addresses are its watch and results pages, whether a
// result's title names the requested title and artist, which channel the user named, and who
// may steer a card. Words are compared after folding case and diacritics in the current
// locale; nothing here fails, unusable input answers none, false or no words. Any thread.
class YouTubePlaybackPolicy {
public:
    // The site's registrable domain (a build setting); a host belongs to the site when it is
    // this domain or one of its subdomains.
    static QString siteDomain();
    // The host of every address built here: the domain with "www." in front.
    static QString canonicalHost();

    // The "v" of an https watch page of the site, when it is a valid video identifier:
    // 6 to 32 characters, each a letter, mark, number, "_" or "-".
    static std::optional<QString> videoID(const QString& address);
    // Whether the address is the site's https results page of exactly this query (case and
    // spacing aside, diacritics kept).
    static bool isYouTubeSearchURL(const QString& address, const QString& expectedQuery);
    // The one watch address of a valid identifier; none for an invalid one.
    static std::optional<QString> canonicalWatchURL(const QString& videoID);
    // Whether a result title, stripped of presentation words ("Official Video", "Lyrics"),
    // names exactly the title, and the artist when one is given.
    static bool matches(const QString& title, const std::optional<QString>& artist, const QString& candidateTitle);
    // Folded, lower-cased words; every scalar that is not a letter, mark or number separates.
    static QStringList normalizedWords(const QString& text);

    // The channel's words without trailing "Official Artist Channel", "VEVO" and the like,
    // joined with single spaces; never emptied by them; none without words.
    static std::optional<QString> canonicalChannelName(const QString& channelName);
    // Whether the user's own words hold the channel's canonical name as a run of words; a
    // channel named like the requested title is no evidence.
    static bool userIntentExplicitlyNamesChannel(const QString& channelName, const QString& userIntent,
                                                 const QString& requestedTitle);
    // Without an artist, more than one distinct video among results found by title alone
    // cannot be told apart.
    static bool titleOnlyCandidatesAreAmbiguous(const std::optional<QString>& requestedArtist,
                                                const QStringList& videoIDs);

    // What playback verification knows when the owned watch page shows itself offline.
    struct OfflineWatchPage {
        bool requestIsCurrent = false;
        QString expectedVideoID;
        std::optional<QString> currentURL;
        bool offlineSurfaceVisible = false;
        int priorRetries = 0;
        int maximumRetries = 0;
    };
    // Whether that page, still the request's own video, may be reloaded once more.
    static bool shouldRetryOwnedOfflineWatchPage(const OfflineWatchPage& page);

    // What playback verification knows before it starts the owned video itself.
    struct OwnedPlaybackStart {
        bool requestIsCurrent = false;
        bool navigationAdvanced = false;
        QString expectedVideoID;
        std::optional<QString> currentURL;
        bool identityMatches = false;
        bool adPlaying = false;
        bool alreadyActive = false;
        int priorAttempts = 0;
        int maximumAttempts = 0;
    };
    // Whether one more programmatic start of the request's own, idle video may be tried.
    static bool shouldAttemptOwnedPlaybackStart(const OwnedPlaybackStart& start);

    // The card's judgement of one navigation once its destination verdict is known; the
    // epoch and the active request at dispatch are those frozen by its binding, if any.
    static YouTubeNavigationAuthorityDecision navigationAuthorityDecision(
        bool verdictAllowed, bool intentEpochCurrent, const std::optional<QUuid>& ownedRequestID,
        bool allowOwnedWithoutActiveRequest, bool isMainFrame, const std::optional<QUuid>& activeRequestIDAtDispatch,
        const std::optional<QUuid>& activeRequestID);

    YouTubePlaybackPolicy() = delete;
};

}  // namespace qm
