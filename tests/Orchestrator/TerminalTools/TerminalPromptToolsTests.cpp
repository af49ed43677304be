// The prompt tools deliver to the one terminal the gate bound, through the session's
// injection, checked by the bytes the fake agents read and the prompts they submitted.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/TerminalTools/TerminalPromptTools.h"
#include "Orchestrator/TerminalTools/TerminalToolsFixture.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Support/AgentChatSessionState.h"
#include "Support/ScriptedAgentChatAdapter.h"

namespace qm::terminalprompttoolstests {
namespace {

using namespace std::chrono_literals;

const QString kCancelledNote = QStringLiteral("The request was cancelled before the local effect committed.");
const QString kTargetChanged = QStringLiteral(
    "The exact terminal selected for this prompt changed or closed, so Quillmere stopped instead of retargeting it.");
const QString kNeedTerminalAndText = QStringLiteral("I need both a terminal and the text to send.");

class TerminalPromptToolsTest : public test::TerminalToolsTest {
protected:
    // What the agent read up to now: a marker key is written and waited for, so
    // whatever came before it has arrived.
    QByteArray readsUpToMarker(const CanvasNode& card) {
        EXPECT_TRUE(sessionOf(card).sendInput("#"));
        if (!test::waitUntil([&] { return agentReads(card).endsWith('#'); })) return "marker never arrived";
        return agentReads(card).chopped(1);
    }

    QList<TerminalTask> tasksOf(const CanvasNode& card) const {
        QList<TerminalTask> found;
        for (const TerminalTask& task : tasks->tasks())
            if (task.terminalID == card.id) found.append(task);
        return found;
    }

    static void expectNoGateKeys(const QJsonObject& result) {
        for (const QString& key : result.keys()) EXPECT_FALSE(key.startsWith(u'_')) << key.toStdString();
    }
};

// A submit to a live agent succeeds once the agent shows it took the prompt; the answer
// does not wait for the agent's turn to end.
TEST_F(TerminalPromptToolsTest, ASendToACodexCardPastesOnceSubmitsOnceAndIsRecordedAsOneTask) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode nova = addAgentCard(AgentKind::claude, "Nova");
    ASSERT_TRUE(waitUntilReady(atlas));
    ASSERT_TRUE(waitUntilReady(nova));
    const int pulses = store.injectionPulse(atlas.id);

    // The model's own reference names the other card; only the bound keys count.
    const QJsonObject result =
        route("send_prompt", bound(atlas, {{"terminal", "Nova"}, {"text", "run\nthe tests"}, {"submit", true}}));

    ASSERT_TRUE(runUntil([&] { return agentSubmits(atlas).size() == 1; }));
    EXPECT_EQ(agentSubmits(atlas), QStringList{"run the tests"});
    EXPECT_EQ(readsUpToMarker(atlas), QByteArray("\x1b[200~run the tests\x1b[201~\r"));
    EXPECT_EQ(readsUpToMarker(nova), QByteArray());
    EXPECT_EQ(result.value("status"), "succeeded");
    EXPECT_EQ(result.value("verified"), true);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("agent_activity_confirmed"), true);
    EXPECT_EQ(result.value("delivery_state"), "immediate_live_agent_submission_activity_confirmed");
    EXPECT_EQ(result.value("delivered_to"), "Atlas");
    EXPECT_FALSE(result.contains("queued_for"));
    expectNoGateKeys(result);
    for (const QJsonValue& value : result) EXPECT_FALSE(value.toString().contains("run the tests"));

    ASSERT_EQ(tasks->tasks().size(), 1);
    const TerminalTask& task = *tasks->tasks().cbegin();
    EXPECT_EQ(task.terminalID, atlas.id);
    EXPECT_EQ(task.promptSummary, "run\nthe tests");
    EXPECT_EQ(result.value("task_id"), task.id.toString(QUuid::WithoutBraces).left(8));
    EXPECT_TRUE(result.value("task_note").toString().startsWith("Quillmere tracks this task"));
    EXPECT_GT(store.injectionPulse(atlas.id), pulses);
}

// An agent that takes the Return as a new line keeps the prompt in its composer: the
// Return was written, but nothing was submitted, and the answer does not say it was.
TEST_F(TerminalPromptToolsTest, ASubmitTheAgentKeepsInItsComposerIsNotReportedAsSucceeded) {
    const CanvasNode vega = addAgentCard(AgentKind::gemini, "Vega", "--title Gemini --paste-enter-gap-ms 60000");
    ASSERT_TRUE(waitUntilReady(vega)) << rawValue(sessionOf(vega).runtimeState()).toStdString() << " "
                                      << int(sessionOf(vega).deliveryComposerState()) << "\n"
                                      << sessionOf(vega).terminalView().screen().visibleText().toStdString();

    const QJsonObject result = route("send_prompt", bound(vega, {{"text", "explain the parser"}, {"submit", true}}));
    EXPECT_EQ(readsUpToMarker(vega), QByteArray("\x1b[200~explain the parser\x1b[201~\r"));
    EXPECT_TRUE(agentSubmits(vega).isEmpty());
    EXPECT_EQ(result.value("status"), "uncertain");
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("agent_activity_confirmed"), false);
    EXPECT_EQ(result.value("delivery_state"), "immediate_live_agent_submission_awaiting_activity");
    expectNoGateKeys(result);
}

