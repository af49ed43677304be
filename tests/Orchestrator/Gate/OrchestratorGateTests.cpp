#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"

namespace qm::orchestratorgatetests {
namespace {

using namespace std::chrono_literals;
using IntentAuthority::Denial;

struct RecordedCall {
    QString tool;
    QJsonObject result;
    qint64 durationMs = 0;
};

// The gate over a real ledger file, real telemetry and traces, the manual clock and
// handlers that count what reaches them.
class OrchestratorGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ledgerPath = folder.filePath(QStringLiteral("action-ledger.json"));
        openLedger();
        build();
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    void openLedger() {
        ledger.reset();
        ledgerError.reset();
        auto opened = ActionLedger::open(ledgerPath, {}, clock);
        if (opened)
            ledger = std::move(*opened);
        else
            ledgerError = describe(opened.error());
    }

    void build() {
        orchestrator.reset();
        received.clear();
        ToolRouter::Services services;
        services.clock = &clock;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.actionLedgerInitializationError = [this] { return ledgerError; };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        // The gate asks the test's authority, which a test may change between calls.
        authority = Orchestrator::defaultHooks(&clock).authorizationDenial;
        gate.hooks.authorizationDenial = [this](ToolName name, const QJsonObject& args, const GateBindings& bound,
                                                const ToolExecutionContext& context) {
            return authority(name, args, bound, context);
        };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        QObject::connect(&telemetry, &TelemetryStore::callRecorded,
                         [this](const QString& tool, const QJsonObject& result, qint64 ms) {
                             recorded.append({tool, result, ms});
                         });
    }

    void allowEverything() {
        authority = [](ToolName, const QJsonObject&, const GateBindings&, const ToolExecutionContext&) {
            return std::optional<QString>();
        };
    }

