#include <gtest/gtest.h>

#include <QUrlQuery>

#include "Canvas/Browser/Policy/BoundBrowserSearchRequestPolicy.h"
#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"
#include "Canvas/Browser/Policy/DirectBrowserFillPolicy.h"

namespace qm::browserrequestpolicytests {
namespace {

// The engines are build settings: cases name them through the policy, never by value.
QString defaultHost() { return BrowserOpenRequestPolicy::defaultEngineHost(); }
QString secondHost() { return BrowserOpenRequestPolicy::secondEngineHost(); }
QString thirdHost() { return BrowserOpenRequestPolicy::thirdEngineHost(); }

TEST(BrowserOpenRequestPolicy, TellsSearchRequestsFromPages) {
    struct Case {
        std::optional<QString> destination;
        bool needsSearch;
    };
    const std::vector<Case> cases{
        {std::nullopt, true},
        {QString(), true},
        {QStringLiteral(" \n\t "), true},
        {QStringLiteral("best pizza near me"), true},
        {QStringLiteral("weather"), true},
        {QStringLiteral("example.org"), false},
        {QStringLiteral("https://example.org"), false},
        {QStringLiteral("http://example.org/"), false},
        {defaultHost(), true},
        {QStringLiteral("www.") + defaultHost(), true},
        {QStringLiteral("https://www.") + defaultHost() + QStringLiteral("/"), true},
        {QStringLiteral("https://") + defaultHost() + QStringLiteral("/search?q=x"), true},
        {QStringLiteral("HTTPS://WWW.") + defaultHost().toUpper() + QStringLiteral("/search"), true},
        {QStringLiteral("https://") + defaultHost() + QStringLiteral("/maps"), false},
        {QStringLiteral("https://www.") + secondHost() + QStringLiteral("/search"), true},
        {secondHost() + QStringLiteral("/images"), false},
        {thirdHost() + QStringLiteral("/lite/"), true},
        {QStringLiteral("https://") + thirdHost() + QStringLiteral("/html"), true},
        {QStringLiteral("https://") + thirdHost() + QStringLiteral("/search"), false},
        {QStringLiteral("ftp://") + defaultHost() + QStringLiteral("/"), false},
        {QStringLiteral("mailto:someone@example.org"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.value_or(QStringLiteral("<absent>")).toStdString());
        EXPECT_EQ(BrowserOpenRequestPolicy::needsSearchIntent(c.destination), c.needsSearch);
    }
}

TEST(BrowserOpenRequestPolicy, BuildsTheResultsPageOfTheNamedEngine) {
    struct Case {
        std::optional<QString> destination;
        QString base;
    };
    const QString defaultResults = QStringLiteral("https://www.") + defaultHost() + QStringLiteral("/search");
    const std::vector<Case> cases{
        {std::nullopt, defaultResults},
        {QStringLiteral("a bare phrase"), defaultResults},
        {QStringLiteral("www.") + defaultHost(), defaultResults},
        {secondHost(), QStringLiteral("https://www.") + secondHost() + QStringLiteral("/search")},
        // Only the second engine's host selects it, not its bare name.
        {secondHost().section(QLatin1Char('.'), 0, 0), defaultResults},
        {QStringLiteral("https://") + thirdHost() + QStringLiteral("/lite/"),
         QStringLiteral("https://") + thirdHost() + QStringLiteral("/lite/")},
        {thirdHost(), QStringLiteral("https://") + thirdHost() + QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.value_or(QStringLiteral("<absent>")).toStdString());
        const std::optional<QUrl> url = BrowserOpenRequestPolicy::searchURL(QStringLiteral("cats"), c.destination);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), c.base + QStringLiteral("?q=cats"));
    }
}

TEST(BrowserOpenRequestPolicy, EncodesTheQuerySoTheEngineReadsItExactly) {
    const auto url = BrowserOpenRequestPolicy::searchURL(QStringLiteral("c++ & rust = fün#1"), std::nullopt);
    ASSERT_TRUE(url);
    const QString query = url->query(QUrl::FullyEncoded);
    EXPECT_EQ(query, QStringLiteral("q=c%2B%2B%20%26%20rust%20%3D%20f%C3%BCn%231"));
    EXPECT_FALSE(query.contains(QLatin1Char('+')));
    EXPECT_EQ(QUrlQuery(*url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
              QStringLiteral("c++ & rust = fün#1"));
}

TEST(BrowserOpenRequestPolicy, GivesNothingWithoutAQueryOrForARealPage) {
    EXPECT_FALSE(BrowserOpenRequestPolicy::searchURL(QString(), std::nullopt));
    EXPECT_FALSE(BrowserOpenRequestPolicy::searchURL(QString(), defaultHost()));
    EXPECT_FALSE(BrowserOpenRequestPolicy::searchURL(QStringLiteral("cats"), QStringLiteral("example.org")));
    // Any character is a query: nothing is trimmed.
    EXPECT_TRUE(BrowserOpenRequestPolicy::searchURL(QStringLiteral(" "), std::nullopt));
}

TEST(BrowserOpenRequestPolicy, UnavailableResultSaysNothingWasOpened) {
    const QJsonObject result = BrowserOpenRequestPolicy::unavailableResult();
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("failed"));
    EXPECT_FALSE(result.value("verified").toBool(true));
    EXPECT_FALSE(result.value("effect_committed").toBool(true));
    EXPECT_TRUE(result.value("retryable").toBool());
    EXPECT_EQ(result.value("failure_code").toString(), QStringLiteral("browser_request_intent_unavailable"));
    EXPECT_EQ(result.value("error").toString(),
              QStringLiteral("The browser request could not be resolved yet. No page was opened or changed. Retry "
                             "this request; do not report the requested search as complete."));
    EXPECT_EQ(result.size(), 6);
}

TEST(BoundBrowserSearchRequestPolicy, BuildsASameOriginGetWithTheFieldAppended) {
    struct Case {
        const char* page;
        const char* action;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"https://shop.example.org/", "/find", "https://shop.example.org/find?query=red%2Bblue%20shoes"},
        {"https://shop.example.org/a/b", "c?lang=en#top",
         "https://shop.example.org/a/c?lang=en&query=red%2Bblue%20shoes"},
        {"https://shop.example.org/", "https://shop.example.org:443/find",
         "https://shop.example.org:443/find?query=red%2Bblue%20shoes"},
        {"http://shop.example.org:80/", "http://SHOP.example.org/find",
         "http://shop.example.org/find?query=red%2Bblue%20shoes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const auto url = BoundBrowserSearchRequestPolicy::requestURL(
            QUrl(QString::fromUtf8(c.page)), QString::fromUtf8(c.action), QStringLiteral("GET"),
            QStringLiteral("query"), QStringLiteral("red+blue shoes"));
        ASSERT_TRUE(url);
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
    }
}