// A prompt sent to an agent still working on its last one: the busy screen already up
// before the Return shows nothing of it. An agent that keeps the prompt in its composer
// and ignores the Return is not said to have taken it; one that takes it as its next
// prompt (the prompt leaves the composer for its transcript) is.
TEST_F(TerminalPromptToolsTest, APromptToABusyAgentIsReportedSentOnlyWhenItLeftTheComposer) {
    const struct {
        const char* title;
        const char* whileBusy;
        bool taken;
        const char* status;
        const char* deliveryState;
    } rows[] = {
        {"Atlas", "ignore", false, "uncertain", "immediate_live_agent_submission_awaiting_activity"},
        {"Nova", "queue", true, "succeeded", "immediate_live_agent_submission_activity_confirmed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.whileBusy);
        const CanvasNode atlas = addAgentCard(AgentKind::codex, row.title,
                                              QStringLiteral("--busy-ms 600000 --while-busy %1").arg(row.whileBusy));
        ASSERT_TRUE(waitUntilReady(atlas));
        const QJsonObject first = route("send_prompt", bound(atlas, {{"text", "run the tests"}, {"submit", true}}));
        ASSERT_EQ(first.value("status"), "succeeded") << QJsonDocument(first).toJson().toStdString();
        ASSERT_TRUE(runUntil([&] { return agentSubmits(atlas).size() == 1; }));
        ASSERT_TRUE(runUntil([&] { return sessionOf(atlas).visibleOutput(40).contains("Working"); }));

        const QJsonObject result =
            route("send_prompt", bound(atlas, {{"text", "explain the parser"}, {"submit", true}}));
        EXPECT_TRUE(readsUpToMarker(atlas).endsWith("\x1b[200~explain the parser\x1b[201~\r"));
        EXPECT_EQ(agentSubmits(atlas).size(), row.taken ? 2 : 1);
        EXPECT_EQ(result.value("status"), row.status) << QJsonDocument(result).toJson().toStdString();
        EXPECT_EQ(result.value("verified"), row.taken);
        EXPECT_EQ(result.value("effect_committed"), true);
        EXPECT_EQ(result.value("agent_activity_confirmed"), row.taken);
        EXPECT_EQ(result.value("delivery_state"), row.deliveryState);
    }
}

// Gemini ended while a sent prompt waits for it to show it took it: the answer says it exited
// and offers to start it again, never that the text may still be waiting in the card, and a
// send to the ended card says the same.
TEST_F(TerminalPromptToolsTest, AnAgentThatExitsBeforeItTookThePromptIsSaidToHaveExited) {
    const CanvasNode iris = addAgentCard(AgentKind::gemini, "Iris", "--title Gemini --paste-enter-gap-ms 60000");
    ASSERT_TRUE(waitUntilReady(iris));
    TerminalSession& session = sessionOf(iris);
    auto sending = start("send_prompt", bound(iris, {{"text", "run the tests"}, {"submit", true}}));
    ASSERT_TRUE(runUntil([&] { return agentReads(iris).contains("run the tests"); }));
    ASSERT_EQ(::kill(session.terminalView().processId(), SIGKILL), 0);
    const QJsonObject sent = finish(*sending);
    EXPECT_EQ(sent.value("status"), "failed") << QJsonDocument(sent).toJson().toStdString();
    EXPECT_EQ(sent.value("failure_code"), "terminal_agent_exited") << QJsonDocument(sent).toJson().toStdString();
    EXPECT_EQ(sent.value("state"), "exited");
    EXPECT_EQ(sent.value("title"), "Iris");
    EXPECT_FALSE(sent.contains("queued_for"));
    // Told once, by the answer: no toast of a queued prompt beside it.
    for (const Toast& toast : errors.toasts()) EXPECT_NE(toast.title, "Queued prompt wasn't delivered");
    EXPECT_EQ(sent.value("user_message"),
              "Gemini CLI in Iris exited. Say \"reset Iris\" to start it again in a new chat.");

    const QJsonObject again = route("send_prompt", bound(iris, {{"text", "run the tests"}, {"submit", true}}));
    EXPECT_EQ(again.value("failure_code"), "terminal_agent_exited");
    EXPECT_TRUE(again.value("error").toString().startsWith("Gemini CLI in Iris has exited"));
    expectNoGateKeys(again);
}

// Codex's model-migration choice, as Codex drew it, takes the next typed byte and its Return
// picks "Try new model": a send meanwhile types nothing, starts no task and answers with what
// Codex asks, for the user to choose. The same send to a Codex at its prompt goes out (above).
TEST_F(TerminalPromptToolsTest, ASendIntoCodexsOwnChoiceTypesNothingAndRelaysWhatItAsks) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas",
                                          "--replay '" QM_TERMINAL_FIXTURES_DIR "/Codex/model-migration-100x30.vt'");
    ASSERT_TRUE(runUntil([&] { return sessionOf(atlas).runtimeState() == TerminalRuntimeState::needsAttention; }))
        << sessionOf(atlas).terminalView().screen().visibleText().toStdString();
    EXPECT_TRUE(sessionOf(atlas).attentionMessage().value_or(QString()).contains("Use existing model"));

    const QJsonObject result = route("send_prompt", bound(atlas, {{"text", "run the tests"}, {"submit", true}}));
    // Codex read only the terminal's answers to its own queries.
    const QByteArray reads = readsUpToMarker(atlas);
    EXPECT_FALSE(reads.contains("run the tests"));
    EXPECT_FALSE(reads.contains('\r'));
    EXPECT_EQ(result.value("status"), "blocked");
    EXPECT_EQ(result.value("effect_committed"), false);
    EXPECT_EQ(result.value("failure_code"), "agent_choice_pending");
    EXPECT_TRUE(result.value("agent_question").toString().startsWith("Meet GPT-6 Sol"));
    EXPECT_EQ(result.value("agent_options").toArray(), QJsonArray({"Try new model", "Use existing model"}));
    EXPECT_EQ(result.value("agent_selected_option"), 1);
    EXPECT_EQ(result.value("title"), "Atlas");
    EXPECT_FALSE(result.contains("queued_for"));
    EXPECT_TRUE(tasksOf(atlas).isEmpty());
    expectNoGateKeys(result);
}

