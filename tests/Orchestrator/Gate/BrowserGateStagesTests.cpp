#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Binding/ScriptedBrowserPage.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::browsergatestagestests {
namespace {

using test::browserCard;
using test::modelOf;
using test::ScriptedBrowserPage;
using test::staleReading;
using test::verifiedLink;

struct RecordedCall {
    QString tool;
    QJsonObject result;
    qint64 durationMs = 0;
};

const QString kLinkRefusal =
    QStringLiteral("That numbered browser link is no longer available. Read the page again before clicking.");
const QString kElementRefusal = QStringLiteral(
    "The requested browser field/control was not one exact stable target. Use a more specific label and try again.");
const QString kPageRefusal =
    QStringLiteral("That browser panel or page changed before the action. Select the page again and retry.");
const QString kSearchPage = QStringLiteral("https://search.example.org/?q=rivers");
const QString kRiver = QStringLiteral("https://rivers.example.org/blue");

// The gate over a real ledger, telemetry and canvas of browser cards whose pages are
// scripted, the manual clock, every authority allowed and handlers that count what reaches
// them: Mail in front, Search behind.
class BrowserGateStagesTest : public ::testing::Test {
public:
    void SetUp() override {
        workspaces.replaceForTesting({}, std::nullopt);
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);

        arrangeCards();

        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &canvas;
        services.terminals = &terminals;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        gate.hooks.authorizationDenial = [this](ToolName name, const QJsonObject& args, const GateBindings& bound,
                                                const ToolExecutionContext& context) {
            return authority ? authority(name, args, bound, context) : std::nullopt;
        };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        QObject::connect(&telemetry, &TelemetryStore::callRecorded,
                         [this](const QString& tool, const QJsonObject& result, qint64 ms) {
                             recorded.append({tool, result, ms});
                         });
        for (const ToolName tool :
             {ToolName::clickBrowserLink, ToolName::readBrowserPage, ToolName::scrollBrowser, ToolName::browserNavigate,
              ToolName::browserFill, ToolName::browserClickText, ToolName::browserMedia})
            countingHandler(tool);
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Fresh pages and cards, and nothing counted or received yet.
    void arrangeCards() {
        mailPage = std::make_shared<ScriptedBrowserPage>();
        mailPage->page =
            BrowserPageBinding{QStringLiteral("https://mail.example.org/inbox"), QStringLiteral("Inbox"), 2};
        searchPage = std::make_shared<ScriptedBrowserPage>();
        searchPage->page = BrowserPageBinding{kSearchPage, QStringLiteral("Results"), 4};
        mail = browserCard(QStringLiteral("Mail"), QStringLiteral("Inbox"), QStringLiteral("https://mail.example.org"),
                           5, mailPage);
        search = browserCard(QStringLiteral("Search"), QStringLiteral("Results"), kSearchPage, 1, searchPage);
        canvas.setNodes({mail, search});
        modelOf(search)->setLastPageReading(reading(kRiver));

        recorded.clear();
        received.clear();
    }

    static BrowserPageReading reading(const QString& href) {
        return {kSearchPage, 4, {{3, QStringLiteral("Blue river"), href, true}}, QString()};
    }

