#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Binding/BrowserTargetBinder.h"
#include "Orchestrator/Binding/ScriptedBrowserPage.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::browsertargetbindertests {
namespace {

using test::browserCard;
using test::modelOf;
using test::ScriptedBrowserPage;
using test::staleReading;
using test::verifiedLink;

// The binder over a real canvas of browser cards whose pages are scripted.
class BrowserTargetBinderTest : public ::testing::Test {
protected:
    void SetUp() override { workspaces.replaceForTesting({}, std::nullopt); }

    void place(QList<CanvasNode> cards) {
        this->cards = cards;
        canvas.setNodes(std::move(cards));
    }

    std::optional<QUuid> found(const std::optional<QString>& reference) const {
        const auto card = binder.findBrowser(reference);
        return card ? std::optional(card->node.id) : std::nullopt;
    }

    static QString idText(const CanvasNode& card) { return StoredJson::uuidText(card.id); }

    QTemporaryDir folder;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.path(), folder.path()};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    BrowserTargetBinder binder{&canvas};
    QList<CanvasNode> cards;
};

struct Card {
    const char* title;
    const char* pageTitle;
    const char* url;
    double z;
};

TEST_F(BrowserTargetBinderTest, NoBrowserCardIsFoundForAnyReference) {
    for (const std::optional<QString>& reference :
         {std::optional<QString>(), std::optional(QStringLiteral("")), std::optional(QStringLiteral("inbox"))})
        EXPECT_FALSE(found(reference));
}