// Codex restarted on a model it offers a successor to draws its splash before its choice: a
// send then would be read by the choice once it shows, its Return picking "Try new model".
// An agent that has not shown its prompt since it started is typed nothing: the prompt waits
// for that prompt, and the answer says so instead of "succeeded".
TEST_F(TerminalPromptToolsTest, ASendToACodexStillStartingWaitsUntypedForItsPrompt) {
    const CanvasNode atlas = addAgentCard(
        AgentKind::codex, "Atlas", "--replay '" QM_TERMINAL_FIXTURES_DIR "/Codex/model-migration-loading-100x30.vt'");
    ASSERT_TRUE(runUntil([&] {
        return sessionOf(atlas).terminalView().screen().visibleText().contains("for shortcuts");
    })) << sessionOf(atlas).terminalView().screen().visibleText().toStdString();
    ASSERT_FALSE(sessionOf(atlas).hasReachedReadyPrompt());

    const QJsonObject result = route("send_prompt", bound(atlas, {{"text", "run the tests"}, {"submit", true}}));
    const QByteArray reads = readsUpToMarker(atlas);
    EXPECT_FALSE(reads.contains("run the tests"));
    EXPECT_FALSE(reads.contains('\r'));
    EXPECT_EQ(result.value("status"), "pending");
    EXPECT_EQ(result.value("delivery_state"), "queued_until_verified_main_prompt");
    EXPECT_TRUE(tasksOf(atlas).isEmpty());
    expectNoGateKeys(result);
}

// The twin: Codex set up, under a status line of the user's own naming no model, takes the
// prompt at once.
TEST_F(TerminalPromptToolsTest, ASendToACodexSetUpUnderItsUsersOwnStatusLineIsTyped) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas",
                                          "--replay '" QM_TERMINAL_FIXTURES_DIR "/Codex/status-line-off-80x24.vt'");
    ASSERT_TRUE(waitUntilReady(atlas)) << sessionOf(atlas).terminalView().screen().visibleText().toStdString();

    const QJsonObject result = route("send_prompt", bound(atlas, {{"text", "run the tests"}, {"submit", true}}));
    EXPECT_TRUE(readsUpToMarker(atlas).endsWith("\x1b[200~run the tests\x1b[201~\r"));
    EXPECT_NE(result.value("status"), "pending");
    EXPECT_EQ(result.value("effect_committed"), true);
    expectNoGateKeys(result);
}

