#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// How the user spoke a play request: whether it holds a playback action, what kind of item
// it asks for (song, album, playlist, or ambiguous), and whether it is meant (not negated, not
// hypothetical). Also strips the words that only name the kind. Pure; any thread.
namespace qm::SpotifyMediaKindPolicy {

// Raw values are the "media_kind" argument.
enum class RequestedKind : std::uint8_t { song, album, playlist, ambiguous, unspecified };
QString rawValue(RequestedKind kind);
// Exact and case-sensitive.
std::optional<RequestedKind> requestedKindFromRaw(const QString& raw);

enum class EvidenceCode : std::uint8_t {
    explicitSong,
    implicitSongDefault,
    explicitAlbum,
    explicitPlaylist,
    conflictingKindMarkers,
    multipleItems,
    negatedAuthority,
    hypotheticalAuthority,
    noPlaybackAction,
};
QString rawValue(EvidenceCode code);

enum class Authority : std::uint8_t { authorized, negated, hypothetical, noPlaybackAction };

struct Evidence {
    RequestedKind kind = RequestedKind::unspecified;
    Authority authority = Authority::noPlaybackAction;
    // Without repeats, in the order produced.
    QList<EvidenceCode> codes;
    bool operator==(const Evidence&) const = default;
};

// Folded (case, diacritics; the current locale's rules), lower-cased, U+2019 read as an
// apostrophe, "don't" as "dont"; split at every character that is neither a letter nor a number.
QStringList normalizedWords(const QString& text);
// The kind never depends on the verdict: "don't play the album x" is an album request whose
// codes say it was negated. An empty utterance is unspecified with no playback action.
Evidence classify(const QString& utterance);
// For an album or playlist, the utterance without the first words after the action that only
// name the kind ("the album", "my playlist"), as normalised words joined by spaces. The
// utterance unchanged for other kinds, without an action or such words, or when only fillers
// ("on spotify", "please") would be left.
QString identityBearingUtterance(const QString& utterance, RequestedKind requestedKind);
// A restated request ("play x i said play y") keeps only the restatement.
QStringList repeatedSpokenPlaybackRepair(const QStringList& words);

}  // namespace qm::SpotifyMediaKindPolicy
