#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include "Foundation/Text/UnicodeCategories.h"
#include "Foundation/Text/UnicodeText.h"

// The video site's registrable domain.
#ifndef QM_YOUTUBE_SITE_DOMAIN
#define QM_YOUTUBE_SITE_DOMAIN "youtube.com"
#endif

namespace qm {

namespace {

// Decoration a result title may carry around the song's own words. The order matters: a
// longer phrase must be stripped from a title's end before a shorter one it ends with.
constexpr std::array<const char*, 28> kYouTubePresentationPhrases{
    "official music video",
    "official lyric video",
    "official lyrics video",
    "official 4k video",
    "official visualizer",
    "official visualiser",
    "official audio",
    "official video",
    "official lyrics",
    "official song",
    "music video",
    "lyric video",
    "lyrics video",
    "visualizer",
    "visualiser",
    "lyrics",
    "lyric",
    "audio",
    "video",
    "official",
    "topic",
    "vevo",
    "4k remaster",
    "4k remastered",
    "4k",
    "hd",
    "hq",
    "mv",
};

constexpr std::array<const char*, 4> kYouTubeChannelSuffixes{
    "official artist channel",
    "official channel",
    "vevo",
    "official",
};

constexpr qsizetype kYouTubeVideoIDMinimum = 6;
constexpr qsizetype kYouTubeVideoIDMaximum = 32;

const QList<QStringList>& youTubePhraseTable() {
    static const QList<QStringList> table = [] {
        QList<QStringList> words;
        for (const char* phrase : kYouTubePresentationPhrases) words.append(QString::fromLatin1(phrase).split(u' '));
        return words;
    }();
    return table;
}

const QSet<QString>& youTubePhraseSet() {
    static const QSet<QString> set = [] {
        QSet<QString> phrases;
        for (const char* phrase : kYouTubePresentationPhrases) phrases.insert(QString::fromLatin1(phrase));
        return phrases;
    }();
    return set;
}

const QRegularExpression& youTubeBracketExpression() {
    static const QRegularExpression expression = [] {
        QRegularExpression compiled(QStringLiteral(R"re(\(([^()]*)\)|\[([^\[\]]*)\])re"),
                                    QRegularExpression::UseUnicodePropertiesOption);
        compiled.optimize();
        return compiled;
    }();
    return expression;
}

// "\s" must be Unicode white space: titles set dashes off with no-break and other spaces.
const QRegularExpression& youTubeDelimiterExpression() {
    static const QRegularExpression expression = [] {
        QRegularExpression compiled(QStringLiteral(R"re(\s+(?:-|\x{2013}|\x{2014})\s+|\s*(?:\||\x{2022})\s*)re"),
                                    QRegularExpression::UseUnicodePropertiesOption);
        compiled.optimize();
        return compiled;
    }();
    return expression;
}

QString youTubeJoinedKey(const QStringList& words) { return words.join(QString()); }

bool youTubeIsPhrase(const QStringList& words) {
    return !words.isEmpty() && youTubePhraseSet().contains(words.join(u' '));
}

bool youTubeHostBelongsToSite(const QString& host) {
    const QString lowered = host.toLower();
    const QString domain = YouTubePlaybackPolicy::siteDomain();
    return lowered == domain || lowered.endsWith(u'.' + domain);
}

// A parsed https address of the site with exactly this path; none otherwise.
std::optional<QUrl> youTubeSiteAddress(const QString& address, QStringView path) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https" || !youTubeHostBelongsToSite(url.host())) return {};
    if (url.path(QUrl::FullyDecoded) != path) return {};
    return url;
}

bool youTubeIsValidVideoID(const QString& identifier) {
    const qsizetype length = UnicodeText::characterCount(identifier);
    if (length < kYouTubeVideoIDMinimum || length > kYouTubeVideoIDMaximum) return false;
    const QList<uint> scalars = identifier.toUcs4();
    return std::ranges::all_of(scalars, [](uint scalar) {
        return scalar == '_' || scalar == '-' || UnicodeCategories::isAlphanumeric(char32_t(scalar));
    });
}

int youTubeHexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// Percent-decoding that refuses a bad escape or bytes that are not UTF-8: a broken value
// names no query.
std::optional<QString> youTubePercentDecoded(QStringView text) {
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) return std::nullopt;
        const int high = youTubeHexValue(raw[i + 1]);
        const int low = youTubeHexValue(raw[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

// A value read the way an HTML form encodes it: the first field of that name in the raw
// query, "+" as a space, then percent-decoded.
std::optional<QString> youTubeFormDecodedQueryValue(const QString& name, const QUrl& url) {
    if (!url.hasQuery()) return std::nullopt;
    const QString query = url.query(QUrl::FullyEncoded);
    for (QStringView part : QStringView(query).split(u'&')) {
        const qsizetype equals = part.indexOf(u'=');
        const QStringView key = equals < 0 ? part : part.first(equals);
        const QStringView value = equals < 0 ? QStringView() : part.sliced(equals + 1);
        if (youTubePercentDecoded(key) != name) continue;
        QString spaced = value.toString();
        spaced.replace(u'+', u' ');
        return youTubePercentDecoded(spaced);
    }
    return std::nullopt;
}

// Case aside and white space collapsed; diacritics stay, so "Café" is not "Cafe".
QString youTubeCanonicalSearchQuery(const QString& text) {
    UnicodeText::FoldOptions options;
    options.diacriticInsensitive = false;
    options.lowerCase = false;
    options.locale = UnicodeText::FoldLocale::posix;
    return UnicodeText::folded(text.normalized(QString::NormalizationForm_C), options).simplified();
}

// The words of a result title once presentation decoration is removed; keys in `preserving`
// (the request's own) are never removed.
QStringList youTubeCoreCandidateWords(const QString& title, const QSet<QString>& preserving) {
    const auto removable = [&](const QStringList& words) {
        return youTubeIsPhrase(words) && !preserving.contains(youTubeJoinedKey(words));
    };

    QString text = title;
    QList<QRegularExpressionMatch> groups;
    for (auto it = youTubeBracketExpression().globalMatch(text); it.hasNext();) groups.append(it.next());
    for (auto group = groups.crbegin(); group != groups.crend(); ++group) {
        const int capture = group->hasCaptured(1) ? 1 : 2;
        if (removable(YouTubePlaybackPolicy::normalizedWords(group->captured(capture))))
            text.replace(group->capturedStart(0), group->capturedLength(0), QStringLiteral(" "));
    }
    text.replace(youTubeDelimiterExpression(), QStringLiteral("\n"));

    QStringList result;
    for (const QString& segment : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList words = YouTubePlaybackPolicy::normalizedWords(segment);
        if (!removable(words)) result.append(words);
    }

    while (!preserving.contains(youTubeJoinedKey(result))) {
        const auto& table = youTubePhraseTable();
        const auto trailing = std::ranges::find_if(table, [&](const QStringList& phrase) {
            return phrase.size() <= result.size() && result.sliced(result.size() - phrase.size()) == phrase &&
                   !preserving.contains(youTubeJoinedKey(phrase));
        });
        if (trailing == table.end()) break;
        result.resize(result.size() - trailing->size());
    }
    return result;
}

}  // namespace

QString YouTubePlaybackPolicy::siteDomain() { return QStringLiteral(QM_YOUTUBE_SITE_DOMAIN); }

QString YouTubePlaybackPolicy::canonicalHost() { return QStringLiteral("www.") + siteDomain(); }

std::optional<QString> YouTubePlaybackPolicy::videoID(const QString& address) {
    const std::optional<QUrl> url = youTubeSiteAddress(address, u"/watch");
    if (!url) return std::nullopt;
    // The standard parser's items: "+" stays a plus, and only the first "v" counts.
    for (const auto& [name, value] : QUrlQuery(*url).queryItems(QUrl::FullyDecoded)) {
        if (name != u"v") continue;
        if (!youTubeIsValidVideoID(value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool YouTubePlaybackPolicy::isYouTubeSearchURL(const QString& address, const QString& expectedQuery) {
    const std::optional<QUrl> url = youTubeSiteAddress(address, u"/results");
    if (!url) return false;
    const auto items = QUrlQuery(*url).queryItems(QUrl::FullyDecoded);
    if (std::ranges::none_of(items, [](const auto& item) { return item.first == u"search_query"; })) return false;
    const std::optional<QString> searched = youTubeFormDecodedQueryValue(QStringLiteral("search_query"), *url);
    return searched && youTubeCanonicalSearchQuery(*searched) == youTubeCanonicalSearchQuery(expectedQuery);
}

std::optional<QString> YouTubePlaybackPolicy::canonicalWatchURL(const QString& videoID) {
    if (!youTubeIsValidVideoID(videoID)) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(canonicalHost());
    url.setPath(QStringLiteral("/watch"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), videoID);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

bool YouTubePlaybackPolicy::matches(const QString& title, const std::optional<QString>& artist,
                                    const QString& candidateTitle) {
    const QStringList titleWords = normalizedWords(title);
    if (titleWords.isEmpty()) return false;
    const QStringList artistWords = artist ? normalizedWords(*artist) : QStringList();
    const QString titleKey = youTubeJoinedKey(titleWords);
    const QString artistKey = youTubeJoinedKey(artistWords);

    QSet<QString> preserving{titleKey};
    if (!artistWords.isEmpty()) preserving.insert(artistKey);
    const QStringList core = youTubeCoreCandidateWords(candidateTitle, preserving);
    if (core.isEmpty()) return false;
    const QString coreKey = youTubeJoinedKey(core);
    if (artistWords.isEmpty()) return coreKey == titleKey;
    return coreKey == titleKey + artistKey || coreKey == artistKey + titleKey ||
           coreKey == titleKey + QStringLiteral("by") + artistKey;
}

QStringList YouTubePlaybackPolicy::normalizedWords(const QString& text) {
    const QString folded = UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current});
    QStringList words;
    QString word;
    for (uint scalar : folded.toUcs4()) {
        if (UnicodeCategories::isAlphanumeric(char32_t(scalar))) {
            word.append(QStringView(QChar::fromUcs4(char32_t(scalar))));
        } else if (!word.isEmpty()) {
            words.append(std::exchange(word, QString()));
        }
    }
    if (!word.isEmpty()) words.append(word);
    return words;
}

std::optional<QString> YouTubePlaybackPolicy::canonicalChannelName(const QString& channelName) {
    QStringList words = normalizedWords(channelName);
    if (words.isEmpty()) return std::nullopt;
    for (bool removed = true; removed;) {
        removed = false;
        for (const char* suffix : kYouTubeChannelSuffixes) {
            const QStringList suffixWords = QString::fromLatin1(suffix).split(u' ');
            // A suffix never takes every word: "Official" stays a channel called official.
            if (suffixWords.size() >= words.size() || words.sliced(words.size() - suffixWords.size()) != suffixWords)
                continue;
            words.resize(words.size() - suffixWords.size());
            removed = true;
            break;
        }
    }
    return words.join(u' ');
}

bool YouTubePlaybackPolicy::userIntentExplicitlyNamesChannel(const QString& channelName, const QString& userIntent,
                                                             const QString& requestedTitle) {
    const std::optional<QString> canonical = canonicalChannelName(channelName);
    if (!canonical) return false;
    const QStringList channelWords = normalizedWords(*canonical);
    if (channelWords.isEmpty() || channelWords == normalizedWords(requestedTitle)) return false;
    return UnicodeText::containsRun(normalizedWords(userIntent), channelWords);
}

bool YouTubePlaybackPolicy::titleOnlyCandidatesAreAmbiguous(const std::optional<QString>& requestedArtist,
                                                            const QStringList& videoIDs) {
    if (requestedArtist && !requestedArtist->trimmed().isEmpty()) return false;
    QSet<QString> distinct;
    for (const QString& identifier : videoIDs)
        if (!identifier.isEmpty()) distinct.insert(identifier);
    return distinct.size() > 1;
}

namespace {

bool youTubeShowsExpectedVideo(const QString& expectedVideoID, const std::optional<QString>& currentURL) {
    return !expectedVideoID.isEmpty() && currentURL && YouTubePlaybackPolicy::videoID(*currentURL) == expectedVideoID;
}

}  // namespace

bool YouTubePlaybackPolicy::shouldRetryOwnedOfflineWatchPage(const OfflineWatchPage& page) {
    return page.requestIsCurrent && page.offlineSurfaceVisible && page.priorRetries < page.maximumRetries &&
           youTubeShowsExpectedVideo(page.expectedVideoID, page.currentURL);
}

bool YouTubePlaybackPolicy::shouldAttemptOwnedPlaybackStart(const OwnedPlaybackStart& start) {
    return start.requestIsCurrent && start.navigationAdvanced && start.identityMatches && !start.adPlaying &&
           !start.alreadyActive && start.priorAttempts < start.maximumAttempts &&
           youTubeShowsExpectedVideo(start.expectedVideoID, start.currentURL);
}

YouTubeNavigationAuthorityDecision YouTubePlaybackPolicy::navigationAuthorityDecision(
    bool verdictAllowed, bool intentEpochCurrent, const std::optional<QUuid>& ownedRequestID,
    bool allowOwnedWithoutActiveRequest, bool isMainFrame, const std::optional<QUuid>& activeRequestIDAtDispatch,
    const std::optional<QUuid>& activeRequestID) {
    using Decision = YouTubeNavigationAuthorityDecision;
    if (!verdictAllowed || !intentEpochCurrent) return Decision::cancel;
    if (ownedRequestID) {
        // A cancelled request's cleanup may still land, but only while no other request runs.
        if (allowOwnedWithoutActiveRequest && !activeRequestID) return Decision::allowOwned;
        return ownedRequestID == activeRequestID ? Decision::allowOwned : Decision::cancel;
    }
    if (isMainFrame) {
        // A top-level navigation dispatched under the running request takes the card from it.
        const bool dispatchedUnderActive = activeRequestIDAtDispatch && activeRequestIDAtDispatch == activeRequestID;
        return dispatchedUnderActive ? Decision::supersedeActiveThenAllow : Decision::allowIndependent;
    }
    // Sub-frames pass only while the request they were dispatched under is still the one running.
    return activeRequestIDAtDispatch == activeRequestID ? Decision::allowIndependent : Decision::cancel;
}

}  // namespace qm