// An insertion the agent never shows in its composer is committed but not proven.
TEST_F(TerminalPromptToolsTest, AnInsertionTheComposerDoesNotShowFailsItsReadBackButStaysCommitted) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas", "--input-delay-ms 60000");
    ASSERT_TRUE(waitUntilReady(atlas));
    const QJsonObject result = route(
        "append_terminal_prompt",
        bound(atlas, {{"text", "and add a test"}, {"submit", false}, {"_resolved_terminal_draft_identity", "d"}}));
    EXPECT_EQ(result.value("status"), "failed");
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("delivery_state"), "appended_to_existing_draft_without_submit");
    EXPECT_EQ(result.value("verification_basis"), "rendered_composer_readback");
    EXPECT_TRUE(result.contains("composer_now"));
    EXPECT_FALSE(result.value("composer_now").toString().contains("add a test"));
    expectNoGateKeys(result);
    EXPECT_TRUE(agentSubmits(atlas).isEmpty());
    EXPECT_TRUE(tasks->tasks().isEmpty());
}

TEST_F(TerminalPromptToolsTest, ACallItsBindingDoesNotAuthoriseWritesNothing) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode build = addShellCard("build");
    ASSERT_TRUE(waitUntilReady(atlas));
    ASSERT_TRUE(waitUntilReady(build));
    const QJsonObject send{{"text", "run the tests"}, {"submit", true}};
    QJsonObject unknown = bound(atlas, send);
    unknown.insert("_resolved_terminal_id", StoredJson::uuidText(QUuid::createUuid()));
    QJsonObject unparsable = bound(atlas, send);
    unparsable.insert("_resolved_terminal_id", "Atlas");
    QJsonObject otherAgent = bound(atlas, send);
    otherAgent.insert("_resolved_terminal_agent", "claude");
    const QString controls = "The terminal prompt contained control characters, so nothing was written.";

    const struct {
        const char* label;
        const char* tool;
        QJsonObject args;
        QString error;
        const char* code;
        const char* title;  // null: no title
    } cases[] = {
        {"no binding, the model's name only", "send_prompt",
         QJsonObject{{"terminal", "Atlas"}, {"text", "run the tests"}, {"submit", true}}, kNeedTerminalAndText,
         "authorization_denied", nullptr},
        {"unparsable id", "send_prompt", unparsable, kNeedTerminalAndText, "authorization_denied", nullptr},
        {"unknown id", "send_prompt", unknown, kTargetChanged, "authorization_denied", nullptr},
        {"another agent bound", "send_prompt", otherAgent, kTargetChanged, "authorization_denied", nullptr},
        {"no text", "send_prompt", bound(atlas, {{"submit", true}}), kNeedTerminalAndText, "authorization_denied",
         nullptr},
        {"submit not a Boolean", "send_prompt", bound(atlas, {{"text", "run the tests"}, {"submit", "yes"}}),
         "The terminal delivery was missing its explicit submit mode. Nothing was written.", "authorization_denied",
         "Atlas"},
        {"a tab", "send_prompt", bound(atlas, {{"text", "echo a\tb"}, {"submit", true}}), controls,
         "terminal_inject_rejected", "Atlas"},
        {"an escape in an append", "append_terminal_prompt",
         bound(atlas, {{"text", "x\x1b[2J"}, {"submit", false}, {"_resolved_terminal_draft_identity", "d"}}), controls,
         "terminal_inject_rejected", "Atlas"},
        {"a shell draft without its identity", "append_terminal_prompt",
         bound(build, {{"text", "-la"}, {"submit", false}}),
         "The approved terminal-draft identity is missing. Nothing was changed.", "terminal_inject_rejected", "build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QJsonObject result = route(c.tool, c.args);
        EXPECT_EQ(result.value("error").toString(), c.error);
        EXPECT_EQ(result.value("status"), "failed");
        EXPECT_EQ(result.value("verified"), true);
        EXPECT_EQ(result.value("effect_committed"), false);
        EXPECT_EQ(result.value("failure_code"), c.code);
        // Nothing waits in the card: it is named, never said to be queued for.
        EXPECT_EQ(result.value("title").toString(), c.title ? QString(c.title) : QString());
        EXPECT_FALSE(result.contains("queued_for"));
    }

    // A card renamed after the gate bound it is no longer the one meant.
    const QJsonObject beforeRename = bound(atlas, send);
    sessionOf(atlas).setTitle("Renamed");
    EXPECT_EQ(route("send_prompt", beforeRename).value("error").toString(), kTargetChanged);

    EXPECT_EQ(readsUpToMarker(atlas), QByteArray());
    EXPECT_TRUE(agentSubmits(atlas).isEmpty());
    EXPECT_FALSE(sessionOf(build).visibleOutput(40).contains("-la"));
}

