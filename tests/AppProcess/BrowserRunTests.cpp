// The real application showing a web page in a browser card on a private X display:
// + Add › Browser makes the card, the address typed into its field loads the fixture's page
// through the application's own proxy, zooming the canvas and switching workspaces away and
// back keep the page without asking the site again, and a relaunch loads the saved address.
// The model's browser tool, served by the local fake of the Live service, opens, reads and
// follows a link of a public page on the words the user typed, and loads no internal address.
// The harness seam points the fixture's names at the test's HTTPS server; Chromium trusts its
// authority through the NSS database in the run's home. The controls are found through the
// application's accessibility tree, as a screen reader finds them.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>

#include "AppProcess.h"
#include "Canvas/Browser/TestSeam/BrowserTestSeam.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Support/ChromiumTrustStore.h"
#include "Support/CountingListener.h"
#include "Support/FakeLiveServer.h"
#include "Support/HttpsFixture.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kBrowserRunKey[] = "AIzaBrowserRunTestKey000000000000000000";
const QSize kBrowserRunScreen(1280, 800);

// Whether the running application has Chromium's library in its memory.
bool holdsBrowserEngine(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore.so");
}
void describeElementTree(const AccessibilityElement& element, int depth, QString& out) {
    out += QString(depth * 2, u' ') + element.role + u' ' + element.title + u'\n';
    for (const AccessibilityElement& child : element.children) describeElementTree(child, depth + 1, out);
}

