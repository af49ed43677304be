#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/ToolBatchFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace local_path_tests {

using test::anyPrivateKey;

// What the model's call is answered with once the user's words and the turn's local fast
// paths have had their say.
class LocalPathCoordinationTest : public test::ToolBatchFixture {
protected:
    // The response entries of the latest frame, "world_state" left out.
    QJsonArray lastAnswers() const {
        const QList<QJsonArray> frames = responseFrames();
        if (frames.isEmpty()) return {};
        QJsonArray answers;
        for (const QJsonValue& entry : frames.last()) {
            QJsonObject object = entry.toObject();
            QJsonObject response = object.value(QStringLiteral("response")).toObject();
            response.remove(QStringLiteral("world_state"));
            object.insert(QStringLiteral("response"), response);
            answers.append(object);
        }
        return answers;
    }

    // Sends the batch and waits, moving the clock on, for its one frame.
    QJsonArray answered(const QJsonArray& calls) {
        const qsizetype before = responseFrames().size();
        sendCalls(calls);
        if (!waitAdvancing([&] { return responseFrames().size() > before; })) return {};
        return lastAnswers();
    }

    static QJsonObject responseOf(const QJsonArray& answers, qsizetype index) {
        return answers.at(index).toObject().value(QStringLiteral("response")).toObject();
    }

    // The model ends its turn, so the user's next words open a new one.
    void modelFinishes() {
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(std::chrono::milliseconds(50));
    }

    DirectLocalPaths& paths() { return session->directPaths(); }
    quint64 epoch() const { return session->userIntentEpoch(); }
};

TEST_F(LocalPathCoordinationTest, WordsThatLeaveTheChoiceOpenRefuseAnUntrustedCallAndATrustedOneRuns) {
    startLive();
    struct Case {
        const char* words;
        const char* name;
        QJsonObject args;
        const char* refusal;
    };
    const Case cases[] = {
        {"play it on spotify and youtube",
         "play_media",
         {{QStringLiteral("query"), QStringLiteral("So What")}},
         "The request names more than one music service. Ask which service to use before playing anything."},
        {"open codex or claude",
         "terminal_tool",
         {{QStringLiteral("action"), QStringLiteral("create")}, {QStringLiteral("agent"), QStringLiteral("codex")}},
         "The request offers alternative terminal agents. Ask which one to open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        type(QString::fromLatin1(c.words));
        ran.clear();
        // Without the model's call id the call has no envelope of its own: the words decide.
        const QJsonArray answers = answered({call(QString(), QString::fromLatin1(c.name), c.args)});
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(responseOf(answers, 0), QJsonObject({{QStringLiteral("error"), QString::fromLatin1(c.refusal)},
                                                       {QStringLiteral("status"), QStringLiteral("failed")}}));
        EXPECT_EQ(answers.at(0).toObject().value(QStringLiteral("name")).toString(), QString::fromLatin1(c.name));
        EXPECT_TRUE(ran.isEmpty());
        modelFinishes();
    }

    // The model's own envelope over the user's final words is never rerouted.
    type(QStringLiteral("play it on spotify and youtube"));
    ran.clear();
    const QJsonArray trusted = answered({call(QStringLiteral("media-1"), QStringLiteral("play_media"),
                                              {{QStringLiteral("query"), QStringLiteral("So What")}})});
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(responseOf(trusted, 0).value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(ran, QList<ToolName>{ToolName::playMedia});
}

TEST_F(LocalPathCoordinationTest, ATrustedCallStopsARunningLocalPromptButLetsACommittedOneFinish) {
    startLive();
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "running");
        type(committed ? QStringLiteral("what's on my canvas now") : QStringLiteral("what's on my canvas"));
        if (committed)
            paths().terminalPrompt.arbiter().claim = LocalProviderEffectArbiter::Claim{
                QStringLiteral("local-1"), QString(), QString(), epoch(), LocalProviderEffectArbiter::Phase::committed};
        const SharedTask<DirectPathOutcome> prompt = localPath(300ms, DirectPathOutcome{});
        paths().terminalPrompt.serve(epoch(), prompt);
        ran.clear();
        const QJsonArray answers =
            answered({call(committed ? QStringLiteral("k2") : QStringLiteral("k1"), QStringLiteral("canvas_tool"),
                           {{QStringLiteral("action"), QStringLiteral("state")}})});
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(responseOf(answers, 0).value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
        EXPECT_EQ(ran, QList<ToolName>{ToolName::canvasState});
        EXPECT_EQ(prompt.isCancelled(), !committed);
        // A committed prompt ran to its end before the model's read of the same turn.
        if (committed) {
            EXPECT_TRUE(prompt.value().has_value());
        }
        modelFinishes();
    }
}

// The gated call as it reaches execution, and no handler run behind it.
class LocalPathExecutionTest : public LocalPathCoordinationTest {
protected:
    VoiceSessionServices services() override {
        VoiceSessionServices s = LocalPathCoordinationTest::services();
        s.executeToolCall = [this](QString name, QJsonObject args, ToolExecutionContext,
                                   std::function<bool()>) -> QCoro::Task<QJsonObject> {
            executed.append({name, args});
            co_return results ? results(name) : ToolResults::succeeded(true);
        };
        return s;
    }

    QList<std::pair<QString, QJsonObject>> executed;
    std::function<QJsonObject(const QString&)> results;
};

TEST_F(LocalPathExecutionTest, TheLinkTheUserChoseIsClickedWhateverTheModelAskedAndNoRouterUndoesIt) {
    startLive();
    type(QStringLiteral("open the third result and play it on spotify and youtube"));
    paths().browserLink.start(
        epoch(), BrowserLinkChoice::Task(
                     [](std::stop_token) -> QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> {
                         co_return BrowserLinkSelectionSemanticProposal{
                             BrowserLinkSelectionSemanticMode::openNumberedLink, 3,
                             BrowserLinkSelectionScope::searchResult, QStringLiteral("high")};
                     }));
    const QJsonArray answers = answered({call(QString(), QStringLiteral("browser_tool"),
                                              {{QStringLiteral("action"), QStringLiteral("click_text")},
                                               {QStringLiteral("text"), QStringLiteral("Miles")}})});
    ASSERT_EQ(answers.size(), 1);
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed.first().first, QStringLiteral("click_browser_link"));
    EXPECT_EQ(executed.first().second.value(QStringLiteral("number")).toInt(), 3);
    EXPECT_EQ(executed.first().second.value(QStringLiteral("selection_scope")).toString(),
              QStringLiteral("search_result"));
    EXPECT_FALSE(executed.first().second.contains(QStringLiteral("text")));
}