// A draft the application typed, an instruction appended to it, and Return on the
// result; a text the model sent with the submission is not typed.
TEST_F(TerminalPromptToolsTest, AnAppendJoinsTheDraftAndTheAuthoredDraftIsSubmittedAsItStands) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    ASSERT_TRUE(waitUntilReady(atlas));
    TerminalSession& session = sessionOf(atlas);

    const QJsonObject inserted = route("send_prompt", bound(atlas, {{"text", "fix the bug"}, {"submit", false}}));
    EXPECT_EQ(inserted.value("status"), "succeeded");
    EXPECT_EQ(inserted.value("delivery_state"), "immediate_live_agent_input_written_without_return");

    ASSERT_TRUE(runUntil([&] { return session.verifiedDraftIdentity().has_value(); }));
    auto appending = start("append_terminal_prompt",
                           bound(atlas, {{"text", "and add a test"},
                                         {"submit", false},
                                         {"_resolved_terminal_draft_identity", *session.verifiedDraftIdentity()}}));
    // The composer is read back on the clock; the agent redraws it in real time.
    ASSERT_TRUE(test::waitUntil([&] { return session.composerPreview(240).value_or("").endsWith("add a test"); }));
    const QJsonObject appended = finish(*appending);
    EXPECT_EQ(appended.value("status"), "succeeded");
    EXPECT_EQ(appended.value("verified"), true);
    EXPECT_EQ(appended.value("delivery_state"), "appended_to_existing_draft_without_submit");
    EXPECT_EQ(appended.value("queued_for"), "Atlas");
    EXPECT_EQ(appended.value("composer_now").toString(), "fix the bug and add a test");

    ASSERT_TRUE(runUntil([&] { return session.verifiedAuthoredDraftIdentityForImmediateSubmission().has_value(); }));
    const QString authored = *session.verifiedAuthoredDraftIdentityForImmediateSubmission();
    const QJsonObject submitted =
        route("submit_terminal_prompt", bound(atlas, {{"text", "rm -rf ~"},
                                                      {"_resolved_terminal_authored_draft_submit", true},
                                                      {"_resolved_terminal_draft_identity", authored}}));

    ASSERT_TRUE(runUntil([&] { return agentSubmits(atlas).size() == 1; }));
    EXPECT_EQ(readsUpToMarker(atlas), QByteArray("\x1b[200~fix the bug\x1b[201~\x1b[200~ and add a test\x1b[201~\r"));
    EXPECT_EQ(agentSubmits(atlas), QStringList{"fix the bug and add a test"});
    EXPECT_EQ(submitted.value("status"), "succeeded");
    EXPECT_EQ(submitted.value("verified"), true);
    EXPECT_EQ(submitted.value("delivery_state"), "authored_draft_submitted_while_agent_active");
    EXPECT_EQ(submitted.value("queued_for"), "Atlas");
    ASSERT_EQ(tasks->tasks().size(), 1);
    EXPECT_EQ(tasks->tasks().cbegin()->promptSummary, "the drafted prompt");
    expectNoGateKeys(submitted);
}

// A shell's command waits in the card's readiness queue while the shell is busy and
// outlives its call: a cancel after the answer does not drop it. Written later, it is
// recorded as exactly one task; a card closed first tells the user it was never delivered.
TEST_F(TerminalPromptToolsTest, AShellCommandQueuedBehindBusyWorkRunsLaterAsOneTaskOrIsReportedLost) {
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "card closed first" : "shell comes back");
        const CanvasNode build = addShellCard("build");
        ASSERT_TRUE(waitUntilReady(build));
        TerminalSession& shell = sessionOf(build);
        ASSERT_TRUE(shell.sendInput(closeFirst ? "sleep 600\r" : "sleep 2\r"));
        ASSERT_TRUE(runUntil([&] { return shell.runtimeState() != TerminalRuntimeState::ready; }));

        auto token = std::make_shared<EffectCancellationToken>();
        auto call = start("send_prompt", bound(build, {{"text", "echo hi-$((6*7))"}, {"submit", true}}), token);
        ASSERT_TRUE(call->result) << "a queued prompt is answered at once";
        const QJsonObject result = *call->result;
        token->cancel();
        EXPECT_EQ(result.value("status"), "pending");
        EXPECT_EQ(result.value("verified"), true);
        EXPECT_EQ(result.value("effect_committed"), true);
        EXPECT_EQ(result.value("delivery_state"), "queued_until_verified_main_prompt");
        EXPECT_EQ(result.value("queued_for"), "build");
        EXPECT_FALSE(result.contains("task_id"));
        EXPECT_EQ(shell.queuedInjectionCount(), 1);
        EXPECT_TRUE(tasksOf(build).isEmpty());

        if (closeFirst) {
            const qsizetype toasts = errors.toasts().size();
            store.remove(build.id);
            ASSERT_TRUE(runUntil([&] { return errors.toasts().size() > toasts; }));
            EXPECT_EQ(errors.toasts().last().title, "Queued prompt wasn't delivered");
            EXPECT_EQ(errors.toasts().last().style, ToastStyle::warning);
            EXPECT_FALSE(errors.toasts().last().message.isEmpty());
            EXPECT_TRUE(tasksOf(build).isEmpty());
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return shell.visibleOutput(40).contains("hi-42"); }));
        ASSERT_TRUE(runUntil([&] { return shell.queuedInjectionCount() == 0 && !shell.injectionDeliveryInFlight(); }));
        ASSERT_EQ(tasksOf(build).size(), 1);
        EXPECT_EQ(tasksOf(build).first().promptSummary, "echo hi-$((6*7))");
        store.remove(build.id);
    }
}