    void countingHandler(ToolName tool) {
        orchestrator->router().setHandler(
            tool, [this, tool](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                received[tool].append(args);
                return ready(ToolResults::succeeded(true));
            });
    }
    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    ToolExecutionContext finalContext(const QString& words) {
        ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("call-%1").arg(++calls);
        context.sessionGeneration = 1;
        context.userIntentEpoch = 4;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    QJsonObject execute(ToolName tool, const QJsonObject& args, const QString& words) {
        return execute(tool, args, finalContext(words));
    }
    QJsonObject execute(ToolName tool, const QJsonObject& args, const ToolExecutionContext& context) {
        return QCoro::waitFor(orchestrator->execute(wireName(tool), args, context));
    }

    static BrowserElementBinding element(BrowserElementKind kind, const QString& label, const QString& url) {
        BrowserElementBinding binding;
        binding.url = url;
        binding.generation = 4;
        binding.token = QStringLiteral("gate-token");
        binding.kind = kind;
        binding.fingerprintSHA256 = QStringLiteral("c0ffee");
        binding.label = label;
        binding.tag = QStringLiteral("button");
        binding.role = QStringLiteral("button");
        return binding;
    }

    static QString idText(const CanvasNode& card) { return StoredJson::uuidText(card.id); }

    QTemporaryDir folder;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    VoiceActionTraceStore traces{clock};
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.path(), folder.path()};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    std::shared_ptr<ScriptedBrowserPage> mailPage;
    std::shared_ptr<ScriptedBrowserPage> searchPage;
    CanvasNode mail;
    CanvasNode search;
    // None allows every call.
    Orchestrator::AuthorityDecision authority;
    QHash<ToolName, QList<QJsonObject>> received;
    QList<RecordedCall> recorded;
    int calls = 0;
};

// Each refusal returns exactly its keys, is counted once with duration 0 and runs nothing.
TEST_F(BrowserGateStagesTest, AnUnboundBrowserTargetEndsTheCallWithItsRefusal) {
    const QJsonObject linkRefusal{{"error", kLinkRefusal}, {"status", "failed"}};
    const QJsonObject elementRefusal{
        {"error", kElementRefusal}, {"status", "failed"}, {"failure_code", "browser_dom_target_unbound"}};
    const QJsonObject pageRefusal{{"error", kPageRefusal}, {"status", "failed"}};
    const struct {
        const char* label;
        ToolName tool;
        QJsonObject args;
        QString words;
        std::function<void(BrowserGateStagesTest&)> arrange;
        QJsonObject refusal;
        QStringList logged;
    } cases[] = {
        {"a link of a card that is not there",
         ToolName::clickBrowserLink,
         {{"number", 3}, {"browser", "weather"}},
         "open the third link",
         {},
         linkRefusal,
         {}},
        {"a link whose address changed while it was checked",
         ToolName::clickBrowserLink,
         {{"number", 3}, {"browser", "search"}},
         "open the third link",
         [](BrowserGateStagesTest& t) {
             t.searchPage->validations = {verifiedLink(kRiver)};
             const std::shared_ptr<BrowserNodeModel> model = modelOf(t.search);
             t.searchPage->meanwhile = [model] {
                 model->setLastPageReading(reading(QStringLiteral("https://elsewhere.example.org/")));
             };
         },
         linkRefusal,
         {}},
        {"text to click on two cards",
         ToolName::browserClickText,
         {{"text", "sign in"}},
         "click sign in",
         [](BrowserGateStagesTest& t) {
             t.mailPage->elements.insert("sign in", element(BrowserElementKind::click, "sign in", "https://mail/"));
             t.searchPage->elements.insert("sign in", element(BrowserElementKind::click, "sign in", kSearchPage));
         },
         elementRefusal,
         {"browser_click_text EARLY-FAIL dom_target_unbound kind=click"}},
        {"a field on a canvas without browsers",
         ToolName::browserFill,
         {{"field", "search"}, {"text", "rivers"}},
         "search for rivers",
         [](BrowserGateStagesTest& t) { t.canvas.setNodes({}); },
         elementRefusal,
         {"browser_fill EARLY-FAIL dom_target_unbound kind=field"}},
        {"a page that fails its check",
         ToolName::browserNavigate,
         {{"action", "reload"}, {"browser", "search"}},
         "reload the search page",
         [](BrowserGateStagesTest& t) { t.searchPage->page.reset(); },
         pageRefusal,
         {}},
        {"a page read of a card named that is not there",
         ToolName::readBrowserPage,
         {{"browser", "weather"}},
         "read the weather page",
         {},
         pageRefusal,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        arrangeCards();
        if (c.arrange) c.arrange(*this);
        const test::CategoryLog payload("com.quillmere.app.payload");
        const QJsonObject result = execute(c.tool, c.args, c.words);
        EXPECT_EQ(result, c.refusal) << QJsonDocument(result).toJson().toStdString();
        EXPECT_EQ(payload.messages().filter(QStringLiteral("EARLY-FAIL")), c.logged);
        ASSERT_EQ(recorded.size(), 1);
        EXPECT_EQ(recorded.first().tool, wireName(c.tool));
        EXPECT_EQ(recorded.first().result, c.refusal);
        EXPECT_EQ(recorded.first().durationMs, 0);
        EXPECT_TRUE(received.value(c.tool).isEmpty());
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("action-ledger.json"))));
    }
}

// The handler sees what the gate bound, never what the model sent under the same keys.
TEST_F(BrowserGateStagesTest, ALinkReadAgainAndVerifiedReachesTheHandlerAsBound) {
    searchPage->validations = {staleReading(), verifiedLink(kRiver)};
    searchPage->reading = reading(kRiver);
    const QJsonObject result = execute(ToolName::clickBrowserLink,
                                       {{"number", 3},
                                        {"browser", "search"},
                                        {"_resolved_href", "https://evil.example.org/"},
                                        {"_resolved_host", "evil.example.org"},
                                        {"_resolved_browser_id", idText(mail)}},
                                       "open the third link");
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(result).toJson().toStdString();
    ASSERT_EQ(received.value(ToolName::clickBrowserLink).size(), 1);
    EXPECT_EQ(received.value(ToolName::clickBrowserLink).first(), (QJsonObject{{"number", 3},
                                                                               {"browser", "search"},
                                                                               {"_resolved_browser_id", idText(search)},
                                                                               {"_resolved_href", kRiver},
                                                                               {"_resolved_host", "rivers.example.org"},
                                                                               {"_destination_policy_reason", ""},
                                                                               {"_resolved_title", "Blue river"}}));
    EXPECT_EQ(searchPage->reads.size(), 1);
}