    // A handler that records the arguments it received and answers `result`.
    void countingHandler(ToolName tool, QJsonObject result = ToolResults::succeeded(true)) {
        orchestrator->router().setHandler(
            tool, [this, tool, result](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                received[tool].append(args);
                return ready(result);
            });
    }
    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    static ToolExecutionContext finalContext(const QString& callID = QStringLiteral("call-1"), quint64 epoch = 4) {
        ToolExecutionContext context;
        context.userIntent = QStringLiteral("put it on the clipboard");
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = callID;
        context.sessionGeneration = 1;
        context.userIntentEpoch = epoch;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    QJsonObject execute(const QString& name, const QJsonObject& args, const ToolExecutionContext& context,
                        std::function<bool()> shouldCancel = {}, std::function<void()> committed = {}) {
        return QCoro::waitFor(
            orchestrator->execute(name, args, context, std::move(shouldCancel), std::move(committed)));
    }

    // The question `asked` is said to the user, who answers it in the next turn with `words`,
    // their own final; what the model's approve of it is answered.
    QJsonObject answerQuestion(const QJsonObject& asked, const QString& conversation, const QString& words) {
        VoiceConfirmationQueue& queue = orchestrator->confirmations();
        queue.markVoiceConfirmationDelivered(asked);
        queue.armPendingVoiceConfirmation(conversation, 1, 4, asked.value(QStringLiteral("question")).toString(),
                                          std::nullopt);
        ToolExecutionContext answering = finalContext(QStringLiteral("answer"), 5);
        answering.conversationID = conversation;
        answering.userIntent = words;
        return execute(QStringLiteral("confirmation_tool"),
                       {{QStringLiteral("action"), QStringLiteral("respond")},
                        {QStringLiteral("token"), asked.value(QStringLiteral("confirmation_token"))},
                        {QStringLiteral("decision"), QStringLiteral("approve")}},
                       answering);
    }

    // Starts a call and returns while its handler is still waiting.
    void start(const QString& name, const QJsonObject& args, const ToolExecutionContext& context,
               std::function<bool()> shouldCancel = {}) {
        pending.reset();
        running = run(name, args, context, std::move(shouldCancel));
    }
    QCoro::Task<> run(QString name, QJsonObject args, ToolExecutionContext context, std::function<bool()> cancel) {
        pending =
            co_await orchestrator->execute(std::move(name), std::move(args), std::move(context), std::move(cancel));
    }

    void advance(Nanoseconds by) {
        clock.advance(by);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    std::optional<ActionLedgerEntry> onlyEntry() {
        const auto found = ledger->lookupByCallIdentity(QStringLiteral("conversation-1"), QStringLiteral("call-1"),
                                                        QStringLiteral("set_clipboard"), clipboardArgs);
        if (!found || !*found) return std::nullopt;
        return (*found)->entry;
    }

    QByteArray ledgerFile() const {
        QFile file(ledgerPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QString ledgerPath;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    VoiceActionTraceStore traces{clock};
    std::unique_ptr<ActionLedger> ledger;
    std::optional<QString> ledgerError;
    Orchestrator::AuthorityDecision authority;
    std::unique_ptr<Orchestrator> orchestrator;
    QHash<ToolName, QList<QJsonObject>> received;
    QList<RecordedCall> recorded;
    std::optional<QJsonObject> pending;
    QCoro::Task<> running;
    const QJsonObject clipboardArgs{{QStringLiteral("text"), QStringLiteral("PRIVATE")}};
};

TEST_F(OrchestratorGateTest, AnUnregisteredToolIsRefusedWithOneKeyAndTheLedgerUntouched) {
    const QJsonObject result = execute(QStringLiteral("frobnicate"), {}, finalContext());
    EXPECT_EQ(result,
              (QJsonObject{{QStringLiteral("error"),
                            QStringLiteral("Tool frobnicate is not registered in Quillmere's safety policy.")}}));
    EXPECT_FALSE(QFile::exists(ledgerPath));
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded.first().tool, QStringLiteral("frobnicate"));
    EXPECT_EQ(recorded.first().durationMs, 0);
}

// Words past what the gate reads are refused before the name is looked at, so a name that
// reaches no tool gets the same denial as any other call.
TEST_F(OrchestratorGateTest, WordsPastTheBoundAreRefusedBeforeANameThatReachesNoTool) {
    ToolExecutionContext context = finalContext();
    while (context.userIntent.size() <= IntentAuthority::maximumAuthorityCharacters)
        context.userIntent += QStringLiteral(" and then some more words");
    const struct {
        QString name;
        QJsonObject args;
    } cases[] = {
        {QStringLiteral("frobnicate"), {}},
        {QStringLiteral("terminal_tool"), {{QStringLiteral("action"), QStringLiteral("dance")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        recorded.clear();
        const QJsonObject result = execute(c.name, c.args, context);
        EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
        EXPECT_EQ(result.value(QStringLiteral("error")).toString(),
                  IntentAuthority::denialMessage(IntentAuthority::Denial::wordsTooLongToCheck));
        ASSERT_EQ(recorded.size(), 1);
        EXPECT_EQ(recorded.first().tool, c.name);
    }
    EXPECT_FALSE(QFile::exists(ledgerPath));
}

TEST_F(OrchestratorGateTest, AnInvalidFacadeActionIsRefusedUnderTheFacadeName) {
    const QJsonObject result =
        execute(QStringLiteral("terminal_tool"), {{QStringLiteral("action"), QStringLiteral("dance")}}, finalContext());
    EXPECT_EQ(result.value(QStringLiteral("error")).toString(),
              QStringLiteral("The terminal_tool action or its required fields are invalid."));
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded.first().tool, QStringLiteral("terminal_tool"));
}

TEST_F(OrchestratorGateTest, AReceiptKeepsNoPayloadAndARepeatAfterReopeningIsAnsweredFromIt) {
    allowEverything();
    countingHandler(ToolName::setClipboard, QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                                        {QStringLiteral("verified"), true},
                                                        {QStringLiteral("text"), QStringLiteral("PRIVATE")}});
    const QJsonObject first = execute(QStringLiteral("set_clipboard"), clipboardArgs, finalContext());
    EXPECT_EQ(first.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(received.value(ToolName::setClipboard).size(), 1);

    const auto entry = onlyEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, ActionLedgerState::succeeded);
    EXPECT_FALSE(ledgerFile().contains("PRIVATE"));
    EXPECT_TRUE(ledgerFile().contains("This exact action already completed and was not executed again."));

    openLedger();
    build();
    allowEverything();
    countingHandler(ToolName::setClipboard);
    const QJsonObject repeat = execute(QStringLiteral("set_clipboard"), clipboardArgs, finalContext());
    EXPECT_EQ(repeat, (QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                   {QStringLiteral("verified"), true},
                                   {QStringLiteral("note"),
                                    QStringLiteral("This exact action already completed and was not executed again.")},
                                   {QStringLiteral("original_status"), QStringLiteral("succeeded")},
                                   {QStringLiteral("deduplicated"), true},
                                   {QStringLiteral("ledger_state"), QStringLiteral("succeeded")}}));
    EXPECT_TRUE(received.value(ToolName::setClipboard).isEmpty());
}

TEST_F(OrchestratorGateTest, AnEffectNeedsAStableCallIdentityAndAnOpenLedger) {
    allowEverything();
    countingHandler(ToolName::setClipboard);
    const QJsonObject noIdentity = execute(QStringLiteral("set_clipboard"), clipboardArgs, finalContext(QString()));
    EXPECT_EQ(noIdentity, (QJsonObject{{QStringLiteral("error"),
                                        QStringLiteral("The Live API did not provide a stable call identity, so "
                                                       "Quillmere refused to risk executing this side effect twice.")},
                                       {QStringLiteral("status"), QStringLiteral("failed")}}));

    QFile damaged(ledgerPath);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{");
    damaged.close();
    openLedger();
    ASSERT_FALSE(ledger);
    const QJsonObject unavailable = execute(QStringLiteral("set_clipboard"), clipboardArgs, finalContext());
    EXPECT_EQ(unavailable.value(QStringLiteral("error")).toString(),
              QStringLiteral("The action safety ledger is unavailable. Side effects are disabled until local action "
                             "data is repaired or deleted in Settings."));
    EXPECT_EQ(unavailable.value(QStringLiteral("detail")).toString(), *ledgerError);
    EXPECT_TRUE(received.value(ToolName::setClipboard).isEmpty());
    // A read needs neither.
    countingHandler(ToolName::listTerminals);
    execute(QStringLiteral("list_terminals"), {}, finalContext(QString()));
    EXPECT_EQ(received.value(ToolName::listTerminals).size(), 1);
}

TEST_F(OrchestratorGateTest, TheWordAuthorityRefusesWhatTheUsersOwnWordsDidNotAsk) {
    countingHandler(ToolName::setClipboard);
    countingHandler(ToolName::readClipboard);
    countingHandler(ToolName::finishComputerUse);
    // Spoken words alone, no trusted plan: the clipboard text was never said.
    const struct {
        QString name;
        QJsonObject args;
        QString denial;
    } cases[] = {
        {QStringLiteral("set_clipboard"), clipboardArgs,
         IntentAuthority::denialMessage(Denial::actionAndDestinationUnbound)},
        {QStringLiteral("read_clipboard"), QJsonObject{},
         IntentAuthority::denialMessage(Denial::privateReadNotAsked, QStringLiteral("your clipboard"),
                                        QStringLiteral("what's on my clipboard"))},
    };
    for (const auto& c : cases) {
        ToolExecutionContext spoken = finalContext(c.name);
        spoken.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
        spoken.userIntent = QStringLiteral("what's the weather");
        const QJsonObject result = execute(c.name, c.args, spoken);
        EXPECT_EQ(result, (QJsonObject{{QStringLiteral("error"), c.denial},
                                       {QStringLiteral("status"), QStringLiteral("denied")},
                                       {QStringLiteral("verified"), true},
                                       {QStringLiteral("failure_code"), QStringLiteral("authorization_denied")}}))
            << c.name.toStdString();
    }
    EXPECT_TRUE(received.value(ToolName::setClipboard).isEmpty());
    EXPECT_TRUE(received.value(ToolName::readClipboard).isEmpty());
    const auto denied = ledger->lookupByCallIdentity(QStringLiteral("conversation-1"), QStringLiteral("set_clipboard"),
                                                     QStringLiteral("set_clipboard"), clipboardArgs);
    ASSERT_TRUE(denied && *denied);
    EXPECT_EQ((*denied)->entry.state, ActionLedgerState::denied);
    // A call that neither acts nor reads anything private is not refused.
    execute(QStringLiteral("finish_computer_use"), {}, finalContext(QStringLiteral("finish")));
    EXPECT_EQ(received.value(ToolName::finishComputerUse).size(), 1);
}

TEST_F(OrchestratorGateTest, KeysOfTheGateItselfNeverComeFromTheCaller) {
    allowEverything();
    countingHandler(ToolName::setClipboard);
    QJsonObject args = clipboardArgs;
    args.insert(QStringLiteral("_resolved_computer_control"), true);
    args.insert(QStringLiteral("_cognition_confirmed_empty"), true);
    execute(QStringLiteral("set_clipboard"), args, finalContext());
    execute(QStringLiteral("clipboard_tool"),
            {{QStringLiteral("action"), QStringLiteral("copy")},
             {QStringLiteral("text"), QStringLiteral("other")},
             {QStringLiteral("_cognition_confirmed_empty"), true}},
            finalContext(QStringLiteral("call-2")));
    const auto reached = received.value(ToolName::setClipboard);
    ASSERT_EQ(reached.size(), 2);
    EXPECT_EQ(reached.at(0), clipboardArgs);
    for (const QJsonObject& reachedArgs : reached)
        for (const QString& key : reachedArgs.keys())
            EXPECT_FALSE(key.startsWith(QLatin1Char('_'))) << key.toStdString();

    // The payload boundary's marks and catalog identities are trusted later only because
    // the caller can never send them.
    countingHandler(ToolName::playOnSpotify);
    const QJsonArray identities{QJsonObject{{QStringLiteral("title"), QStringLiteral("anything at all")}}};
    ToolExecutionContext spoken = finalContext(QStringLiteral("call-3"));
    spoken.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    spoken.userIntent = QStringLiteral("play blue river on spotify");
    execute(QStringLiteral("play_on_spotify"),
            {{QStringLiteral("query"), QStringLiteral("blue river")},
             {QStringLiteral("_payload_boundary"), QStringLiteral("trusted_structured_plan")},
             {QStringLiteral("_catalog_identities"), identities},
             {QStringLiteral("_authoritative_catalog_identities"), identities}},
            spoken);
    ASSERT_EQ(received.value(ToolName::playOnSpotify).size(), 1);
    // The player gets the identities of the user's own words, and the title they read as.
    const QJsonArray spokenIdentities{QJsonObject{{QStringLiteral("title"), QStringLiteral("blue river")}}};
    EXPECT_EQ(received.value(ToolName::playOnSpotify).front(),
              (QJsonObject{{QStringLiteral("query"), QStringLiteral("blue river")},
                           {QStringLiteral("title"), QStringLiteral("blue river")},
                           {QStringLiteral("_catalog_identities"), spokenIdentities},
                           {QStringLiteral("_authoritative_catalog_identities"), spokenIdentities}}));
}

TEST_F(OrchestratorGateTest, ACallCancelledBeforeTheBoundaryIsRecordedCancelled) {
    allowEverything();
    countingHandler(ToolName::setClipboard);
    bool committed = false;
    const QJsonObject result = execute(
        QStringLiteral("set_clipboard"), clipboardArgs, finalContext(), [] { return true; }, [&] { committed = true; });
    EXPECT_EQ(
        result,
        (QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                     {QStringLiteral("error"), QStringLiteral("This tool call was cancelled before execution.")}}));
    EXPECT_FALSE(committed);
    EXPECT_TRUE(received.value(ToolName::setClipboard).isEmpty());
    const auto entry = onlyEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, ActionLedgerState::cancelled);
}

TEST_F(OrchestratorGateTest, ACancelDuringTheHandlerTripsItsTokenAtTheNextWatch) {
    allowEverything();
    EffectCancellationTokenPtr seen;
    orchestrator->router().setHandler(
        ToolName::setClipboard,
        [this, &seen](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr token) -> QCoro::Task<QJsonObject> {
            seen = token;
            co_await clock.sleep(10s);
            co_return ToolResults::succeeded(true);
        });
    bool cancel = false;
    int commits = 0;
    start(QStringLiteral("set_clipboard"), clipboardArgs, finalContext(), [&] { return cancel; });
    ASSERT_TRUE(test::waitUntil([&] { return seen != nullptr; }));
    EXPECT_EQ(commits, 0);
    cancel = true;
    EXPECT_FALSE(seen->isCancelled());
    advance(24ms);
    EXPECT_FALSE(seen->isCancelled());
    advance(1ms);
    EXPECT_TRUE(seen->isCancelled());
    advance(10s);
    ASSERT_TRUE(test::waitUntil([&] { return pending.has_value(); }));
    // The effect had committed: the ledger keeps its outcome, not a cancellation.
    EXPECT_EQ(onlyEntry()->state, ActionLedgerState::succeeded);
}

TEST_F(OrchestratorGateTest, TheHandlersDurationIsCountedInWholeMilliseconds) {
    allowEverything();
    orchestrator->router().setHandler(
        ToolName::setClipboard,
        [this](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) -> QCoro::Task<QJsonObject> {
            co_await clock.sleep(1999600us);
            co_return ToolResults::succeeded(true);
        });
    start(QStringLiteral("set_clipboard"), clipboardArgs, finalContext());
    advance(1999600us);
    ASSERT_TRUE(test::waitUntil([&] { return pending.has_value(); }));
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_EQ(recorded.last().tool, QStringLiteral("set_clipboard"));
    EXPECT_EQ(recorded.last().durationMs, 1999);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(OrchestratorGateTest, EffectDidCommitIsCalledOnceOnlyForACallThatReachesItsHandler) {
    allowEverything();
    countingHandler(ToolName::setClipboard);
    int commits = 0;
    execute(QStringLiteral("set_clipboard"), clipboardArgs, finalContext(), {}, [&] { ++commits; });
    EXPECT_EQ(commits, 1);
    authority = [](ToolName, const QJsonObject&, const GateBindings&, const ToolExecutionContext&) {
        return std::optional<QString>(QStringLiteral("refused"));
    };
    execute(QStringLiteral("set_clipboard"), clipboardArgs, finalContext(QStringLiteral("call-2")), {},
            [&] { ++commits; });
    EXPECT_EQ(commits, 1);
}

TEST_F(OrchestratorGateTest, AConfirmationAnswerNeedsTheUsersFinalWords) {
    ToolExecutionContext partial = finalContext();
    partial.authorityIsFinal = false;
    const QJsonObject result = execute(QStringLiteral("confirmation_tool"),
                                       {{QStringLiteral("action"), QStringLiteral("respond")},
                                        {QStringLiteral("token"), QStringLiteral("ABC")},
                                        {QStringLiteral("decision"), QStringLiteral("approve")}},
                                       partial);
    EXPECT_EQ(result, (QJsonObject{{QStringLiteral("error"),
                                    QStringLiteral("That spoken confirmation did not come from the user's own final "
                                                   "answer with a stable call identity.")},
                                   {QStringLiteral("status"), QStringLiteral("denied")},
                                   {QStringLiteral("verified"), true}}));
}

TEST_F(OrchestratorGateTest, AForceQuitWaitsForAnArmedYesAndThenRunsOnce) {
    allowEverything();
    countingHandler(ToolName::appAction);
    const QJsonObject asked = execute(
        QStringLiteral("app_tool"),
        {{QStringLiteral("action"), QStringLiteral("force_quit")}, {QStringLiteral("name"), QStringLiteral("Notes")}},
        finalContext(QStringLiteral("ask"), 4));
    ASSERT_EQ(asked.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"));
    EXPECT_EQ(asked.value(QStringLiteral("question")).toString(),
              QStringLiteral("Force quit the app you just named? Unsaved work could be lost. Say yes or no."));
    const QString token = asked.value(QStringLiteral("confirmation_token")).toString();
    EXPECT_EQ(token, token.toUpper());
    EXPECT_TRUE(received.value(ToolName::appAction).isEmpty());

    VoiceConfirmationQueue& queue = orchestrator->confirmations();
    queue.markVoiceConfirmationDelivered(asked);
    queue.armPendingVoiceConfirmation(QStringLiteral("conversation-1"), 1, 4, asked.value("question").toString(),
                                      std::nullopt);
    const QJsonObject answer{{QStringLiteral("action"), QStringLiteral("respond")},
                             {QStringLiteral("token"), token},
                             {QStringLiteral("decision"), QStringLiteral("approve")}};
    ToolExecutionContext yes = finalContext(QStringLiteral("yes"), 5);
    yes.userIntent = QStringLiteral("yes");
    const QJsonObject done = execute(QStringLiteral("confirmation_tool"), answer, yes);
    EXPECT_EQ(done.value(QStringLiteral("_result_provenance_tool")).toString(), QStringLiteral("app_action"));
    ASSERT_EQ(received.value(ToolName::appAction).size(), 1);
    yes.callID = QStringLiteral("y2");
    const QJsonObject again = execute(QStringLiteral("confirmation_tool"), answer, yes);
    EXPECT_EQ(again.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(received.value(ToolName::appAction).size(), 1);
}

TEST_F(OrchestratorGateTest, TheModelsApproveRunsAForceQuitOnlyOnTheUsersOwnYes) {
    const QJsonObject forceQuit{{QStringLiteral("action"), QStringLiteral("force_quit")},
                                {QStringLiteral("name"), QStringLiteral("Notes")}};
    const struct {
        QString words;
        QString error;  // empty: the action runs
        ActionLedgerState state;
        bool staysOpen;
    } cases[] = {
        {QStringLiteral("no, leave it open"),
         QStringLiteral("The user did not say yes: their answer was a no, so the action was cancelled. Nothing was "
                        "performed."),
         ActionLedgerState::cancelled, false},
        {QStringLiteral("what time is it?"),
         QStringLiteral("The user did not say yes, so nothing was performed. Their words did not answer the "
                        "question, which stays open: wait for the user's own yes or no."),
         ActionLedgerState::awaitingConsent, true},
        {QStringLiteral("put it on the clipboard"),
         QStringLiteral("The user did not say yes, so nothing was performed. Their words did not answer the "
                        "question, which stays open: wait for the user's own yes or no."),
         ActionLedgerState::awaitingConsent, true},
        {QStringLiteral("yes"), QString(), ActionLedgerState::succeeded, false},
    };
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        build();
        allowEverything();
        countingHandler(ToolName::appAction);
        const QString conversation = QStringLiteral("conversation-%1").arg(++turn);
        ToolExecutionContext asking = finalContext(QStringLiteral("ask"), 4);
        asking.conversationID = conversation;
        asking.userIntent = QStringLiteral("force quit Notes");
        const QJsonObject asked = execute(QStringLiteral("app_tool"), forceQuit, asking);
        ASSERT_EQ(asked.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"));
        const QJsonObject result = answerQuestion(asked, conversation, c.words);
        if (c.error.isEmpty()) {
            EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
            EXPECT_EQ(received.value(ToolName::appAction).size(), 1);
        } else {
            EXPECT_EQ(result, (QJsonObject{{QStringLiteral("status"), QStringLiteral("denied")},
                                           {QStringLiteral("verified"), true},
                                           {QStringLiteral("error"), c.error}}));
            EXPECT_TRUE(received.value(ToolName::appAction).isEmpty());
        }
        EXPECT_EQ(orchestrator->confirmations().pending().size(), c.staysOpen ? 1 : 0);
        const auto entry =
            ledger->lookupByCallIdentity(conversation, QStringLiteral("ask"), QStringLiteral("app_action"), forceQuit);
        ASSERT_TRUE(entry && *entry);
        EXPECT_EQ((*entry)->entry.state, c.state);
    }
}

// A card the call puts in a folder the words do not name never opens there or elsewhere on
// the model's word: a heard word that sounds like the folder is asked about and opens it only on
// the user's yes; any other is refused and says so. The words that name the folder, or no
// folder, open the card at once.
TEST_F(OrchestratorGateTest, ACardsFolderTheWordsDoNotNameIsAskedAboutOrRefused) {
    enum class Outcome { asks, acts, refused };
    const QString lantern = QStringLiteral("~/code/lantern");
    const QString unsaid = QStringLiteral(
        "The folder \u201clantern\u201d was not in what you said, so no terminal was opened. Name the folder to "
        "open one there.");
    const struct {
        const char* heard;
        const char* agent;
        bool folder;
        Outcome outcome;
        QString error = {};  // empty: another refusal than the folder's
    } cases[] = {
        {"Open Codex in London.", "codex", true, Outcome::asks},
        {"open codex in lan turn", "codex", true, Outcome::asks},
        {"open codex in lantern", "codex", true, Outcome::acts},
        {"open a codex terminal", "codex", false, Outcome::acts},
        {"Open Codex in Paris.", "codex", true, Outcome::refused, unsaid},
        {"open a codex terminal", "codex", true, Outcome::refused, unsaid},
        // What else the words do not bear out is refused as before, never asked about.
        {"don't open codex in London", "codex", true, Outcome::refused},
        {"Open Claude in London.", "codex", true, Outcome::refused},
    };
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heard);
        build();
        countingHandler(ToolName::createTerminal);
        QJsonObject args{{QStringLiteral("agent"), QString::fromLatin1(c.agent)}};
        if (c.folder) args.insert(QStringLiteral("directory"), lantern);
        const QString conversation = QStringLiteral("conversation-%1").arg(++turn);
        ToolExecutionContext asking = finalContext(QStringLiteral("ask"), 4);
        asking.conversationID = conversation;
        asking.userIntent = QString::fromUtf8(c.heard);
        asking.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
        const QJsonObject result = execute(QStringLiteral("create_terminal"), args, asking);
        const QString status = result.value(QStringLiteral("status")).toString();
        switch (c.outcome) {
        case Outcome::acts:
            EXPECT_EQ(status, QStringLiteral("succeeded")) << QJsonDocument(result).toJson().toStdString();
            ASSERT_EQ(received.value(ToolName::createTerminal).size(), 1);
            EXPECT_EQ(received.value(ToolName::createTerminal).first().value(QStringLiteral("directory")),
                      c.folder ? QJsonValue(lantern) : QJsonValue(QJsonValue::Undefined));
            break;
        case Outcome::refused:
            EXPECT_EQ(status, QStringLiteral("denied")) << QJsonDocument(result).toJson().toStdString();
            if (c.error.isEmpty())
                EXPECT_NE(result.value(QStringLiteral("error")).toString(), unsaid);
            else
                EXPECT_EQ(result.value(QStringLiteral("error")).toString(), c.error);
            EXPECT_TRUE(received.value(ToolName::createTerminal).isEmpty());
            EXPECT_TRUE(orchestrator->confirmations().pending().isEmpty());
            break;
        case Outcome::asks: {
            ASSERT_EQ(status, QStringLiteral("confirmation_required")) << QJsonDocument(result).toJson().toStdString();
            EXPECT_TRUE(result.value(QStringLiteral("question"))
                            .toString()
                            .startsWith(QStringLiteral("Did you mean \u201clantern\u201d?")))
                << QJsonDocument(result).toJson().toStdString();
            EXPECT_TRUE(received.value(ToolName::createTerminal).isEmpty());
            const QJsonObject done = answerQuestion(result, conversation, QStringLiteral("yes"));
            EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
                << QJsonDocument(done).toJson().toStdString();
            ASSERT_EQ(received.value(ToolName::createTerminal).size(), 1);
            EXPECT_EQ(received.value(ToolName::createTerminal).first().value(QStringLiteral("directory")).toString(),
                      lantern);
            break;
        }
        }
    }
}

TEST_F(OrchestratorGateTest, ClearingTheAuthorizationStateCancelsEveryOpenQuestion) {
    allowEverything();
    countingHandler(ToolName::appAction);
    const QJsonObject asked = execute(
        QStringLiteral("app_tool"),
        {{QStringLiteral("action"), QStringLiteral("force_quit")}, {QStringLiteral("name"), QStringLiteral("Notes")}},
        finalContext(QStringLiteral("ask"), 4));
    ASSERT_EQ(orchestrator->confirmations().pending().size(), 1);
    orchestrator->clearEphemeralAuthorizationState();
    EXPECT_TRUE(orchestrator->confirmations().pending().isEmpty());
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_EQ(recorded.last().result.value(QStringLiteral("note")).toString(),
              QStringLiteral("The voice authorization state was cleared."));
    // A yes that comes afterwards binds to nothing and runs nothing.
    const QJsonObject late = execute(QStringLiteral("confirmation_tool"),
                                     {{QStringLiteral("action"), QStringLiteral("respond")},
                                      {QStringLiteral("token"), asked.value(QStringLiteral("confirmation_token"))},
                                      {QStringLiteral("decision"), QStringLiteral("approve")}},
                                     finalContext(QStringLiteral("yes"), 5));
    EXPECT_EQ(late.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
    EXPECT_TRUE(received.value(ToolName::appAction).isEmpty());
}

TEST_F(OrchestratorGateTest, RetryBrakeCountsArePrunedToTheCurrentTurnPastTheLimit) {
    allowEverything();
    // A read: failures count without a ledger entry per call.
    countingHandler(ToolName::listTerminals, ToolResults::failed(QStringLiteral("no")));
    for (int i = 0; i < 200; ++i) {
        ToolExecutionContext context = finalContext(QStringLiteral("old-%1").arg(i), static_cast<quint64>(i));
        execute(QStringLiteral("list_terminals"), {}, context);
    }
    EXPECT_EQ(orchestrator->epochRetryFailureCounts().size(), 200);
    execute(QStringLiteral("list_terminals"), {}, finalContext(QStringLiteral("now"), 500));
    EXPECT_EQ(orchestrator->epochRetryFailureCounts().keys(), QStringList{QStringLiteral("500|list_terminals||")});
}

struct OutcomeCase {
    const char* label;
    QString tool;
    QJsonObject args;
    QJsonObject result;
    bool untrusted;
    std::optional<Orchestrator::FailedEffectRecord> expected;  // none: no record
};

TEST_F(OrchestratorGateTest, TheLastFailedEffectRemembersOnlyWhatARetryMayResend) {
    allowEverything();
    const QJsonObject denied{{QStringLiteral("error"), QStringLiteral("no")},
                             {QStringLiteral("status"), QStringLiteral("denied")},
                             {QStringLiteral("failure_code"), QStringLiteral("authorization_denied")}};
    const QJsonObject failed = ToolResults::failed(QStringLiteral("no"));
    const QJsonObject text{{QStringLiteral("text"), QStringLiteral("run the tests")}};
    const std::vector<OutcomeCase> cases = {
        {"denied keeps no payload", QStringLiteral("set_clipboard"), text, denied, false,
         Orchestrator::FailedEffectRecord{ToolName::setClipboard, std::nullopt, std::nullopt,
                                          QStringLiteral("authorization_denied")}},
        {"failure keeps the payload", QStringLiteral("set_clipboard"), text, failed, false,
         Orchestrator::FailedEffectRecord{ToolName::setClipboard, std::nullopt, QStringLiteral("run the tests"),
                                          std::nullopt}},
        {"a tainted payload is not kept", QStringLiteral("set_clipboard"), text, failed, true,
         Orchestrator::FailedEffectRecord{ToolName::setClipboard, std::nullopt, std::nullopt, std::nullopt}},
        {"pending without error changes nothing", QStringLiteral("set_clipboard"), text,
         QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}}, false, std::nullopt},
        {"a read never records", QStringLiteral("list_terminals"), {}, failed, false, std::nullopt},
    };
    for (const OutcomeCase& c : cases) {
        build();
        allowEverything();
        countingHandler(*toolName(c.tool), c.result);
        ToolExecutionContext context = finalContext(QString::fromLatin1(c.label));
        context.containsUntrustedContent = c.untrusted;
        execute(c.tool, c.args, context);
        const auto& records = orchestrator->lastFailedEffectByConversation();
        if (c.expected) {
            ASSERT_TRUE(records.contains(QStringLiteral("conversation-1"))) << c.label;
            EXPECT_EQ(records.value(QStringLiteral("conversation-1")), *c.expected) << c.label;
        } else {
            EXPECT_TRUE(records.isEmpty()) << c.label;
        }
    }
    // A success of any effect clears the record; "effect_committed" counts as one.
    countingHandler(ToolName::setClipboard, failed);
    execute(QStringLiteral("set_clipboard"), text, finalContext(QStringLiteral("f")));
    ASSERT_FALSE(orchestrator->lastFailedEffectByConversation().isEmpty());
    countingHandler(ToolName::setClipboard, QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                                                        {QStringLiteral("effect_committed"), true}});
    execute(QStringLiteral("set_clipboard"), text, finalContext(QStringLiteral("s")));
    EXPECT_TRUE(orchestrator->lastFailedEffectByConversation().isEmpty());
}

TEST_F(OrchestratorGateTest, UnderOutsideTextOnlyAPayloadTheUserSpokeIsKeptForARetry) {
    allowEverything();
    countingHandler(ToolName::setClipboard, ToolResults::failed(QStringLiteral("no")));
    ToolExecutionContext context = finalContext();
    context.containsUntrustedContent = true;
    context.userIntent = QStringLiteral("copy run the tests");
    execute(QStringLiteral("set_clipboard"), {{QStringLiteral("text"), QStringLiteral("run the tests")}}, context);
    EXPECT_EQ(orchestrator->lastFailedEffectByConversation().value(QStringLiteral("conversation-1")).payload,
              QStringLiteral("run the tests"));
}

TEST_F(OrchestratorGateTest, APromptIsWrittenOnlyToATerminalTheGateBound) {
    allowEverything();
    countingHandler(ToolName::sendPrompt);
    const QJsonObject unbound{{QStringLiteral("terminal"), QStringLiteral("Nova")},
                              {QStringLiteral("text"), QStringLiteral("run the tests")},
                              {QStringLiteral("submit"), true}};
    // Binding keys from the caller are dropped on entry: they bind nothing.
    QJsonObject claimed = unbound;
    claimed.insert(QStringLiteral("_resolved_terminal_id"), QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
    claimed.insert(QStringLiteral("_resolved_terminal_agent"), QStringLiteral("shell"));
    claimed.insert(QStringLiteral("_resolved_terminal_directory"), QStringLiteral("/home/user/app"));
    claimed.insert(QStringLiteral("_resolved_terminal_title"), QStringLiteral("Nova"));
    const struct {
        const char* label;
        QJsonObject args;
        bool final;
    } cases[] = {
        {"final, unbound", unbound, true},
        {"final, keys claimed by the caller", claimed, true},
        {"not final", unbound, false},
    };
    int call = 0;
    for (const auto& c : cases) {
        ToolExecutionContext context = finalContext(QStringLiteral("prompt-%1").arg(++call));
        context.userIntent = QStringLiteral("tell nova to run the tests");
        context.authorityIsFinal = c.final;
        received.clear();
        recorded.clear();
        const QJsonObject result = execute(QStringLiteral("send_prompt"), c.args, context);
        EXPECT_TRUE(received.value(ToolName::sendPrompt).isEmpty()) << c.label;
        EXPECT_EQ(result.value(QStringLiteral("failure_code")).toString(), QStringLiteral("terminal_target_unresolved"))
            << c.label;
        ASSERT_EQ(recorded.size(), 1);
        EXPECT_EQ(recorded.first().durationMs, 0);
    }
}

TEST_F(OrchestratorGateTest, TheTraceRecordsTheResultOfACallThatBelongsToIt) {
    allowEverything();
    countingHandler(ToolName::setClipboard);
    ToolExecutionContext context = finalContext();
    context.voiceActionTraceID = traces.begin(VoiceActionTraceSource::speech);
    execute(QStringLiteral("set_clipboard"), clipboardArgs, context);
    ASSERT_FALSE(traces.recent().isEmpty());
    const VoiceActionTraceSnapshot& trace = traces.recent().last();
    EXPECT_EQ(trace.action, QStringLiteral("set_clipboard"));
    EXPECT_TRUE(trace.firstUptime(VoiceActionTraceStage::adapterEntered));
}

}  // namespace
}  // namespace qm::orchestratorgatetests