TEST(BoundBrowserSearchRequestPolicy, RefusesFormsThatAreNotPlainSameOriginGets) {
    struct Case {
        const char* name;
        QString action;
        QString method;
        QString field;
    };
    const QString plain = QStringLiteral("/find");
    const QString field = QStringLiteral("q");
    const std::vector<Case> cases{
        {"post", plain, QStringLiteral("post"), field},
        {"empty field", plain, QStringLiteral("get"), QString()},
        {"field of 129", plain, QStringLiteral("get"), QString(129, QLatin1Char('a'))},
        {"field with a space", plain, QStringLiteral("get"), QStringLiteral("search term")},
        {"field with a quote", plain, QStringLiteral("get"), QStringLiteral("q\"")},
        {"other host", QStringLiteral("https://evil.example.net/find"), QStringLiteral("get"), field},
        {"other scheme", QStringLiteral("http://shop.example.org/find"), QStringLiteral("get"), field},
        {"other port", QStringLiteral("https://shop.example.org:8443/find"), QStringLiteral("get"), field},
        {"credentials", QStringLiteral("https://me@shop.example.org/find"), QStringLiteral("get"), field},
        {"field already in the query", QStringLiteral("/find?lang=en&q=old"), QStringLiteral("get"), field},
        {"field already in the query, encoded", QStringLiteral("/find?%71=old"), QStringLiteral("get"), field},
        {"javascript", QStringLiteral("javascript:alert(1)"), QStringLiteral("get"), field},
        {"empty action", QString(), QStringLiteral("get"), field},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(BoundBrowserSearchRequestPolicy::requestURL(QUrl(QStringLiteral("https://shop.example.org/")),
                                                                 c.action, c.method, c.field, QStringLiteral("x")));
    }
    EXPECT_TRUE(BoundBrowserSearchRequestPolicy::requestURL(QUrl(QStringLiteral("https://shop.example.org/")), plain,
                                                            QStringLiteral("GET"), QString(128, QLatin1Char('a')),
                                                            QStringLiteral("x")));
    EXPECT_TRUE(BoundBrowserSearchRequestPolicy::requestURL(QUrl(QStringLiteral("https://shop.example.org/")), plain,
                                                            QStringLiteral("get"), QStringLiteral("f.a_b-c[0]"),
                                                            QStringLiteral("x")));
}