class BrowserRunTest : public RealDesktopRunTest {
protected:
    // The application's browser finds the fixture's names at the fixture and every other
    // address at `elsewhere`, and trusts the fixture's authority through the home's NSS database.
    void browseFixture(const HttpsFixture& fixture, const CountingListener& elsewhere) {
        const ChromiumTrustStore trust(fixture.caFilePath(), m_home.path());
        ASSERT_TRUE(trust.isReady()) << trust.error().toStdString();
        m_environment = {
            {QString::fromLatin1(browserTestHostsVariable),
             QStringLiteral("pub.quillmere-fixture.net=198.51.99.7;www.google.com=198.51.99.7")},
            {QString::fromLatin1(browserTestUpstreamsVariable),
             QStringLiteral("198.51.99.7=127.0.0.1:%1;*=127.0.0.1:%2").arg(fixture.port()).arg(elsewhere.port())},
            {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")},
        };
        // Chromium's sandbox cannot start as root, and CI runs as root; a user's run keeps it.
        if (geteuid() == 0) m_environment.append({QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")});
    }
    // The centre of the first showing element of the application's window that matches,
    // within 20 s; none when none did (`m_lastTree` then holds the last tree read).
    std::optional<QPoint> find(const std::function<bool(const AccessibilityElement&)>& matches) {
        std::optional<QPoint> centre;
        waitUntil(
            [&] {
                const auto tree = m_accessibilityClient->focusedWindowTree(m_app->pid(), AccessibilityTreeLimits{});
                if (!tree || !tree->has_value()) return false;
                m_lastTree.clear();
                describeElementTree((*tree)->root, 0, m_lastTree);
                if (const AccessibilityElement* found = findShowingElement((*tree)->root, matches))
                    centre = found->frame->center();
                return centre.has_value();
            },
            20s);
        return centre;
    }
    static std::function<bool(const AccessibilityElement&)> titled(const QString& title) {
        return [title](const AccessibilityElement& element) { return element.title == title; };
    }
    // Clicks the element the title names; false, with the tree in the failure, when none shows.
    void clickTitled(const QString& title) {
        const std::optional<QPoint> at = find(titled(title));
        ASSERT_TRUE(at.has_value()) << "no \"" << title.toStdString() << "\" in the window\n"
                                    << m_lastTree.toStdString() << m_app->log().toStdString();
        ASSERT_TRUE(click(*at));
    }
    // The page shows on the screen within 20 s; the last screenshot goes in `shown`.
    bool pageShows(QImage* shown = nullptr) {
        QImage last;
        const bool showing = waitUntil(
            [&] {
                last = screenshot();
                return pageGroundArea(last) > 2000;
            },
            20s);
        if (shown) *shown = last;
        if (!showing) saveScreenshotIfAsked(last, QStringLiteral("browser-run-missing-page"));
        return showing;
    }
    // How much of the screen shows the page once the screen stopped changing: two looks
    // 300 ms apart agree. The last screenshot goes in `shown`.
    int settledPageGroundArea(QImage* shown) {
        int last = -1;
        waitUntil(
            [&] {
                waitUntil([] { return false; }, 300ms);
                *shown = screenshot();
                const int area = pageGroundArea(*shown);
                const bool settled = area == last;
                last = area;
                return settled;
            },
            20s);
        return last;
    }

    std::unique_ptr<AtSpiAccessibilityClient> m_accessibilityClient;
    QString m_lastTree;
};

TEST_F(BrowserRunTest, ATypedAddressShowsItsPageWhichZoomAndWorkspacesKeepAndARelaunchRestores) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!AccessibilityBusLauncher::isInstalled())
        GTEST_FAIL() << "needs at-spi-bus-launcher (scripts/bootstrap installs package at-spi2-core)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    HttpsFixture fixture;
    ASSERT_TRUE(fixture.isListening());
    fixture.setPage(QStringLiteral("/a"), pageOnGround(QStringLiteral("Blue River Almanac")));
    fixture.setPage(QStringLiteral("/"), HttpsFixture::htmlPage(QStringLiteral("Start"), QStringLiteral("start")));
    CountingListener elsewhere;
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_FATAL_FAILURE(browseFixture(fixture, elsewhere));
    const QString home = m_home.path();

    ASSERT_NO_FATAL_FAILURE(startDesktop(kBrowserRunScreen));
    ASSERT_TRUE(m_accessibility.start(m_display)) << "the accessibility bus did not come up";
    m_accessibilityClient = std::make_unique<AtSpiAccessibilityClient>(QDBusConnection::sessionBus());
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kBrowserRunKey)));
    // Two workspaces, the first active and empty.
    {
        WorkspaceStore workspaces(home + QStringLiteral("/data/Quillmere"), home);
        const QString alpha = home + QStringLiteral("/alpha");
        const QString beta = home + QStringLiteral("/beta");
        ASSERT_TRUE(QDir().mkpath(alpha) && QDir().mkpath(beta));
        const auto first = workspaces.create(alpha, QStringLiteral("Alpha"));
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(workspaces.create(beta, QStringLiteral("Beta")).has_value());
        ASSERT_TRUE(workspaces.activate(first->id).has_value());
    }
    const QString programs = home + QStringLiteral("/programs");
    ASSERT_TRUE(QDir().mkpath(programs));

    m_server = std::make_unique<FakeLiveServer>(m_identity);
    ASSERT_NO_FATAL_FAILURE(startApplication(programs, false));
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << m_app->log().toStdString();
    EXPECT_FALSE(holdsBrowserEngine(m_app->pid())) << "the browser engine was loaded before any browser card";

    ASSERT_NO_FATAL_FAILURE(clickTitled(QStringLiteral("Add")));
    ASSERT_NO_FATAL_FAILURE(clickTitled(QStringLiteral("Browser")));
    const std::optional<QPoint> field = find([](const AccessibilityElement& element) { return element.editable; });
    ASSERT_TRUE(field.has_value()) << "the browser card showed no address field\n" << m_lastTree.toStdString();
    EXPECT_TRUE(holdsBrowserEngine(m_app->pid())) << "the browser card opened without its engine";
    ASSERT_TRUE(click(*field));
    // The field holds the start page's address: replaced whole, as a user replaces it.
    QStringList typing{QStringLiteral("+Control_L"), QStringLiteral("a"), QStringLiteral("-Control_L")};
    typing += typingKeys(QStringLiteral("pub.quillmere-fixture.net/a"));
    typing.append(QStringLiteral("Return"));
    ASSERT_TRUE(xInput(typing));
    QImage shown;
    ASSERT_TRUE(pageShows(&shown)) << "the page did not show in the card\n" << m_app->log().toStdString();
    saveScreenshotIfAsked(shown, QStringLiteral("browser-run-page"));
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/a")), 1);

    // Zoomed out about the empty canvas right of the card, the card smaller with its page still in
    // it, and back in: the same view, no new request.
    const int fullArea = pageGroundArea(shown);
    const QPoint corner(kBrowserRunScreen.width() - 30, kBrowserRunScreen.height() / 2);
    const auto zoom = [&](int steps) {
        return xInput({QStringLiteral("+Control_L"),
                       QStringLiteral("scroll:%1,%2,%3").arg(corner.x()).arg(corner.y()).arg(steps),
                       QStringLiteral("-Control_L")});
    };
    ASSERT_TRUE(zoom(4));
    const int zoomedArea = settledPageGroundArea(&shown);
    EXPECT_GT(zoomedArea, 0) << "the page went when the canvas zoomed out";
    EXPECT_LT(zoomedArea, fullArea * 9 / 10) << "zooming out did not shrink the page";
    saveScreenshotIfAsked(shown, QStringLiteral("browser-run-zoomed"));
    ASSERT_TRUE(zoom(-4));
    // A step out and a step in are not exact inverses: the page grows back, near its size.
    EXPECT_GT(settledPageGroundArea(&shown), zoomedArea * 3 / 2) << "zooming back in did not grow the page again\n"
                                                                 << m_app->log().toStdString();
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/a")), 1);

    // Away to the other workspace, whose canvas is empty, and back.
    ASSERT_NO_FATAL_FAILURE(clickTitled(QStringLiteral("Alpha")));
    ASSERT_NO_FATAL_FAILURE(clickTitled(QStringLiteral("Beta")));
    EXPECT_TRUE(waitUntil([&] { return pageGroundArea(screenshot()) == 0; }, 20s))
        << "the page still showed on the other workspace";
    ASSERT_NO_FATAL_FAILURE(clickTitled(QStringLiteral("Beta")));
    ASSERT_NO_FATAL_FAILURE(clickTitled(QStringLiteral("Alpha")));
    EXPECT_TRUE(pageShows(&shown)) << "the page did not come back with its workspace\n" << m_app->log().toStdString();
    // The engine's notes on its own build as it loaded went to the log, not the user's terminal.
    EXPECT_FALSE(m_app->terminal().contains(QStringLiteral("You should not use it as a QML type")))
        << m_app->terminal().toStdString();
    saveScreenshotIfAsked(shown, QStringLiteral("browser-run-back"));
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/a")), 1);

    // A relaunch loads the address the card saved.
    m_app->signal(SIGTERM);
    ASSERT_TRUE(m_app->waitForExit(60s)) << m_app->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(startApplication(programs, false));
    EXPECT_TRUE(pageShows(&shown)) << "the relaunched card did not load its page\n" << m_app->log().toStdString();
    saveScreenshotIfAsked(shown, QStringLiteral("browser-run-relaunched"));
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/a")), 2);
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

