#include "Core/Media/RequestedMediaIdentityPolicy.h"

#include <algorithm>
#include <initializer_list>

#include <QJsonObject>
#include <QJsonValue>

#include "Core/Media/MediaPhrases.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::RequestedMediaIdentityPolicy {
namespace {

using namespace MediaPhrases;

QString canonical(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

QString compact(const QStringList& words) { return words.join(QString()); }

const QSet<QString>& hesitationWords() {
    static const QSet<QString> words{"um", "uh", "erm"};
    return words;
}

const QSet<QString>& ignoredWords() {
    static const QSet<QString> words{
        "a",       "an",  "and",   "audio",    "by",    "for",  "from",    "in",     "lyrics",
        "lyric",   "it",  "music", "official", "on",    "play", "playing", "please", "song",
        "spotify", "the", "this",  "track",    "video", "with", "youtube",
    };
    return words;
}

const QSet<QString>& identityFallbackLeadWords() {
    static const QSet<QString> words{"listen", "music", "play",  "playing", "please",
                                     "put",    "song",  "start", "to",      "track"};
    return words;
}

const Phrases& leadingCommandPhrases() {
    static const Phrases phrases = longestFirst(phrasesOf({
        "i would like you to play",
        "i want you to play",
        "i want you to put on",
        "could you please play",
        "would you please play",
        "can you please play",
        "i would like to play",
        "i d like to play",
        "i want to listen to",
        "i want to hear",
        "could you put on",
        "would you put on",
        "can you put on",
        "could you play",
        "would you play",
        "will you play",
        "can you play",
        "please let me hear",
        "let me hear",
        "please put on",
        "please listen to",
        "please search for",
        "please play",
        "please start",
        "put on",
        "listen to",
        "search for",
        "play",
        "start",
        "find",
    }));
    return phrases;
}

const Phrases& trailingPlaybackContextPhrases() {
    static const Phrases phrases = longestFirst(phrasesOf({
        "on apple music please",
        "on spotify please",
        "on youtube please",
        "on apple music",
        "on spotify",
        "on youtube",
    }));
    return phrases;
}

bool isOneOf(const QString& word, std::initializer_list<const char*> words) {
    return std::ranges::any_of(words, [&](const char* item) { return word == QLatin1StringView(item); });
}

void stripWakePrefix(QStringList& words) {
    // The product's name and its code name.
    static const Phrases prefixes = phrasesOf({
        "hey quillmere",
        "hey tandrel",
        "quillmere",
        "tandrel",
        "hey",
    });
    const auto prefix = std::ranges::find_if(prefixes, [&](const QStringList& p) { return startsWith(words, p); });
    if (prefix != prefixes.end()) words.remove(0, prefix->size());
}

bool isAcknowledgementFiller(const QString& word) { return isOneOf(word, {"please", "now"}); }

void stripConversationalAcknowledgement(QStringList& words) {
    while (words.size() >= 2 && isOneOf(words.first(), {"yeah", "yep", "yes", "okay", "ok", "alright", "sure"})) {
        const auto next = std::find_if_not(words.begin() + 1, words.end(), isAcknowledgementFiller);
        if (next == words.end() || !isOneOf(*next, {"play", "put", "listen", "start", "find", "search"})) return;
        words.removeFirst();
        while (!words.isEmpty() && isAcknowledgementFiller(words.first())) words.removeFirst();
    }
}

bool stripLeadingCommand(QStringList& words) {
    const Phrases& phrases = leadingCommandPhrases();
    const auto command = std::ranges::find_if(phrases, [&](const QStringList& p) { return startsWith(words, p); });
    if (command == phrases.end()) return false;
    words.remove(0, command->size());
    return true;
}

// "i said play play blue river": the preamble goes only when a command follows it.
void stripRepeatedSpokenCommandPreamble(QStringList& words) {
    static const Phrases preambles = phrasesOf({"i am saying", "i m saying", "i said"});
    bool removed = true;
    while (removed) {
        removed = false;
        for (const QStringList& preamble : preambles) {
            if (!startsWith(words, preamble)) continue;
            const QStringList rest = words.mid(preamble.size());
            if (std::ranges::any_of(leadingCommandPhrases(),
                                    [&](const QStringList& p) { return startsWith(rest, p); })) {
                words = rest;
                removed = true;
                break;
            }
        }
        if (stripLeadingCommand(words)) removed = true;
    }
}

void stripTrailingPlaybackContext(QStringList& words) {
    const Phrases& phrases = trailingPlaybackContextPhrases();
    for (;;) {
        const auto context = std::ranges::find_if(phrases, [&](const QStringList& p) { return endsWith(words, p); });
        if (context == phrases.end()) return;
        words.remove(words.size() - context->size(), context->size());
    }
}

QStringList cleanedWords(const QString& utterance) {
    QStringList words = normalizedWords(utterance);
    stripWakePrefix(words);
    stripConversationalAcknowledgement(words);
    stripRepeatedSpokenCommandPreamble(words);
    stripTrailingPlaybackContext(words);
    return words;
}

void stripLeadingHesitation(QStringList& words) {
    while (!words.isEmpty() && hesitationWords().contains(words.first())) words.removeFirst();
}

QStringList nonEmpty(const QStringList& words) {
    QStringList result;
    for (const QString& word : words)
        if (!word.isEmpty()) result.append(word);
    return result;
}

QStringList meaningfulWords(const QStringList& words) {
    QStringList result;
    for (const QString& word : words)
        if (!word.isEmpty() && !ignoredWords().contains(word)) result.append(word);
    return result;
}

// A title made only of ignored words ("The Song") keeps them rather than matching anything.
QStringList nonemptyIdentityWords(const QStringList& words) {
    if (QStringList meaningful = meaningfulWords(words); !meaningful.isEmpty()) return meaningful;
    QStringList rest = words;
    while (rest.size() >= 2 && identityFallbackLeadWords().contains(rest.first())) rest.removeFirst();
    QStringList result;
    for (const QString& word : rest)
        if (!word.isEmpty() && word != "by") result.append(word);
    return result;
}

QSet<QString> setOf(const QStringList& words) { return QSet<QString>(words.begin(), words.end()); }

Request wholeTitleRequest(const QStringList& words) {
    const QStringList identity = nonemptyIdentityWords(words);
    const QStringList lossless = nonEmpty(words);
    Request result;
    result.titleTokens = setOf(identity);
    result.allTokens = result.titleTokens;
    result.titleCompact = compact(identity);
    result.allCompact = result.titleCompact;
    result.losslessTitleCompact = compact(lossless);
    result.losslessAllCompact = result.losslessTitleCompact;
    return result;
}

std::optional<Request> structuredRequest(const QStringList& rawTitleWords, const QStringList& rawArtistWords) {
    const QStringList titleIdentity = nonemptyIdentityWords(rawTitleWords);
    const QStringList artistIdentity = nonemptyIdentityWords(rawArtistWords);
    const QStringList titleLossless = nonEmpty(rawTitleWords);
    const QStringList artistLossless = nonEmpty(rawArtistWords);
    if (titleIdentity.isEmpty() || artistIdentity.isEmpty() || titleLossless.isEmpty() || artistLossless.isEmpty())
        return std::nullopt;
    Request result;
    result.titleTokens = setOf(titleIdentity);
    result.artistTokens = setOf(artistIdentity);
    result.allTokens = result.titleTokens + result.artistTokens;
    result.titleCompact = compact(titleIdentity);
    result.artistCompact = compact(artistIdentity);
    result.allCompact = result.titleCompact + result.artistCompact;
    result.losslessTitleCompact = compact(titleLossless);
    result.losslessArtistCompact = compact(artistLossless);
    result.losslessAllCompact = result.losslessTitleCompact + result.losslessArtistCompact;
    result.hasExplicitArtist = true;
    return result;
}

// Substring test that neither starts nor ends inside a user-perceived character.
bool containsWholeCharacters(const QString& haystack, const QString& needle) {
    if (needle.isEmpty()) return true;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(haystack);
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        if (boundaries.contains(at) && boundaries.contains(at + needle.size())) return true;
    }
    return false;
}

bool sideMatches(const QSet<QString>& tokens, const QString& compactWords, const QSet<QString>& sideTokens,
                 const QString& sideCompact, bool allowInside) {
    if (sideTokens.contains(tokens)) return true;
    if (UnicodeText::characterCount(compactWords) < 5) return false;
    return compactWords == sideCompact || (allowInside && containsWholeCharacters(sideCompact, compactWords));
}

}  // namespace

