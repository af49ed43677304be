// The gate's browser binders on a real canvas whose browser cards run real web views: what it
// refuses touches no page, and what it binds reaches the page it bound.
#include <list>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QVariant>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "WebEngine/WebEngineCardTest.h"
#include "WebEngine/WebEngineWorld.h"
#include "WebPages/WebEngineBrowserEngine.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

const QString kNoLongerAvailable =
    QStringLiteral("That numbered browser link is no longer available. Read the page again before clicking.");

std::string printedResult(const QJsonObject& object) { return QJsonDocument(object).toJson().toStdString(); }

// Every message the application logs while it lives, its own debug lines included.
class WholeLog {
public:
    WholeLog() {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("com.quillmere.*.debug=true"));
        s_previous = qInstallMessageHandler(&WholeLog::handle);
    }
    ~WholeLog() {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    WholeLog(const WholeLog&) = delete;
    WholeLog& operator=(const WholeLog&) = delete;

    const QStringList& lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        s_lines.append(message);
        if (s_previous) s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// The orchestrator over a real canvas store whose browser cards take real web views from the
// installed engine factory, a real ledger, the default word authority and the system clock.
class BrowserGateOnCardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEngine::installFactory(WebEngineBrowserEngine::factory(qml));
        workspaces.replaceForTesting({}, std::nullopt);
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &canvas;
        services.terminals = &terminals;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
    }

    void TearDown() override {
        orchestrator.reset();
        canvas.setNodes({});
        windows.clear();
        BrowserEngine::installFactory({});
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A new card, in front of the others, showing `bodyHtml` served at `path` under `title`.
    std::shared_ptr<BrowserNodeModel> openCard(const QString& path, const QString& title, const QString& bodyHtml) {
        world.fixture.setPage(path, HttpsFixture::htmlPage(title, bodyHtml));
        const QString address = kWebEngineCardHost + path;
        const CanvasNode node = canvas.addBrowserCommitted(QUrl(address), std::nullopt, true, false);
        std::shared_ptr<BrowserNodeModel> model = std::get<BrowserNodeContent>(node.content).model;
        EXPECT_TRUE(model && model->engine());
        if (!model || !model->engine()) return nullptr;
        auto& window = *windows.emplace_back(std::make_unique<QQuickWindow>());
        auto* item = qobject_cast<QQuickItem*>(model->engine()->visualItem());
        EXPECT_TRUE(item);
        if (!item) return nullptr;
        window.resize(800, 600);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(800, 600));
        window.show();
        const quint64 before = model->navigationState().navigationGeneration;
        EXPECT_TRUE(model->navigate(address, nullptr));
        const QJsonObject receipt = QCoro::waitFor(model->awaitDirectNavigationReceipt(address, before, {}));
        EXPECT_EQ(receipt.value("status"), QJsonValue("succeeded")) << printedResult(receipt);
        return model;
    }

    // The user's final words, as the voice dispatch hands the model's plan over; each call a
    // turn of its own.
    ToolExecutionContext words(const QString& text) {
        ToolExecutionContext context;
        context.userIntent = text;
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("call-%1").arg(++calls);
        context.sessionGeneration = 1;
        context.userIntentEpoch = calls;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    // The call as the model sent it, through the gate.
    QJsonObject execute(ToolName tool, const QJsonObject& args, const QString& text) {
        return QCoro::waitFor(orchestrator->execute(wireName(tool), args, words(text)));
    }

    // Runs `script` in the page's own world; whether it ran.
    static bool pageScript(BrowserNodeModel& model, const QString& script) {
        auto ran = std::make_shared<std::optional<bool>>();
        model.engine()->runJavaScript(script, BrowserEngine::pageWorld, [ran](const QVariant&, bool ok) { *ran = ok; });
        return waitUntil([&] { return ran->has_value(); }) && **ran;
    }
    static QString pageAnswer(BrowserNodeModel& model, const QString& script) {
        auto answer = std::make_shared<std::optional<QString>>();
        model.engine()->runJavaScript(script, BrowserEngine::pageWorld,
                                      [answer](const QVariant& value, bool) { *answer = value.toString(); });
        if (!waitUntil([&] { return answer->has_value(); })) return QStringLiteral("no answer");
        return **answer;
    }

    // Declared first: the cards' views outlive nothing that made them.
    QQmlEngine qml;
    WebEngineWorld& world = WebEngineWorld::instance();
    Clock& clock = Clock::system();
    QTemporaryDir folder;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    std::list<std::unique_ptr<QQuickWindow>> windows;
    int calls = 0;
};

