// open_browser over a real canvas: which card, what loads, and what is refused untouched.
#include <QRegularExpression>
#include <QUrlQuery>

#include "BrowserToolsFixture.h"

namespace qm::test {
namespace {

using BrowserOpeningTest = BrowserToolsTest;

const QString kNamedNotOpen =
    QStringLiteral("The named browser panel is not open, so Quillmere did not navigate a different panel.");
const QString kQueryUnbound =
    QStringLiteral("The exact search query did not bind to the finalized request, so Quillmere did not navigate.");
const QString kOpened = QStringLiteral("https://pub.quillmere-fixture.net/opened");

// A full address is opened in the card the reference names, else in the front-most one; a
// name that matches no open card touches none.
TEST_F(BrowserOpeningTest, TheCardIsTheOneTheReferenceNamesElseTheFrontMost) {
    const struct {
        const char* label;
        QJsonObject args;
        // 0 none, 1 Front, 2 Back.
        int navigated;
    } cases[] = {
        {"no reference", {{"url", kOpened}}, 1},
        {"the back card's title", {{"url", kOpened}, {"browser", " back "}}, 2},
        {"the back card's label", {{"url", kOpened}, {"browser", "<back label>"}}, 2},
        {"a card that is not open", {{"url", kOpened}, {"browser", "weather"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        QJsonObject args = c.args;
        if (args.value("browser") == "<back label>") args.insert("browser", BrowserTools::browserNode(back.id));
        const double backZ = zOf(back);
        RunningCall call = start(ToolName::openBrowser, args, trustedWords(QStringLiteral("open the page")));
        if (c.navigated == 0) {
            EXPECT_EQ(call.result(), ToolResults::failed(kNamedNotOpen));
            EXPECT_TRUE(engineOf(front).loads.isEmpty());
            EXPECT_TRUE(engineOf(back).loads.isEmpty());
            EXPECT_EQ(zOf(back), backZ);
            EXPECT_EQ(canvas.nodes().size(), 2);
            continue;
        }
        const CanvasNode& target = c.navigated == 1 ? front : back;
        const CanvasNode& other = c.navigated == 1 ? back : front;
        ASSERT_TRUE(waitUntil([&] { return !engineOf(target).loads.isEmpty(); }));
        arrive(engineOf(target), QUrl(kOpened));
        const QJsonObject result = call.result();
        EXPECT_EQ(result.value("status"), "succeeded") << json(result);
        EXPECT_EQ(result.value("verified"), true);
        EXPECT_EQ(result.value("browser_node"), BrowserTools::browserNode(target.id));
        EXPECT_EQ(engineOf(target).loads, QList<QUrl>{QUrl(kOpened)});
        EXPECT_TRUE(engineOf(other).loads.isEmpty());
        EXPECT_GT(zOf(target), zOf(other));
    }
}

// What the cognition service's reading and the call's authority decide for a request that
// needs a search intent; nothing opens unless a query bound to the user's own words.
TEST_F(BrowserOpeningTest, ASearchOpensOnlyForTheExactWordsOfTrustedFinalAuthority) {
    const QString words = QStringLiteral("search the browser for rivers of europe");
    ToolExecutionContext untrusted = trustedWords(words);
    untrusted.containsUntrustedContent = true;
    ToolExecutionContext notFinal = trustedWords(words);
    notFinal.authorityIsFinal = false;
    const QJsonObject unavailable = BrowserOpenRequestPolicy::unavailableResult();
    const struct {
        const char* label;
        std::optional<QString> mode;
        QString confidence;
        QString prefix;
        QJsonObject args;
        ToolExecutionContext context;
        std::optional<QJsonObject> refusal;
    } cases[] = {
        {"no key", std::nullopt, {}, {}, {{"url", "google.com"}}, trustedWords(words), unavailable},
        {"a low confidence",
         "generic_frontmost_search",
         "low",
         "search the browser for ",
         {},
         trustedWords(words),
         unavailable},
        {"wrappers that do not bind",
         "generic_frontmost_search",
         "high",
         "look up ",
         {},
         trustedWords(words),
         ToolResults::failed(kQueryUnbound)},
        {"untrusted content",
         "new_panel_search",
         "high",
         "search the browser for ",
         {},
         untrusted,
         ToolResults::failed(kQueryUnbound)},
        {"words not final",
         "new_panel_search",
         "high",
         "search the browser for ",
         {},
         notFinal,
         ToolResults::failed(kQueryUnbound)},
        {"a named card not open, specific",
         "specific_or_none",
         "high",
         {},
         {{"url", "rivers"}, {"browser", "weather"}},
         trustedWords(words),
         ToolResults::failed(kNamedNotOpen)},
        {"a named card not open, generic search",
         "generic_frontmost_search",
         "medium",
         "search the browser for ",
         {{"browser", "weather"}},
         trustedWords(words),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        if (c.mode) proposeBrowserReference(*c.mode, c.confidence, c.prefix);
        RunningCall call = start(ToolName::openBrowser, c.args, c.context);
        if (c.refusal) {
            const QJsonObject result = call.result();
            EXPECT_EQ(result, *c.refusal) << json(result);
            EXPECT_TRUE(engineOf(front).loads.isEmpty());
            EXPECT_TRUE(engineOf(back).loads.isEmpty());
            EXPECT_EQ(canvas.nodes().size(), 2);
            continue;
        }
        // The search for the exact words loads in the front-most card and is read back.
        ASSERT_TRUE(waitUntil([&] { return !engineOf(front).loads.isEmpty(); }));
        const QUrl results = engineOf(front).loads.first();
        EXPECT_EQ(QUrlQuery(results).queryItemValue("q", QUrl::FullyDecoded), "rivers of europe");
        engineOf(front).answerScript = [results](const QString&, quint32) {
            return std::optional<QVariant>(
                QString::fromUtf8(QJsonDocument(QJsonObject{{"ok", true},
                                                            {"boundURL", results.toString(QUrl::FullyEncoded)},
                                                            {"query", "rivers of europe"}})
                                      .toJson(QJsonDocument::Compact)));
        };
        arrive(engineOf(front), results);
        const QJsonObject result = call.result();
        EXPECT_EQ(result.value("browser_search_verified"), true) << json(result);
        EXPECT_EQ(result.value("browser_node"), BrowserTools::browserNode(front.id));
        EXPECT_TRUE(engineOf(back).loads.isEmpty());
    }
}

// A destination the policy refuses loads nowhere and creates nothing, with the verdict's evidence.
TEST_F(BrowserOpeningTest, ADestinationThatIsNotPublicIsRefusedBeforeAnyCardIsTouched) {
    const QJsonObject result =
        route(ToolName::openBrowser, {{"url", "https://intranet.corp/x"}}, trustedWords(QStringLiteral("open it")));
    EXPECT_EQ(result.value("error"), "The canvas browser only loads verified public web destinations.") << json(result);
    const QJsonObject evidence = result.value("navigation_evidence").toObject();
    EXPECT_EQ(evidence.value("allowed"), false);
    EXPECT_EQ(evidence.value("requested_url"), "https://intranet.corp/x");
    EXPECT_TRUE(engineOf(front).loads.isEmpty());
    EXPECT_EQ(canvas.nodes().size(), 2);
}

// A cancel before anything, or while the destination was checked, leaves the canvas as it was.
TEST_F(BrowserOpeningTest, ACancelBeforeOrDuringThePreflightOpensNothing) {
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    // The router answers a cancelled call itself; the handler's own answer is the same shape.
    const QJsonObject atStart = QCoro::waitFor(orchestrator->browserTools().openBrowser(
        {{"url", kOpened}, {"new_panel", true}}, trustedWords(QStringLiteral("open it")), cancelled));
    EXPECT_EQ(atStart, (QJsonObject{{"status", "cancelled"}, {"verified", false}}));

    auto during = std::make_shared<EffectCancellationToken>();
    resolver.duringLookup = [during] { during->cancel(); };
    const QJsonObject afterPreflight = route(ToolName::openBrowser, {{"url", kOpened}, {"new_panel", true}},
                                             trustedWords(QStringLiteral("open it")), during);
    resolver.duringLookup = {};
    EXPECT_EQ(afterPreflight, (QJsonObject{{"status", "cancelled"},
                                           {"verified", false},
                                           {"note",
                                            "The browser request was cancelled after destination preflight and before "
                                            "navigation."}}));
    EXPECT_EQ(canvas.nodes().size(), 2);
    EXPECT_TRUE(engines.made.isEmpty());
}

// A new card is the store's browser card, named in the result by its label, in front, and the
// label later names it.
TEST_F(BrowserOpeningTest, ANewCardIsTheStoresBrowserCardNamedByItsLabel) {
    RunningCall call =
        start(ToolName::openBrowser, {{"url", kOpened}, {"new_panel", true}}, trustedWords(QStringLiteral("open it")));
    ASSERT_TRUE(waitUntil([&] { return !engines.made.isEmpty(); }));
    ASSERT_EQ(canvas.nodes().size(), 3);
    const CanvasNode created = canvas.nodes().last();
    EXPECT_EQ(created.title, "Browser");
    EXPECT_EQ(created.size, QSizeF(860, 620));
    EXPECT_GT(created.z, zOf(front));
    ScriptedBrowserEngine& engine = *engines.made.first();
    EXPECT_EQ(engine.loads, QList<QUrl>{QUrl(kOpened)});
    arrive(engine, QUrl(kOpened));
    const QJsonObject result = call.result();
    EXPECT_EQ(result.value("verified"), true) << json(result);
    const QString label = result.value("browser_node").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(label).hasMatch()) << label.toStdString();
    EXPECT_TRUE(StoredJson::uuidText(created.id).startsWith(label));
    const auto named = orchestrator->browserBinder().findBrowser(label);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->node.id, created.id);
}

// With no address and a reading of the browser surface in general, the front-most card is
// shown; with no card at all, a new one opens on the start page without a receipt.
TEST_F(BrowserOpeningTest, NoAddressReusesTheFrontMostCardOrOpensTheStartPage) {
    proposeBrowserReference(QStringLiteral("generic_frontmost"), QStringLiteral("medium"));
    canvas.bringToFront(back.id);
    const QJsonObject reused = route(ToolName::openBrowser, {}, trustedWords(QStringLiteral("show the browser")));
    EXPECT_EQ(reused, ToolResults::succeeded(true, {{"browser_node", BrowserTools::browserNode(back.id)},
                                                    {"note", "Reused the browser panel already on the canvas."}}));
    EXPECT_TRUE(engineOf(back).loads.isEmpty());

    canvas.setNodes({});
    const QJsonObject created = route(ToolName::openBrowser, {}, trustedWords(QStringLiteral("show the browser")));
    ASSERT_EQ(canvas.nodes().size(), 1);
    EXPECT_EQ(created,
              ToolResults::succeeded(true, {{"browser_node", BrowserTools::browserNode(canvas.nodes().first().id)},
                                            {"note", "Browser panel created."}}));
}

}  // namespace
}  // namespace qm::test
