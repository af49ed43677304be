#include "Core/Media/SpotifyMediaKindPolicy.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "Core/Media/MediaPhrases.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::SpotifyMediaKindPolicy {
namespace {

using namespace MediaPhrases;

bool isOneOf(const QString& word, std::initializer_list<const char*> words) {
    return std::ranges::any_of(words, [&](const char* item) { return word == QLatin1StringView(item); });
}

bool containsWord(const QStringList& words, std::initializer_list<const char*> any) {
    return std::ranges::any_of(words, [&](const QString& word) { return isOneOf(word, any); });
}

bool containsAnyPhrase(const Phrases& phrases, const QStringList& words) {
    return std::ranges::any_of(phrases,
                               [&](const QStringList& phrase) { return UnicodeText::containsRun(words, phrase); });
}

std::optional<qsizetype> firstPlaybackActionIndex(const QStringList& words) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == u"play" || word == u"queue") return i;
        if (word == u"playing" && i > 0) {
            if (words[i - 1] == u"start") return i - 1;
            // "imagine playing ..." is an action, to be judged hypothetical; a lone "now playing" is not.
            if (containsWord(words.first(i), {"imagine", "suppose"})) return i;
        }
        const bool hasNext = i + 1 < words.size();
        if (hasNext && ((word == u"put" && words[i + 1] == u"on") || (word == u"listen" && words[i + 1] == u"to")))
            return i;
    }
    return std::nullopt;
}

bool hasPlaybackAction(const QStringList& words) { return firstPlaybackActionIndex(words).has_value(); }

const Phrases& savedSongsPhrases() {
    static const Phrases phrases = phrasesOf({"liked songs", "saved songs"});
    return phrases;
}

std::pair<RequestedKind, QList<EvidenceCode>> requestedKind(const QStringList& words, bool playbackAction) {
    if (containsWord(words, {"albums", "playlists"})) return {RequestedKind::ambiguous, {EvidenceCode::multipleItems}};
    if (containsWord(words, {"songs", "tracks"}) && !containsAnyPhrase(savedSongsPhrases(), words))
        return {RequestedKind::ambiguous, {EvidenceCode::multipleItems}};

    static const Phrases playlistPhrases = phrasesOf({"playlist", "play list", "my play list", "liked songs",
                                                      "saved songs", "discover weekly", "release radar", "daily mix"});
    const bool album = containsWord(words, {"album", "record", "lp"});
    const bool playlist = containsAnyPhrase(playlistPhrases, words);
    const bool song = containsWord(words, {"song", "track", "single"});
    const int markers = int(album) + int(playlist) + int(song);
    if (markers >= 2) return {RequestedKind::ambiguous, {EvidenceCode::conflictingKindMarkers}};
    if (album) return {RequestedKind::album, {EvidenceCode::explicitAlbum}};
    if (playlist) return {RequestedKind::playlist, {EvidenceCode::explicitPlaylist}};
    if (song) return {RequestedKind::song, {EvidenceCode::explicitSong}};
    if (playbackAction) return {RequestedKind::song, {EvidenceCode::implicitSongDefault}};
    return {RequestedKind::unspecified, {}};
}

// Negation is checked first, so "what if you don't play it" is negated, not hypothetical.
Authority authority(const QStringList& words, std::optional<qsizetype> playbackActionIndex) {
    if (!playbackActionIndex) return Authority::noPlaybackAction;
    const QStringList before = words.first(*playbackActionIndex);
    const QStringList after = words.sliced(*playbackActionIndex + 1);

    static const Phrases negationBefore = phrasesOf({"do not", "not to"});
    static const Phrases negationAfter = phrasesOf(
        {"but dont", "but do not", "actually dont", "actually do not", "dont do it", "do not do it", "not now"});
    if (containsWord(before, {"dont", "never"}) || containsAnyPhrase(negationBefore, before) ||
        containsAnyPhrase(negationAfter, after) || (!after.isEmpty() && after.last() == u"cancel"))
        return Authority::negated;

    static const Phrases hypotheticalBefore =
        phrasesOf({"what if", "suppose", "imagine", "hypothetically", "for example", "as an example", "lets say",
                   "let us say", "i wonder", "would it", "could it", "should i"});
    static const Phrases hypotheticalAfter = phrasesOf({"as an example", "for example"});
    if (containsAnyPhrase(hypotheticalBefore, before) || containsWord(before, {"maybe", "perhaps"}) ||
        containsAnyPhrase(hypotheticalAfter, after) || containsWord(after, {"hypothetically"}))
        return Authority::hypothetical;

    if (after.isEmpty()) return Authority::authorized;
    // "play maybe" names a title; "play blue river maybe" hedges.
    if (after.size() > 1 && isOneOf(after.last(), {"maybe", "perhaps"})) return Authority::hypothetical;
    return Authority::authorized;
}

std::optional<EvidenceCode> authorityCode(Authority authority) {
    switch (authority) {
    case Authority::authorized: return std::nullopt;
    case Authority::negated: return EvidenceCode::negatedAuthority;
    case Authority::hypothetical: return EvidenceCode::hypotheticalAuthority;
    case Authority::noPlaybackAction: return EvidenceCode::noPlaybackAction;
    }
    return std::nullopt;
}

QList<EvidenceCode> unique(const QList<EvidenceCode>& codes) {
    QList<EvidenceCode> result;
    for (EvidenceCode code : codes)
        if (!result.contains(code)) result.append(code);
    return result;
}