TEST_F(BrowserRunTest, TheModelsBrowserToolOpensReadsAndClicksWhatTheUserAskedAndRefusesAnInternalAddress) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    HttpsFixture fixture;
    ASSERT_TRUE(fixture.isListening());
    fixture.setPage(QStringLiteral("/a"),
                    pageOnGround(QStringLiteral("Blue River Almanac"),
                                 QStringLiteral("<p>Tide tables and river notes.</p><a href=\"/b\">Bridge notes</a> "
                                                "<a href=\"/c\">Ferry times</a> <a href=\"/d\">Lock hours</a>")));
    fixture.setPage(QStringLiteral("/c"), pageOnGround(QStringLiteral("Ferry times")));
    CountingListener elsewhere;
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_FATAL_FAILURE(browseFixture(fixture, elsewhere));
    // The user's request typed (the first opens the session), then the model's call: its one
    // answer. No answer carries the gate's own keys.
    const auto answered = [&](const QString& id, const QString& request, const QJsonObject& args) {
        if (!m_session)
            startWithRequest(request, QString::fromLatin1(kBrowserRunKey));
        else
            typeFurtherRequest(request);
        if (HasFatalFailure()) return QJsonObject();
        call(id, QStringLiteral("browser_tool"), args);
        if (HasFatalFailure()) return QJsonObject();
        for (const QJsonObject& response : m_session->toolResponses(id))
            EXPECT_TRUE(privateKeys(response).isEmpty()) << id.toStdString() << ": " << compact(response).toStdString();
        return onlyAnswer(id).value_or(QJsonObject());
    };
    const auto open = [](const QString& url) {
        return QJsonObject{{QStringLiteral("action"), QStringLiteral("open")}, {QStringLiteral("url"), url}};
    };

    const QJsonObject opened =
        answered(QStringLiteral("b1"), QStringLiteral("open pub.quillmere-fixture.net/a in the browser"),
                 open(QStringLiteral("pub.quillmere-fixture.net/a")));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(opened.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(opened).toStdString();
    EXPECT_EQ(opened.value(QStringLiteral("note")).toString().toStdString(),
              "The requested public page finished loading and was read back.");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$"))
                    .match(opened.value(QStringLiteral("browser_node")).toString())
                    .hasMatch())
        << compact(opened).toStdString();
    // The new card shows the page on the canvas.
    QImage shown;
    EXPECT_TRUE(pageShows(&shown)) << "no card showed the page\n" << m_app->log().toStdString();
    saveScreenshotIfAsked(shown, QStringLiteral("browser-tool-open"));
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/a")), 1);

    const QJsonObject read = answered(QStringLiteral("b2"), QStringLiteral("read the page"),
                                      QJsonObject{{QStringLiteral("action"), QStringLiteral("read")}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(
        read.value(QStringLiteral("page_text")).toString().contains(QStringLiteral("Tide tables and river notes.")))
        << compact(read).toStdString();
    EXPECT_EQ(read.value(QStringLiteral("links")).toArray(),
              (QJsonArray{QStringLiteral("1. Bridge notes"), QStringLiteral("2. Ferry times"),
                          QStringLiteral("3. Lock hours")}))
        << compact(read).toStdString();

    const QJsonObject clicked =
        answered(QStringLiteral("b3"), QStringLiteral("click link 2"),
                 QJsonObject{{QStringLiteral("action"), QStringLiteral("click_link")}, {QStringLiteral("number"), 2}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(clicked.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(clicked).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/c")), 1);

    const QJsonObject internal = answered(QStringLiteral("b4"), QStringLiteral("open https://intranet.corp/x"),
                                          open(QStringLiteral("https://intranet.corp/x")));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(internal.value(QStringLiteral("error")).toString().toStdString(),
              "The canvas browser only loads verified public web destinations.")
        << compact(internal).toStdString();
    EXPECT_EQ(internal.value(QStringLiteral("navigation_evidence"))
                  .toObject()
                  .value(QStringLiteral("reason"))
                  .toString()
                  .toStdString(),
              "Local, internal, and special-use hostnames are blocked.");

    // No address to open: whether a search was meant is the cognition question's, which no
    // model server answers in this run.
    const QJsonObject unresolved = answered(QStringLiteral("b5"), QStringLiteral("open the browser"),
                                            QJsonObject{{QStringLiteral("action"), QStringLiteral("open")}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(unresolved.value(QStringLiteral("failure_code")).toString().toStdString(),
              "browser_request_intent_unavailable")
        << compact(unresolved).toStdString();

    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

// "search for blue river" on a page with a search box: the model names the field by the verb,
// the page's search form is submitted and its results page is read back.
TEST_F(BrowserRunTest, ASpokenSearchFillsThePagesSearchBoxAndReadsItsResults) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    HttpsFixture fixture;
    ASSERT_TRUE(fixture.isListening());
    fixture.setPage(QStringLiteral("/a"),
                    pageOnGround(QStringLiteral("River Almanac"),
                                 QStringLiteral("<form action=\"/search\" method=\"get\"><input type=\"search\" "
                                                "name=\"q\" aria-label=\"Search\"></form>")));
    fixture.setPage(QStringLiteral("/search"),
                    pageOnGround(QStringLiteral("Results"), QStringLiteral("<p>Blue river: three tide tables.</p>")));
    CountingListener elsewhere;
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_FATAL_FAILURE(browseFixture(fixture, elsewhere));

    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("open pub.quillmere-fixture.net/a in the browser"),
                                             QString::fromLatin1(kBrowserRunKey)));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("o1"), QStringLiteral("browser_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("open")},
                                             {QStringLiteral("url"), QStringLiteral("pub.quillmere-fixture.net/a")}}));
    const QJsonObject opened = onlyAnswer(QStringLiteral("o1")).value_or(QJsonObject());
    ASSERT_EQ(opened.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(opened).toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("search for blue river")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("f1"), QStringLiteral("browser_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("fill")},
                                             {QStringLiteral("field"), QStringLiteral("search")},
                                             {QStringLiteral("text"), QStringLiteral("blue river")},
                                             {QStringLiteral("submit"), true}}));
    const QJsonObject filled = onlyAnswer(QStringLiteral("f1")).value_or(QJsonObject());
    EXPECT_EQ(filled.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(filled).toStdString() << "\n"
        << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return fixture.requestCount(QStringLiteral("/search")) == 1; }))
        << m_app->log().toStdString();
    QStringList targets;
    for (const HttpsFixture::Request& request : fixture.requests()) targets.append(QString::fromUtf8(request.target));
    EXPECT_TRUE(targets.contains(QStringLiteral("/search?q=blue%20river"))) << targets.join(u' ').toStdString();

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("read the page")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("r1"), QStringLiteral("browser_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("read")}}));
    const QJsonObject read = onlyAnswer(QStringLiteral("r1")).value_or(QJsonObject());
    EXPECT_TRUE(
        read.value(QStringLiteral("page_text")).toString().contains(QStringLiteral("Blue river: three tide tables.")))
        << compact(read).toStdString();
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

// "open the almanac page and click the second result": in one request the model reads the
// page, then clicks the result the user's ordinal selects; the read only resolves the ordinal.
TEST_F(BrowserRunTest, AReadThenTheResultTheUsersOrdinalSelectsIsClickedInOneRequest) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    HttpsFixture fixture;
    ASSERT_TRUE(fixture.isListening());
    fixture.setPage(QStringLiteral("/a"),
                    pageOnGround(QStringLiteral("Blue River Almanac"),
                                 QStringLiteral("<p>Results</p><a href=\"/b\"><h3>Bridge notes</h3></a>"
                                                "<a href=\"/c\"><h3>Ferry times</h3></a>"
                                                "<a href=\"/d\"><h3>Lock hours</h3></a>")));
    fixture.setPage(QStringLiteral("/c"), pageOnGround(QStringLiteral("Ferry times")));
    CountingListener elsewhere;
    ASSERT_TRUE(m_home.isValid());
    ASSERT_NO_FATAL_FAILURE(browseFixture(fixture, elsewhere));

    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("open pub.quillmere-fixture.net/a in the browser"),
                                             QString::fromLatin1(kBrowserRunKey)));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("o1"), QStringLiteral("browser_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("open")},
                                             {QStringLiteral("url"), QStringLiteral("pub.quillmere-fixture.net/a")}}));
    ASSERT_EQ(onlyAnswer(QStringLiteral("o1")).value_or(QJsonObject()).value(QStringLiteral("status")).toString(),
              QStringLiteral("succeeded"));

    ASSERT_NO_FATAL_FAILURE(typeFurtherRequest(QStringLiteral("open the almanac page and click the second result")));
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("r1"), QStringLiteral("browser_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("read")}}));
    const QJsonObject read = onlyAnswer(QStringLiteral("r1")).value_or(QJsonObject());
    ASSERT_EQ(read.value(QStringLiteral("search_results")).toArray().size(), 3) << compact(read).toStdString();
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("c1"), QStringLiteral("browser_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("click_link")},
                                             {QStringLiteral("number"), 2},
                                             {QStringLiteral("selection_scope"), QStringLiteral("search_result")}}));
    const QJsonObject clicked = onlyAnswer(QStringLiteral("c1")).value_or(QJsonObject());
    EXPECT_EQ(clicked.value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(clicked).toStdString() << "\n"
        << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return fixture.requestCount(QStringLiteral("/c")) == 1; }))
        << m_app->log().toStdString();
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/b")), 0);
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/d")), 0);
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

}  // namespace
}  // namespace qm::test
