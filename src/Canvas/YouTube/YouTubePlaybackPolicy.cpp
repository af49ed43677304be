#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm {

// Stands in until the policy is built: nothing is the video site, nothing is owned.
std::optional<QString> YouTubePlaybackPolicy::videoID(const QString&) { return std::nullopt; }

bool YouTubePlaybackPolicy::isYouTubeSearchURL(const QString&, const QString&) { return false; }

std::optional<QString> YouTubePlaybackPolicy::canonicalWatchURL(const QString&) { return std::nullopt; }

bool YouTubePlaybackPolicy::matches(const QString&, const std::optional<QString>&, const QString&) { return false; }

QStringList YouTubePlaybackPolicy::normalizedWords(const QString&) { return {}; }

YouTubeNavigationAuthorityDecision YouTubePlaybackPolicy::navigationAuthorityDecision(bool verdictAllowed, bool,
                                                                                      const std::optional<QUuid>&, bool,
                                                                                      bool, const std::optional<QUuid>&,
                                                                                      const std::optional<QUuid>&) {
    return verdictAllowed ? YouTubeNavigationAuthorityDecision::allowIndependent
                          : YouTubeNavigationAuthorityDecision::cancel;
}

}  // namespace qm