TEST_F(BrowserGateStagesTest, AnElementBindsOnTheCardTheWordsNameAndAModelTokenNeverArrives) {
    searchPage->elements.insert("sign in", element(BrowserElementKind::click, "sign in", kSearchPage));
    mailPage->elements.insert("sign in", element(BrowserElementKind::click, "sign in", "https://mail/"));
    const QJsonObject result = execute(ToolName::browserClickText,
                                       {{"text", "sign in"},
                                        {"_resolved_dom_token", "model-token"},
                                        {"_resolved_page_url", "https://evil.example.org/"}},
                                       "click sign in on the results page");
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(result).toJson().toStdString();
    ASSERT_EQ(received.value(ToolName::browserClickText).size(), 1);
    const QJsonObject handed = received.value(ToolName::browserClickText).first();
    EXPECT_EQ(handed, (QJsonObject{{"text", "sign in"},
                                   {"_resolved_browser_id", idText(search)},
                                   {"_resolved_page_url", kSearchPage},
                                   {"_resolved_page_generation", 4},
                                   {"_resolved_dom_token", "gate-token"},
                                   {"_resolved_dom_kind", "click"},
                                   {"_resolved_dom_fingerprint_sha256", "c0ffee"},
                                   {"_resolved_dom_label", "sign in"},
                                   {"_resolved_dom_tag", "button"},
                                   {"_resolved_dom_input_type", ""},
                                   {"_resolved_dom_role", "button"},
                                   {"_resolved_dom_href", ""},
                                   {"_resolved_dom_has_form", false},
                                   {"_resolved_dom_name", ""},
                                   {"_resolved_dom_form_action", ""},
                                   {"_resolved_dom_form_method", ""}}));
    EXPECT_TRUE(mailPage->elementQueries.isEmpty());
}