// Two pages with a "Sign in" button: words that name neither card bind no control and press
// none; words that name one page press only its button.
TEST_F(BrowserGateOnCardsTest, AControlOnTwoCardsBindsOnlyWhereTheWordsNameOne) {
    const QString button = QStringLiteral(
        "<button onclick='window.presses = (window.presses || 0) + 1'>Sign in</button>"
        "<script>window.presses = 0</script>");
    const QJsonObject unbound{
        {"error",
         "The requested browser field/control was not one exact stable target. Use a more specific label "
         "and try again."},
        {"status", "failed"},
        {"failure_code", "browser_dom_target_unbound"}};
    const struct {
        const char* words;
        // Presses on the mail page and the news page; none refuses the call.
        std::optional<std::pair<int, int>> presses;
    } cases[] = {
        {"click sign in", std::nullopt},
        {"click sign in on the mail page", std::pair{1, 0}},
    };
    int page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        canvas.setNodes({});
        ++page;
        const std::shared_ptr<BrowserNodeModel> mail =
            openCard(QStringLiteral("/mail/%1").arg(page), QStringLiteral("Mail"), button);
        const std::shared_ptr<BrowserNodeModel> news =
            openCard(QStringLiteral("/news/%1").arg(page), QStringLiteral("News"), button);
        ASSERT_TRUE(mail && news);
        const QJsonObject result =
            execute(ToolName::browserClickText, {{"text", "Sign in"}}, QString::fromUtf8(c.words));
        if (!c.presses) {
            EXPECT_EQ(result, unbound) << printedResult(result);
        } else {
            EXPECT_EQ(result.value("click_dispatched"), QJsonValue(true)) << printedResult(result);
            EXPECT_TRUE(waitUntil([&] { return pageAnswer(*mail, QStringLiteral("String(window.presses)")) == u"1"; }));
        }
        const auto [mailPresses, newsPresses] = c.presses.value_or(std::pair{0, 0});
        EXPECT_EQ(pageAnswer(*mail, QStringLiteral("String(window.presses)")), QString::number(mailPresses));
        EXPECT_EQ(pageAnswer(*news, QStringLiteral("String(window.presses)")), QString::number(newsPresses));
    }
}

