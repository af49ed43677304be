#include "Core/Media/SpotifyPlaybackPolicy.h"

#include <algorithm>

#include <QSet>
#include <QUrl>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::SpotifyPlaybackPolicy {
namespace {

using SpotifyMediaKindPolicy::RequestedKind;

QString spaced(const QString& text) { return normalizedWords(text).join(u' '); }

QString compactPlayback(const QString& text) { return normalizedWords(text).join(QString()); }

QString compactIdentity(const QString& text) {
    return RequestedMediaIdentityPolicy::normalizedWords(text).join(QString());
}

bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

bool allScalars(const QString& text, bool (*accepted)(char32_t)) {
    const QList<uint> scalars = text.toUcs4();
    return std::ranges::all_of(scalars, [&](uint scalar) { return accepted(char32_t(scalar)); });
}

bool isUserIDScalar(char32_t scalar) {
    return scalar == U'.' || scalar == U'_' || scalar == U'-' || UnicodeText::isLetterOrNumber(scalar);
}

bool isHost(const QString& host, const QString& expected) {
    return !expected.isEmpty() && host.compare(expected, Qt::CaseInsensitive) == 0;
}

// An https link to one of the hosts; a link written without its scheme gets one.
std::optional<QUrl> spotifyLink(const QString& value, const SpotifyHosts& hosts) {
    const auto beginsWithHost = [&](const QString& host) { return !host.isEmpty() && value.startsWith(host + u'/'); };
    const QString text = beginsWithHost(hosts.webHost) || beginsWithHost(hosts.desktopWebViewHost)
                             ? QStringLiteral("https://") + value
                             : value;
    const QUrl url(text, QUrl::StrictMode);
    // The parser lower-cases the scheme; only the exact "https" counts.
    if (!url.isValid() || !text.startsWith(u"https:") || url.scheme() != u"https") return std::nullopt;
    if (!isHost(url.host(), hosts.webHost) && !isHost(url.host(), hosts.desktopWebViewHost)) return std::nullopt;
    return url;
}

// Percent-decoded one by one, so that an encoded "/" stays inside its component.
QStringList pathComponents(const QUrl& url) {
    QStringList components = url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    for (QString& component : components) component = QUrl::fromPercentEncoding(component.toUtf8());
    return components;
}

QStringList candidateArtistsOf(const QString& credit) {
    QStringList artists;
    if (credit.isEmpty()) return artists;
    artists.append(credit);
    for (const QString& piece : credit.split(u',')) {
        if (const QString name = piece.trimmed(); !name.isEmpty()) artists.append(name);
    }
    return artists;
}

qsizetype distinctCompactForms(const QStringList& texts) {
    QSet<QString> forms;
    for (const QString& text : texts) {
        if (QString form = compactPlayback(text); !form.isEmpty()) forms.insert(std::move(form));
    }
    return forms.size();
}

QString quoted(const QString& text) {
    QString unquoted = text;
    return cleaned(unquoted.replace(u'"', u' '));
}

}  // namespace

bool automationPermissionDenied(const QString& scriptOutput) {
    const QString output = scriptOutput.toLower();
    return output.contains(u"-1743") || output.contains(u"not authorized to send apple events") ||
           output.contains(u"not allowed to send apple events");
}

// Linux has no per-application automation permission to turn on: the step the user can
// take is to let the application accept control from other programs.
QString automationPermissionMessage(const QString& appName) {
    return QStringLiteral("This computer is blocking Quillmere from controlling ") + appName +
           QStringLiteral(" (automation permission). Make sure ") + appName +
           QStringLiteral(" is running and accepts control from other programs \u2014 then ask again.");
}

QStringList normalizedWords(const QString& text) {
    return UnicodeText::words(text, {.locale = UnicodeText::FoldLocale::current});
}

QString cleaned(const QString& text) { return text.simplified(); }

bool loginScreenDetected(const QStringList& visibleTexts) {
    bool loginMarker = false;
    bool accountMarker = false;
    for (const QString& text : visibleTexts) {
        const QString words = spaced(text);
        if (words.isEmpty()) continue;
        if (words == u"log in" || words == u"login" || words.startsWith(u"log in to")) loginMarker = true;
        if (words.startsWith(u"sign up") || words.startsWith(u"continue with") ||
            words.contains(u"forgot your password") || words.contains(u"create account"))
            accountMarker = true;
    }
    // A lone "Log in" (in a menu, say) is not the login screen.
    return loginMarker && accountMarker;
}

