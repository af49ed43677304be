// The gate's binding of install, update and inspection calls: over real terminals, a real
// ledger and telemetry, fake npm and agent programs in a private home, and the manual clock.
#include "Orchestrator/Gate/AgentProgramBinding.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QJsonDocument>

#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/FakePackageManagers.h"

namespace qm::agentprogrambindingtests {
namespace {

namespace Installer = TerminalAgentInstaller;

class AgentProgramBindingTest : public test::TerminalCanvasTest {
protected:
    void SetUp() override {
        TerminalCanvasTest::SetUp();
        auto opened = ActionLedger::open(folder.filePath("action-ledger.json"), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);
        terminals.setHomeDirectory(fakes.home);
        routerServices.clock = &clock;
        routerServices.canvas = &store;
        routerServices.terminals = &terminals;
        routerServices.workspaces = &workspaces;
        routerServices.homeDirectory = folder.path();
        routerServices.installerHost = [this] { return fakes.host; };
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        // The word authority is not what these tests are about: every bound call is authorised.
        gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                            const ToolExecutionContext&) { return std::optional<QString>(); };
        orchestrator = std::make_unique<Orchestrator>(routerServices, gate);
        QObject::connect(&telemetry, &TelemetryStore::callRecorded,
                         [this](const QString& tool, const QJsonObject&, qint64) { countedTools.append(tool); });
        npm = fakes.place("npm", {});
    }

    void TearDown() override {
        orchestrator.reset();
        TerminalCanvasTest::TearDown();
    }

    AgentInstallOffers& offers() const { return orchestrator->router().installOffers(); }

    // An offer for Grok made now in turn 7 of the fixture's conversation and session.
    PendingAgentInstallOffer offer(const QString& token = "offer-token", AgentKind agent = AgentKind::grok) const {
        PendingAgentInstallOffer made;
        made.token = token;
        made.conversationID = "conversation";
        made.sessionGeneration = 1;
        made.originUserIntentEpoch = 7;
        made.createdAt = clock.now();
        made.agent = agent;
        made.directory = projectA;
        made.title = "Grok";
        const TerminalAgentInstallRecipe recipe = TerminalAgentInstallPolicy::recipes(rawValue(agent)).front();
        made.selectedRecipe = {TerminalAgentInstallProvider::packageManager(recipe), npm};
        return made;
    }

    static ToolExecutionContext turn(quint64 epoch, const QString& callID = "call",
                                     const QString& words = "yes, set up grok") {
        ToolExecutionContext context = finalGeminiPlan(words);
        context.userIntentEpoch = epoch;
        context.callID = callID;
        return context;
    }

    std::optional<QJsonObject> bind(const QJsonObject& args, const ToolExecutionContext& context) {
        return AgentProgramBinding::bindAgentInstallOffer(offers(), args, context, clock.now());
    }

    // A handler that keeps the arguments it was given.
    void recordingHandler(ToolName tool) {
        orchestrator->router().setHandler(
            tool,
            [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) -> QCoro::Task<QJsonObject> {
                received.append(args);
                co_return ToolResults::succeeded(true);
            });
    }

    QJsonObject execute(const QString& name, const QJsonObject& args, const ToolExecutionContext& context) {
        std::optional<QJsonObject> result;
        auto running = [](Orchestrator* gate, QString tool, QJsonObject arguments, ToolExecutionContext callContext,
                          std::optional<QJsonObject>* into) -> QCoro::Task<> {
            *into = co_await gate->execute(std::move(tool), std::move(arguments), std::move(callContext));
        }(orchestrator.get(), name, args, context, &result);
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << name.toStdString();
        return result.value_or(QJsonObject());
    }

    QString placeCodex() { return fakes.place("codex", {"version 0.144.1"}, fakes.home + "/.local/bin"); }