bool CatalogIdentity::operator==(const CatalogIdentity& other) const {
    if (artist.has_value() != other.artist.has_value()) return false;
    if (artist && canonical(*artist) != canonical(*other.artist)) return false;
    return canonical(title) == canonical(other.title);
}

size_t qHash(const CatalogIdentity& identity, size_t seed) {
    return qHashMulti(seed, canonical(identity.title), identity.artist.has_value(),
                      canonical(identity.artist.value_or(QString())));
}

QStringList normalizedWords(const QString& text) {
    return UnicodeText::words(text, {.locale = UnicodeText::FoldLocale::current});
}

bool isStrictlyBoundToUserIntent(const QString& query, const QString& title, const std::optional<QString>& artist,
                                 const QString& userIntent) {
    const QStringList queryWords = normalizedWords(query);
    QStringList spoken = cleanedWords(userIntent);
    if (!queryWords.isEmpty() && compact(spoken) == compact(queryWords)) return true;

    stripLeadingHesitation(spoken);
    const QStringList titleWords = normalizedWords(title);
    if (titleWords.isEmpty()) return false;
    QStringList byArtist;
    if (artist) {
        if (const QStringList artistWords = normalizedWords(*artist); !artistWords.isEmpty())
            byArtist = QStringList{"by"} + artistWords;
    }
    // "<title> song by <artist>": the model may drop the word "song" from the query.
    const bool saidKindWord =
        spoken == titleWords + QStringList{"song"} + byArtist || spoken == titleWords + QStringList{"track"} + byArtist;
    return saidKindWord && queryWords == titleWords + byArtist;
}