// The first start of `phrase` after `index`.
std::optional<qsizetype> occurrenceAfter(const QStringList& words, const QStringList& phrase, qsizetype index) {
    for (qsizetype start = index + 1; start + phrase.size() <= words.size(); ++start) {
        if (std::equal(phrase.begin(), phrase.end(), words.begin() + start)) return start;
    }
    return std::nullopt;
}

}  // namespace

QString rawValue(RequestedKind kind) {
    switch (kind) {
    case RequestedKind::song: return QStringLiteral("song");
    case RequestedKind::album: return QStringLiteral("album");
    case RequestedKind::playlist: return QStringLiteral("playlist");
    case RequestedKind::ambiguous: return QStringLiteral("ambiguous");
    case RequestedKind::unspecified: return QStringLiteral("unspecified");
    }
    return {};
}

std::optional<RequestedKind> requestedKindFromRaw(const QString& raw) {
    for (RequestedKind kind : {RequestedKind::song, RequestedKind::album, RequestedKind::playlist,
                               RequestedKind::ambiguous, RequestedKind::unspecified}) {
        if (raw == rawValue(kind)) return kind;
    }
    return std::nullopt;
}

QString rawValue(EvidenceCode code) {
    switch (code) {
    case EvidenceCode::explicitSong: return QStringLiteral("explicit_song");
    case EvidenceCode::implicitSongDefault: return QStringLiteral("implicit_song_default");
    case EvidenceCode::explicitAlbum: return QStringLiteral("explicit_album");
    case EvidenceCode::explicitPlaylist: return QStringLiteral("explicit_playlist");
    case EvidenceCode::conflictingKindMarkers: return QStringLiteral("conflicting_kind_markers");
    case EvidenceCode::multipleItems: return QStringLiteral("multiple_items");
    case EvidenceCode::negatedAuthority: return QStringLiteral("negated_authority");
    case EvidenceCode::hypotheticalAuthority: return QStringLiteral("hypothetical_authority");
    case EvidenceCode::noPlaybackAction: return QStringLiteral("no_playback_action");
    }
    return {};
}

QStringList normalizedWords(const QString& text) {
    QString folded = UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current});
    folded.replace(u'\u2019', u'\'');
    folded.replace(QLatin1StringView("don't"), QLatin1StringView("dont"));
    return UnicodeText::runs(folded);
}

QStringList repeatedSpokenPlaybackRepair(const QStringList& words) {
    if (!hasPlaybackAction(words)) return words;
    static const Phrases preambles = phrasesOf({"i am saying", "i m saying", "i said"});
    for (qsizetype j = 1; j < words.size(); ++j) {
        for (const QStringList& preamble : preambles) {
            const qsizetype afterStart = j + preamble.size();
            if (afterStart >= words.size() || !std::equal(preamble.begin(), preamble.end(), words.begin() + j))
                continue;
            const QStringList after = words.sliced(afterStart);
            const auto restated = firstPlaybackActionIndex(after);
            if (hasPlaybackAction(words.first(j)) && restated && *restated <= 4) return after;
        }
    }
    return words;
}

Evidence classify(const QString& utterance) {
    const QStringList words = repeatedSpokenPlaybackRepair(normalizedWords(utterance));
    const auto index = firstPlaybackActionIndex(words);
    auto [kind, codes] = requestedKind(words, index.has_value());
    const Authority verdict = authority(words, index);
    if (const auto code = authorityCode(verdict)) codes.append(*code);
    return Evidence{kind, verdict, unique(codes)};
}

QString identityBearingUtterance(const QString& utterance, RequestedKind requestedKind) {
    if (requestedKind != RequestedKind::album && requestedKind != RequestedKind::playlist) return utterance;
    const QStringList words = repeatedSpokenPlaybackRepair(normalizedWords(utterance));
    const auto action = firstPlaybackActionIndex(words);
    if (!action) return utterance;

    static const Phrases playlistPhrases = phrasesOf({"playlist", "play list"});
    static const Phrases albumPhrases = phrasesOf({"album", "record", "lp"});
    const bool album = requestedKind == RequestedKind::album;
    std::optional<std::pair<qsizetype, qsizetype>> found;  // start, length
    for (const QStringList& phrase : album ? albumPhrases : playlistPhrases) {
        const auto start = occurrenceAfter(words, phrase, *action);
        if (start && (!found || *start < found->first)) found = std::pair{*start, phrase.size()};
    }
    if (!found) return utterance;

    auto [start, end] = std::pair{found->first, found->first + found->second};
    const auto wordBefore = [&](qsizetype at) { return at > 0 ? words[at - 1] : QString(); };
    if (isOneOf(wordBefore(start), {"a", "an", "the", "my"})) {
        --start;
    } else if (album && isOneOf(wordBefore(start), {"entire", "full", "whole"})) {
        --start;
        if (isOneOf(wordBefore(start), {"a", "the"})) --start;
    }

    // With nothing but fillers left the kind words are the only identity there is.
    bool identityRemains = false;
    for (qsizetype i = *action + 1; i < words.size() && !identityRemains; ++i) {
        const bool outside = i < start || i >= end;
        identityRemains = outside && !isOneOf(words[i], {"apple", "listen", "music", "now", "on", "please", "playing",
                                                         "spotify", "start", "to", "youtube"});
    }
    if (!identityRemains) return utterance;
    QStringList remaining = words;
    remaining.remove(start, end - start);
    return remaining.join(u' ');
}

}  // namespace qm::SpotifyMediaKindPolicy