// Each case places its cards in canvas order and names the card it must find, or none.
TEST_F(BrowserTargetBinderTest, AReferenceFindsOneCardOrNone) {
    const struct {
        const char* label;
        QList<Card> cards;
        // The reference, given the cards as placed; none means no reference.
        std::function<std::optional<QString>(const QList<CanvasNode>&)> reference;
        std::optional<int> expected;
    } cases[] = {
        {"no reference: the first of the front-most",
         {{"A", "A", "https://a.org", 2}, {"B", "B", "https://b.org", 5}, {"C", "C", "https://c.org", 5}},
         [](const auto&) { return std::nullopt; },
         1},
        {"a blank reference: the same",
         {{"A", "A", "https://a.org", 2}, {"B", "B", "https://b.org", 5}, {"C", "C", "https://c.org", 5}},
         [](const auto&) { return QStringLiteral(" \n\t"); },
         1},
        {"an identifier in any case, though another card is titled the same",
         {{"A", "A", "https://a.org", 9}, {"", "B", "https://b.org", 1}},
         [](const auto& placed) { return QStringLiteral("  ") + idText(placed[1]).toLower() + QStringLiteral(" "); },
         1},
        {"the first eight characters of an identifier",
         {{"A", "A", "https://a.org", 9}, {"B", "B", "https://b.org", 1}},
         [](const auto& placed) { return idText(placed[1]).left(8); },
         1},
        {"www. and a host with a path: the card on that host, whatever its path",
         {{"A", "A", "https://a.org", 9}, {"B", "B", "https://example.org/y", 1}},
         [](const auto&) { return QStringLiteral("www.example.org/x"); },
         1},
        {"two cards on one host, with and without www.: none",
         {{"A", "A", "https://www.example.org/a", 9}, {"B", "B", "https://example.org/b", 1}},
         [](const auto&) { return QStringLiteral("example.org"); },
         std::nullopt},
        {"two pages titled Inbox: none, the later stages are not tried",
         {{"Mail", "Inbox", "https://mail.one", 1}, {"Mail", "Inbox", "https://mail.two", 2}},
         [](const auto&) { return QStringLiteral("inbox"); },
         std::nullopt},
        {"an exact title wins before a title that contains it",
         {{"Inbox", "Mail", "https://mail.one", 1}, {"Mail", "Inbox (3)", "https://mail.two", 2}},
         [](const auto&) { return QStringLiteral("Inbox"); },
         0},
        {"a fragment of one title",
         {{"Docs", "Project documents", "https://docs.org", 1}, {"News", "Today", "https://news.org", 2}},
         [](const auto&) { return QStringLiteral("doc"); },
         0},
        {"a sentence holding a page title",
         {{"Browser", "Weather Radar", "https://weather.org", 1}, {"Browser", "News", "https://news.org", 2}},
         [](const auto&) { return QStringLiteral("switch to the weather radar page"); },
         0},
        {"a page title with more words than the reference",
         {{"Browser", "Weather Radar Europe", "https://weather.org", 1}},
         [](const auto&) { return QStringLiteral("show the weather radar"); },
         std::nullopt},
        {"a page title without a word never matches a sentence",
         {{"Browser", "\u2014 \u2014", "https://dash.org", 1}},
         [](const auto&) { return QStringLiteral("open the page please"); },
         std::nullopt},
        {"a name of no card: none, never the front card",
         {{"A", "Alpha", "https://a.org", 1}, {"B", "Beta", "https://b.org", 9}},
         [](const auto&) { return QStringLiteral("gamma"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QList<CanvasNode> placed;
        for (const Card& card : c.cards)
            placed.append(browserCard(QString::fromUtf8(card.title), QString::fromUtf8(card.pageTitle),
                                      QString::fromUtf8(card.url), card.z));
        place(placed);
        const std::optional<QUuid> expected = c.expected ? std::optional(placed[*c.expected].id) : std::nullopt;
        EXPECT_EQ(found(c.reference(placed)), expected);
    }
}

// A card title that equals the start of another card's identifier wins at the exact stage.
TEST_F(BrowserTargetBinderTest, AnExactTitleWinsOverAnIdentifierPrefix) {
    CanvasNode first = browserCard(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("https://a.org"), 1);
    const QString prefix = idText(first).left(8);
    const CanvasNode second = browserCard(prefix, QStringLiteral("B"), QStringLiteral("https://b.org"), 2);
    place({first, second});
    EXPECT_EQ(found(prefix), second.id);
    EXPECT_EQ(found(prefix.toLower()), second.id);
}

TEST_F(BrowserTargetBinderTest, APageBindingCarriesTheCardIdAndThePageAsItStood) {
    auto page = std::make_shared<ScriptedBrowserPage>();
    page->page = BrowserPageBinding{QStringLiteral("https://news.org/today"), QStringLiteral("Today"), 7};
    const CanvasNode news =
        browserCard(QStringLiteral("News"), QStringLiteral("Today"), QStringLiteral("https://news.org"), 1, page);
    const CanvasNode bare =
        browserCard(QStringLiteral("Bare"), QStringLiteral("Bare"), QStringLiteral("https://bare.org"), 2);
    place({news, bare});

    for (const bool verify : {true, false}) {
        const auto bound =
            QCoro::waitFor(binder.bindBrowserPageTarget({{QStringLiteral("browser"), QStringLiteral("news")}}, verify));
        ASSERT_TRUE(bound);
        EXPECT_EQ(*bound, (BoundBrowserPage{idText(news), QStringLiteral("https://news.org/today"),
                                            QStringLiteral("Today"), 7}));
    }
    EXPECT_EQ(page->pageChecks, (QList<bool>{true, false}));

    // No card named, a card without a page, a page that fails its check.
    EXPECT_FALSE(
        QCoro::waitFor(binder.bindBrowserPageTarget({{QStringLiteral("browser"), QStringLiteral("x")}}, true)));
    EXPECT_FALSE(QCoro::waitFor(binder.bindBrowserPageTarget({}, true)));
    page->page.reset();
    EXPECT_FALSE(
        QCoro::waitFor(binder.bindBrowserPageTarget({{QStringLiteral("browser"), QStringLiteral("news")}}, true)));
}

// The link binder over one card whose last reading holds link 3.
class BrowserLinkBindingTest : public BrowserTargetBinderTest {
protected:
    void SetUp() override {
        BrowserTargetBinderTest::SetUp();
        page = std::make_shared<ScriptedBrowserPage>();
        page->page = BrowserPageBinding{kPage, QStringLiteral("Results"), 4};
        page->reading = reading(kHref);
        card = browserCard(QStringLiteral("Search"), QStringLiteral("Results"), kPage, 1, page);
        place({card});
        modelOf(card)->setLastPageReading(reading(kHref));
    }

    static BrowserPageReading reading(const QString& href) {
        return {kPage,
                4,
                {{1, QStringLiteral("Home"), QStringLiteral("https://example.org/"), false},
                 {3, QStringLiteral("Rivers"), href, true}},
                QString()};
    }

    std::optional<BoundBrowserLink> bind(const QJsonObject& args) {
        return QCoro::waitFor(binder.bindBrowserLinkTarget(args));
    }

    static inline const QString kPage = QStringLiteral("https://search.example.org/?q=rivers");
    static inline const QString kHref = QStringLiteral("https://www.rivers.example.org/blue");
    std::shared_ptr<ScriptedBrowserPage> page;
    CanvasNode card;
};

TEST_F(BrowserLinkBindingTest, AVerifiedLinkBindsWithItsEvidence) {
    page->validations = {verifiedLink(kHref, QStringLiteral("rivers.example.org"),
                                      QStringList{QStringLiteral("93.184.216.34")}, QStringLiteral("public"))};
    const auto bound = bind({{QStringLiteral("number"), 3}});
    ASSERT_TRUE(bound);
    EXPECT_EQ(*bound, (BoundBrowserLink{.browserIdText = idText(card),
                                        .href = kHref,
                                        .host = QStringLiteral("rivers.example.org"),
                                        .addresses = QStringList{QStringLiteral("93.184.216.34")},
                                        .policyReason = QStringLiteral("public"),
                                        .title = QStringLiteral("Rivers")}));
    EXPECT_EQ(page->linkChecks, (QList<std::pair<qint64, QString>>{{3, QStringLiteral("page_link")}}));
    EXPECT_TRUE(page->reads.isEmpty());
}

TEST_F(BrowserLinkBindingTest, AStaleReadingIsReadOnceMoreAndTheHostComesFromTheAddress) {
    page->validations = {staleReading(), verifiedLink(kHref)};
    const auto bound = bind({{QStringLiteral("number"), 3}, {QStringLiteral("selection_scope"), "page_link"}});
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->host, QStringLiteral("www.rivers.example.org"));
    EXPECT_EQ(bound->addresses, QStringList());
    EXPECT_EQ(bound->policyReason, QString());
    EXPECT_EQ(page->pageChecks, QList<bool>{true});
    EXPECT_EQ(page->reads, (QList<std::pair<std::optional<QString>, std::optional<qint64>>>{{kPage, 4}}));
    EXPECT_EQ(page->linkChecks.size(), 2);
    EXPECT_EQ(modelOf(card)->lastPageReading(), reading(kHref));
}

// Every case answers none; what was asked shows where the binder stopped.
TEST_F(BrowserLinkBindingTest, ALinkThatCannotBeBoundGivesNone) {
    BrowserLinkValidation withoutEvidence = verifiedLink(kHref);
    withoutEvidence.evidence.reset();
    BrowserLinkValidation withoutAddress = verifiedLink(kHref);
    withoutAddress.evidence->requestedURL.reset();
    BrowserLinkValidation blocked = verifiedLink(kHref);
    blocked.verified = false;
    blocked.status = QStringLiteral("blocked_destination");
    const struct {
        const char* label;
        QJsonObject args;
        QList<BrowserLinkValidation> validations;
        bool pageBinds;
        // The link's address in the reading once its destination was checked.
        std::optional<QString> hrefMeanwhile;
        int checks;
        int reads;
    } cases[] = {
        {"no number", {}, {verifiedLink(kHref)}, true, std::nullopt, 0, 0},
        {"a fractional number", {{"number", 2.5}}, {verifiedLink(kHref)}, true, std::nullopt, 0, 0},
        {"a number as text", {{"number", "3"}}, {verifiedLink(kHref)}, true, std::nullopt, 0, 0},
        {"a card named that is not there",
         {{"number", 3}, {"browser", "mail"}},
         {verifiedLink(kHref)},
         true,
         std::nullopt,
         0,
         0},
        {"blocked twice: no third check", {{"number", 3}}, {blocked}, true, std::nullopt, 2, 1},
        {"stale, and the page no longer binds", {{"number", 3}}, {staleReading()}, false, std::nullopt, 1, 0},
        {"verified without evidence", {{"number", 3}}, {withoutEvidence}, true, std::nullopt, 1, 0},
        {"evidence without the address", {{"number", 3}}, {withoutAddress}, true, std::nullopt, 1, 0},
        {"a link number the reading lacks", {{"number", 4}}, {verifiedLink(kHref)}, true, std::nullopt, 1, 0},
        {"the href changed while it was checked",
         {{"number", 3}},
         {verifiedLink(kHref)},
         true,
         QStringLiteral("https://elsewhere.example.org/"),
         1,
         0},
        {"an address that does not parse",
         {{"number", 3}},
         {verifiedLink(QStringLiteral("http://exa mple.org"))},
         true,
         QStringLiteral("http://exa mple.org"),
         1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        page->validations = c.validations;
        page->linkChecks.clear();
        page->reads.clear();
        if (!c.pageBinds) page->page.reset();
        modelOf(card)->setLastPageReading(reading(kHref));
        if (c.hrefMeanwhile) {
            const std::shared_ptr<BrowserNodeModel> model = modelOf(card);
            const QString href = *c.hrefMeanwhile;
            page->meanwhile = [model, href] { model->setLastPageReading(reading(href)); };
            page->reading = reading(href);
        } else {
            page->reading = reading(kHref);
        }
        EXPECT_FALSE(bind(c.args));
        EXPECT_EQ(page->linkChecks.size(), c.checks);
        EXPECT_EQ(page->reads.size(), c.reads);
        page->page = BrowserPageBinding{kPage, QStringLiteral("Results"), 4};
        page->meanwhile = {};
    }
}

TEST_F(BrowserLinkBindingTest, ASearchResultNumberCountsOnlySearchResults) {
    BrowserPageReading results{kPage,
                               4,
                               {{1, QStringLiteral("Ad"), QStringLiteral("https://ads.example.org/"), false},
                                {2, QStringLiteral("First"), QStringLiteral("https://one.example.org/"), true},
                                {5, QStringLiteral("Second"), QStringLiteral("https://two.example.org/"), true}},
                               QString()};
    modelOf(card)->setLastPageReading(results);
    page->validations = {verifiedLink(QStringLiteral("https://two.example.org/"))};
    const auto bound = bind({{QStringLiteral("number"), 2}, {QStringLiteral("selection_scope"), "search_result"}});
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->title, QStringLiteral("Second"));
    EXPECT_EQ(page->linkChecks.first(), (std::pair<qint64, QString>{2, QStringLiteral("search_result")}));

    const auto model = modelOf(card);
    EXPECT_EQ(model->pageLink(2, QStringLiteral("page_link"))->title, QStringLiteral("First"));
    EXPECT_FALSE(model->pageLink(3, QStringLiteral("search_result")));
    EXPECT_FALSE(model->pageLink(0, QStringLiteral("page_link")));
    model->setLastPageReading(std::nullopt);
    EXPECT_FALSE(model->pageLink(1, QStringLiteral("page_link")));
}

// A reading is kept only when it was made, and only against both an address and a generation or neither.
TEST_F(BrowserLinkBindingTest, AReadingIsKeptOnlyWhenThePageWasRead) {
    const auto model = modelOf(card);
    const BrowserPageReading fresh{
        kPage, 5, {{1, QStringLiteral("New"), QStringLiteral("https://new.org/"), false}}, QStringLiteral("text")};
    page->reading = fresh;
    const struct {
        const char* label;
        std::optional<QString> url;
        std::optional<qint64> generation;
        bool pageReads;
        std::optional<QString> error;
    } cases[] = {
        {"an address without a generation", kPage, std::nullopt, true,
         QStringLiteral("The browser read binding was incomplete.")},
        {"a generation without an address", std::nullopt, 4, true,
         QStringLiteral("The browser read binding was incomplete.")},
        {"a page that cannot be read", kPage, 4, false, QStringLiteral("The page could not be read.")},
        {"neither", std::nullopt, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        model->setLastPageReading(reading(kHref));
        page->reads.clear();
        page->reading = c.pageReads ? std::optional(fresh) : std::nullopt;
        const auto read = QCoro::waitFor(model->readPage(c.url, c.generation));
        EXPECT_EQ(read ? std::nullopt : std::optional(read.error()), c.error);
        EXPECT_EQ(model->lastPageReading(), c.error ? reading(kHref) : fresh);
        EXPECT_EQ(page->reads.size(), c.error && c.pageReads ? 0 : 1);
    }
}

// Two cards, Mail in front and News behind, whose pages bind the elements they hold.
class BrowserElementBindingTest : public BrowserTargetBinderTest {
protected:
    void SetUp() override {
        BrowserTargetBinderTest::SetUp();
        mailPage = std::make_shared<ScriptedBrowserPage>();
        newsPage = std::make_shared<ScriptedBrowserPage>();
        mail = browserCard(QStringLiteral("Mail"), QStringLiteral("Inbox"), QStringLiteral("https://mail.org"), 5,
                           mailPage);
        news = browserCard(QStringLiteral("News"), QStringLiteral("Headlines"), QStringLiteral("https://news.org"), 1,
                           newsPage);
        place({mail, news});
    }

    static BrowserElementBinding element(BrowserElementKind kind, const QString& label, const QString& url) {
        BrowserElementBinding binding;
        binding.url = url;
        binding.generation = 3;
        binding.token = QStringLiteral("token-") + label;
        binding.kind = kind;
        binding.fingerprintSHA256 = QStringLiteral("ab12");
        binding.label = label;
        binding.tag = kind == BrowserElementKind::field ? QStringLiteral("input") : QStringLiteral("button");
        binding.hasForm = kind == BrowserElementKind::field;
        binding.formMethod = QStringLiteral("get");
        return binding;
    }

    void offer(ScriptedBrowserPage& page, BrowserElementKind kind, const QString& query, const QString& url) {
        page.elements.insert(query, element(kind, query, url));
    }

    std::optional<BoundDomElement> bind(const QJsonObject& args, BrowserElementKind kind, const QString& words) {
        return QCoro::waitFor(binder.bindBrowserDOMTarget(args, kind, words));
    }

    std::shared_ptr<ScriptedBrowserPage> mailPage;
    std::shared_ptr<ScriptedBrowserPage> newsPage;
    CanvasNode mail;
    CanvasNode news;
};

TEST_F(BrowserElementBindingTest, AnElementBindingCarriesTheCardPageAndElement) {
    offer(*newsPage, BrowserElementKind::field, QStringLiteral("search"), QStringLiteral("https://news.org/"));
    const auto bound = bind({{QStringLiteral("field"), QStringLiteral("search")},
                             {QStringLiteral("text"), QStringLiteral("rivers")},
                             {QStringLiteral("browser"), QStringLiteral("news")}},
                            BrowserElementKind::field, QStringLiteral("search for rivers"));
    ASSERT_TRUE(bound);
    EXPECT_EQ(*bound, (BoundDomElement{.browserIdText = idText(news),
                                       .url = QStringLiteral("https://news.org/"),
                                       .generation = 3,
                                       .token = QStringLiteral("token-search"),
                                       .kind = QStringLiteral("field"),
                                       .fingerprintSHA256 = QStringLiteral("ab12"),
                                       .label = QStringLiteral("search"),
                                       .tag = QStringLiteral("input"),
                                       .inputType = QString(),
                                       .role = QString(),
                                       .href = QString(),
                                       .hasForm = true,
                                       .name = QString(),
                                       .formAction = QString(),
                                       .formMethod = QStringLiteral("get")}));
}

// Which card is asked, and with which query, for each kind; none when not exactly one binds.
TEST_F(BrowserElementBindingTest, TheUsersWordsNameTheCardBeforeTheModelDoes) {
    const auto field = BrowserElementKind::field;
    const auto click = BrowserElementKind::click;
    struct Offer {
        bool onNews;
        BrowserElementKind kind;
        const char* query;
    };
    using Asked = QList<std::pair<BrowserElementKind, QString>>;
    const struct {
        const char* label;
        BrowserElementKind kind;
        QJsonObject args;
        QString words;
        QList<Offer> offers;
        // The card and the element bound, or none.
        std::optional<bool> boundOnNews;
        QString boundLabel;
        Asked mailAsked;
        Asked newsAsked;
    } cases[] = {
        {"fill: the card the words name, not the model's",
         field,
         {{"field", "search"}, {"browser", "mail"}},
         "search the headlines for rivers",
         {{false, field, "search"}, {true, field, "search"}},
         true,
         "search",
         {},
         {{field, "search"}}},
        {"fill: the words name none, the model's card",
         field,
         {{"field", "search"}, {"browser", " news "}},
         "search for rivers",
         {{false, field, "search"}, {true, field, "search"}},
         true,
         "search",
         {},
         {{field, "search"}}},
        {"fill: neither names one, the front card",
         field,
         {{"field", "search"}},
         "search for rivers",
         {{true, field, "search"}},
         std::nullopt,
         "",
         {{field, "search"}},
         {}},
        {"fill: blank words name no card, the model's stands",
         field,
         {{"field", "search"}, {"browser", "news"}},
         "  ",
         {{false, field, "search"}, {true, field, "search"}},
         true,
         "search",
         {},
         {{field, "search"}}},
        {"click: text on two cards that no one named",
         click,
         {{"text", "sign in"}},
         "sign in",
         {{false, click, "sign in"}, {true, click, "sign in"}},
         std::nullopt,
         "",
         {{click, "sign in"}},
         {{click, "sign in"}}},
        {"click: the query binds nowhere, the words on one card",
         click,
         {{"text", "login"}},
         "press sign in",
         {{true, click, "press sign in"}},
         true,
         "press sign in",
         {{click, "login"}, {click, "press sign in"}},
         {{click, "login"}, {click, "press sign in"}}},
        {"click: the model names no card, every card is asked",
         click,
         {{"text", "sign in"}, {"browser", "weather"}},
         "sign in",
         {{true, click, "sign in"}},
         true,
         "sign in",
         {{click, "sign in"}},
         {{click, "sign in"}}},
        {"click: the model's card only",
         click,
         {{"text", "sign in"}, {"browser", "mail"}},
         "sign in",
         {{false, click, "sign in"}, {true, click, "sign in"}},
         false,
         "sign in",
         {{click, "sign in"}},
         {}},
        {"click: a field does not answer a click",
         click,
         {{"text", "search"}, {"browser", "news"}},
         "search",
         {{true, field, "search"}},
         std::nullopt,
         "",
         {},
         {{click, "search"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (ScriptedBrowserPage* page : {mailPage.get(), newsPage.get()}) {
            page->elements.clear();
            page->elementQueries.clear();
        }
        for (const Offer& o : c.offers)
            offer(o.onNews ? *newsPage : *mailPage, o.kind, QString::fromUtf8(o.query),
                  o.onNews ? QStringLiteral("https://news.org/") : QStringLiteral("https://mail.org/"));

        const auto bound = bind(c.args, c.kind, c.words);
        if (c.boundOnNews) {
            ASSERT_TRUE(bound);
            EXPECT_EQ(bound->browserIdText, idText(*c.boundOnNews ? news : mail));
            EXPECT_EQ(bound->label, c.boundLabel);
        } else {
            EXPECT_FALSE(bound);
        }
        EXPECT_EQ(mailPage->elementQueries, c.mailAsked);
        EXPECT_EQ(newsPage->elementQueries, c.newsAsked);
    }
}

TEST_F(BrowserElementBindingTest, NoBrowserCardBindsNoElement) {
    place({});
    EXPECT_FALSE(bind({{QStringLiteral("field"), QStringLiteral("search")}}, BrowserElementKind::field,
                      QStringLiteral("search")));
    EXPECT_FALSE(
        bind({{QStringLiteral("text"), QStringLiteral("ok")}}, BrowserElementKind::click, QStringLiteral("ok")));
}

}  // namespace
}  // namespace qm::browsertargetbindertests
