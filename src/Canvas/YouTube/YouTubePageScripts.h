#pragma once

#include <QLoggingCategory>
#include <QString>

#include "Foundation/Runtime/Logging.h"

namespace qm {

// "YouTubePlayback": every step of a play request logs here, numbers only.
QM_DECLARE_LOGGING_CATEGORY(youtubePlaybackLog)

// The scripts a play request runs on the video site's pages, kept as resources. Values
// enter them only as JSON string literals. Any thread.
class YouTubePageScripts {
public:
    // Automation world: the visible results as JSON text of a list of items.
    static QString candidates();
    // Automation world: re-finds the bound result and sends the page to the canonical address.
    static QString selectResult(const QString& href, const QString& title, const QString& canonicalHref);
    // Automation world: pauses the media of the expected page only.
    static QString ownedPause(const QString& expectedURL);
    // Page world: pauses whatever the page plays, answering nothing.
    static QString pageMediaPause();
    // Page world: asks the site's player to play the expected video on the expected page.
    static QString playerReassert(const QString& expectedURL, const QString& expectedVideoID);
    // Page world: the video the site's player holds.
    static QString playerIdentity();
    // Automation world: the watch page's media state.
    static QString mediaProbe();
    // Page world: starts the expected page's video.
    static QString playbackStart(const QString& expectedURL);

    YouTubePageScripts() = delete;
};

}  // namespace qm