TEST_F(LocalPathExecutionTest, AConversationalTurnWritesToNoAgent) {
    startLive();
    type(QStringLiteral("hello there"));
    paths().terminalPrompt.markConversational(epoch());
    const QJsonArray answers = answered({call(QString(), QStringLiteral("terminal_tool"),
                                              {{QStringLiteral("action"), QStringLiteral("send")},
                                               {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                               {QStringLiteral("text"), QStringLiteral("hello there")}})});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(responseOf(answers, 0),
              QJsonObject({{QStringLiteral("error"), QStringLiteral("This turn was a conversational greeting, status "
                                                                    "question, or unbound retry. Nothing was written "
                                                                    "to any agent.")},
                           {QStringLiteral("status"), QStringLiteral("failed")},
                           {QStringLiteral("verified"), true},
                           {QStringLiteral("effect_committed"), false},
                           {QStringLiteral("failure_code"), QStringLiteral("terminal_conversational_turn_blocked")}}));
    EXPECT_TRUE(executed.isEmpty());
}

TEST_F(LocalPathExecutionTest, OneStructuralReplanPerTurn) {
    startLive();
    int issued = 0;
    results = [&issued](const QString& name) {
        if (name != QLatin1String("send_prompt")) return ToolResults::succeeded(true);
        return QJsonObject{
            {QStringLiteral("_local_terminal_structural_replan_receipt"),
             QStringLiteral("quillmere-terminal-state-replan-v1")},
            {QStringLiteral("status"), QStringLiteral("needs_replan")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("failure_code"), QStringLiteral("terminal_delivery_state_mismatch")},
            {QStringLiteral("retryable"), false},
            {QStringLiteral("replan_allowed"), true},
            {QStringLiteral("error"),
             QStringLiteral("The proposed terminal operation does not match the currently verified composer state. "
                            "Nothing was written. Reconsider the user's original request using the observed state; "
                            "do not silently convert the operation.")},
            {QStringLiteral("requested_operation"), QStringLiteral("new_prompt")},
            {QStringLiteral("observed_composer_state"), QStringLiteral("draft")},
            {QStringLiteral("replan_token"),
             QStringLiteral("11111111-2222-3333-4444-%1").arg(++issued, 12, 10, QLatin1Char('0'))},
            {QStringLiteral("compatible_operation"), QStringLiteral("append")},
            {QStringLiteral("expires_in_seconds"), 90},
            {QStringLiteral("next_step"), QStringLiteral("Append to the draft instead.")}};
    };
    const QJsonObject send{{QStringLiteral("action"), QStringLiteral("send")},
                           {QStringLiteral("terminal"), QStringLiteral("Codex")},
                           {QStringLiteral("text"), QStringLiteral("run the tests")}};
    const QJsonObject limit{
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("verified"), true},
        {QStringLiteral("effect_committed"), false},
        {QStringLiteral("failure_code"), QStringLiteral("terminal_replan_limit")},
        {QStringLiteral("retryable"), false},
        {QStringLiteral("replan_allowed"), false},
        {QStringLiteral("error"),
         QStringLiteral("The terminal plan still did not match the verified composer after one structural replan. "
                        "Nothing was written. Do not retry or ask the user for a generic approval; explain the "
                        "mismatch and wait for a complete fresh command.")}};
    struct Turn {
        const char* words;
        // The local prompt refused the turn's words itself, and answers the model's calls.
        bool local;
    };
    for (const Turn turn :
         {Turn{"tell codex to run the tests", false}, Turn{"tell codex to run the tests again", false},
          Turn{"tell codex to run the tests once more", true}}) {
        SCOPED_TRACE(turn.words);
        type(QString::fromLatin1(turn.words));
        if (turn.local) {
            // Its refusal stands for the turn: the model's trusted calls still wait for it.
            paths().terminalPrompt.arbiter().claim =
                LocalProviderEffectArbiter::Claim{QStringLiteral("local"), QString(), QString(), epoch(),
                                                  LocalProviderEffectArbiter::Phase::finishedHandled};
            paths().terminalPrompt.serve(
                epoch(), localPath(50ms, DirectPathOutcome{true, results(QStringLiteral("send_prompt"))}));
        }
        executed.clear();
        const QString words = QString::fromLatin1(turn.words);
        const QJsonArray answers =
            answered({call(QStringLiteral("a-") + words, QStringLiteral("terminal_tool"), send),
                      call(QStringLiteral("b-") + words, QStringLiteral("terminal_tool"), send)});
        ASSERT_EQ(answers.size(), 2);
        const QJsonObject first = responseOf(answers, 0);
        EXPECT_EQ(first.value(QStringLiteral("status")).toString(), QStringLiteral("needs_replan"));
        EXPECT_TRUE(first.value(QStringLiteral("replan_token")).isString());
        QJsonObject expected = limit;
        if (turn.local) expected.insert(QStringLiteral("deduplicated"), true);
        EXPECT_EQ(responseOf(answers, 1), expected) << QJsonDocument(answers).toJson().toStdString();
        EXPECT_EQ(executed.isEmpty(), turn.local);
        EXPECT_FALSE(anyPrivateKey(answers)) << QJsonDocument(answers).toJson().toStdString();
        modelFinishes();
    }
}

