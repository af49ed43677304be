#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"
#include "Canvas/Browser/Policy/HostResolver.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Binding/ScriptedBrowserPage.h"
#include "Orchestrator/BrowserTools/BrowserTools.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Support/FakeModelServer.h"
#include "Support/ScriptedBrowserEngine.h"
#include "Support/TestSupport.h"
#include "Support/TlsTestIdentity.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::test {

// The public names of the fixture's pages; every other name fails to resolve. `duringLookup`
// runs on the resolving thread before each answer.
class BrowserToolsResolver final : public HostResolver {
public:
    HostResolution resolve(const QString& host) override {
        if (duringLookup) duringLookup();
        const QByteArray address = m_answers.value(host);
        if (address.isEmpty()) return HostResolution{{}, QStringLiteral("DNS resolution failed (error -65554).")};
        return HostResolution{{address}, std::nullopt};
    }
    std::function<void()> duringLookup;

private:
    const QHash<QString, QByteArray> m_answers{
        {QStringLiteral("pub.quillmere-fixture.net"), QByteArray("\xC6\x33\x63\x07", 4)},
        {QStringLiteral("news.quillmere-fixture.net"), QByteArray("\xC6\x33\x63\x08", 4)},
        {QStringLiteral("www.google.com"), QByteArray("\x8E\xFA\x4A\x44", 4)},
    };
};

inline const QString kFrontPage = QStringLiteral("https://pub.quillmere-fixture.net/front");
inline const QString kBackPage = QStringLiteral("https://news.quillmere-fixture.net/back");

// A task started now whose result the test waits for with the event loop running.
class RunningCall {
public:
    explicit RunningCall(QCoro::Task<QJsonObject> task) : m_result(std::make_shared<std::optional<QJsonObject>>()) {
        m_runner = run(std::move(task), m_result);
    }
    bool done() const { return m_result->has_value(); }
    QJsonObject result() {
        EXPECT_TRUE(waitUntil([this] { return done(); }));
        return m_result->value_or(QJsonObject{});
    }

private:
    static QCoro::Task<> run(QCoro::Task<QJsonObject> task, std::shared_ptr<std::optional<QJsonObject>> into) {
        *into = co_await std::move(task);
    }
    std::shared_ptr<std::optional<QJsonObject>> m_result;
    QCoro::Task<> m_runner;
};

// The orchestrator over a real canvas whose browser cards run scripted engines, the fixture's
// DNS, a real ledger, every word authorised, and a real cognition service over the fake model
// service. Two cards: Front in front of Back.
class BrowserToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostResolver::install(&resolver);
        workspaces.replaceForTesting({}, std::nullopt);
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);
        modelServer.models = {QStringLiteral("gemini-2.5-flash")};
        cognition =
            std::make_unique<CognitionService>(cognitionClock, GenerativeLanguageEndpoint{QUrl(modelServer.baseUrl())},
                                               CognitionService::OnDeviceResponder{});
        fresh();
    }

    // A new orchestrator over two fresh cards, no key and no scripted answers: each case of a
    // table starts here.
    void fresh() {
        orchestrator.reset();
        apiKey.reset();
        modelServer.handler = {};
        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &canvas;
        services.terminals = &terminals;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.cognition = cognition.get();
        gate.cachedAPIKey = [this] { return apiKey; };
        gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                            const ToolExecutionContext&) -> std::optional<QString> {
            return std::nullopt;
        };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        front = browserCard(QStringLiteral("Front"), QStringLiteral("Front page"), kFrontPage, 5);
        back = browserCard(QStringLiteral("Back"), QStringLiteral("Back page"), kBackPage, 1);
        canvas.setNodes({front, back});
        // Raised in the store's own order, so that a later raise lands above both.
        canvas.bringToFront(back.id);
        canvas.bringToFront(front.id);
        settle();
    }

    void TearDown() override {
        orchestrator.reset();
        canvas.setNodes({});
        cognition.reset();
        modelServer.closeConnections();
        settle();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        HostResolver::install(nullptr);
    }

    // Every verdict asked for off the main thread has come back and been applied.
    static void settle() {
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    static ScriptedBrowserEngine& engineOf(const CanvasNode& card) {
        return *static_cast<ScriptedBrowserEngine*>(modelOf(card)->engine());
    }
    static QString idText(const CanvasNode& card) { return StoredJson::uuidText(card.id); }
    double zOf(const CanvasNode& card) const { return canvas.node(card.id).value_or(CanvasNode{}).z; }

    // A whole main-frame load of `url` as the engine reports it once the card let it through.
    static void arrive(ScriptedBrowserEngine& engine, const QUrl& url) {
        ASSERT_TRUE(engine.requestNavigation(url));
        engine.startProvisional();
        settle();
        engine.commit(url);
        engine.finish();
    }

    // The model's plan of final words, as the voice dispatch hands it over.
    static ToolExecutionContext trustedWords(const QString& words) {
        ToolExecutionContext context;
        context.userIntent = words;
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("call-1");
        context.sessionGeneration = 1;
        context.userIntentEpoch = 4;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    RunningCall start(ToolName tool, const QJsonObject& args, const ToolExecutionContext& context = {},
                      EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return RunningCall(orchestrator->route(tool, args, context, std::move(token)));
    }
    QJsonObject route(ToolName tool, const QJsonObject& args, const ToolExecutionContext& context = {},
                      EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return start(tool, args, context, std::move(token)).result();
    }

    // The cognition service reads the browser request as `mode` with these wrappers.
    void proposeBrowserReference(const QString& mode, const QString& confidence, const QString& prefix = QString(),
                                 const QString& suffix = QString()) {
        apiKey = QStringLiteral("test-key");
        modelServer.handler = [=](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
            if (request.model().isEmpty()) return FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
            return FakeModelServer::generation(QJsonObject{{QStringLiteral("mode"), mode},
                                                           {QStringLiteral("confidence"), confidence},
                                                           {QStringLiteral("routing_prefix"), prefix},
                                                           {QStringLiteral("routing_suffix"), suffix}});
        };
    }

    static std::string json(const QJsonObject& object) { return QJsonDocument(object).toJson().toStdString(); }

    QTemporaryDir folder;
    ManualClock clock;
    ManualClock cognitionClock;
    BrowserToolsResolver resolver;
    ScriptedBrowserEngineFactory engines;
    TlsIdentity modelIdentity = TlsIdentity::selfSigned();
    ScopedTrust modelTrust{modelIdentity.certificate};
    FakeModelServer modelServer{modelIdentity};
    std::unique_ptr<CognitionService> cognition;
    std::optional<QString> apiKey;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.path(), folder.path()};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    CanvasNode front;
    CanvasNode back;
};

}  // namespace qm::test
