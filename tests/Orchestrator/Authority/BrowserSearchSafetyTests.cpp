#include <gtest/gtest.h>

#include <QJsonObject>
#include <QUrl>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/BrowserSearchSafety.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority::browserSearchSafetyTest {

namespace {

using test::authority::merged;
using test::authority::show;

// A search box labelled "Search" on https://trains.example/timetable, in a GET form that
// submits to /search on the same site.
const QJsonObject kSearchBox{
    {"browser", "canvas"},
    {"text", "train times"},
    {"submit", true},
    {"_resolved_dom_label", "Search"},
    {"_resolved_dom_tag", "input"},
    {"_resolved_dom_input_type", "search"},
    {"_resolved_dom_role", ""},
    {"_resolved_dom_has_form", true},
    {"_resolved_dom_name", "q"},
    {"_resolved_dom_form_method", "get"},
    {"_resolved_dom_form_action", "/search"},
    {"_resolved_page_url", "https://trains.example/timetable"},
};

ToolExecutionContext said(const QString& words) {
    ToolExecutionContext context;
    context.userIntent = words;
    return context;
}

struct Case {
    QJsonObject changes;
    bool harmless;
};

void expectJudged(const QString& words, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const QJsonObject args = merged(kSearchBox, c.changes);
        SCOPED_TRACE(show(c.changes) + " / \"" + words.toStdString() + "\"");
        EXPECT_EQ(harmlessBoundBrowserSearch(args, said(words)), c.harmless);
    }
}

TEST(BrowserSearchSafety, ASearchFormOnThePageSubmittingBySameSiteGetIsHarmless) {
    expectJudged("search for train times",
                 {
                     {{}, true},
                     {{{"_resolved_dom_form_method", "GET"}}, true},
                     {{{"_resolved_dom_tag", "INPUT"}}, true},
                     {{{"_resolved_dom_input_type", ""}}, true},
                     {{{"_resolved_dom_input_type", "text"}}, true},
                     {{{"_resolved_dom_label", "Search trains"}}, true},
                     {{{"_resolved_dom_label", "Your query"}}, true},
                     {{{"_resolved_dom_label", "Search for updates"}}, true},
                     {{{"_resolved_dom_name", "filters[q]"}}, true},
                     {{{"_resolved_dom_form_action", "search?lang=en"}}, true},
                     {{{"_resolved_dom_form_action", "//trains.example:443/search"}}, true},
                     {{{"_resolved_dom_form_action", "/timetable"}}, true},
                     {{{"_resolved_dom_form_action", "?q="}}, true},
                     {{{"_resolved_dom_tag", "textarea"}, {"_resolved_dom_role", "searchbox"}}, true},
                     {{{"_resolved_dom_tag", "textarea"}, {"_resolved_dom_role", "combobox"}}, true},
                 });
    for (const char* words : {"look up train times", "find online the train times", "Search trains"})
        EXPECT_TRUE(harmlessBoundBrowserSearch(kSearchBox, said(words))) << words;
}

TEST(BrowserSearchSafety, AFormThatMayDoMoreThanSearchIsNot) {
    expectJudged("search for train times",
                 {
                     // Method and destination.
                     {{{"_resolved_dom_form_method", "post"}}, false},
                     {{{"_resolved_dom_form_method", ""}}, false},
                     {{{"_resolved_dom_form_action", "https://other.example/search"}}, false},
                     {{{"_resolved_dom_form_action", "https://trains.example:8443/search"}}, false},
                     {{{"_resolved_dom_form_action", "http://trains.example/search"}}, false},
                     {{{"_resolved_dom_form_action", "https://user:secret@trains.example/search"}}, false},
                     {{{"_resolved_dom_form_action", "https://user@trains.example/search"}}, false},
                     {{{"_resolved_dom_form_action", "/search/delete"}}, false},
                     {{{"_resolved_dom_form_action", "/search?then=subscribe"}}, false},
                     {{{"_resolved_dom_form_action", "/search%2Fpurchase"}}, false},
                     {{{"_resolved_dom_form_action", "/results"}}, false},
                     {{{"_resolved_dom_form_action", "/search\u200D"}}, false},
                     {{{"_resolved_dom_form_action", "/search%E2%80%8F"}}, false},
                     {{{"_resolved_dom_form_action", "javascript:search()"}}, false},
                     {{{"_resolved_dom_form_action", "/se arch"}}, false},  // not a strict URL
                     {{{"_resolved_dom_form_action", ""}}, false},
                     {{{"_resolved_page_url", "ftp://trains.example/timetable"},
                       {"_resolved_dom_form_action", "ftp://trains.example/search"}},
                      false},
                     {{{"_resolved_page_url", "http://[::1"}}, false},
                     {{{"_resolved_page_url", ""}}, false},
                     // The element.
                     {{{"_resolved_dom_label", "Search or sign in"}}, false},
                     {{{"_resolved_dom_label", "Search cards"}}, true},  // "cards" is not "card"
                     {{{"_resolved_dom_label", "Search card"}}, false},
                     {{{"_resolved_dom_label", "Search\u200Dtrains"}}, false},
                     {{{"_resolved_dom_label", "\u200FSearch"}}, false},
                     {{{"_resolved_dom_label", "Train times"}}, false},
                     {{{"_resolved_dom_input_type", "email"}}, false},
                     {{{"_resolved_dom_input_type", "password"}}, false},
                     {{{"_resolved_dom_tag", "textarea"}}, false},
                     {{{"_resolved_dom_tag", "textarea"}, {"_resolved_dom_role", "textbox"}}, false},
                     {{{"_resolved_dom_tag", "select"}}, false},
                     {{{"_resolved_dom_name", ""}}, false},
                     {{{"_resolved_dom_name", "search term"}}, false},
                     {{{"_resolved_dom_has_form", false}}, false},
                     {{{"_resolved_dom_has_form", "true"}}, false},
                     {{{"_resolved_dom_role", QJsonValue::Null}}, false},
                     {{{"_resolved_dom_label", 1}}, false},
                 });
    // Without a search request in the user's words, no such call is harmless.
    for (const char* words : {"type train times", "find train times", "look it up", ""})
        EXPECT_FALSE(harmlessBoundBrowserSearch(kSearchBox, said(words))) << words;
    EXPECT_FALSE(harmlessBoundBrowserSearch({}, said("search for train times")));
    // A find that names the page searches it.
    for (const char* words : {"search for train times", "look up train times", "find train times on this page"})
        EXPECT_TRUE(harmlessBoundBrowserSearch(kSearchBox, said(words))) << words;
}