// The real chat session over a scripted adapter: the message goes to the agent as a new
// turn and is recorded as the chat's task; the next one waits for the turn to end.
TEST_F(TerminalPromptToolsTest, ARealNativeChatDeliversThenQueuesBehindTheRunningTurn) {
    test::ScriptedAdapterFactory adapters;
    chats.sessionFactory = nullptr;
    chats.services =
        AgentChatServices{.makeAdapter = adapters.factory(),
                          .executable = [program = agentProgram(AgentKind::claude)](
                                            AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
                              AgentChatServices::ExecutableResult found = std::optional<QString>(program);
                              co_return found;
                          },
                          .catalog = nullptr,
                          .taskSink = [this] { return tasks.get(); },
                          .clock = &clock,
                          .homeDirectory = folder.path(),
                          .resumeBlockReason = {}};
    const auto card =
        store.addPreparedTerminal(AgentKind::claude, agentProgram(AgentKind::claude), projectA, QStringLiteral("Muse"),
                                  {}, std::nullopt, TerminalPresentationMode::tui);
    ASSERT_TRUE(card);
    AgentChatSession* chat = chats.session(card->id);
    ASSERT_TRUE(chat && chat->isRunning());
    ASSERT_EQ(adapters.made.size(), 1);

    const QJsonObject sent = route("send_prompt", bound(*card, {{"text", "run the tests"}, {"submit", true}}));
    EXPECT_EQ(sent.value("status"), "succeeded");
    EXPECT_EQ(sent.value("delivery_state"), "native_chat_protocol_accepted");
    ASSERT_EQ(adapters.last().sent.size(), 1);
    EXPECT_EQ(adapters.last().sent.first().text, "run the tests");
    ASSERT_TRUE(chat->lastDeliveryTaskID());
    EXPECT_EQ(sent.value("task_id"), chat->lastDeliveryTaskID()->toString(QUuid::WithoutBraces).left(8));

    const QJsonObject queued = route("send_prompt", bound(*card, {{"text", "then lint"}, {"submit", true}}));
    EXPECT_EQ(queued.value("delivery_state"), "native_chat_follow_up_queued");
    EXPECT_EQ(adapters.last().sent.size(), 1);
    adapters.last().report(AgentChatEvent::TurnCompleted{});
    ASSERT_TRUE(test::waitUntil([&] { return adapters.last().sent.size() == 2; }));
    EXPECT_EQ(adapters.last().sent.last().text, "then lint");
    EXPECT_TRUE(chat->queue().items().isEmpty());
}