std::optional<QString> resourceID(const QString& value, const QString& type, const SpotifyHosts& hosts) {
    const QString uriPrefix = QStringLiteral("spotify:") + type + u':';
    if (value.startsWith(uriPrefix)) return validatedSpotifyID(value.sliced(uriPrefix.size()));

    const std::optional<QUrl> link = spotifyLink(value, hosts);
    if (!link) return std::nullopt;
    // Only the first occurrence of the type word counts; a locale segment may come before it.
    const QStringList components = pathComponents(*link);
    const qsizetype typeIndex = components.indexOf(type);
    if (typeIndex < 0 || typeIndex + 1 >= components.size()) return std::nullopt;
    return validatedSpotifyID(components[typeIndex + 1]);
}

std::optional<QString> playlistOwnerID(const QString& value, const SpotifyHosts& hosts) {
    static const QString uriPrefix = QStringLiteral("spotify:user:");
    if (value.startsWith(uriPrefix)) return validatedSpotifyUserID(value.sliced(uriPrefix.size()));

    const std::optional<QUrl> link = spotifyLink(value, hosts);
    if (!link) return std::nullopt;
    const QStringList components = pathComponents(*link);
    if (components.size() != 2 || components.first() != u"user") return std::nullopt;
    return validatedSpotifyUserID(components[1]);
}

std::optional<QString> validatedSpotifyID(const QString& value) {
    if (UnicodeText::characterCount(value) != 22 || !allScalars(value, UnicodeText::isLetterOrNumber))
        return std::nullopt;
    return value;
}

std::optional<QString> validatedSpotifyUserID(const QString& value) {
    const qsizetype length = UnicodeText::characterCount(value);
    if (length < 1 || length > 128 || !allScalars(value, isUserIDScalar)) return std::nullopt;
    return value;
}

bool losslessEqual(const QString& lhs, const QString& rhs) { return compactIdentity(lhs) == compactIdentity(rhs); }

bool artistsEquivalent(const QString& requested, const QString& observed) {
    const QStringList requestedList = normalizedWords(requested);
    const QStringList observedList = normalizedWords(observed);
    const QSet<QString> requestedWords(requestedList.begin(), requestedList.end());
    const QSet<QString> observedWords(observedList.begin(), observedList.end());
    if (requestedWords.isEmpty()) return true;
    if (observedWords.isEmpty()) return false;
    return observedWords.contains(requestedWords) || requestedWords.contains(observedWords);
}

std::optional<int> identityScore(const QString& title, const std::optional<QString>& artist,
                                 const QString& candidateTitle, const QStringList& candidateArtists) {
    const RequestedMediaIdentityPolicy::Request request = RequestedMediaIdentityPolicy::request(title, artist);
    const QString& requestedTitle =
        request.hasExplicitArtist ? request.losslessTitleCompact : request.losslessAllCompact;
    if (requestedTitle.isEmpty() || compactIdentity(candidateTitle) != requestedTitle) return std::nullopt;
    // The requested artist's words inside a longer credit are not enough.
    if (request.hasExplicitArtist && std::ranges::none_of(candidateArtists, [&](const QString& candidate) {
            return compactIdentity(candidate) == request.losslessArtistCompact;
        }))
        return std::nullopt;
    return RequestedMediaIdentityPolicy::score(request, candidateTitle, candidateArtists.join(QStringLiteral(", ")));
}

std::optional<int> identityScore(const QString& title, const std::optional<QString>& artist,
                                 const QString& candidateTitle, const QString& candidateArtist) {
    return identityScore(title, artist, candidateTitle, candidateArtistsOf(candidateArtist));
}

QStringList unique(const QStringList& texts) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& text : texts) {
        const QString words = spaced(text);
        if (words.isEmpty() || seen.contains(words)) continue;
        seen.insert(words);
        kept.append(text);
    }
    return kept;
}

