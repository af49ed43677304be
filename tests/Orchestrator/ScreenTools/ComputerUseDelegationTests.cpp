// delegate_computer_use and finish_computer_use through the router: a coding agent (the
// fake agent, found as "claude" through the login shell's PATH) given a goal and a private
// daemon (the fake daemon program) over the simulated desktop's applications, and the
// finish of a task on a scripted driver.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "Cognition/CognitionService.h"
#include "ComputerUse/Driver/BackgroundDriverBench.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Support/FakeModelServer.h"
#include "Support/FakePackageManagers.h"
#include "Support/TlsTestIdentity.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::computerusedelegationtests {
namespace {

SimulatedApplication application(QString id, QString name, QStringList categories = {}) {
    SimulatedElement content;
    content.role = "AXWindow";
    return {.id = std::move(id),
            .name = name,
            .executable = "/usr/bin/" + name.toLower().remove(u' '),
            .categories = std::move(categories),
            .running = false,
            .windows = {{.title = name, .frame = QRect(100, 100, 600, 400), .content = content}}};
}

// A driver whose task, observation and goal token a test scripts.
class ScriptedGoalDriver : public ComputerUseDriver {
public:
    QCoro::Task<QJsonObject> observeControls(ControlObservationRequest request, ComputerUseCallIdentity,
                                             VisionFrameHandler) override {
        observed.append(request);
        co_return QJsonObject(observation);  // a copy: the member stays for the next call
    }
    bool needsVisualGoalEvidence(const QString&, const ComputerUseCallIdentity&) const override { return visual; }
    std::optional<QString> issueGoalVerification(QString taskToken, QString snapshotToken, std::optional<QString>,
                                                 ComputerUseCallIdentity) override {
        issued.append(taskToken + u'/' + snapshotToken);
        return QStringLiteral("goal-1");
    }
    std::optional<GoalVerificationAuthorization> validGoalVerificationAuthorization(QString, QString,
                                                                                    std::optional<QString>,
                                                                                    ComputerUseCallIdentity) override {
        ++judgeRequests;
        if (!authorized) return std::nullopt;
        GoalVerificationAuthorization authorization;
        authorization.publicToken = QStringLiteral("goal-1");
        authorization.evidence.push_back({"Mail", "Draft", "the draft is in Sent", std::nullopt, QDateTime()});
        return authorization;
    }
    QCoro::Task<std::optional<QJsonObject>> consumeGoalVerification(QString proof, QString, std::optional<QString>,
                                                                    ComputerUseCallIdentity,
                                                                    ComputerControlEffectContext) override {
        consumed.append(proof);
        co_return QJsonObject{{"app", "Mail"}, {"final_snapshot_token", "snap-2"}};
    }

    QJsonObject observation{{"status", "succeeded"}, {"verified", true}, {"snapshot_token", "snap-1"}};
    bool visual = false;
    bool authorized = false;
    int judgeRequests = 0;
    QList<ControlObservationRequest> observed;
    QStringList issued;
    QStringList consumed;
};

class ComputerUseDelegationTest : public test::TerminalCanvasTest {
protected:
    void SetUp() override {
        TerminalCanvasTest::SetUp();
        desktop = std::make_shared<SimulatedDesktop>(folder.filePath(QStringLiteral("captures")));
        desktop->install(application("org.example.Mail", "Mail"));
        desktop->install(application("org.example.Notes", "Notes"));
        desktop->install(application("org.example.Kitty", "Kitty", {"System", "TerminalEmulator"}));
        tasks = std::make_unique<TerminalTaskRegistry>(terminals, clock);
        // The program lookup's login shell sees only the test's agents.
        agents = folder.filePath(QStringLiteral("agents"));
        QDir().mkpath(agents);
        const QString zdotdir = folder.filePath(QStringLiteral("lookup-zdotdir"));
        test::FakePackageManagers::write(zdotdir + QStringLiteral("/.zshrc"),
                                         "export PATH='" + QFile::encodeName(agents) + "'\n");
        hadZdotdir = qEnvironmentVariableIsSet("ZDOTDIR");
        previousZdotdir = qgetenv("ZDOTDIR");
        qputenv("ZDOTDIR", QFile::encodeName(zdotdir));
        terminals.setHomeDirectory(folder.filePath(QStringLiteral("home")));
    }

