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

}  // namespace qm::RequestedMediaIdentityPolicy