QList<CatalogIdentity> catalogIdentities(const QString& userIntent) {
    QStringList words = cleanedWords(userIntent);
    stripLeadingHesitation(words);
    if (words.isEmpty()) return {};

    const auto spaced = [](const QStringList& part) { return part.join(u' '); };
    const auto endsInKindWord = [](const QStringList& part) {
        return part.size() > 1 && isOneOf(part.last(), {"song", "track"});
    };
    QList<CatalogIdentity> candidates{{spaced(words), std::nullopt}};
    if (endsInKindWord(words)) candidates.append({spaced(words.first(words.size() - 1)), std::nullopt});
    for (qsizetype i = 1; i + 1 < words.size(); ++i) {
        if (words[i] != "by") continue;
        const QStringList title = words.first(i);
        const QString artist = spaced(words.sliced(i + 1));
        candidates.append({spaced(title), artist});
        if (endsInKindWord(title)) candidates.append({spaced(title.first(title.size() - 1)), artist});
    }

    QList<CatalogIdentity> identities;
    for (CatalogIdentity& candidate : candidates)
        if (!identities.contains(candidate)) identities.append(std::move(candidate));
    return identities;
}

QJsonArray encodeCatalogIdentities(const QList<CatalogIdentity>& identities) {
    QJsonArray encoded;
    for (const CatalogIdentity& identity : identities) {
        QJsonObject object{{"title", identity.title}};
        if (identity.artist) object.insert("artist", *identity.artist);
        encoded.append(object);
    }
    return encoded;
}

QList<CatalogIdentity> decodeCatalogIdentities(const QJsonValue& value) {
    if (!value.isArray()) return {};
    QList<CatalogIdentity> identities;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject object = element.toObject();
        const QStringList keys = object.keys();
        if (!std::ranges::all_of(keys, [](const QString& key) { return key == "title" || key == "artist"; })) continue;
        const QJsonValue titleValue = object.value("title");
        if (!titleValue.isString()) continue;
        CatalogIdentity identity{titleValue.toString().trimmed(), std::nullopt};
        if (identity.title.isEmpty()) continue;
        if (const QJsonValue artistValue = object.value("artist"); artistValue.isString()) {
            if (QString artist = artistValue.toString().trimmed(); !artist.isEmpty())
                identity.artist = std::move(artist);
        }
        if (!identities.contains(identity)) identities.append(std::move(identity));
    }
    return identities;
}

Request request(const QString& title, const std::optional<QString>& artist) {
    const QStringList titleWords = normalizedWords(title);
    if (artist && !artist->trimmed().isEmpty()) {
        if (auto structured = structuredRequest(titleWords, normalizedWords(*artist))) return *structured;
    }
    return wholeTitleRequest(titleWords);
}

bool matches(const Request& request, const QString& candidateTitle, const QString& candidateArtist) {
    if (request.allTokens.isEmpty()) return false;
    const QStringList titleWords = nonemptyIdentityWords(normalizedWords(candidateTitle));
    const QStringList artistWords = nonemptyIdentityWords(normalizedWords(candidateArtist));
    const QSet<QString> titleTokens = setOf(titleWords);
    const QSet<QString> artistTokens = setOf(artistWords);
    const QSet<QString> allTokens = titleTokens + artistTokens;
    const QString titleCompact = compact(titleWords);
    const QString artistCompact = compact(artistWords);
    const QString allCompact = titleCompact + artistCompact;

    if (!request.hasExplicitArtist)
        return sideMatches(request.allTokens, request.allCompact, allTokens, allCompact, false);

    // A candidate without an artist (a video titled "Title - Artist") may name both in its title.
    const bool bare = candidateArtist.isEmpty();
    const bool titleMatches = sideMatches(request.titleTokens, request.titleCompact, bare ? allTokens : titleTokens,
                                          bare ? allCompact : titleCompact, bare);
    const bool artistMatches = sideMatches(request.artistTokens, request.artistCompact, bare ? allTokens : artistTokens,
                                           bare ? allCompact : artistCompact, bare);
    return titleMatches && artistMatches;
}

std::optional<int> score(const Request& request, const QString& candidateTitle, const QString& candidateArtist) {
    if (!matches(request, candidateTitle, candidateArtist)) return std::nullopt;
    int total = 100 * int(request.titleTokens.size()) + 40 * int(request.artistTokens.size());
    if (request.hasExplicitArtist) total += 1000;
    if (request.losslessTitleCompact == compact(normalizedWords(candidateTitle))) total += 50;
    return total;
}

}  // namespace qm::RequestedMediaIdentityPolicy