SearchPlan searchPlan(RequestedKind kind, const QString& title, const std::optional<QString>& artist) {
    SearchPlan plan{.kind = kind, .title = cleaned(title), .artist = std::nullopt, .queries = {}};
    if (artist) {
        if (QString cleanedArtist = cleaned(*artist); !cleanedArtist.isEmpty()) plan.artist = std::move(cleanedArtist);
    }

    QString typeWord;
    switch (kind) {
    case RequestedKind::song: typeWord = QStringLiteral("track"); break;
    case RequestedKind::album: typeWord = QStringLiteral("album"); break;
    case RequestedKind::playlist: typeWord = QStringLiteral("playlist"); break;
    case RequestedKind::ambiguous:
    case RequestedKind::unspecified: return plan;
    }

    QString fielded = typeWord + QStringLiteral(":\"") + quoted(plan.title) + u'"';
    if (!plan.artist) {
        plan.queries = unique({fielded, plan.title});
        return plan;
    }
    // A playlist's owner is not an artist, so Spotify's artist field would find nothing.
    if (kind != RequestedKind::playlist) fielded += QStringLiteral(" artist:\"") + quoted(*plan.artist) + u'"';
    plan.queries = unique({fielded, plan.title + u' ' + *plan.artist});
    return plan;
}

std::optional<SemanticPlaybackControlState> semanticPlaybackControlState(const QString& label,
                                                                         const QString& resourceTitle) {
    const QString title = spaced(resourceTitle);
    if (title.isEmpty()) return std::nullopt;
    const QString words = spaced(label);
    if (words == u"play" || words == QStringLiteral("play ") + title) return SemanticPlaybackControlState::offersPlay;
    if (words == u"pause" || words == QStringLiteral("pause ") + title)
        return SemanticPlaybackControlState::offersPause;
    return std::nullopt;
}

bool exactCandidatesAreAmbiguous(const QStringList& resourceIDs) {
    QSet<QString> distinct;
    for (const QString& id : resourceIDs)
        if (!id.isEmpty()) distinct.insert(id);
    return distinct.size() > 1;
}

bool multipleExactMatchesRequireDisambiguation(RequestedKind requestedKind,
                                               const std::optional<QString>& requestedCreator,
                                               const QStringList& candidateCreators) {
    if (requestedKind == RequestedKind::song || !isBlank(requestedCreator)) return false;
    // No creator at all is as ambiguous as several.
    return distinctCompactForms(candidateCreators) != 1;
}

bool titleOnlySongArtistsAreAmbiguous(const std::optional<QString>& requestedArtist,
                                      const QStringList& candidateArtists) {
    return isBlank(requestedArtist) && distinctCompactForms(candidateArtists) > 1;
}

bool exactCollectionReadbackMatches(RequestedKind kind, const QString& requestedTitle,
                                    const std::optional<QString>& requestedCreator, const QString& currentTrackAlbum,
                                    const QString& currentTrackArtist, bool semanticContextIsPlaying) {
    if (!semanticContextIsPlaying) return false;
    switch (kind) {
    case RequestedKind::playlist: return true;
    case RequestedKind::album:
        if (!losslessEqual(requestedTitle, currentTrackAlbum)) return false;
        return isBlank(requestedCreator) || artistsEquivalent(*requestedCreator, currentTrackArtist);
    case RequestedKind::song:
    case RequestedKind::ambiguous:
    case RequestedKind::unspecified: return false;
    }
    return false;
}

bool shouldPauseAfterUnverifiedCollectionSelection(bool spotifyWasRunningBefore, bool beforeReadbackSucceeded,
                                                   bool beforeReportedPlaying,
                                                   const std::optional<QString>& beforeTrackID,
                                                   const std::optional<QString>& afterTrackID,
                                                   bool exactCollectionPlayWasAttempted) {
    if (!exactCollectionPlayWasAttempted || !afterTrackID || !validatedSpotifyID(*afterTrackID)) return false;
    if (!spotifyWasRunningBefore) return true;
    if (!beforeReadbackSucceeded) return false;
    if (!beforeReportedPlaying) return true;
    // Playing before: only a change of track is ours to undo.
    return beforeTrackID && validatedSpotifyID(*beforeTrackID) && *beforeTrackID != *afterTrackID;
}

}  // namespace qm::SpotifyPlaybackPolicy
