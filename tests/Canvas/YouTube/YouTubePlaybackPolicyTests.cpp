#include <gtest/gtest.h>

#include <optional>

#include <QString>
#include <QStringList>

#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm::youtubeplaybackpolicytests {
namespace {

using Policy = YouTubePlaybackPolicy;

// An address on the site, written the way the tests read: "https://www.<site>/watch?v=...".
QString site(const QString& scheme, const QString& subdomain, const QString& pathAndQuery) {
    const QString host = subdomain.isEmpty() ? Policy::siteDomain() : subdomain + u'.' + Policy::siteDomain();
    return scheme + QStringLiteral("://") + host + pathAndQuery;
}

QString watch(const QString& query) { return site("https", "www", "/watch?" + query); }

QString results(const QString& query) { return site("https", "m", "/results?" + query); }

TEST(YouTubePlaybackPolicyTest, ReadsTheVideoOfAWatchPageOnly) {
    const QString thirtyTwo(32, u'a');
    struct Case {
        const char* name;
        QString address;
        std::optional<QString> expected;
    } cases[] = {
        {"with a time", watch("v=abc_DEF-12&t=30"), "abc_DEF-12"},
        {"after another item", watch("list=x&v=abc123"), "abc123"},
        {"the bare domain", site("https", "", "/watch?v=abc123"), "abc123"},
        {"host and scheme in capitals", "HTTPS://WWW." + Policy::siteDomain().toUpper() + "/watch?v=abc123", "abc123"},
        {"32 characters", watch("v=" + thirtyTwo), thirtyTwo},
        {"33 characters", watch("v=" + thirtyTwo + "b"), std::nullopt},
        {"5 characters", watch("v=abcde"), std::nullopt},
        {"3 characters", watch("v=abc"), std::nullopt},
        {"a non-ASCII letter", watch("v=abcd%C3%A91"), QStringLiteral(u"abcdé1")},
        {"a dot", watch("v=abc.def1"), std::nullopt},
        {"a slash", watch("v=abc%2Fdef1"), std::nullopt},
        {"a space", watch("v=abc%20defg"), std::nullopt},
        {"a plus is no space", watch("v=abc+defg"), std::nullopt},
        {"the first v counts even when invalid", watch("v=abc&v=abcdef123"), std::nullopt},
        {"the first of two valid", watch("v=first1&v=second2"), "first1"},
        {"v without a value", watch("v&x=abcdef"), std::nullopt},
        {"v empty", watch("v="), std::nullopt},
        {"no v", watch("t=30"), std::nullopt},
        {"plain http", site("http", "www", "/watch?v=abc123"), std::nullopt},
        {"a shorts path", site("https", "www", "/shorts/abc12345"), std::nullopt},
        {"a trailing slash", site("https", "www", "/watch/?v=abc123"), std::nullopt},
        {"a look-alike host", "https://not" + Policy::siteDomain() + "/watch?v=abc123", std::nullopt},
        {"the site as a subdomain elsewhere", "https://" + Policy::siteDomain() + ".example.net/watch?v=abc123",
         std::nullopt},
        {"not an address", "watch?v=abc123", std::nullopt},
        {"a bad escape", watch("v=abc123&x=%zz"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Policy::videoID(c.address), c.expected) << c.name;
}

TEST(YouTubePlaybackPolicyTest, RecognisesTheResultsPageOfOneQuery) {
    const QString expected = QStringLiteral("Night Drive by Mira Vale");
    struct Case {
        const char* name;
        QString address;
        QString query;
        bool expected;
    } cases[] = {
        {"case and other items aside", results("search_query=night+drive+by+MIRA+VALE&sp=x"), expected, true},
        {"percent-encoded spaces", results("search_query=Night%20Drive%20by%20Mira%20Vale"), expected, true},
        {"spacing of the expected query", results("search_query=night+drive+by+mira+vale"),
         "  Night   Drive by MIRA VALE ", true},
        {"an encoded plus is a plus", results("search_query=AC%2BDC"), "ac+dc", true},
        {"an encoded name", results("search%5Fquery=night+drive+by+mira+vale"), expected, true},
        {"one word more", results("search_query=Night%20Drive%20by%20Mira%20Vale%20live"), expected, false},
        {"plain http", site("http", "m", "/results?search_query=night+drive+by+mira+vale"), expected, false},
        {"another item name", results("q=Night+Drive+by+Mira+Vale"), expected, false},
        {"no query", site("https", "m", "/results"), expected, false},
        {"another path", site("https", "m", "/result?search_query=night+drive+by+mira+vale"), expected, false},
        {"a bad escape", results("search_query=night%zz"), "night%zz", false},
        {"bytes that are not text", results("search_query=night%FF"), QStringLiteral(u"night\uFFFD"), false},
        {"the first of two is judged", results("search_query=blue+harbor&search_query=night+drive+by+mira+vale"),
         expected, false},
        {"the first of two matches", results("search_query=night+drive+by+mira+vale&search_query=blue"), expected,
         true},
        {"diacritics stay", results("search_query=Caf%C3%A9"), "Cafe", false},
        {"composed and decomposed are one", results("search_query=Cafe%CC%81"), QStringLiteral(u"CAFÉ"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(Policy::isYouTubeSearchURL(c.address, c.query), c.expected) << c.name;
}

TEST(YouTubePlaybackPolicyTest, BuildsOneWatchAddressPerValidVideo) {
    EXPECT_EQ(Policy::canonicalWatchURL("abc_DEF-12"), "https://www." + Policy::siteDomain() + "/watch?v=abc_DEF-12");
    for (const QString& valid : {QStringLiteral("abc123"), QStringLiteral(u"abcdé1"), QString(32, u'Z')}) {
        const std::optional<QString> address = Policy::canonicalWatchURL(valid);
        ASSERT_TRUE(address) << valid.toStdString();
        EXPECT_EQ(Policy::videoID(*address), valid) << address->toStdString();
    }
    for (const QString& invalid :
         {QString(), QStringLiteral("abcde"), QStringLiteral("abc def"), QStringLiteral("abc&v=x1"), QString(33, u'a')})
        EXPECT_EQ(Policy::canonicalWatchURL(invalid), std::nullopt) << invalid.toStdString();
}

TEST(YouTubePlaybackPolicyTest, NormalizedWordsFoldAndSplitAtEveryOtherScalar) {
    struct Case {
        QString text;
        QStringList expected;
    } cases[] = {
        {QStringLiteral(u"Café Nocturne – Éclat (Live)"), {"cafe", "nocturne", "eclat", "live"}},
        {"AC/DC's Back-in-Black!", {"ac", "dc", "s", "back", "in", "black"}},
        {"Track 2", {"track", "2"}},
        {"!!! ...", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Policy::normalizedWords(c.text), c.expected) << c.text.toStdString();
}

TEST(YouTubePlaybackPolicyTest, ATitleMatchesOnlyOnceItsPresentationIsStripped) {
    const std::optional<QString> none;
    struct Case {
        const char* name;
        QString title;
        std::optional<QString> artist;
        QString candidate;
        bool expected;
    } cases[] = {
        {"artist, dash, title, bracketed decoration", "Blue Harbor", "The Lanterns",
         "The Lanterns - Blue Harbor (Official Video)", true},
        {"title by artist", "Night Drive", "Mira Vale", "Night Drive by Mira Vale", true},
        {"title then artist", "Night Drive", "Mira Vale", "Night Drive Mira Vale [HD]", true},
        {"a bullet between", "Night Drive", "Mira Vale", QStringLiteral(u"Mira Vale • Night Drive"), true},
        {"a decoration segment", "Blue Harbor", none, "Blue Harbor | Lyrics", true},
        {"a decoration between two dashes", "Blue Harbor", "The Lanterns",
         QStringLiteral(u"Blue Harbor – Official Video — The Lanterns"), true},
        {"dashes set off by no-break spaces", "Blue Harbor", "The Lanterns",
         QStringLiteral(u"Blue Harbor\u00A0–\u00A0Official Video\u00A0–\u00A0The Lanterns"), true},
        {"a dash inside a word does not split", "Blue Harbor", "The Lanterns",
         "Blue Harbor-Official Video-The Lanterns", false},
        {"trailing phrases removed one after another", "Blue Harbor", none, "Blue Harbor Lyrics HD", true},
        {"a longer trailing phrase first", "Blue Harbor", none, "Blue Harbor Official Music Video", true},
        {"another bracketed group stays", "Blue Harbor", none, "Blue Harbor (Remastered 2015)", false},
        {"a live version is another recording", "Blue Harbor", none, "Blue Harbor (Live)", false},
        {"the artist is required", "Blue Harbor", "The Lanterns", "Blue Harbor", false},
        {"another song by the artist", "Blue Harbor", "The Lanterns", "The Lanterns - Red Harbor", false},
        {"diacritics and case aside", QStringLiteral(u"Éclat"), "Mira Vale",
         QStringLiteral(u"ECLAT – mira vale (Official Audio)"), true},
        {"the title's own presentation word", "Video", none, "Video (Official Video)", true},
        {"a title ending in a presentation word", "Summer Audio", none, "Summer Audio Official Video", true},
        {"a title that is a phrase", "Official Video", none, "Official Video", true},
        {"a result that is only a phrase", "Blue Harbor", none, "Official Video", false},
        {"only the inner group is examined", "Song", none, "Song (Live (2019))", false},
        {"the nested words count", "Song Live 2019", none, "Song (Live (2019))", true},
        {"an artist without words is none", "Blue Harbor", "!!!", "Blue Harbor | Lyrics", true},
        {"an artist of spaces is none", "Blue Harbor", "   ", "Blue Harbor - The Lanterns", false},
        {"a title without words", "!!!", none, "!!!", false},
        {"an empty result", "Blue Harbor", none, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Policy::matches(c.title, c.artist, c.candidate), c.expected) << c.name;
}

TEST(YouTubePlaybackPolicyTest, ChannelNamesLoseTheirSuffixesButNeverEveryWord) {
    struct Case {
        QString name;
        std::optional<QString> expected;
    } cases[] = {
        {"Mira Vale - Official Artist Channel", "mira vale"},
        {"The Lanterns VEVO", "the lanterns"},
        {"Mira Vale Official VEVO", "mira vale"},
        {"MiraValeVEVO", "miravalevevo"},
        {"Official", "official"},
        {"Official Channel", "official channel"},
        {"Official Channel Official", "official channel"},
        {QStringLiteral(u"Élan Vital"), "elan vital"},
        {"!!!", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Policy::canonicalChannelName(c.name), c.expected) << c.name.toStdString();
}

TEST(YouTubePlaybackPolicyTest, OnlyTheUsersOwnWordsNameAChannel) {
    struct Case {
        const char* name;
        QString channel;
        QString words;
        QString title;
        bool expected;
    } cases[] = {
        {"a run of the words", "Mira Vale VEVO", "play night drive by mira vale on youtube", "Night Drive", true},
        {"exactly the words", "Mira Vale - Official Artist Channel", "Mira Vale", "Night Drive", true},
        {"diacritics aside", "Mira Valé", "play night drive by MIRA VALE", "Night Drive", true},
        {"named like the song", "Night Drive", "play night drive", "Night Drive", false},
        {"only part of the name", "Mira Vale", "play night drive by mira", "Night Drive", false},
        {"the words apart", "Mira Vale", "play mira by vale", "Night Drive", false},
        {"as many words but others", "Mira Vale", "night drive", "Night Drive", false},
        {"fewer words", "Mira Vale Band", "mira vale", "Night Drive", false},
        {"a channel without words", "!!!", "play night drive", "Night Drive", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Policy::userIntentExplicitlyNamesChannel(c.channel, c.words, c.title), c.expected) << c.name;
}

TEST(YouTubePlaybackPolicyTest, TitleOnlyResultsAreAmbiguousWhenTheyNameSeveralVideos) {
    struct Case {
        const char* name;
        std::optional<QString> artist;
        QStringList videos;
        bool expected;
    } cases[] = {
        {"one video twice and an empty one", std::nullopt, {"a1", "a1", ""}, false},
        {"two videos", std::nullopt, {"a1", "b2"}, true},
        {"an artist of spaces is none", "   ", {"a1", "b2"}, true},
        {"an artist of line breaks is none", "\n\t", {"a1", "b2"}, true},
        {"an artist decides", "Mira Vale", {"a1", "b2", "c3"}, false},
        {"no videos", std::nullopt, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Policy::titleOnlyCandidatesAreAmbiguous(c.artist, c.videos), c.expected) << c.name;
}

TEST(YouTubePlaybackPolicyTest, AnOfflineWatchPageIsRetriedOnlyForTheRequestsOwnVideo) {
    const Policy::OfflineWatchPage ready{.requestIsCurrent = true,
                                         .expectedVideoID = "abc123",
                                         .currentURL = watch("v=abc123&t=1"),
                                         .offlineSurfaceVisible = true,
                                         .priorRetries = 1,
                                         .maximumRetries = 2};
    EXPECT_TRUE(Policy::shouldRetryOwnedOfflineWatchPage(ready));
    struct Case {
        const char* name;
        void (*change)(Policy::OfflineWatchPage&);
    } cases[] = {
        {"a superseded request", [](auto& p) { p.requestIsCurrent = false; }},
        {"no offline surface", [](auto& p) { p.offlineSurfaceVisible = false; }},
        {"retries used up", [](auto& p) { p.priorRetries = 2; }},
        {"no expected video", [](auto& p) { p.expectedVideoID.clear(); }},
        {"no current address", [](auto& p) { p.currentURL.reset(); }},
        {"another video", [](auto& p) { p.currentURL = watch("v=xyz789"); }},
        {"the id in another case", [](auto& p) { p.currentURL = watch("v=ABC123"); }},
        {"not a watch page", [](auto& p) { p.currentURL = results("search_query=abc123"); }},
    };
    for (const Case& c : cases) {
        Policy::OfflineWatchPage page = ready;
        c.change(page);
        EXPECT_FALSE(Policy::shouldRetryOwnedOfflineWatchPage(page)) << c.name;
    }
}

TEST(YouTubePlaybackPolicyTest, AProgrammaticStartNeedsTheOwnedIdleVideo) {
    const Policy::OwnedPlaybackStart ready{.requestIsCurrent = true,
                                           .navigationAdvanced = true,
                                           .expectedVideoID = "abc123",
                                           .currentURL = watch("v=abc123"),
                                           .identityMatches = true,
                                           .adPlaying = false,
                                           .alreadyActive = false,
                                           .priorAttempts = 0,
                                           .maximumAttempts = 1};
    EXPECT_TRUE(Policy::shouldAttemptOwnedPlaybackStart(ready));
    struct Case {
        const char* name;
        void (*change)(Policy::OwnedPlaybackStart&);
    } cases[] = {
        {"a superseded request", [](auto& s) { s.requestIsCurrent = false; }},
        {"navigation not advanced", [](auto& s) { s.navigationAdvanced = false; }},
        {"another identity", [](auto& s) { s.identityMatches = false; }},
        {"an advertisement", [](auto& s) { s.adPlaying = true; }},
        {"already playing", [](auto& s) { s.alreadyActive = true; }},
        {"attempts used up", [](auto& s) { s.priorAttempts = 1; }},
        {"no expected video", [](auto& s) { s.expectedVideoID.clear(); }},
        {"no current address", [](auto& s) { s.currentURL.reset(); }},
        {"another video", [](auto& s) { s.currentURL = watch("v=xyz789"); }},
        {"plain http", [](auto& s) { s.currentURL = site("http", "www", "/watch?v=abc123"); }},
    };
    for (const Case& c : cases) {
        Policy::OwnedPlaybackStart start = ready;
        c.change(start);
        EXPECT_FALSE(Policy::shouldAttemptOwnedPlaybackStart(start)) << c.name;
    }
}

}  // namespace
}  // namespace qm::youtubeplaybackpolicytests