    void TearDown() override {
        m_orchestrator.reset();
        bench.drivers().stopAll();
        TerminalCanvasTest::TearDown();
        if (hadZdotdir)
            qputenv("ZDOTDIR", previousZdotdir);
        else
            qunsetenv("ZDOTDIR");
    }

    // Claude Code on the lookup's PATH: notes its arguments, then runs the fake agent.
    void installClaude() {
        test::FakePackageManagers::writeExecutable(
            agents + QStringLiteral("/claude"),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(argumentsPath()) + "'\nexec '" +
                QFile::encodeName(fakeAgent) + "' --style claude --record '" + QFile::encodeName(recordPath()) + "'\n");
    }
    QString argumentsPath() const { return folder.filePath(QStringLiteral("claude-arguments")); }
    QString recordPath() const { return folder.filePath(QStringLiteral("claude-record")); }
    QStringList claudeArguments() const {
        QFile file(argumentsPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList claudeSubmits() const {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList prompts;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("submit ")) prompts.append(QString::fromUtf8(line.mid(7)));
        return prompts;
    }

    Orchestrator& orchestrator() {
        if (!m_orchestrator) {
            ToolRouter::Services services;
            services.clock = &clock;
            services.canvas = &store;
            services.workspaces = &workspaces;
            services.terminals = &terminals;
            services.terminalTasks = [this] { return tasks.get(); };
            services.accessibilityTrusted = [] { return true; };
            services.computerControlEnabled = [this] { return computerControl; };
            services.toolkit.applications = desktop;
            services.toolkit.running = desktop;
            services.toolkit.windows = desktop;
            services.toolkit.events = desktop;
            services.toolkit.accessibility = desktop;
            services.screen.screenRecordingGranted = [] { return false; };
            services.screen.backgroundComputerUse = &bench.drivers();
            services.screen.hostAppId = QStringLiteral("com.quillmere.app");
            Orchestrator::GateServices gate;
            gate.computerUseDriver = &driver;
            gate.cognition = cognition;
            gate.cachedAPIKey = [] { return std::optional<QString>(QStringLiteral("test-key")); };
            m_orchestrator = std::make_unique<Orchestrator>(std::move(services), std::move(gate));
        }
        return *m_orchestrator;
    }

    // The call as the gate hands it over, run to its answer while the agent runs.
    QJsonObject route(ToolName tool, const QJsonObject& args, const ToolExecutionContext& context = {},
                      EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        std::optional<QJsonObject> result;
        auto running = [](ToolRouter& router, ToolName name, QJsonObject arguments, ToolExecutionContext call,
                          EffectCancellationTokenPtr effect, std::optional<QJsonObject>& into) -> QCoro::Task<void> {
            auto routing = router.route(name, std::move(arguments), std::move(call), std::move(effect));
            into = co_await routing;
        }(orchestrator().router(), tool, args, context, std::move(token), result);
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(QJsonObject());
    }

    QJsonObject delegate(const QJsonObject& args) { return route(ToolName::delegateComputerUse, args); }

    // A final turn of the voice session's own computer-use plan.
    static ToolExecutionContext computerUseTurn() {
        ToolExecutionContext context = finalGeminiPlan(QStringLiteral("send the draft in mail"));
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalComputerUsePlan;
        return context;
    }

    static std::string text(const QJsonObject& object) { return QJsonDocument(object).toJson().toStdString(); }

    std::shared_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<TerminalTaskRegistry> tasks;
    // The daemons run on real time: their readiness is the real program's.
    test::BackgroundDriverBench bench{QString(), &Clock::system()};
    ScriptedGoalDriver driver;
    bool computerControl = true;
    CognitionService* cognition = nullptr;
    QString agents;
    bool hadZdotdir = false;
    QByteArray previousZdotdir;

private:
    std::unique_ptr<Orchestrator> m_orchestrator;
};

TEST_F(ComputerUseDelegationTest, HandsTheGoalToClaudeWithOnlyTheNamedAppsToolServer) {
    activateWorkspace(projectA);
    installClaude();
    const QJsonObject result =
        delegate({{"goal", " Send the draft "}, {"apps", QJsonArray{"Mail", " ", "Notes", "mail"}}, {"title", "Mail"}});
    ASSERT_EQ(result["status"], "succeeded") << text(result);
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(result["effect_committed"], true);
    EXPECT_EQ(result["delegated"], true);
    EXPECT_EQ(result["agent"], "Claude Code");
    EXPECT_EQ(result["apps"], (QJsonArray{"Mail", "Notes"}));
    EXPECT_EQ(result.size(), 9);
    const QString state = result["delivery_state"].toString();
    EXPECT_TRUE(state == "delivered" || state == "queued_until_ready") << state.toStdString();
    EXPECT_TRUE(result["note"].toString().contains("can use only Mail and Notes")) << text(result);

    // One daemon, bound to the new card's session, for both apps.
    ASSERT_EQ(bench.drivers().socketPaths().size(), 1);
    const QString socket = bench.drivers().socketPaths().first();
    ASSERT_EQ(store.nodes().size(), 1);
    const CanvasNode card = store.nodes().front();
    EXPECT_EQ(card.title, result["terminal"].toString());
    EXPECT_EQ(bench.drivers().boundSession(socket), card.id);
    ASSERT_TRUE(terminals.session(card.id)->launchConfiguration().computerUseServer);

    ASSERT_TRUE(runUntil([&] { return !claudeArguments().isEmpty(); }));
    const QStringList arguments = claudeArguments();
    const qsizetype at = arguments.indexOf("--mcp-config");
    ASSERT_GE(at, 0) << arguments.join(u' ').toStdString();
    QString expectedJson =
        QStringLiteral(R"({"mcpServers":{"quillmere_computer":{"args":["mcp","--embedded","--socket","%1",)"
                       R"("--host-bundle-id","com.quillmere.app"],"command":"%2","type":"stdio"}}})")
            .arg(socket, bench.daemonPath());
    expectedJson.replace(QStringLiteral("/"), QStringLiteral("\\/"));
    ASSERT_LT(at + 4, arguments.size());
    EXPECT_EQ(arguments[at + 1], expectedJson);
    EXPECT_EQ(arguments.mid(at + 2, 3),
              (QStringList{"--strict-mcp-config", "--allowedTools", "mcp__quillmere_computer"}));

    // The agent takes the task prompt once its composer is ready, and the task is tracked.
    const qint64 mail = desktop->pidOf("org.example.Mail");
    const qint64 notes = desktop->pidOf("org.example.Notes");
    const QString prompt = BackgroundComputerUsePolicy::taskPrompt(
        "Send the draft", {QStringLiteral("Mail (pid %1)").arg(mail), QStringLiteral("Notes (pid %1)").arg(notes)});
    ASSERT_TRUE(runUntil([&] { return !claudeSubmits().isEmpty(); }));
    EXPECT_EQ(claudeSubmits(), QStringList{prompt});
    ASSERT_TRUE(runUntil([&] { return !tasks->tasks().isEmpty(); }));
    EXPECT_EQ(tasks->tasks().begin()->terminalID, card.id);
}

TEST_F(ComputerUseDelegationTest, RefusesWhatCannotBeDelegatedBeforeAnyDaemonStarts) {
    activateWorkspace(projectA);
    installClaude();
    const QJsonArray seven{"Mail", "Notes", "A", "B", "C", "D", "E"};
    const struct {
        const char* name;
        QJsonObject args;
        QString error;
    } cases[] = {
        {"another agent",
         {{"agent", "gemini"}, {"goal", "x"}, {"apps", QJsonArray{"Mail"}}},
         "A background Computer Use task can run with Claude Code or Codex."},
        {"a goal too long",
         {{"goal", QString(2001, u'g')}, {"apps", QJsonArray{"Mail"}}},
         "What should the background agent do?"},
        {"no goal", {{"goal", "  "}, {"apps", QJsonArray{"Mail"}}}, "What should the background agent do?"},
        {"seven apps", {{"goal", "x"}, {"apps", seven}}, "Name up to 6 apps the background agent may control."},
        {"only blank apps",
         {{"goal", "x"}, {"apps", QJsonArray{" ", ""}}},
         "Name up to 6 apps the background agent may control."},
        {"an app that is not there",
         {{"goal", "x"}, {"apps", QJsonArray{"Mail", "Nonesuch"}}},
         "I couldn't open Nonesuch, so no background agent was started."},
        {"a terminal, once opened",
         {{"goal", "x"}, {"apps", QJsonArray{"Kitty"}}},
         "A background agent can't control Kitty. Ask me to do that part directly."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = delegate(c.args);
        EXPECT_EQ(
            result,
            (QJsonObject{{"error", c.error}, {"status", "failed"}, {"verified", true}, {"effect_committed", false}}))
            << text(result);
    }
    EXPECT_EQ(bench.launches(), 0);
    EXPECT_TRUE(store.nodes().isEmpty());
    // The terminal was opened before it was refused; it stays open.
    EXPECT_GT(desktop->pidOf("org.example.Kitty"), 0);

    computerControl = false;
    EXPECT_EQ(delegate({{"goal", "x"}, {"apps", QJsonArray{"Mail"}}})["error"],
              "Computer Control is off in Quillmere Settings.");
}

TEST_F(ComputerUseDelegationTest, APromptThatCannotBeWrittenLeavesTheCardAndItsDaemon) {
    activateWorkspace(projectA);
    installClaude();
    const QJsonObject result = delegate({{"goal", "Send\x07 the draft"}, {"apps", QJsonArray{"Mail"}}});
    ASSERT_EQ(store.nodes().size(), 1);
    const CanvasNode card = store.nodes().front();
    EXPECT_EQ(result,
              (QJsonObject{{"error", "The terminal prompt contained control characters, so nothing was written."},
                           {"status", "failed"},
                           {"verified", true},
                           {"effect_committed", true},
                           {"terminal", card.title}}))
        << text(result);
    ASSERT_EQ(bench.drivers().socketPaths().size(), 1);
    EXPECT_EQ(bench.drivers().boundSession(bench.drivers().socketPaths().first()), card.id);
    EXPECT_TRUE(tasks->tasks().isEmpty());
}

TEST_F(ComputerUseDelegationTest, AMissingAgentStopsTheDaemonItStarted) {
    activateWorkspace(projectA);
    const QJsonObject result = delegate({{"agent", "codex"}, {"goal", "x"}, {"apps", QJsonArray{"Mail"}}});
    EXPECT_EQ(result["error"], "Codex isn't installed, so no background agent was started.") << text(result);
    EXPECT_EQ(result["effect_committed"], false);
    EXPECT_EQ(bench.launches(), 1);
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

TEST_F(ComputerUseDelegationTest, FinishingWithoutTheTaskCapabilityIsUnbound) {
    ToolExecutionContext noPlan = computerUseTurn();
    noPlan.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
    ToolExecutionContext untrusted = computerUseTurn();
    untrusted.containsUntrustedContent = true;
    const struct {
        const char* name;
        QJsonObject args;
        ToolExecutionContext context;
    } cases[] = {
        {"no active task", {{"name", "Mail"}}, computerUseTurn()},
        {"no computer-use plan", {{"task_token", "task-1"}}, noPlan},
        {"untrusted content", {{"task_token", "task-1"}}, untrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = route(ToolName::finishComputerUse, c.args, c.context);
        EXPECT_EQ(result["failure_code"], "computer_control_finish_unbound") << text(result);
        EXPECT_EQ(result["error"], "The Computer Use workflow cannot finish without its exact task capability.");
        EXPECT_EQ(result["status"], "failed");
        EXPECT_EQ(result["effect_committed"], false);
        EXPECT_EQ(result["next_required_action"], "list_controls");
    }
    EXPECT_TRUE(driver.observed.isEmpty());
}

TEST_F(ComputerUseDelegationTest, AReversiblePlannerFinishCompletesWithoutAJudge) {
    ToolExecutionContext context = computerUseTurn();
    context.plannerJudgedReversibleFinish = true;
    const QJsonObject result =
        route(ToolName::finishComputerUse, {{"task_token", " task-1 "}, {"name", "Mail"}}, context);
    EXPECT_EQ(result["status"], "succeeded") << text(result);
    EXPECT_EQ(result["goal_judgment"], "planner");
    EXPECT_EQ(result["computer_use_complete"], true);
    EXPECT_EQ(result["requested_outcome_verified"], true);
    EXPECT_EQ(result["effect_committed"], false);
    EXPECT_EQ(result["final_snapshot_token"], "snap-2");
    EXPECT_EQ(driver.judgeRequests, 0);
    ASSERT_EQ(driver.observed.size(), 1);
    EXPECT_EQ(driver.observed.first().taskToken, "task-1");
    EXPECT_EQ(driver.observed.first().appName, "Mail");
    EXPECT_FALSE(driver.observed.first().includeVisual);
    EXPECT_EQ(driver.issued, QStringList{"task-1/snap-1"});
    EXPECT_EQ(driver.consumed, QStringList{"goal-1"});

    // Without the planner's judgement, a judge is needed and none is there.
    context.plannerJudgedReversibleFinish = false;
    const QJsonObject judged = route(ToolName::finishComputerUse, {{"task_token", "task-1"}}, context);
    EXPECT_EQ(judged["failure_code"], "computer_control_goal_judge_unavailable") << text(judged);
    EXPECT_EQ(judged["status"], "pending_verification");
    EXPECT_EQ(driver.judgeRequests, 1);
    EXPECT_EQ(driver.observed.size(), 2);
    EXPECT_EQ(driver.issued.size(), 2);
}

// The independent judge is the fake model service.
class JudgedFinishTest : public ComputerUseDelegationTest {
protected:
    void SetUp() override {
        ComputerUseDelegationTest::SetUp();
        service = std::make_unique<CognitionService>(cognitionClock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())},
                                                     CognitionService::OnDeviceResponder{});
        cognition = service.get();
        server.handler =
            [this](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
            if (request.model().isEmpty())
                return test::FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
            ++questions;
            return test::FakeModelServer::generation(verdict);
        };
        driver.authorized = true;
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer server{identity};
    test::ScopedTrust trust{identity.certificate};
    ManualClock cognitionClock;
    std::unique_ptr<CognitionService> service;
    QJsonObject verdict;
    int questions = 0;
};

TEST_F(JudgedFinishTest, OnlyASureJudgeWithSufficientEvidenceCompletesTheGoal) {
    const struct {
        const char* confidence;
        bool achieved;
        QString status;
        QString code;
    } cases[] = {
        {"high", true, "succeeded", {}},
        {"medium", true, "pending_verification", "computer_control_goal_not_independently_verified"},
        {"high", false, "pending_verification", "computer_control_goal_not_independently_verified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confidence);
        verdict = {{"achieved", c.achieved}, {"confidence", c.confidence}, {"evidence", "sufficient"}};
        const int asked = questions;
        const QJsonObject result =
            route(ToolName::finishComputerUse, {{"task_token", "task-1"}, {"name", "Mail"}}, computerUseTurn());
        EXPECT_EQ(questions, asked + 1);
        EXPECT_EQ(result["status"], c.status) << text(result);
        if (c.code.isEmpty())
            EXPECT_EQ(result["goal_judgment"], "independent");
        else
            EXPECT_EQ(result["failure_code"], c.code);
    }
}

}  // namespace
}  // namespace qm::computerusedelegationtests