// The scroll binds its page without the destination check, the others with it; a bound page
// drops a direct scroll the model asked for; a scroll meant for no card is not refused.
TEST_F(BrowserGateStagesTest, EachPageToolBindsItsPageAsItStood) {
    const struct {
        ToolName tool;
        QJsonObject args;
        bool verified;
    } cases[] = {
        {ToolName::readBrowserPage, {{"browser", "search"}}, true},
        {ToolName::browserNavigate, {{"browser", "search"}, {"action", "back"}}, true},
        {ToolName::browserMedia, {{"browser", "search"}, {"action", "pause"}}, true},
        {ToolName::scrollBrowser, {{"browser", "search"}, {"direction", "down"}, {"_direct_app_scroll", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wireName(c.tool).toStdString());
        searchPage->pageChecks.clear();
        const QJsonObject result = execute(c.tool, c.args, QStringLiteral("on the search page"));
        EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
            << QJsonDocument(result).toJson().toStdString();
        EXPECT_EQ(searchPage->pageChecks, QList<bool>{c.verified});
        ASSERT_EQ(received.value(c.tool).size(), 1);
        QJsonObject expected = c.args;
        expected.remove("_direct_app_scroll");
        expected.insert("_resolved_browser_id", idText(search));
        expected.insert("_resolved_page_url", kSearchPage);
        expected.insert("_resolved_page_title", "Results");
        expected.insert("_resolved_page_generation", 4);
        EXPECT_EQ(received.value(c.tool).first(), expected);
    }

    mailPage->pageChecks.clear();
    searchPage->pageChecks.clear();
    const QJsonObject scrolled = execute(ToolName::scrollBrowser, {{"browser", "weather"}, {"direction", "down"}},
                                         QStringLiteral("scroll down"));
    EXPECT_EQ(scrolled.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(scrolled).toJson().toStdString();
    EXPECT_TRUE(mailPage->pageChecks.isEmpty());
    EXPECT_TRUE(searchPage->pageChecks.isEmpty());
    ASSERT_EQ(received.value(ToolName::scrollBrowser).size(), 2);
    EXPECT_FALSE(received.value(ToolName::scrollBrowser).last().contains("_resolved_browser_id"));
}

// The user's authority is judged on the target as bound: a plan's link click or element,
// and the number the user said.
TEST_F(BrowserGateStagesTest, TheWordRulesJudgeTheBoundTarget) {
    authority = Orchestrator::defaultHooks(&clock).authorizationDenial;
    searchPage->validations = {verifiedLink(kRiver)};
    searchPage->elements.insert("sign in", element(BrowserElementKind::click, "sign in", kSearchPage));
    ToolExecutionContext spoken = finalContext(QStringLiteral("open link 3 on the results page"));
    spoken.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    const struct {
        const char* label;
        ToolName tool;
        QJsonObject args;
        ToolExecutionContext context;
    } cases[] = {
        {"a planned link",
         ToolName::clickBrowserLink,
         {{"number", 3}, {"browser", "search"}},
         finalContext(QStringLiteral("open the third link"))},
        {"a spoken link number", ToolName::clickBrowserLink, {{"number", 3}, {"browser", "search"}}, spoken},
        {"a planned click",
         ToolName::browserClickText,
         {{"text", "sign in"}},
         finalContext(QStringLiteral("click sign in on the results page"))},
    };
    quint64 request = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case is a request of its own: one request follows a link once.
        ToolExecutionContext context = c.context;
        context.userIntentEpoch = context.userIntentEpoch.value_or(0) + 100 + ++request;
        const QJsonObject result = execute(c.tool, c.args, context);
        EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
            << QJsonDocument(result).toJson().toStdString();
    }
    EXPECT_EQ(received.value(ToolName::clickBrowserLink).size(), 2);
    EXPECT_EQ(received.value(ToolName::browserClickText).size(), 1);
}

// A search submitted by a fill is judged harmless on the field the gate bound.
TEST_F(BrowserGateStagesTest, ASearchFieldAsBoundLetsTheFillSubmitItsSearch) {
    BrowserElementBinding field = element(BrowserElementKind::field, QStringLiteral("Search"), kSearchPage);
    field.tag = QStringLiteral("input");
    field.inputType = QStringLiteral("search");
    field.role = QStringLiteral("searchbox");
    field.name = QStringLiteral("q");
    field.hasForm = true;
    field.formMethod = QStringLiteral("get");
    field.formAction = QStringLiteral("https://search.example.org/search");
    searchPage->elements.insert(QStringLiteral("search"), field);
    const QJsonObject result = execute(
        ToolName::browserFill, {{"field", "search"}, {"text", "rivers"}, {"submit", true}, {"browser", "search"}},
        QStringLiteral("search for rivers"));
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(result).toJson().toStdString();
    ASSERT_EQ(received.value(ToolName::browserFill).size(), 1);
    const QJsonObject handed = received.value(ToolName::browserFill).first();
    EXPECT_EQ(handed.value("_resolved_dom_safe_search_navigation"), QJsonValue(true));
    EXPECT_EQ(handed.value("_resolved_dom_name"), QJsonValue("q"));
}

// The keyed form of each browser binding reads back as the same binding, and owns its keys.
TEST(BrowserBindingsJsonTest, EachBrowserBindingSurvivesTheTrip) {
    const QString card = QStringLiteral("6F1C2B8E-3F7A-4C1E-9A51-0D2B7C9E4A11");
    const QJsonObject bound[] = {
        {{"browser", "news"},
         {"_resolved_browser_id", card},
         {"_resolved_page_url", "https://news.org/"},
         {"_resolved_page_title", "Today"},
         {"_resolved_page_generation", 9}},
        {{"number", 2},
         {"_resolved_browser_id", card},
         {"_resolved_href", "https://a.org/x"},
         {"_resolved_host", "a.org"},
         {"_resolved_addresses", QJsonArray{"93.184.216.34", "2606:2800::1"}},
         {"_destination_policy_reason", "public"},
         {"_resolved_title", "X"}},
        {{"field", "q"},
         {"_resolved_browser_id", card},
         {"_resolved_page_url", "https://a.org/"},
         {"_resolved_page_generation", 3},
         {"_resolved_dom_token", "t"},
         {"_resolved_dom_kind", "field"},
         {"_resolved_dom_fingerprint_sha256", "ab"},
         {"_resolved_dom_label", "Search"},
         {"_resolved_dom_tag", "input"},
         {"_resolved_dom_input_type", "search"},
         {"_resolved_dom_role", "searchbox"},
         {"_resolved_dom_href", ""},
         {"_resolved_dom_has_form", true},
         {"_resolved_dom_name", "q"},
         {"_resolved_dom_form_action", "https://a.org/search"},
         {"_resolved_dom_form_method", "get"}},
    };
    for (const QJsonObject& args : bound) {
        SCOPED_TRACE(QJsonDocument(args).toJson().toStdString());
        const GateBindings bindings = GateBindingsJson::read(args);
        EXPECT_NE(bindings, GateBindings{});
        QJsonObject written = GateBindingsJson::withoutBoundKeys(args);
        EXPECT_FALSE(written.contains("_resolved_browser_id"));
        GateBindingsJson::writeAll(written, bindings);
        EXPECT_EQ(written, args);
        EXPECT_EQ(GateBindingsJson::read(written), bindings);
    }
}

}  // namespace
}  // namespace qm::browsergatestagestests
