#pragma once

#include <optional>

#include <QString>

#include "Core/Media/SpotifyMediaKindPolicy.h"

namespace qm {

// What the search and selection did: the row pressed (or to be pressed), the identity it was
// resolved for, and how Spotify answered. On success exactly one of `contextWasAlreadyPlaying`,
// `playPressAccepted` and `pressOutcomeIndeterminate` is set; on failure `error` says why.
struct SpotifySelection {
    SpotifyMediaKindPolicy::RequestedKind requestedKind = SpotifyMediaKindPolicy::RequestedKind::unspecified;
    std::optional<QString> selectedTitle;
    std::optional<QString> selectedCreator;
    std::optional<QString> selectedResourceID;
    std::optional<QString> resolvedIdentityTitle;
    std::optional<QString> resolvedIdentityArtist;
    bool contextWasAlreadyPlaying = false;
    bool playPressAccepted = false;
    bool cancelled = false;
    bool pressOutcomeIndeterminate = false;
    std::optional<QString> error;

    // Title and creator, the non-empty ones, joined with " — ".
    QString summary() const {
        QStringList parts;
        for (const auto& part : {selectedTitle, selectedCreator})
            if (part && !part->isEmpty()) parts.append(*part);
        return parts.join(QStringLiteral(" — "));
    }
};

}  // namespace qm