TEST(DirectBrowserFillPolicy, SignsWhatIsTypedAndWhetherItIsSubmitted) {
    const auto signature = [](const QString& field, const QString& text, bool submit) {
        return DirectBrowserFillPolicy::effectSignature(field, text, submit);
    };
    EXPECT_EQ(signature(QStringLiteral("Search"), QStringLiteral("  red \n shoes "), true),
              QStringLiteral("text:9:red shoes|submit:1"));
    EXPECT_EQ(signature(QStringLiteral("Search"), QStringLiteral("red shoes"), true),
              signature(QStringLiteral("query box"), QStringLiteral("red   shoes"), true));
    EXPECT_NE(signature(QStringLiteral("q"), QStringLiteral("red"), true),
              signature(QStringLiteral("q"), QStringLiteral("red"), false));
    // Letter case of the text is kept; the decomposed accent is composed before counting bytes.
    EXPECT_EQ(signature(QStringLiteral("q"), QStringLiteral("Cafe\u0301"), false),
              QStringLiteral("text:5:Café|submit:0"));
    EXPECT_EQ(signature(QStringLiteral("q"), QStringLiteral("Café"), false), QStringLiteral("text:5:Café|submit:0"));
    EXPECT_FALSE(signature(QStringLiteral("q"), QStringLiteral(" \t "), true));
    EXPECT_FALSE(signature(QStringLiteral("  "), QStringLiteral("red"), true));
}

TEST(DirectBrowserFillPolicy, ReadsTheToolCallArguments) {
    EXPECT_EQ(DirectBrowserFillPolicy::effectSignature(QJsonObject{{"field", "q"}, {"text", "red"}, {"submit", true}}),
              QStringLiteral("text:3:red|submit:1"));
    EXPECT_EQ(
        DirectBrowserFillPolicy::effectSignature(QJsonObject{{"field", "q"}, {"text", "red"}, {"submit", "true"}}),
        QStringLiteral("text:3:red|submit:0"));
    EXPECT_EQ(DirectBrowserFillPolicy::effectSignature(QJsonObject{{"field", "q"}, {"text", "red"}}),
              QStringLiteral("text:3:red|submit:0"));
    EXPECT_FALSE(DirectBrowserFillPolicy::effectSignature(QJsonObject{{"field", 1}, {"text", "red"}}));
    EXPECT_FALSE(DirectBrowserFillPolicy::effectSignature(QJsonObject{{"field", "q"}}));
}

}  // namespace
}  // namespace qm::browserrequestpolicytests
