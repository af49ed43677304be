// The gate's terminal road over real terminals: a plain shell card "build" and a
// Codex-style fake agent card "Codex" on their own ptys, the real action ledger and
// telemetry, and the application's authority.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QFile>
#include <QJsonDocument>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::test {
namespace {

namespace TerminalGateWords {

QStringList terminalMessages;

void captureTerminalLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (QLatin1String(context.category) == QLatin1String("com.quillmere.app.terminal"))
        terminalMessages.append(QStringLiteral("%1 %2").arg(type == QtCriticalMsg ? "error" : "other", text));
}

}  // namespace TerminalGateWords

class TerminalGateTest : public TerminalCanvasTest {
protected:
    void SetUp() override {
        TerminalCanvasTest::SetUp();
        ledgerPath = folder.filePath(QStringLiteral("action-ledger.json"));
        auto opened = ActionLedger::open(ledgerPath, {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &store;
        services.terminals = &terminals;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        orchestrator->authorizationDenial = &Orchestrator::finalPlanTerminalPromptAuthority;
        shell = addShellCard(QStringLiteral("build"));
        codex = addAgentCard(AgentKind::codex, QStringLiteral("Codex"));
        ASSERT_TRUE(waitUntilReady(shell));
        ASSERT_TRUE(waitUntilReady(codex));
    }

    void TearDown() override {
        orchestrator.reset();
        TerminalCanvasTest::TearDown();
    }

    static ToolExecutionContext finalContext(const QString& words, const QString& callID, quint64 epoch = 4) {
        ToolExecutionContext context = finalGeminiPlan(words);
        context.callID = callID;
        context.userIntentEpoch = epoch;
        return context;
    }

    // Runs the call while the manual clock moves on: the handler waits on it for the
    // agent's turn.
    QJsonObject execute(const QString& name, const QJsonObject& args, const ToolExecutionContext& context) {
        std::optional<QJsonObject> result;
        auto running = [](Orchestrator* gate, QString tool, QJsonObject arguments, ToolExecutionContext callContext,
                          std::optional<QJsonObject>* into) -> QCoro::Task<> {
            *into = co_await gate->execute(std::move(tool), std::move(arguments), std::move(callContext));
        }(orchestrator.get(), name, args, context, &result);
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << name.toStdString();
        return result.value_or(QJsonObject());
    }

    static QJsonObject send(const QString& terminal, const QString& text, QJsonValue submit = true) {
        return QJsonObject{
            {QStringLiteral("terminal"), terminal}, {QStringLiteral("text"), text}, {QStringLiteral("submit"), submit}};
    }

    QByteArray ledgerFile() const {
        QFile file(ledgerPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::optional<ActionLedgerEntry> entry(const QString& callID, const QString& tool, const QJsonObject& request) {
        const auto found = ledger->lookupByCallIdentity(QStringLiteral("conversation"), callID, tool, request);
        if (!found || !*found) return std::nullopt;
        return (*found)->entry;
    }

    QString ledgerPath;
    std::unique_ptr<ActionLedger> ledger;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    std::unique_ptr<Orchestrator> orchestrator;
    CanvasNode shell;
    CanvasNode codex;
};

TEST_F(TerminalGateTest, MalformedOrUnboundDeliveriesWriteNothing) {
    TerminalGateWords::terminalMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&TerminalGateWords::captureTerminalLog);
    const struct {
        const char* label;
        QString tool;
        QJsonObject args;
        QString error;
        QString failureCode;
    } cases[] = {
        {"a submit that is not a Boolean",
         QStringLiteral("send_prompt"),
         send(QStringLiteral("Codex"), QStringLiteral("run the tests"), QStringLiteral("yes")),
         QStringLiteral("Terminal delivery requires an explicit submit Boolean. Nothing was written."),
         {}},
        {"a tab in the text",
         QStringLiteral("send_prompt"),
         send(QStringLiteral("nosuch"), QStringLiteral("echo a\tb")),
         QStringLiteral("The terminal prompt contained control characters, so nothing was written."),
         {}},
        {"no such terminal", QStringLiteral("send_prompt"), send(QStringLiteral("nosuch"), QStringLiteral("echo hi")),
         QStringLiteral("That terminal could not be bound to one exact running session. List the terminals and retry "
                        "with its title or id."),
         QStringLiteral("terminal_target_unresolved")},
        {"a retry whose operation is not exactly send or append", QStringLiteral("retry_terminal_delivery"),
         QJsonObject{{QStringLiteral("replan_token"), QStringLiteral("0b6c7f0e-0000-4000-8000-000000000000")},
                     {QStringLiteral("compatible_operation"), QStringLiteral("Send")},
                     {QStringLiteral("terminal"), QStringLiteral("Codex")}},
         QStringLiteral("That terminal retry request was incomplete or could not be assigned one exact durable "
                        "identity. Nothing was written."),
         QStringLiteral("terminal_retry_capability_unavailable")},
    };
    int call = 0;
    for (const auto& c : cases) {
        const QJsonObject result = execute(
            c.tool, c.args, finalContext(c.args.value("text").toString(), QStringLiteral("bad-%1").arg(++call)));
        EXPECT_EQ(result.value("error").toString(), c.error) << c.label;
        EXPECT_EQ(result.value("failure_code").toString(), c.failureCode) << c.label;
        EXPECT_NE(result.value("status").toString(), QStringLiteral("succeeded")) << c.label;
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(TerminalGateWords::terminalMessages.size(), 1)
        << TerminalGateWords::terminalMessages.join('\n').toStdString();
    if (!TerminalGateWords::terminalMessages.isEmpty()) {
        EXPECT_TRUE(TerminalGateWords::terminalMessages.first().startsWith(
            QStringLiteral("error terminal delivery target binding rejected")));
    }
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(agentReads(codex).isEmpty());
    EXPECT_FALSE(sessionOf(shell).visibleOutput(40).contains(QStringLiteral("echo")));
}

TEST_F(TerminalGateTest, TheUsersWholeWordsReachTheNamedAgentOnceWithAReceipt) {
    const QJsonObject args = send(QStringLiteral("Codex"), QStringLiteral("run the tests"));
    const ToolExecutionContext context = finalContext(QStringLiteral("run the tests"), QStringLiteral("k1"));
    const QJsonObject result = execute(QStringLiteral("send_prompt"), args, context);
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(result).toJson().toStdString();
    EXPECT_TRUE(result.value("verified").toBool());
    for (const QString& key : result.keys()) EXPECT_FALSE(key.startsWith(u'_')) << key.toStdString();
    EXPECT_TRUE(runUntil([&] { return !agentSubmits(codex).isEmpty(); }));
    EXPECT_EQ(agentReads(codex), QByteArray("\x1b[200~run the tests\x1b[201~\r"));
    EXPECT_EQ(agentSubmits(codex), QStringList{QStringLiteral("run the tests")});
    const auto recorded = entry(QStringLiteral("k1"), QStringLiteral("send_prompt"), args);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->state, ActionLedgerState::succeeded);
    EXPECT_FALSE(ledgerFile().contains("run the tests"));

    // The same call again is answered from its receipt and types nothing.
    const QJsonObject again = execute(QStringLiteral("send_prompt"), args, context);
    EXPECT_TRUE(again.value("deduplicated").toBool()) << QJsonDocument(again).toJson().toStdString();
    EXPECT_EQ(again.value("ledger_state").toString(), QStringLiteral("succeeded"));
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(agentSubmits(codex).size(), 1);
}

TEST_F(TerminalGateTest, TwoFailuresOfOneActionBrakeTheThirdOnlyWithinTheTurn) {
    int handled = 0;
    orchestrator->router().setHandler(
        ToolName::sendPrompt, [&handled](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
            ++handled;
            return []() -> QCoro::Task<QJsonObject> {
                co_return QJsonObject{{"error", "The agent did not take the prompt."}, {"status", "failed"}};
            }();
        });
    const QJsonObject args = send(QStringLiteral("Codex"), QStringLiteral("run the tests"));
    for (int attempt = 1; attempt <= 2; ++attempt)
        execute(QStringLiteral("send_prompt"), args,
                finalContext(QStringLiteral("run the tests"), QStringLiteral("e7-%1").arg(attempt), 7));
    EXPECT_EQ(handled, 2);
    const QJsonObject braked = execute(QStringLiteral("send_prompt"), args,
                                       finalContext(QStringLiteral("run the tests"), QStringLiteral("e7-3"), 7));
    EXPECT_EQ(braked.value("failure_code").toString(), QStringLiteral("retry_storm_braked"));
    EXPECT_EQ(handled, 2);
    execute(QStringLiteral("send_prompt"), args,
            finalContext(QStringLiteral("run the tests"), QStringLiteral("e8-1"), 8));
    EXPECT_EQ(handled, 3);
}

TEST_F(TerminalGateTest, AResendOfferBindsInTheNextTurnAfterARollbackAndOnlyOnce) {
    // A coding agent's composer is always reconciled to a corrected operation, so the
    // offer is issued as the gate issues one for a refused append onto an empty box.
    const QJsonObject append{{QStringLiteral("terminal"), QStringLiteral("Codex")},
                             {QStringLiteral("text"), QStringLiteral("run the tests")},
                             {QStringLiteral("submit"), true}};
    TerminalDeliveryReconciliationFailure failure;
    failure.code = QStringLiteral("terminal_delivery_state_mismatch");
    failure.replanAllowed = true;
    failure.requestedOperation = QStringLiteral("append_to_draft");
    failure.observedComposerState = QStringLiteral("empty");
    const TerminalSession& session = sessionOf(codex);
    const auto fields = orchestrator->terminalReplanCapabilities().terminalReplanCapabilityFields(
        QStringLiteral("append_terminal_prompt"), failure,
        TerminalIdentity{session.id, rawValue(session.agent), session.directory, session.title()},
        [] { return std::optional<QString>(); }, append,
        finalContext(QStringLiteral("run the tests"), QStringLiteral("r1"), 4), clock.uptime());
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->value("compatible_operation").toString(), QStringLiteral("send"));
    const QString token = fields->value("replan_token").toString();

    const QJsonObject retry{{QStringLiteral("replan_token"), token},
                            {QStringLiteral("compatible_operation"), QStringLiteral("send")},
                            {QStringLiteral("terminal"), QStringLiteral("Codex")}};
    // Refused after binding: the reservation is rolled back and the capability stays usable.
    orchestrator->authorizationDenial = [](const QString&, const QJsonObject&, const ToolExecutionContext&) {
        return std::optional<QString>(QStringLiteral("not now"));
    };
    const QJsonObject denied = execute(QStringLiteral("retry_terminal_delivery"), retry,
                                       finalContext(QStringLiteral("yes"), QStringLiteral("r2"), 5));
    EXPECT_EQ(denied.value("failure_code").toString(), QStringLiteral("authorization_denied"));
    EXPECT_TRUE(orchestrator->terminalReplanCapabilities().reservations().reservations().isEmpty());

    orchestrator->authorizationDenial = &Orchestrator::finalPlanTerminalPromptAuthority;
    const QJsonObject resent = execute(QStringLiteral("retry_terminal_delivery"), retry,
                                       finalContext(QStringLiteral("yes"), QStringLiteral("r3"), 5));
    EXPECT_EQ(resent.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(resent).toJson().toStdString();
    EXPECT_TRUE(runUntil([&] { return !agentSubmits(codex).isEmpty(); }));
    EXPECT_EQ(agentSubmits(codex), QStringList{QStringLiteral("run the tests")});

    // Consumed: the same token binds no second time.
    const QJsonObject twice = execute(QStringLiteral("retry_terminal_delivery"), retry,
                                      finalContext(QStringLiteral("yes"), QStringLiteral("r4"), 5));
    EXPECT_EQ(twice.value("failure_code").toString(), QStringLiteral("terminal_retry_capability_unavailable"));
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(agentSubmits(codex).size(), 1);
}

TEST_F(TerminalGateTest, ThePromptToolsReachOnlyCodingAgentsUnderAFinalPlan) {
    const struct {
        const char* label;
        QString terminal;
        ToolSemanticAuthority authority;
        bool allowed;
    } cases[] = {
        {"a coding agent under the final plan", QStringLiteral("Codex"), ToolSemanticAuthority::trustedFinalGeminiPlan,
         true},
        {"a plain shell", QStringLiteral("build"), ToolSemanticAuthority::trustedFinalGeminiPlan, false},
        {"no final plan", QStringLiteral("Codex"), ToolSemanticAuthority::legacyLocalText, false},
    };
    for (const auto& c : cases) {
        QJsonObject args = send(c.terminal, QStringLiteral("run the tests"));
        args.insert(QStringLiteral("_resolved_terminal_agent"),
                    c.terminal == QLatin1String("build") ? QStringLiteral("shell") : QStringLiteral("codex"));
        ToolExecutionContext context = finalContext(QStringLiteral("run the tests"), QStringLiteral("a"));
        context.semanticAuthority = c.authority;
        EXPECT_EQ(!Orchestrator::finalPlanTerminalPromptAuthority(QStringLiteral("send_prompt"), args, context),
                  c.allowed)
            << c.label;
    }
    EXPECT_TRUE(Orchestrator::finalPlanTerminalPromptAuthority(
        QStringLiteral("set_clipboard"), QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}},
        finalContext(QStringLiteral("copy x"), QStringLiteral("b"))));
}

}  // namespace
}  // namespace qm::test