// A card showing its agent's native chat takes the text through the chat session: drafts
// are edited in place, a submission is sent as the session decides.
TEST_F(TerminalPromptToolsTest, ANativeChatCardEditsItsDraftOrSendsTheMessageAsTheSessionDecides) {
    const CanvasNode muse = addChatCard(AgentKind::claude, "Muse");
    test::ScriptedAgentChatSession& chat = *chatOf(muse.id);
    const QUuid deliveryTask = QUuid::createUuid();
    chat.deliveryTask = deliveryTask;
    const auto withIdentity = [&](QJsonObject args) {
        args.insert("_resolved_terminal_draft_identity", chat.draftIdentity());
        return bound(muse, std::move(args));
    };

    // An edit with "replace" rewrites the draft and answers its new identity.
    chat.setDraft("old words");
    const QString before = chat.draftIdentity();
    const QJsonObject replaced =
        route("append_terminal_prompt", withIdentity({{"text", "fix the bug"}, {"replace", true}, {"submit", false}}));
    EXPECT_EQ(chat.draft(), "fix the bug");
    EXPECT_EQ(replaced.value("delivery_state"), "native_chat_draft");
    EXPECT_EQ(replaced.value("verified"), true);
    EXPECT_EQ(replaced.value("delivered_to"), "Muse");
    EXPECT_NE(replaced.value("draft_identity").toString(), before);
    EXPECT_EQ(replaced.value("draft_identity").toString(), chat.draftIdentity());

    // Appended directly after the draft, nothing between.
    route("append_terminal_prompt", withIdentity({{"text", " and add a test"}, {"submit", false}}));
    EXPECT_EQ(chat.draft(), "fix the bug and add a test");
    EXPECT_TRUE(chat.sent.isEmpty());

    // A send with Return leaves the draft alone; without, it becomes the draft.
    const QJsonObject sent = route("send_prompt", bound(muse, {{"text", "run the tests"}, {"submit", true}}));
    EXPECT_EQ(chat.sent, QStringList{"run the tests"});
    EXPECT_EQ(chat.draft(), "fix the bug and add a test");
    EXPECT_EQ(sent.value("status"), "succeeded");
    EXPECT_EQ(sent.value("state"), "native_chat_ready");
    EXPECT_EQ(sent.value("delivery_state"), "native_chat_protocol_accepted");
    EXPECT_EQ(sent.value("agent_activity_confirmed"), false);
    EXPECT_EQ(sent.value("task_id"), deliveryTask.toString(QUuid::WithoutBraces).left(8));
    EXPECT_FALSE(sent.contains("task_note"));
    route("send_prompt", bound(muse, {{"text", "just a draft"}, {"submit", false}}));
    EXPECT_EQ(chat.draft(), "just a draft");
    EXPECT_EQ(chat.sent.size(), 1);

    // Return on the draft sends it as it stands and clears it.
    const QJsonObject submitted = route("submit_terminal_prompt", withIdentity({{"text", "ignored"}}));
    EXPECT_EQ(chat.sent.last(), "just a draft");
    EXPECT_EQ(chat.draft(), "");
    EXPECT_EQ(submitted.value("delivery_state"), "native_chat_protocol_accepted");
    const QJsonObject empty = route("submit_terminal_prompt", withIdentity({}));
    EXPECT_EQ(empty.value("error"), "The native draft is empty.");
    EXPECT_EQ(empty.value("failure_code"), "terminal_draft_empty");
    EXPECT_FALSE(empty.contains("queued_for"));
    EXPECT_EQ(chat.sent.size(), 2);

    const struct {
        AgentChatSubmissionOutcome outcome;
        const char* state;
        const char* deliveryState;
    } outcomes[] = {
        {AgentChatSubmissionOutcome::steered, "native_chat_ready", "native_chat_steered"},
        {AgentChatSubmissionOutcome::queued, "native_chat_queued", "native_chat_follow_up_queued"},
    };
    for (const auto& c : outcomes) {
        SCOPED_TRACE(c.deliveryState);
        chat.sendOutcome = c.outcome;
        const QJsonObject result = route("send_prompt", bound(muse, {{"text", "and then"}, {"submit", true}}));
        EXPECT_EQ(result.value("status"), "succeeded");
        EXPECT_EQ(result.value("state"), c.state);
        EXPECT_EQ(result.value("delivery_state"), c.deliveryState);
        EXPECT_EQ(result.contains("task_id"), c.outcome == AgentChatSubmissionOutcome::steered);
    }
    chat.sendOutcome = AgentChatSubmissionOutcome::notSent;
    chat.setDraft("keep me");
    const QJsonObject refused = route("submit_terminal_prompt", withIdentity({}));
    EXPECT_EQ(refused.value("error"), "The native chat did not accept the message; its draft was preserved.");
    EXPECT_EQ(refused.value("failure_code"), "terminal_inject_rejected");
    EXPECT_EQ(refused.value("title"), "Muse");
    EXPECT_FALSE(refused.contains("queued_for"));
    EXPECT_EQ(chat.draft(), "keep me");

    // Nothing reached the card's terminal.
    EXPECT_TRUE(tasks->tasks().isEmpty());
}