TEST_F(LocalPathExecutionTest, TheOwnedTaskStopsTheBatchWhenTheProviderIsBlocked) {
    startLive();
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "not blocked");
        type(blocked ? QStringLiteral("remember milk now") : QStringLiteral("remember milk"));
        paths().ownedComputerUseWorkflow =
            OwnedComputerUseWorkflow{epoch(), session->sessionGeneration(), QStringLiteral("remember milk")};
        QList<int> pendingSeen;
        // A blocked provider stops the task and ends the session, as the real stop does.
        paths().stopOwnedComputerUseIfProviderBlocked =
            [this, &pendingSeen, blocked](QString, quint64, qint64, QList<QJsonObject> pending) -> QCoro::Task<bool> {
            pendingSeen.append(static_cast<int>(pending.size()));
            if (!blocked || pending.isEmpty()) co_return false;
            session->deactivate("provider blocked", __LINE__);
            co_return true;
        };
        executed.clear();
        const qsizetype before = responseFrames().size();
        sendCalls({call(QStringLiteral("first"), QStringLiteral("remember"),
                        {{QStringLiteral("text"), QStringLiteral("milk")}}),
                   call(QStringLiteral("second"), QStringLiteral("remember"),
                        {{QStringLiteral("text"), QStringLiteral("eggs")}})});
        // The batch's answer leaves after its task ends: wait for it too.
        ASSERT_TRUE(waitAdvancing([&] {
            return pendingSeen.size() == (blocked ? 2 : 3) && !session->hasToolDispatchTasks() &&
                   responseFrames().size() >= before + (blocked ? 0 : 1);
        }));
        // Each call asks first, with what the batch has answered so far. The owned task turns
        // both calls into one observation of its app, which asks again after it ran; the second
        // is answered from the first.
        EXPECT_EQ(pendingSeen, (blocked ? QList<int>{0, 1} : QList<int>{0, 1, 1}));
        EXPECT_EQ(executed.size(), 1);
        EXPECT_EQ(executed.first().first, QStringLiteral("list_screen_elements"));
        EXPECT_EQ(responseFrames().size(), before + (blocked ? 0 : 1));
        paths().ownedComputerUseWorkflow.reset();
        modelFinishes();
    }
}

