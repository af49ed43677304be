#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "Orchestrator/Media/SpotifyTree.h"

namespace qm {

class SpotifyAccessibility;

// One result row, recognised by its structure: a link to a resource of the requested kind, the
// smallest group around it that holds exactly that one resource, a text naming the kind, and
// exactly one play or pause control whose label names the title.
struct SpotifySemanticResourceContext {
    QString title;
    QStringList creators;
    QString resourceID;
    AccessibilityElementId button = 0;
    bool contextIsPlaying = false;
};

struct SpotifyCandidate {
    int score = 0;
    qsizetype order = 0;
    QString title;
    QString creator;  // the creators joined with ", "
    QString resourceID;
    AccessibilityElementId button = 0;
    bool contextIsPlaying = false;
};

// Which visible result is exactly the requested song, album or playlist, read from one
// reading of Spotify's window and judged by the Spotify text rules; refuses when several
// results could be meant. Pure over the reading; any thread.
namespace SpotifyCandidates {

using Kind = SpotifyMediaKindPolicy::RequestedKind;

// The context of the link, climbing at most 12 levels; none when no level is one.
std::optional<SpotifySemanticResourceContext> semanticContext(const SpotifyTree& tree, SpotifyTree::Node link,
                                                              Kind kind, const EffectCancellationTokenPtr& token);
// The best candidate; `titleOnlyAmbiguous` becomes true (never false) when several could be meant.
std::optional<SpotifyCandidate> best(const SpotifyTree& tree, Kind kind, const QString& title,
                                     const std::optional<QString>& artist,
                                     const std::optional<QString>& requiredResourceID,
                                     const EffectCancellationTokenPtr& token, bool& titleOnlyAmbiguous);
// The resource links of the kind in walking order; none when the walk was incomplete.
std::optional<QList<SpotifyTree::Node>> resourceLinks(const SpotifyTree& tree, Kind kind,
                                                      const EffectCancellationTokenPtr& token);
// Whether the kind's context of that resource shows its active Pause state.
bool contextShowsPlaying(const SpotifyTree& tree, Kind kind, const QString& resourceID,
                         const EffectCancellationTokenPtr& token);

}  // namespace SpotifyCandidates

}  // namespace qm