    test::FakePackageManagers fakes;
    QString npm;
    std::unique_ptr<ActionLedger> ledger;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    ToolRouter::Services routerServices;
    std::unique_ptr<Orchestrator> orchestrator;
    QList<QJsonObject> received;
    QStringList countedTools;
};

QJsonObject installRefusal() { return {{"error", AgentProgramBinding::installOfferRefusal}, {"status", "failed"}}; }

TEST_F(AgentProgramBindingTest, AnOfferBindsOnlyInTheVeryNextTurnOfItsConversationAndSession) {
    offers().store(offer());
    const QJsonObject args{{"offer_token", "offer-token"}};
    ToolExecutionContext otherConversation = turn(8);
    otherConversation.conversationID = "another";
    ToolExecutionContext otherGeneration = turn(8);
    otherGeneration.sessionGeneration = 2;
    ToolExecutionContext notFinal = turn(8);
    notFinal.authorityIsFinal = false;
    ToolExecutionContext spoken = turn(8);
    spoken.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    struct Case {
        const char* name;
        ToolExecutionContext context;
    };
    for (const Case& refused :
         {Case{"its own turn", turn(7)}, Case{"two turns on", turn(9)}, Case{"another conversation", otherConversation},
          Case{"another generation", otherGeneration}, Case{"no final plan", notFinal},
          Case{"the user's words only", spoken}}) {
        EXPECT_FALSE(bind(args, refused.context)) << refused.name;
        EXPECT_EQ(offers().size(), 1) << refused.name;
    }
    EXPECT_FALSE(bind({{"offer_token", "another-token"}}, turn(8)));
    EXPECT_FALSE(bind({{"offer_token", 7}}, turn(8)));

    const std::optional<QJsonObject> bound = bind(args, turn(8));
    ASSERT_TRUE(bound);
    EXPECT_EQ(offers().size(), 0);
    // Used once.
    EXPECT_FALSE(bind(args, turn(8)));
}

TEST_F(AgentProgramBindingTest, AnOfferPastItsLifetimeIsRefusedAndDroppedAndAStaleRecipeIsRefusedAndKept) {
    offers().store(offer());
    clock.advance(std::chrono::seconds(300));
    // Another agent's: an offer of the same agent would replace the first.
    offers().store(offer("second", AgentKind::claude));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(bind({{"offer_token", "offer-token"}}, turn(8)));
    EXPECT_FALSE(offers().find("offer-token"));
    // Exactly 300 s old still binds.
    clock.advance(std::chrono::milliseconds(299'999));
    EXPECT_TRUE(offers().find("second"));

    QFile::remove(npm);
    EXPECT_FALSE(bind({{"offer_token", "second"}}, turn(8)));
    EXPECT_TRUE(offers().find("second"));
    npm = fakes.place("npm", {});
    EXPECT_TRUE(bind({{"offer_token", "second"}}, turn(8)));
}

TEST_F(AgentProgramBindingTest, TheInstallHandlerSeesOnlyTheTokenAndTheBoundOffer) {
    recordingHandler(ToolName::installTerminalAgent);
    offers().store(offer());
    const PendingAgentInstallOffer made = offer();
    const QJsonObject result = execute("install_terminal_agent",
                                       {{"offer_token", "offer-token"},
                                        {"agent", "claude"},
                                        {"directory", "/"},
                                        {GateKeys::kInstallManagerPath, "/tmp/npm"}},
                                       turn(8));
    EXPECT_EQ(result.value("status"), "succeeded") << QJsonDocument(result).toJson().toStdString();
    ASSERT_EQ(received.size(), 1);
    const TerminalAgentInstallRecipe& recipe = *made.selectedRecipe.provider.recipe;
    EXPECT_EQ(received.front(),
              (QJsonObject{{"offer_token", "offer-token"},
                           {GateKeys::kInstallAgent, "grok"},
                           {GateKeys::kInstallAgentDisplay, "Grok Build"},
                           {GateKeys::kInstallRecipeID, made.selectedRecipe.provider.identifier()},
                           {GateKeys::kInstallCommand, recipe.commandDisplay()},
                           {GateKeys::kInstallProvider, "npm"},
                           {GateKeys::kInstallOfferedAt, double(made.createdAt.toMSecsSinceEpoch()) / 1000.0},
                           {GateKeys::kInstallManagerPath, npm},
                           {GateKeys::kInstallDirectory, projectA},
                           {GateKeys::kInstallTitle, "Grok"}}));

    // The same token again: refused at the gate, counted, and the handler never reached.
    countedTools.clear();
    EXPECT_EQ(execute("install_terminal_agent", {{"offer_token", "offer-token"}}, turn(8, "call-2")), installRefusal());
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(countedTools, QStringList{"install_terminal_agent"});
}

TEST_F(AgentProgramBindingTest, ClearingTheEphemeralAuthorisationsForgetsTheOffers) {
    offers().store(offer());
    orchestrator->clearEphemeralAuthorizationState();
    EXPECT_EQ(offers().size(), 0);
}

TEST_F(AgentProgramBindingTest, AnUpdateRunsTheProgramTheGateFoundNeverOneTheModelNamed) {
    const QString codex = placeCodex();
    const QString decoy = fakes.place("decoy", {"version 9.9.9"});
    const QJsonObject result =
        execute("update_terminal_agent",
                {{"agent", "Codex"}, {GateKeys::kUpdateAgent, "codex"}, {GateKeys::kUpdateExecutable, decoy}},
                turn(4, "call", "run the codex update"));
    EXPECT_EQ(result.value("status"), "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("provider_command"), codex + " update");
    EXPECT_TRUE(fakes.calls("decoy").isEmpty());
    ASSERT_FALSE(fakes.calls("codex").isEmpty());
}

TEST_F(AgentProgramBindingTest, AnUpdateNeedsOneCodingAgentFromAFinalPlanAndItsProgram) {
    recordingHandler(ToolName::updateTerminalAgent);
    const QJsonObject refused{
        {"error", "Updating requires one supported coding-agent provider selected from the user's final request."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false}};
    ToolExecutionContext spoken = turn(4, "call", "run the codex update");
    spoken.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    EXPECT_EQ(execute("update_terminal_agent", {{"agent", "codex"}}, spoken), refused);
    for (const QJsonObject& args : {QJsonObject{{"agent", "shell"}}, QJsonObject{{"agent", "zsh"}}, QJsonObject{},
                                    QJsonObject{{"agent", 3}}, QJsonObject{{"agent", "nobody"}}})
        EXPECT_EQ(execute("update_terminal_agent", args, turn(4, "call", "run the codex update")), refused)
            << QJsonDocument(args).toJson().toStdString();

    const QJsonObject missing =
        execute("update_terminal_agent", {{"agent", "Gemini CLI"}}, turn(4, "call", "run the codex update"));
    EXPECT_EQ(missing.value("error"),
              "Gemini CLI is not installed or its executable is unavailable, so nothing was updated.");
    EXPECT_EQ(missing.value("capabilities"), lifecycleCapabilities(AgentKind::gemini));
    EXPECT_EQ(missing.value("effect_committed"), false);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(countedTools.size(), 7);

    const QString codex = placeCodex();
    EXPECT_EQ(
        execute("update_terminal_agent", {{"agent", "Codex"}}, turn(4, "call", "run the codex update")).value("status"),
        "succeeded");
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.front().value("agent"), "codex");
    EXPECT_EQ(received.front().value(GateKeys::kUpdateAgent), "codex");
    EXPECT_EQ(received.front().value(GateKeys::kUpdateExecutable), codex);
}

TEST_F(AgentProgramBindingTest, AnInspectionSettlesItsAgentKindAndFolderBeforeTheHandlerRuns) {
    const CanvasNode card = addAgentCard(AgentKind::codex, "Builder");
    const QJsonObject refused{
        {"error", "Inspecting requires one supported coding-agent provider, inspection kind, and active workspace."},
        {"status", "failed"},
        {"verified", true}};
    // No workspace is active yet.
    const QString codex = placeCodex();
    EXPECT_EQ(execute("inspect_terminal_agent", {{"agent", "codex"}, {"inspection", "version"}},
                      turn(4, "call", "run the codex update")),
              refused);
    activateWorkspace(projectB);
    for (const QJsonObject& args : {QJsonObject{{"agent", "shell"}, {"terminal", "Builder"}, {"inspection", "version"}},
                                    QJsonObject{{"terminal", "  "}, {"inspection", "version"}},
                                    QJsonObject{{"agent", "codex"}, {"inspection", " version"}},
                                    QJsonObject{{"agent", "codex"}, {"inspection", "history"}}})
        EXPECT_EQ(execute("inspect_terminal_agent", args, turn(4, "call", "run the codex update")), refused)
            << QJsonDocument(args).toJson().toStdString();
    EXPECT_EQ(execute("inspect_terminal_agent", {{"agent", "grok"}, {"inspection", "version"}},
                      turn(4, "call", "run the codex update")),
              (QJsonObject{{"error", "Grok Build is unavailable, so it could not be inspected."},
                           {"status", "failed"},
                           {"verified", true}}));
    EXPECT_TRUE(fakes.calls("codex").isEmpty());

    // An agent the model does not name comes from the card; the handler runs on the bound program.
    const QJsonObject result =
        execute("inspect_terminal_agent", {{"agent", "someone"}, {"terminal", "Builder"}, {"inspection", "VERSION"}},
                turn(4, "call", "run the codex update"));
    EXPECT_FALSE(result.contains("error")) << QJsonDocument(result).toJson().toStdString();
    ASSERT_FALSE(fakes.calls("codex").isEmpty());
    EXPECT_EQ(fakes.calls("codex").back().arguments, QStringList{"--version"});

    recordingHandler(ToolName::inspectTerminalAgent);
    execute("inspect_terminal_agent", {{"terminal", "Builder"}, {"inspection", "Models"}}, turn(4, "call-2"));
    ASSERT_EQ(received.size(), 1);
    const QJsonObject& bound = received.front();
    EXPECT_EQ(bound.value("agent"), "codex");
    EXPECT_EQ(bound.value("inspection"), "models");
    EXPECT_EQ(bound.value(GateKeys::kInspectionAgent), "codex");
    EXPECT_EQ(bound.value(GateKeys::kInspectionKind), "models");
    EXPECT_EQ(bound.value(GateKeys::kInspectionExecutable), codex);
    EXPECT_EQ(bound.value(GateKeys::kInspectionDirectory), projectB);
    (void)card;
}

}  // namespace
}  // namespace qm::agentprogrambindingtests