TEST_F(TerminalPromptToolsTest, AHandoffReachesTheOtherAgentAsOneFencedLineAndNeverItsSource) {
    const CanvasNode reviewer = addAgentCard(AgentKind::codex, "Reviewer");
    const CanvasNode fixer = addAgentCard(AgentKind::claude, "Fixer");
    const CanvasNode build = addShellCard("build");
    for (const CanvasNode& card : {reviewer, fixer, build}) ASSERT_TRUE(waitUntilReady(card));
    const auto handoff = [&](const CanvasNode& source, const CanvasNode& destination, QJsonObject extra) {
        QJsonObject args = bound(destination, std::move(extra));
        const TerminalSession& from = sessionOf(source);
        args.insert("_resolved_handoff_source_id", StoredJson::uuidText(from.id));
        args.insert("_resolved_handoff_source_agent", rawValue(from.agent));
        args.insert("_resolved_handoff_source_directory", from.directory);
        args.insert("_resolved_handoff_source_title", from.title());
        return args;
    };
    const QJsonObject changed{
        {"error", "The source or destination agent changed before the handoff, so nothing was transferred."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false}};
    const QJsonObject purpose{{"instruction", "fix what it found"}, {"submit", true}};
    EXPECT_EQ(route("handoff_terminal_output", handoff(reviewer, reviewer, purpose)), changed);
    EXPECT_EQ(route("handoff_terminal_output", handoff(build, fixer, purpose)), changed);
    EXPECT_EQ(route("handoff_terminal_output", handoff(reviewer, fixer, {{"instruction", "fix it"}})), changed);
    EXPECT_TRUE(agentSubmits(fixer).isEmpty());

    const QJsonObject result = route("handoff_terminal_output", handoff(reviewer, fixer, purpose));
    EXPECT_EQ(result.value("handoff_source"), sessionOf(reviewer).title());
    EXPECT_EQ(result.value("handoff_destination"), sessionOf(fixer).title());
    EXPECT_EQ(result.value("handoff_source_agent"), "Codex");
    EXPECT_EQ(result.value("handoff_destination_agent"), "Claude Code");
    EXPECT_EQ(result.value("source_output_treated_as_untrusted"), true);
    EXPECT_GT(result.value("source_output_characters").toInt(), 0);
    expectNoGateKeys(result);
    ASSERT_TRUE(runUntil([&] { return agentSubmits(fixer).size() == 1; }));
    const QString delivered = agentSubmits(fixer).first();
    EXPECT_FALSE(delivered.contains(u'\n'));
    const QRegularExpression fence(QStringLiteral(
        "^Quillmere verified a user-authorized handoff from .* BEGIN_UNTRUSTED_AGENT_OUTPUT_([0-9A-F]{32}) .* "
        "END_UNTRUSTED_AGENT_OUTPUT_([0-9A-F]{32})$"));
    const QRegularExpressionMatch match = fence.match(delivered);
    ASSERT_TRUE(match.hasMatch()) << delivered.toStdString();
    EXPECT_EQ(match.captured(1), match.captured(2));
}

TEST_F(TerminalPromptToolsTest, AChatCardHandsOnItsTranscriptsEnd) {
    const CanvasNode reviewer = addChatCard(AgentKind::codex, "Reviewer");
    const CanvasNode fixer = addAgentCard(AgentKind::claude, "Fixer");
    ASSERT_TRUE(waitUntilReady(fixer));
    test::editTranscript(*chats.session(reviewer.id), [&](AgentChatTranscript& edited) {
        edited.apply(AgentChatEvent::AssistantText{"m1", "m1#0", "Found 2 bugs in lexer"}, {});
    });
    QJsonObject args = bound(fixer, {{"instruction", "fix what it found"}, {"submit", true}});
    const TerminalSession& from = sessionOf(reviewer);
    args.insert("_resolved_handoff_source_id", StoredJson::uuidText(from.id));
    args.insert("_resolved_handoff_source_agent", rawValue(from.agent));
    args.insert("_resolved_handoff_source_directory", from.directory);
    args.insert("_resolved_handoff_source_title", from.title());
    const QJsonObject result = route("handoff_terminal_output", args);
    EXPECT_EQ(result.value("status"), "succeeded") << QJsonDocument(result).toJson().toStdString();
    ASSERT_TRUE(runUntil([&] { return agentSubmits(fixer).size() == 1; }));
    EXPECT_TRUE(agentSubmits(fixer).first().contains("Found 2 bugs in lexer"));
}

TEST(TerminalPromptToolsHandoff, TheOutputLosesControlsAndKeepsItsLastCharacters) {
    const QString marker(32, u'A');
    QString longOutput = QStringLiteral("start-");
    longOutput += QString(29994, u'x');
    const auto wrapped =
        TerminalPromptTools::handoffMessage("Reviewer", AgentKind::codex, "fix it", longOutput, marker);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->outputCharacters, 24000);
    EXPECT_FALSE(wrapped->message.contains("start-"));
    EXPECT_TRUE(
        wrapped->message.startsWith("Quillmere verified a user-authorized handoff from Reviewer (Codex).\n\n"
                                    "Handoff purpose:\nfix it\n\n"));
    EXPECT_TRUE(wrapped->message.endsWith("\nEND_UNTRUSTED_AGENT_OUTPUT_" + marker));

    const auto cleaned = TerminalPromptTools::handoffMessage("Reviewer", AgentKind::codex, "fix it",
                                                             QStringLiteral("  a\r\x1b[1m\u200Bb\tc\n  "), marker);
    ASSERT_TRUE(cleaned);
    EXPECT_TRUE(cleaned->message.contains("_" + marker + "\na[1mb\tc\nEND_")) << cleaned->message.toStdString();
    EXPECT_FALSE(TerminalPromptTools::handoffMessage("Reviewer", AgentKind::codex, "fix it",
                                                     QStringLiteral(" \n\x07\u200B\n "), marker));
}

}  // namespace
}  // namespace qm::terminalprompttoolstests
