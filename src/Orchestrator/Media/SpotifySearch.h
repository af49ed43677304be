#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Orchestrator/Media/SpotifyCandidates.h"
#include "Orchestrator/Media/SpotifySelection.h"

namespace qm {

class SpotifyAccessibility;

// Finds the one result row that matches the requested identity in Spotify's own search and
// presses its Play control: every reading of the user's words is searched, the candidates are
// resolved to one catalog item among the identities the user's authority supports, that item
// is searched again and re-read right before the press. It never reads back the player.
// Blocking, with short sleeps; run off the main thread.
class SpotifySearch {
public:
    using Identity = RequestedMediaIdentityPolicy::CatalogIdentity;
    using Kind = SpotifyMediaKindPolicy::RequestedKind;

    explicit SpotifySearch(const SpotifyAccessibility& accessibility) : m_ax(accessibility) {}

    SpotifySelection selectAndPlay(qint64 pid, const QString& query, Kind kind, const QList<Identity>& identities,
                                   const QList<Identity>& authoritative, const EffectCancellationTokenPtr& token) const;

    // The search field: a combo box or search field whose label holds "search" or
    // "what do you want to play".
    static std::optional<AccessibilityElement> searchField(const SpotifyTree& tree);

    // What one identity's search found: a candidate, an error, or that it was cancelled.
    struct Found {
        std::optional<SpotifyCandidate> candidate;
        std::optional<QString> error;
        bool cancelled = false;
    };

private:
    Found searchIdentity(qint64 pid, Kind kind, const Identity& identity,
                         const std::optional<QString>& requiredResourceID,
                         const EffectCancellationTokenPtr& token) const;
    // One query typed, submitted and its results polled; none when it found nothing.
    std::optional<Found> searchQuery(qint64 pid, Kind kind, const Identity& identity, const QString& query,
                                     const std::optional<QString>& requiredResourceID,
                                     const EffectCancellationTokenPtr& token) const;
    bool replaceSearchText(const QString& text, const AccessibilityElement& field, qint64 pid,
                           const EffectCancellationTokenPtr& token) const;
    bool fieldShows(qint64 pid, const QString& text) const;
    bool waitForWholeSelection(const AccessibilityElement& field, const EffectCancellationTokenPtr& token) const;
    bool noResultsNotice(const SpotifyTree& tree, const QString& query) const;
    bool waitForFront(qint64 pid, const EffectCancellationTokenPtr& token) const;
    SpotifySelection pressed(qint64 pid, Kind kind, const Identity& identity, const SpotifyCandidate& row,
                             const EffectCancellationTokenPtr& token) const;

    const SpotifyAccessibility& m_ax;
};

}  // namespace qm
