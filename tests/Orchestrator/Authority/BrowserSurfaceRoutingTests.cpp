#include <gtest/gtest.h>

#include <QJsonObject>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/BrowserSurfaceRouting.h"

namespace qm::IntentAuthority::browserSurfaceRoutingTest {

namespace {

using test::authority::show;
using Decision = ExplicitMediaRoutingDecision;

const QString kMoreThanOne = QStringLiteral(
    "The request names more than one browser surface. Ask whether to use Safari, Chrome, or Quillmere's canvas "
    "browser.");
const QString kOnlyHttp = QStringLiteral(
    "Safari/Chrome tab automation accepts only http(s) URLs. Do not bypass the confirmation required for another URL "
    "scheme.");
const QString kCanvasAction = QStringLiteral(
    "That action targets Quillmere's canvas browser, but the request named an external browser. Use the exact "
    "Safari/Chrome tool instead of retargeting another surface.");
const QString kNoRetarget = QStringLiteral(
    "That external-browser read/control cannot be silently retargeted to the canvas. Use the canvas browser tool.");

void expectRoutes(std::initializer_list<test::authority::RouteCase> cases) {
    test::authority::expectRoutes([](const QString& name, const QJsonObject& args,
                                     const QString& intent) { return routeExplicitBrowserSurface(name, args, intent); },
                                  cases);
}

Decision openTab(const char* url, const char* browser) {
    return Decision::proceed("external_browser", {{"action", "open_tab"}, {"url", url}, {"browser", browser}});
}

Decision reject(const QString& message) { return Decision::reject(message); }

}  // namespace

TEST(BrowserSurfaceRouting, AnOpenRequestMovesToTheNamedExternalBrowser) {
    expectRoutes({
        // No scheme counts as https.
        {"open the site in safari", "open_browser", {{"url", "example.com"}}, openTab("example.com", "safari")},
        {"open it in safari",
         "open_browser",
         {{"url", "localhost:3000/notes"}},
         openTab("localhost:3000/notes", "safari")},
        {"open it in Chrome",
         "open_url",
         {{"url", "https://example.com/a?b=c"}},
         openTab("https://example.com/a?b=c", "chrome")},
        // The address goes on as the model wrote it; only a trimmed copy's scheme is read.
        {"open it in google chrome",
         "open_url",
         {{"url", "  HTTP://Example.com \n"}},
         openTab("  HTTP://Example.com \n", "chrome")},
        {"open it in safari",
         "browser_tool",
         {{"action", "open"}, {"url", "https://example.com"}, {"new_panel", true}},
         openTab("https://example.com", "safari")},
        // Without an address the browser itself opens.
        {"open google chrome", "open_browser", {}, Decision::proceed("open_app", {{"name", "Google Chrome"}})},
        {"open safari", "open_url", {{"url", ""}}, Decision::proceed("open_app", {{"name", "Safari"}})},
        {"open safari", "open_url", {{"url", 42}}, Decision::proceed("open_app", {{"name", "Safari"}})},
    });
}

TEST(BrowserSurfaceRouting, OnlyHttpAddressesGoToAnExternalBrowser) {
    expectRoutes({
        {"open it in chrome", "open_url", {{"url", "file:///etc/passwd"}}, reject(kOnlyHttp)},
        {"open it in chrome", "open_url", {{"url", "mailto:someone@example.com"}}, reject(kOnlyHttp)},
        // A scheme written with one colon is still a scheme; a port is not.
        {"open it in chrome", "open_url", {{"url", "javascript:alert(1)"}}, reject(kOnlyHttp)},
        {"open it in chrome", "open_url", {{"url", "file:/etc/passwd"}}, reject(kOnlyHttp)},
        {"open it in safari", "open_browser", {{"url", " FTP://files.example.com"}}, reject(kOnlyHttp)},
        {"open it in safari", "open_browser", {{"url", "javascript://%0Aalert(1)"}}, reject(kOnlyHttp)},
    });
}

TEST(BrowserSurfaceRouting, AnExternalBrowserCallTakesTheNamedBrowser) {
    expectRoutes({
        {"list my chrome tabs",
         "external_browser",
         {{"action", "list_tabs"}, {"browser", "safari"}},
         Decision::proceed("external_browser", {{"action", "list_tabs"}, {"browser", "chrome"}})},
        {"close the youtube tabs in safari",
         "external_web_tool",
         {{"action", "close_matching"}, {"match", "youtube"}},
         Decision::proceed("external_browser",
                           {{"action", "close_matching"}, {"match", "youtube"}, {"browser", "safari"}})},
    });
}

TEST(BrowserSurfaceRouting, ACanvasActionIsNeverMovedToAnotherSurface) {
    expectRoutes({
        {"read this page in safari", "read_browser_page", {}, reject(kCanvasAction)},
        {"scroll down in chrome", "browser_tool", {{"action", "scroll"}, {"direction", "down"}}, reject(kCanvasAction)},
        {"show it in the canvas browser",
         "external_browser",
         {{"action", "open_tab"}, {"url", "https://example.com"}, {"browser", "chrome"}},
         Decision::proceed("open_browser", {{"url", "https://example.com"}})},
        {"show it inside Quillmere",
         "external_browser",
         {{"action", "OPEN_TAB"}},
         Decision::proceed("open_browser", {})},
        {"show it in the canvas browser", "external_browser", {{"action", "current_page"}}, reject(kNoRetarget)},
        {"show it in the canvas browser", "external_browser", {}, reject(kNoRetarget)},
        {"open it in the preview panel",
         "open_url",
         {{"url", "https://example.com"}},
         Decision::proceed("open_browser", {{"url", "https://example.com"}})},
        {"scroll down in the browser panel",
         "scroll_browser",
         {{"direction", "down"}},
         Decision::proceed("scroll_browser", {{"direction", "down"}})},
    });
}

TEST(BrowserSurfaceRouting, WordsNamingTwoSurfacesOrNoneDecideNothing) {
    const QJsonObject url{{"url", "https://example.com"}};
    expectRoutes({
        {"open it in safari or the preview panel", "open_url", url, reject(kMoreThanOne)},
        {"open it in safari or chrome", "external_browser", {{"action", "open_tab"}}, reject(kMoreThanOne)},
        // "google chrome" names one browser, not two.
        {"open it in google chrome", "open_url", url, openTab("https://example.com", "chrome")},
        // Browser names count as whole words only.
        {"open the safarix page", "open_url", url, Decision::proceed("open_url", url)},
        {"open the chromebook docs", "open_url", url, Decision::proceed("open_url", url)},
        {"open example.com", "open_url", url, Decision::proceed("open_url", url)},
        // A call outside the browser tools is not this decision's.
        {"open safari", "open_app", {{"name", "Safari"}}, Decision::proceed("open_app", {{"name", "Safari"}})},
        {"read the page in safari",
         "terminal_tool",
         {{"action", "read"}, {"terminal", "T1"}},
         Decision::proceed("read_terminal", {{"terminal", "T1"}})},
    });
}

}  // namespace qm::IntentAuthority::browserSurfaceRoutingTest
