#pragma once

#include <optional>

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonValue;

// Whether the media identity a play call carries (query, title, artist) is what the user
// said, the catalog identities the user's own words allow, and how a catalog candidate is
// matched and ranked against a requested identity. Pure; any thread.
namespace qm::RequestedMediaIdentityPolicy {

// A title and an optional artist as the user said them. Texts are equal when canonically
// equivalent; an absent artist differs from an empty one.
struct CatalogIdentity {
    QString title;
    std::optional<QString> artist;
    bool operator==(const CatalogIdentity& other) const;
};
size_t qHash(const CatalogIdentity& identity, size_t seed = 0);

// One requested identity, reduced for matching catalog candidates.
struct Request {
    QSet<QString> titleTokens;
    QSet<QString> artistTokens;
    QSet<QString> allTokens;
    QString titleCompact;
    QString artistCompact;
    QString allCompact;
    QString losslessTitleCompact;
    QString losslessArtistCompact;
    QString losslessAllCompact;
    bool hasExplicitArtist = false;
    bool operator==(const Request&) const = default;
};

// Folded (case, diacritics; the current locale's rules), lower-cased, split at every
// character that is not a letter, mark or number. The words are in NFC.
QStringList normalizedWords(const QString& text);

// The query is the user's own words (wake words, an acknowledgement, the command and a
// trailing service left out; spacing and punctuation do not count), or the user said
// "<title> song by <artist>" (or "track") and the query is "<title> by <artist>".
bool isStrictlyBoundToUserIntent(const QString& query, const QString& title, const std::optional<QString>& artist,
                                 const QString& userIntent);

// The identities the utterance may mean, in discovery order, without repeats: the whole
// request, then each split at a spoken "by", each also without a "song" or "track" that
// ends its title. None when nothing but wake words and a command was said.
QList<CatalogIdentity> catalogIdentities(const QString& userIntent);

// The "_catalog_identities" argument value: objects with "title" and, when present, "artist".
QJsonArray encodeCatalogIdentities(const QList<CatalogIdentity>& identities);
// Anything unreadable is left out; a value that is not a list gives none.
QList<CatalogIdentity> decodeCatalogIdentities(const QJsonValue& value);

// A blank or unusable artist gives a whole-title request; an empty title gives one that
// matches nothing.
Request request(const QString& title, const std::optional<QString>& artist);
// `candidateArtist` is empty when the candidate has none.
bool matches(const Request& request, const QString& candidateTitle, const QString& candidateArtist);
// Higher is a better match for one request; none when it does not match.
std::optional<int> score(const Request& request, const QString& candidateTitle, const QString& candidateArtist);

// --- Spoken anchors ----------------------------------------------------------
// Whether a title (and artist) the model proposes is what the user said, though written or
// heard differently ("colour" and "color", "moonlite" and "moonlight"). Lengths count
// user-perceived characters; texts shorter than the tests need are never anchored.

// Some spoken reading with an artist is close to the title, in writing or in sound, and its
// artist is close to the artist. Needs a title of at least 5 and an artist of at least 3
// compact characters.
bool hasStrongPairedPhoneticAnchor(const QString& userIntent, const QString& structuredTitle,
                                   const QString& structuredArtist);
// Some spoken title of at least 5 compact characters is close in writing to the title (at
// most a quarter of the characters differ); artists and sound are not compared.
bool hasStrongTitleAnchor(const QString& userIntent, const QString& structuredTitle);
// The two texts are equal, close in writing, or close in sound with consonant skeletons of
// at least `minimumPhoneticLength` characters each.
bool strongSlotAnchor(const QString& observed, const QString& expected, qsizetype minimumPhoneticLength);
// The artists are the same once compacted, close in writing where they share a word of more
// than 3 characters, or else close as `strongSlotAnchor` judges.
bool strongArtistSlotAnchor(const QString& observed, const QString& expected);
// The consonant skeleton of a text: "knight" gives "knjt", "harbour" and "harbor" "rbr".
QString phoneticAnchorKey(const QString& text);
// Levenshtein distance over user-perceived characters, texts compared as given.
qsizetype editDistance(const QString& a, const QString& b);

}  // namespace qm::RequestedMediaIdentityPolicy