TEST_F(LocalPathExecutionTest, TheLinkTheUserChoseStillSpeaksInTheTurnTheModelsCallOpens) {
    startLive();
    type(QStringLiteral("open the third result"));
    const BrowserLinkSelectionSemanticProposal third{BrowserLinkSelectionSemanticMode::openNumberedLink, 3,
                                                     BrowserLinkSelectionScope::searchResult, QStringLiteral("high")};
    // The question's answer of this turn, as its task leaves it.
    paths().browserLink.carryInto(epoch(), third);
    const quint64 asked = epoch();
    // The model called a tool in the turn and finished it, so its next call opens a new one.
    answered({call(QStringLiteral("before"), QStringLiteral("canvas_tool"),
                   {{QStringLiteral("action"), QStringLiteral("state")}})});
    modelFinishes();
    executed.clear();
    answered({call(QString(), QStringLiteral("browser_tool"),
                   {{QStringLiteral("action"), QStringLiteral("click_text")},
                    {QStringLiteral("text"), QStringLiteral("Miles")}})});
    EXPECT_EQ(epoch(), asked + 1);
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed.first().first, QStringLiteral("click_browser_link"));
    EXPECT_EQ(executed.first().second.value(QStringLiteral("number")).toInt(), 3);
    EXPECT_TRUE(paths().browserLink.serves(asked + 1));
}

