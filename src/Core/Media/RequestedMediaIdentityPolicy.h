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

// A title and an optional artist as the user said them.
struct CatalogIdentity {
    QString title;
    std::optional<QString> artist;
    bool operator==(const CatalogIdentity&) const = default;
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

// Folded (case, diacritics), lower-cased, split at every character that is not a letter,
// mark or number.
QStringList normalizedWords(const QString& text);

// The query is the user's own words (the command, wake words and trailing service left
// out), or the user said "<title> song by <artist>" and the query is "<title> by <artist>".
bool isStrictlyBoundToUserIntent(const QString& query, const QString& title, const std::optional<QString>& artist,
                                 const QString& userIntent);

// The identities the utterance may mean, in discovery order, without repeats.
QList<CatalogIdentity> catalogIdentities(const QString& userIntent);

// The "_catalog_identities" argument value: objects with "title" and, when present, "artist".
QJsonArray encodeCatalogIdentities(const QList<CatalogIdentity>& identities);
// Anything unreadable is left out; a value that is not a list gives none.
QList<CatalogIdentity> decodeCatalogIdentities(const QJsonValue& value);

Request request(const QString& title, const std::optional<QString>& artist);
// `candidateArtist` is empty when the candidate has none.
bool matches(const Request& request, const QString& candidateTitle, const QString& candidateArtist);
// Higher is a better match for one request; none when it does not match.
std::optional<int> score(const Request& request, const QString& candidateTitle, const QString& candidateArtist);

}  // namespace qm::RequestedMediaIdentityPolicy