// A numbered link opens only as it was read: once the page has moved its address and sent that
// link elsewhere, the gate's own second reading finds it changed and nothing loads.
TEST_F(BrowserGateOnCardsTest, ALinkThePageSentElsewhereAfterItWasReadIsNoLongerAvailable) {
    const struct {
        const char* label;
        // Run in the page after it was read; empty leaves it as read.
        const char* change;
        bool opens;
    } cases[] = {
        {"the page as it was read", "", true},
        {"a new address, the links as they were", "history.pushState(null, '', location.pathname + '?view=2')", true},
        {"a new address, the second link sent elsewhere",
         "history.pushState(null, '', location.pathname + '?view=2');"
         "document.getElementById('l2').href = location.pathname + '/other'",
         false},
    };
    int page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        canvas.setNodes({});
        const QString path = QStringLiteral("/harbour/%1").arg(++page);
        const QString read = path + QStringLiteral("/read");
        const QString other = path + QStringLiteral("/other");
        world.fixture.setPage(read, HttpsFixture::htmlPage(QStringLiteral("Read"), QStringLiteral("r")));
        world.fixture.setPage(other, HttpsFixture::htmlPage(QStringLiteral("Other"), QStringLiteral("o")));
        const std::shared_ptr<BrowserNodeModel> card = openCard(
            path, QStringLiteral("Harbour"),
            QStringLiteral("<a id=l1 href='%1/first'>Tides</a><a id=l2 href='%1/read'>Harbour news</a>").arg(path));
        ASSERT_TRUE(card);

        const QJsonObject reading = execute(ToolName::readBrowserPage, {}, QStringLiteral("read the page"));
        ASSERT_EQ(reading.value("links").toArray(), QJsonArray({"1. Tides", "2. Harbour news"}))
            << printedResult(reading);
        if (*c.change) {
            ASSERT_TRUE(pageScript(*card, QString::fromUtf8(c.change) + QStringLiteral("; true")));
        }

        const QJsonObject clicked = execute(ToolName::clickBrowserLink, {{"number", 2}}, "open the second link");
        if (c.opens) {
            EXPECT_EQ(clicked.value("status"), QJsonValue("succeeded")) << printedResult(clicked);
            EXPECT_EQ(clicked.value("navigated_to"), QJsonValue(kWebEngineCardHost + read));
            EXPECT_EQ(world.fixture.requestCount(read), 1);
        } else {
            EXPECT_EQ(clicked, (QJsonObject{{"error", kNoLongerAvailable}, {"status", "failed"}}))
                << printedResult(clicked);
            // Give a load every chance to go out.
            waitUntil([] { return false; }, 500ms);
            EXPECT_EQ(world.fixture.requestCount(read), 0);
            EXPECT_EQ(card->engine()->url().path(), path);
        }
        EXPECT_EQ(world.fixture.requestCount(other), 0);
    }
}

// A spoken search into a page's GET search form: the gate marks it a harmless search,
// the card loads exactly the search it built, and no line of the log carries the words typed.
TEST_F(BrowserGateOnCardsTest, ASpokenSearchThroughThePagesFormLoadsExactlyThatSearchAndLogsNoneOfIt) {
    world.fixture.setPage(QStringLiteral("/search"),
                          HttpsFixture::htmlPage(QStringLiteral("Results"), QStringLiteral("results")));
    const std::shared_ptr<BrowserNodeModel> card =
        openCard(QStringLiteral("/find"), QStringLiteral("Find"),
                 QStringLiteral("<form action='/search' method='GET'><input name='q' placeholder='Search'></form>"));
    ASSERT_TRUE(card);
    QJsonObject result;
    QStringList logged;
    {
        const WholeLog log;
        result = execute(ToolName::browserFill, {{"field", "search"}, {"text", "blue river"}, {"submit", true}},
                         QStringLiteral("type blue river into the search field and search"));
        logged = log.lines();
    }
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printedResult(result);
    EXPECT_EQ(result.value("note"),
              QJsonValue("The controlled search finished navigating to its exact requested destination."));
    EXPECT_TRUE(result.value("requested_url").toString().endsWith(QStringLiteral("/search?q=blue%20river")))
        << printedResult(result);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/search?q=blue%20river")), 1);
    EXPECT_EQ(card->engine()->url().toString(QUrl::FullyEncoded),
              kWebEngineCardHost + QStringLiteral("/search?q=blue%20river"));
    // The handler ran the search as the gate marked it; the log was heard.
    EXPECT_TRUE(logged.contains(QStringLiteral("browser_fill mode=bound_search chars=10 submit=1")))
        << [&] { return logged.join(u'\n').toStdString(); }();
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(QStringLiteral("blue"), Qt::CaseInsensitive)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("river"), Qt::CaseInsensitive)) << line.toStdString();
    }
}

}  // namespace
}  // namespace qm::test