TEST_F(LocalPathExecutionTest, AHandledLocalPathAnswersTheModelsRepeatOfItsRequest) {
    startLive();
    struct Case {
        const char* name;
        const char* tool;
        QJsonObject args;
        const char* words;
        // Which path handled the turn: "prompt" or "workspace".
        const char* path;
        QJsonObject local;
        QJsonObject expected;
    };
    const QJsonObject readout{{QStringLiteral("status"), QStringLiteral("succeeded")},
                              {QStringLiteral("verified"), true},
                              {QStringLiteral("terminal"), QStringLiteral("Codex")},
                              {QStringLiteral("task_state"), QStringLiteral("working")},
                              {QStringLiteral("_local_receipt_tool"), QStringLiteral("read_terminal")}};
    QJsonObject readAnswered = readout;
    readAnswered.remove(QStringLiteral("_local_receipt_tool"));
    readAnswered.insert(QStringLiteral("deduplicated"), true);
    const QJsonObject delivered{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                {QStringLiteral("verified"), true},
                                {QStringLiteral("_blocks_terminal_creation"), true}};
    const QJsonObject switched{{QStringLiteral("status"), QStringLiteral("succeeded")},
                               {QStringLiteral("workspace"), QStringLiteral("Docs")},
                               {QStringLiteral("deduplicated"), false}};
    QJsonObject switchAnswered = switched;
    switchAnswered.insert(QStringLiteral("deduplicated"), true);
    const auto cancelledWith = [](const char* note) {
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                           {QStringLiteral("verified"), true},
                           {QStringLiteral("effect_committed"), false},
                           {QStringLiteral("deduplicated"), true},
                           {QStringLiteral("note"), QString::fromLatin1(note)}};
    };
    const Case cases[] = {
        {"a status read",
         "terminal_tool",
         {{QStringLiteral("action"), QStringLiteral("read")}, {QStringLiteral("terminal"), QStringLiteral("Codex")}},
         "how is codex doing",
         "prompt",
         readout,
         readAnswered},
        {"a creation the draft binding makes needless",
         "terminal_tool",
         {{QStringLiteral("action"), QStringLiteral("create")}, {QStringLiteral("agent"), QStringLiteral("codex")}},
         "open codex",
         "prompt",
         delivered,
         cancelledWith("The current turn was bound to an existing terminal draft, so no new terminal was created.")},
        {"the workspace switch",
         "workspace_tool",
         {{QStringLiteral("action"), QStringLiteral("switch")}, {QStringLiteral("workspace"), QStringLiteral("Docs")}},
         "switch to the docs workspace",
         "workspace",
         switched,
         switchAnswered},
        {"a call of another family after a switch",
         "canvas_tool",
         {{QStringLiteral("action"), QStringLiteral("state")}},
         "switch to the docs workspace",
         "workspace",
         switched,
         cancelledWith("This request was already carried out locally, so this call was not run.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(QString::fromLatin1(c.words));
        const bool prompt = QByteArray(c.path) == "prompt";
        const SharedTask<DirectPathOutcome> local = localPath(100ms, DirectPathOutcome{true, c.local});
        if (prompt)
            paths().terminalPrompt.serve(epoch(), local);
        else
            paths().workspaceSwitch.serve(epoch(), local);
        executed.clear();
        // No call id: the model's call has no envelope, so the local path's word stands.
        const QJsonArray answers = answered({call(QString(), QString::fromLatin1(c.tool), c.args)});
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(responseOf(answers, 0), c.expected);
        EXPECT_TRUE(executed.isEmpty());
        modelFinishes();
    }
}

TEST_F(LocalPathExecutionTest, ALocalPathThatNeverEndsReleasesTheBatchWhenTheUserMovesOn) {
    startLive();
    type(QStringLiteral("how is codex doing"));
    paths().terminalPrompt.serve(epoch(), localPath(24h, DirectPathOutcome{true, {}}));
    sendCalls({call(
        QString(), QStringLiteral("terminal_tool"),
        {{QStringLiteral("action"), QStringLiteral("read")}, {QStringLiteral("terminal"), QStringLiteral("Codex")}})});
    ASSERT_TRUE(test::waitUntil([&] { return session->hasToolDispatchTasks(); }));
    for (int i = 0; i < 10; ++i) advance(50ms);
    EXPECT_TRUE(session->hasToolDispatchTasks());
    session->sendTypedCommand(QStringLiteral("never mind"));
    EXPECT_TRUE(waitAdvancing([&] { return !session->hasToolDispatchTasks(); }));
    EXPECT_TRUE(executed.isEmpty());
    // The new turn retires the path: stopped, and kept until teardown awaits it.
    EXPECT_FALSE(paths().terminalPrompt.task());
    ASSERT_EQ(paths().terminalPrompt.retiredTasks().size(), 1);
    SharedTask<DirectPathOutcome> stuck = paths().terminalPrompt.retiredTasks().first();
    EXPECT_TRUE(stuck.isCancelled());
    EXPECT_TRUE(waitAdvancing([&] { return stuck.isDone(); }));
}

// A delivery of the last request, still running when the user spoke again, is waited for but
// answers no call of the new request: that call is judged and run on its own.
TEST_F(LocalPathExecutionTest, AnEarlierRequestsRunningDeliveryAnswersNoCallOfTheNext) {
    startLive();
    type(QStringLiteral("type hello into gedit"));
    paths().appDelivery.arbiter().claim = LocalProviderEffectArbiter::Claim{
        QStringLiteral("local"), QString(), QString(), epoch(), LocalProviderEffectArbiter::Phase::running};
    const QJsonObject nothingTyped{{QStringLiteral("status"), QStringLiteral("failed")},
                                   {QStringLiteral("effect_committed"), false},
                                   {QStringLiteral("error"), QStringLiteral("Nothing was typed.")}};
    paths().appDelivery.serve(epoch(), localPath(300ms, DirectPathOutcome{true, nothingTyped}));
    const quint64 first = epoch();
    modelFinishes();
    // Typed words wait for the running delivery: the clock moves on until they reach the model.
    const QString next = QStringLiteral("remember milk");
    typed = [](VoiceSession* voice, QString words) -> QCoro::Task<> {
        co_await voice->submitAssistantCommand(std::move(words));
    }(session.get(), next);
    ASSERT_TRUE(waitAdvancing([&] { return textsOfLatest().contains(next); }));
    ASSERT_NE(epoch(), first);
    ASSERT_TRUE(paths().appDelivery.serves(epoch())) << "the running delivery goes on into the new request";
    executed.clear();
    // Without the model's call id the call has no envelope of its own and waits for the delivery.
    const QJsonArray answers =
        answered({call(QString(), QStringLiteral("remember"), {{QStringLiteral("text"), QStringLiteral("milk")}})});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_NE(responseOf(answers, 0).value(QStringLiteral("error")).toString(), QStringLiteral("Nothing was typed."))
        << QJsonDocument(answers).toJson().toStdString();
    ASSERT_EQ(executed.size(), 1) << QJsonDocument(answers).toJson().toStdString();
    EXPECT_EQ(executed.first().first, QStringLiteral("remember"));
}

}  // namespace local_path_tests
}  // namespace qm
