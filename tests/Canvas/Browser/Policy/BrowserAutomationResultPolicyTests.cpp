#include <gtest/gtest.h>

#include <limits>

#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"

namespace qm::browserautomationresultpolicytests {
namespace {

using Item = BrowserAutomationResultPolicy::FormQueryItem;

QString resultsPage() {
    return QStringLiteral("https://www.") + BrowserOpenRequestPolicy::defaultEngineHost() +
           QStringLiteral("/search?q=cats");
}

QString redirect(const QString& query) {
    return QStringLiteral("https://www.") + BrowserOpenRequestPolicy::defaultEngineHost() + QStringLiteral("/url?") +
           query;
}

TEST(BrowserAutomationResultPolicySearchHref, UnwrapsOnlySafeRedirectsOfTheDefaultEngine) {
    struct Case {
        const char* name;
        QString href;
        std::optional<QString> expected;
    };
    const QString target = QStringLiteral("https://cats.example.net/a?b=1");
    const std::vector<Case> cases{
        {"q item", redirect(QStringLiteral("q=https://cats.example.net/a%3Fb%3D1&sa=U")), target},
        {"url before q",
         redirect(QStringLiteral("url=https://cats.example.net/a%3Fb%3D1&q=https://other.example.net/")), target},
        {"http target", redirect(QStringLiteral("q=http://cats.example.net/")), std::nullopt},
        {"port", redirect(QStringLiteral("q=https://cats.example.net:443/")), std::nullopt},
        {"user", redirect(QStringLiteral("q=https://me@cats.example.net/")), std::nullopt},
        {"local name", redirect(QStringLiteral("q=https://printer.local/")), std::nullopt},
        {"private literal", redirect(QStringLiteral("q=https://10.0.0.5/")), std::nullopt},
        {"no host", redirect(QStringLiteral("q=https:///x")), std::nullopt},
        {"no value", redirect(QStringLiteral("q&sa=U")), std::nullopt},
        {"no item", redirect(QStringLiteral("sa=U")), std::nullopt},
        {"no query", redirect(QString()).chopped(1), std::nullopt},
        {"public literal", redirect(QStringLiteral("q=https://8.8.8.8/")), QStringLiteral("https://8.8.8.8/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserAutomationResultPolicy::canonicalSearchResultHref(c.href, resultsPage(), true), c.expected);
    }
}

TEST(BrowserAutomationResultPolicySearchHref, DropsARedirectTargetOverTheLimit) {
    const QString base = QStringLiteral("https://cats.example.net/");
    const QString atLimit = base + QString(2048 - base.size(), QLatin1Char('a'));
    EXPECT_EQ(BrowserAutomationResultPolicy::canonicalSearchResultHref(redirect(QStringLiteral("q=") + atLimit),
                                                                       resultsPage(), true),
              atLimit);
    EXPECT_FALSE(BrowserAutomationResultPolicy::canonicalSearchResultHref(
        redirect(QStringLiteral("q=") + atLimit + QLatin1Char('a')), resultsPage(), true));
}

TEST(BrowserAutomationResultPolicySearchHref, KeepsEveryOtherHrefUnchanged) {
    const QString wrapped = redirect(QStringLiteral("q=http://cats.example.net/"));
    EXPECT_EQ(BrowserAutomationResultPolicy::canonicalSearchResultHref(wrapped, resultsPage(), false), wrapped);
    EXPECT_EQ(BrowserAutomationResultPolicy::canonicalSearchResultHref(
                  wrapped, QStringLiteral("https://search.example.net/search?q=cats"), true),
              wrapped);
    const QString other = QStringLiteral("https://search.example.net/url?q=http://cats.example.net/");
    EXPECT_EQ(BrowserAutomationResultPolicy::canonicalSearchResultHref(other, resultsPage(), true), other);
    const QString plain = QStringLiteral("https://www.") + BrowserOpenRequestPolicy::defaultEngineHost() +
                          QStringLiteral("/preferences?q=http://x");
    EXPECT_EQ(BrowserAutomationResultPolicy::canonicalSearchResultHref(plain, resultsPage(), true), plain);
}

TEST(BrowserAutomationResultPolicyAnchor, MatchesTheAnchorsOrigin) {
    struct Case {
        std::optional<QString> committed;
        const char* expected;
        bool corresponds;
    };
    const std::vector<Case> cases{
        {std::nullopt, "https://example.org/a", false},
        {QStringLiteral("https://example.org/a"), "https://example.org/a", true},
        {QStringLiteral("https://EXAMPLE.org/b?x=1#f"), "https://example.org/a", true},
        {QStringLiteral("http://example.org/a"), "https://example.org/a", false},
        {QStringLiteral("https://example.org:443/a"), "https://example.org/a", false},
        {QStringLiteral("https://www.example.org/a"), "https://example.org/a", false},
        {QStringLiteral("about:blank"), "https://example.org/a", false},
        {QStringLiteral("about:blank"), "about:blank", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.committed.value_or(QStringLiteral("<absent>")).toStdString());
        EXPECT_EQ(
            BrowserAutomationResultPolicy::committedURLCorrespondsToAnchor(c.committed, QString::fromUtf8(c.expected)),
            c.corresponds);
    }
}

TEST(BrowserAutomationResultPolicyFormQuery, ReadsTheQueryAsAFormEncodesIt) {
    struct Case {
        const char* url;
        QList<Item> items;
    };
    const std::vector<Case> cases{
        {"https://example.org/s?q=a+b&q=", {{"q", QStringLiteral("a b")}, {"q", QString()}}},
        {"https://example.org/s?x&&y=1", {{"x", std::nullopt}, {"", std::nullopt}, {"y", QStringLiteral("1")}}},
        {"https://example.org/s?k=a%2Bb%26c=d", {{"k", QStringLiteral("a+b&c=d")}}},
        {"https://example.org/s?k%20y=f%C3%BCn", {{"k y", QStringLiteral("fün")}}},
        // Bytes that are not UTF-8 drop a name's item and blank a value.
        {"https://example.org/s?%FF=1&v=%FF&w=2", {{"v", std::nullopt}, {"w", QStringLiteral("2")}}},
        {"https://example.org/s", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(BrowserAutomationResultPolicy::formQueryItems(QUrl(QString::fromUtf8(c.url))), c.items);
    }
}

TEST(BrowserAutomationResultPolicyFormQuery, ContainmentComparesNamesAndValues) {
    const QList<Item> committed{{"q", QStringLiteral("cats")}, {"flag", std::nullopt}, {"page", QStringLiteral("2")}};
    EXPECT_TRUE(BrowserAutomationResultPolicy::queryItemsContainAll(committed, {{"q", QStringLiteral("cats")}}));
    EXPECT_TRUE(BrowserAutomationResultPolicy::queryItemsContainAll(committed, {{"flag", std::nullopt}}));
    EXPECT_TRUE(BrowserAutomationResultPolicy::queryItemsContainAll(committed, {}));
    EXPECT_FALSE(BrowserAutomationResultPolicy::queryItemsContainAll(committed, {{"flag", QString()}}));
    EXPECT_FALSE(BrowserAutomationResultPolicy::queryItemsContainAll(committed, {{"page", std::nullopt}}));
    EXPECT_FALSE(BrowserAutomationResultPolicy::queryItemsContainAll(
        committed, {{"q", QStringLiteral("cats")}, {"q", QStringLiteral("dogs")}}));
}

TEST(BrowserAutomationResultPolicyFormQuery, NormalizesOnlyTheHttpsPort) {
    EXPECT_EQ(BrowserAutomationResultPolicy::normalizedPort(QUrl(QStringLiteral("https://example.org/"))), 443);
    EXPECT_EQ(BrowserAutomationResultPolicy::normalizedPort(QUrl(QStringLiteral("https://example.org:8443/"))), 8443);
    EXPECT_EQ(BrowserAutomationResultPolicy::normalizedPort(QUrl(QStringLiteral("http://example.org:8080/"))), 8080);
    EXPECT_EQ(BrowserAutomationResultPolicy::normalizedPort(QUrl(QStringLiteral("http://example.org/"))), std::nullopt);
}

TEST(BrowserAutomationResultPolicyDirectSearch, SucceedsOnlyOnTheExactReadBack) {
    const QString query = QStringLiteral("red shoes");
    const QString page = QStringLiteral("https://www.example.net/search?q=red+shoes&hl=en");
    struct Case {
        const char* name;
        std::optional<QString> current;
        std::optional<QString> visible;
        bool navigationVerified;
        bool sameNavigation;
        bool proven;
    };
    const std::vector<Case> cases{
        {"exact", page, query, true, true, true},
        {"encoded space", QStringLiteral("https://www.example.net/search?q=red%20shoes"), query, true, true, true},
        {"two q items", QStringLiteral("https://www.example.net/search?q=red+shoes&q=red+shoes"), query, true, true,
         false},
        {"visible in other case", page, QStringLiteral("Red shoes"), true, true, false},
        {"visible absent", page, std::nullopt, true, true, false},
        {"no current page", std::nullopt, query, true, true, false},
        {"navigation unverified", page, query, false, true, false},
        {"another navigation", page, query, true, false, false},
        {"q without value", QStringLiteral("https://www.example.net/search?q"), query, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrowserAutomationResultContract contract = BrowserAutomationResultPolicy::directWebSearch(
            query, c.current, c.visible, c.navigationVerified, c.sameNavigation);
        EXPECT_EQ(contract.verified, c.proven);
        EXPECT_EQ(contract.status, c.proven ? QStringLiteral("succeeded") : QStringLiteral("uncertain"));
        EXPECT_EQ(contract.note,
                  c.proven ? QStringLiteral("The requested search page and its exact visible query were read back.")
                           : QStringLiteral("The browser opened, but the requested search was not verified. Continue "
                                            "from its current page; do not report the search as complete."));
    }
    EXPECT_FALSE(BrowserAutomationResultPolicy::directWebSearch(
                     QString(), QStringLiteral("https://www.example.net/search?q="), QString(), true, true)
                     .verified);
}

TEST(BrowserAutomationResultPolicyMedia, SucceedsOnlyForAKnownVerifiedState) {
    for (const char* action : {"PAUSE", "play", "resume", "restart", "mute", "Unmute"}) {
        SCOPED_TRACE(action);
        const auto contract = BrowserAutomationResultPolicy::media(QString::fromUtf8(action), true);
        EXPECT_EQ(contract,
                  (BrowserAutomationResultContract{
                      QStringLiteral("succeeded"), true,
                      QStringLiteral("The requested media state was read back from every affected element.")}));
        EXPECT_FALSE(BrowserAutomationResultPolicy::media(QString::fromUtf8(action), false).verified);
    }
    const auto uncertain = BrowserAutomationResultPolicy::media(QStringLiteral("seek"), true);
    EXPECT_EQ(uncertain.status, QStringLiteral("uncertain"));
    EXPECT_FALSE(uncertain.verified);
    EXPECT_EQ(
        uncertain.note,
        QStringLiteral("The media command was dispatched, but the requested playback postcondition was not verified."));
}

TEST(BrowserAutomationResultContract, WritesItsThreeKeysOverEarlierOnes) {
    const BrowserAutomationResultContract contract{QStringLiteral("uncertain"), false, QStringLiteral("Not proven.")};
    QJsonObject result{{"status", "succeeded"}, {"verified", true}, {"url", "https://example.org/"}};
    contract.applyTo(result);
    EXPECT_EQ(
        result,
        (QJsonObject{
            {"status", "uncertain"}, {"verified", false}, {"note", "Not proven."}, {"url", "https://example.org/"}}));
    EXPECT_EQ(contract.toJson(), (QJsonObject{{"status", "uncertain"}, {"verified", false}, {"note", "Not proven."}}));
}

// The next navigation after generation 4, committed and shown at `committed`, allowed.
BrowserAutomationResultPolicy::CommitObservation settledAt(const QString& committed) {
    return {committed, 5, committed, 5, true};
}

TEST(BrowserAutomationResultPolicy, AFieldSubmissionIsProvenOnlyByTheNextAllowedSameOriginPageCarryingTheValue) {
    const QString source = QStringLiteral("https://shop.example/find");
    const QString proven = QStringLiteral(
        "The confirmed field submission settled at a safe same-origin page carrying the exact bound value.");
    struct Case {
        const char* name;
        quint64 sourceGeneration;
        BrowserAutomationResultPolicy::CommitObservation seen;
        bool verified;
    };
    using Seen = BrowserAutomationResultPolicy::CommitObservation;
    const QList<Case> cases{
        {"the value under its own name", 4, settledAt("https://shop.example/results?q=blue+river"), true},
        {"the value under another name", 4, settledAt("https://SHOP.example:443/r?x=1&term=blue%20river"), true},
        {"no value in the address", 4, settledAt("https://shop.example/results"), false},
        {"another origin", 4, settledAt("https://other.example/results?q=blue+river"), false},
        {"another port", 4, settledAt("https://shop.example:8443/results?q=blue+river"), false},
        {"plain http", 4, settledAt("http://shop.example/results?q=blue+river"), false},
        {"not allowed", 4,
         Seen{"https://shop.example/r?q=blue+river", 5, "https://shop.example/r?q=blue+river", 5, false}, false},
        {"a later navigation", 4,
         Seen{"https://shop.example/r?q=blue+river", 5, "https://shop.example/r?q=blue+river", 6, true}, false},
        {"committed elsewhere than shown", 4,
         Seen{"https://shop.example/r?q=blue+river", 5, "https://shop.example/x", 5, true}, false},
        {"no successor generation", std::numeric_limits<quint64>::max(),
         settledAt("https://shop.example/r?q=blue+river"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto contract = BrowserAutomationResultPolicy::fieldSubmitNavigation(source, QStringLiteral("blue river"),
                                                                                   c.sourceGeneration, c.seen);
        EXPECT_EQ(contract.verified, c.verified);
        EXPECT_EQ(contract.note, c.verified
                                     ? proven
                                     : QStringLiteral("The field value was verified and submission was requested, "
                                                      "but its resulting navigation was not proven."));
    }
}

TEST(BrowserAutomationResultPolicy, ABoundSearchKeepsEveryRequestedQueryItemOnItsOrigin) {
    const QString requested = QStringLiteral("https://shop.example/search?q=a%2Bb%20c");
    struct Case {
        const char* name;
        QString committed;
        BrowserAutomationResultContract expected;
    };
    const QList<Case> cases{
        {"exactly the request",
         requested,
         {"succeeded", true, "The controlled search finished navigating to its exact requested destination."}},
        {"more items kept",
         "https://shop.example/search?page=1&q=a%2Bb+c",
         {"succeeded", true,
          "The controlled search settled at a policy-approved same-origin destination with the exact bound query."}},
        {"the query dropped",
         "https://shop.example/search?page=1",
         {"uncertain", false, "The controlled search destination changed its bound query."}},
        {"another host of the site",
         "https://www.shop.example/search?q=a%2Bb%20c",
         {"uncertain", false, "The controlled search was accepted, but its exact destination was not verified."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserAutomationResultPolicy::boundSearchNavigation(requested, 4, settledAt(c.committed)),
                  c.expected);
    }
}

}  // namespace
}  // namespace qm::browserautomationresultpolicytests