TEST(BrowserSearchSafety, ActionStaysOnThePagesSchemeHostAndPort) {
    const struct {
        const char* action;
        const char* page;
        bool safe;
    } cases[] = {
        {"https://trains.example/search", "https://trains.example/timetable", true},
        {"https://TRAINS.example:443/search", "https://trains.example/", true},
        {"http://trains.example:80/", "http://trains.example", true},  // the page itself
        {"http://trains.example/", "http://trains.example", true},
        {"https://trains.example:444/search", "https://trains.example:444/", true},
        {"https://trains.example:444/search", "https://trains.example/", false},
        {"https://trains.example/search", "http://trains.example:443/", false},
        {"https://trains.example/query-builder", "https://trains.example/", true},
        {"https://trains.example/results", "https://trains.example/results", true},
        {"https://trains.example/results", "https://trains.example/timetable", false},
        {"https://trains.example/search/upload", "https://trains.example/search/upload", false},
        {"file:///search", "file:///search", false},
        {"https://:@trains.example/search", "https://trains.example/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " from " + c.page);
        EXPECT_EQ(
            browserSearchFormActionIsLocalAndSafe(QUrl(c.action, QUrl::StrictMode), QUrl(c.page, QUrl::StrictMode)),
            c.safe);
    }
    EXPECT_FALSE(browserSearchFormActionIsLocalAndSafe(QUrl("http://[::1", QUrl::StrictMode),
                                                       QUrl("https://trains.example/", QUrl::StrictMode)));
}

TEST(BrowserSearchSafety, FieldNamesAreShortAndPlainAscii) {
    const QString longest(128, u'q');
    const struct {
        QString name;
        bool safe;
    } cases[] = {
        {"q", true},
        {"query", true},
        {"search_term", true},
        {"filters[q]", true},
        {"a.b-c", true},
        {longest, true},
        {longest + u'q', false},
        {"", false},
        {"search term", false},
        {"ns:q", false},
        {QStringLiteral("requ\u00EAte"), false},
        {QStringLiteral("q\u200D"), false},
        {QString(QChar(0xD800)), false},
    };
    for (const auto& c : cases) EXPECT_EQ(browserSearchFieldNameIsSafe(c.name), c.safe) << c.name.size();
}

TEST(BrowserSearchSafety, PlainTextHasNoInvisibleOrControlCharacters) {
    const struct {
        QString text;
        bool plain;
    } cases[] = {
        {"Search trains", true},
        {QStringLiteral("Recherche \u00E9t\u00E9 \U0001F686"), true},
        {"", true},
        {QStringLiteral("Search\u200D"), false},  // zero-width joiner
        {QStringLiteral("\u200FSearch"), false},  // right-to-left mark
        {QStringLiteral("Search\u202Esign in"), false},
        {QStringLiteral("Search\u2028"), false},
        {QStringLiteral("Search\u2029"), false},
        {QStringLiteral("Search\n"), false},
        {QStringLiteral("Search\t"), false},
        {QStringLiteral("Search\uFEFF"), false},
        {QString("Search") + QChar(0xDC00), false},
        {QString(QChar(0xD83D)) + "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(browserBindingStringIsPlain(c.text), c.plain) << c.text.toStdString();
}

}  // namespace

}  // namespace qm::IntentAuthority::browserSearchSafetyTest
