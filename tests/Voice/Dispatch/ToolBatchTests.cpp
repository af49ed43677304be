#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/ToolBatchFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace tool_batch_tests {

using ToolBatchTest = test::ToolBatchFixture;
using test::anyPrivateKey;

TEST_F(ToolBatchTest, ABatchIsAnsweredInOneFrameInTheModelsOrder) {
    startLive();
    type(QStringLiteral("remember to buy milk"));
    sendCalls(
        {call(QStringLiteral("a"), QStringLiteral("canvas_tool"),
              {{QStringLiteral("action"), QStringLiteral("state")}}),
         call(QString(), QStringLiteral("frobnicate"), {}),
         call(QStringLiteral("c"), QStringLiteral("remember"),
              {{QStringLiteral("text"), QStringLiteral("buy milk")}, {QStringLiteral("_resolved_terminal_id"), 7}})});
    ASSERT_TRUE(waitAdvancing([&] { return !responseFrames().isEmpty(); }));
    for (int i = 0; i < 10; ++i) advance(50ms);
    const QList<QJsonArray> frames = responseFrames();
    ASSERT_EQ(frames.size(), 1);
    const QJsonArray answers = frames.first();
    ASSERT_EQ(answers.size(), 3);
    const QJsonObject a = answers.at(0).toObject(), b = answers.at(1).toObject(), c = answers.at(2).toObject();
    EXPECT_EQ(a.value(QStringLiteral("id")).toString(), QStringLiteral("a"));
    EXPECT_EQ(a.value(QStringLiteral("name")).toString(), QStringLiteral("canvas_tool"));
    EXPECT_EQ(a.value(QStringLiteral("response")).toObject().value(QStringLiteral("status")).toString(),
              QStringLiteral("succeeded"));
    EXPECT_FALSE(b.contains(QStringLiteral("id")));
    EXPECT_EQ(b.value(QStringLiteral("response")).toObject(),
              QJsonObject({{QStringLiteral("error"),
                            QStringLiteral("Tool frobnicate is not registered in Quillmere's safety policy.")}}));
    EXPECT_EQ(c.value(QStringLiteral("id")).toString(), QStringLiteral("c"));
    EXPECT_FALSE(a.value(QStringLiteral("response")).toObject().contains(QStringLiteral("world_state")));
    EXPECT_FALSE(b.value(QStringLiteral("response")).toObject().contains(QStringLiteral("world_state")));
    EXPECT_TRUE(c.value(QStringLiteral("response")).toObject().contains(QStringLiteral("world_state")));
    EXPECT_FALSE(anyPrivateKey(answers)) << QJsonDocument(answers).toJson().toStdString();
    EXPECT_EQ(world.lastDeliveredRevision(), world.revision());
    EXPECT_EQ(ran, (QList<ToolName>{ToolName::canvasState, ToolName::remember}));
    EXPECT_FALSE(session->hasToolDispatchTasks());
}

TEST_F(ToolBatchTest, OneMediaActionPerRequest) {
    startLive();
    const QJsonObject song{{QStringLiteral("query"), QStringLiteral("So What by Miles Davis")}};
    const QString refused = QStringLiteral(
        "A media action was already attempted for this request. Quillmere will "
        "not retry, toggle twice, or switch services without a new user request.");
    const auto sentText = [&] {
        for (const QJsonObject& frame : server.framesOfLatest())
            if (QJsonDocument(frame).toJson().contains("play So What by Miles Davis")) return true;
        return false;
    };
    for (const char* round : {"first request", "first request of the next session", "next request"}) {
        SCOPED_TRACE(round);
        if (QByteArray(round).endsWith("session")) {
            // Turns are counted afresh in a new session; the last session's claim must not hold.
            session->deactivate("test", __LINE__);
            session->activate();
            ASSERT_TRUE(test::waitUntil([&] { return state.voicePhase() == VoicePhase::listening(); }));
        }
        session->sendTypedCommand(QStringLiteral("play So What by Miles Davis"));
        ASSERT_TRUE(test::waitUntil(sentText));
        const qsizetype before = responseFrames().size();
        sendCalls({call(QStringLiteral("m1-") + QLatin1String(round), QStringLiteral("play_media"), song),
                   call(QStringLiteral("m2-") + QLatin1String(round), QStringLiteral("play_media"), song)});
        ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() > before; }));
        const QJsonArray answers = responseFrames().last();
        ASSERT_EQ(answers.size(), 2);
        EXPECT_NE(answers.at(0).toObject().value(QStringLiteral("response")).toObject().value(QStringLiteral("error")),
                  QJsonValue(refused));
        QJsonObject second = answers.at(1).toObject().value(QStringLiteral("response")).toObject();
        second.remove(QStringLiteral("world_state"));
        EXPECT_EQ(second, QJsonObject({{QStringLiteral("error"), refused},
                                       {QStringLiteral("status"), QStringLiteral("failed")},
                                       {QStringLiteral("deduplicated"), true}}));
        // The model finishes its turn; the user's next words are a new request.
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
    }
}

TEST_F(ToolBatchTest, ACallThatOutlivesItsRequestTellsTheUserAndIsAnsweredUnlessTheModelWithdrewIt) {
    struct Case {
        const char* name;
        bool modelCancels;
        const char* toast;
        // The model still waits for a call it did not withdraw, whatever turn the user is in.
        bool answered;
    };
    startLive();
    for (const Case& c :
         {Case{"the model cancels the call", true, "Earlier action may have changed your computer", false},
          Case{"the user starts a new turn", false, "Earlier action completed", true}}) {
        SCOPED_TRACE(c.name);
        while (!errors.toasts().isEmpty()) errors.dismiss(errors.toasts().first().id);
        session->sendTypedCommand(QStringLiteral("what's on my canvas"));
        handlerDelay = 200ms;
        ran.clear();
        const qsizetype before = responseFrames().size();
        const QString id = QStringLiteral("slow-") + QLatin1String(c.name);
        sendCalls({call(id, QStringLiteral("canvas_tool"), {{QStringLiteral("action"), QStringLiteral("state")}})});
        ASSERT_TRUE(waitAdvancing([&] { return !ran.isEmpty(); }));
        advance(100ms);
        ASSERT_FALSE(state.activityHint().isEmpty());
        if (c.modelCancels) {
            server.send(QJsonObject{
                {QStringLiteral("toolCallCancellation"), QJsonObject{{QStringLiteral("ids"), QJsonArray{id}}}}});
            // The cancellation crosses the socket in real time; the handler's clock waits for it.
            ASSERT_TRUE(test::waitUntil([&] { return state.activityHint().isEmpty(); }));
        } else
            session->sendTypedCommand(QStringLiteral("never mind"));
        ASSERT_TRUE(waitAdvancing([&] { return toastShown(QLatin1String(c.toast)); }));
        for (int i = 0; i < 10; ++i) advance(50ms);
        if (c.answered) {
            ASSERT_EQ(responseFrames().size(), before + 1);
            const QJsonObject answer = responseFrames().last().at(0).toObject();
            EXPECT_EQ(answer.value(QStringLiteral("id")).toString(), id);
            EXPECT_EQ(answer.value(QStringLiteral("response")).toObject().value(QStringLiteral("status")).toString(),
                      QStringLiteral("succeeded"));
        } else {
            EXPECT_EQ(responseFrames().size(), before);
        }
        EXPECT_FALSE(session->hasToolDispatchTasks());
    }
}

TEST_F(ToolBatchTest, ABatchWhoseConnectionDropsGatesNothingMoreButKeepsWhatRan) {
    startLive();
    session->sendTypedCommand(QStringLiteral("check the canvas and remember milk"));
    handlerDelay = 200ms;
    const qint64 counted = usage.thisRun().toolCalls;
    sendCalls(
        {call(QStringLiteral("running"), QStringLiteral("canvas_tool"),
              {{QStringLiteral("action"), QStringLiteral("state")}}),
         call(QStringLiteral("next"), QStringLiteral("remember"), {{QStringLiteral("text"), QStringLiteral("milk")}})});
    ASSERT_TRUE(waitAdvancing([&] { return !ran.isEmpty(); }));
    const std::size_t connection = server.connections().size();
    server.drop();
    ASSERT_TRUE(waitAdvancing([&] { return !session->hasToolDispatchTasks(); }));
    // The call after the one that was running is neither counted nor run, and nothing
    // reaches a connection the batch was not taken in on.
    EXPECT_EQ(ran, QList<ToolName>{ToolName::canvasState});
    EXPECT_EQ(usage.thisRun().toolCalls, counted + 1);
    for (std::size_t i = connection - 1; i < server.connections().size(); ++i) {
        EXPECT_TRUE(server.connections().at(i)->toolResponses(QStringLiteral("running")).isEmpty());
        EXPECT_TRUE(server.connections().at(i)->toolResponses(QStringLiteral("next")).isEmpty());
    }
    EXPECT_TRUE(toastShown(QStringLiteral("Earlier action completed")));
}

TEST_F(ToolBatchTest, BatchesOfOneTurnRunOneAfterAnotherAndALaterTurnOpensItsOwn) {
    startLive();
    session->sendTypedCommand(QStringLiteral("check the canvas and remember milk"));
    const quint64 turn = session->userIntentEpoch();
    handlerDelay = 200ms;
    sendCalls({call(QStringLiteral("first"), QStringLiteral("canvas_tool"),
                    {{QStringLiteral("action"), QStringLiteral("state")}})});
    ASSERT_TRUE(waitAdvancing([&] { return !ran.isEmpty(); }));
    sendCalls({call(QStringLiteral("second"), QStringLiteral("remember"),
                    {{QStringLiteral("text"), QStringLiteral("milk")}})});
    // The second batch is taken in, in the same turn, but waits for the first.
    ASSERT_TRUE(test::waitUntil([&] { return session->toolDispatchTaskCount() == 2; }));
    EXPECT_EQ(session->userIntentEpoch(), turn);
    EXPECT_EQ(ran, QList<ToolName>{ToolName::canvasState});
    ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() == 2; }));
    EXPECT_EQ(ran, (QList<ToolName>{ToolName::canvasState, ToolName::remember}));
    const QList<QJsonArray> frames = responseFrames();
    EXPECT_EQ(frames.at(0).at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("first"));
    EXPECT_EQ(frames.at(1).at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("second"));

    // Once the model has finished its turn, its next call starts a new one.
    server.send(QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
    ASSERT_TRUE(waitAdvancing([&] { return session->userIntentEpoch() == turn && !session->hasToolDispatchTasks(); }));
    for (int i = 0; i < 5; ++i) advance(50ms);
    handlerDelay = 0ms;
    sendCalls({call(QStringLiteral("third"), QStringLiteral("canvas_tool"),
                    {{QStringLiteral("action"), QStringLiteral("state")}})});
    ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() == 3; }));
    EXPECT_EQ(session->userIntentEpoch(), turn + 1);
}

// The calls the model makes reach the gate without any key the application keeps for its own
// stages, whichever family of handler they are for.
class ToolBatchArgumentsTest : public ToolBatchTest {
protected:
    VoiceSessionServices services() override {
        VoiceSessionServices s = ToolBatchTest::services();
        s.executeToolCall = [this](QString name, QJsonObject args, ToolExecutionContext,
                                   std::function<bool()>) -> QCoro::Task<QJsonObject> {
            executed.append({name, args});
            co_return ToolResults::succeeded(true);
        };
        return s;
    }

    QList<std::pair<QString, QJsonObject>> executed;
};

TEST_F(ToolBatchArgumentsTest, TheModelCannotSetTheApplicationsOwnKeys) {
    struct Family {
        const char* tool;
        QJsonObject args;
    };
    const QList<Family> families{
        {"send_prompt",
         {{QStringLiteral("text"), QStringLiteral("hi")},
          {QStringLiteral("_resolved_terminal_id"), QStringLiteral("t")}}},
        {"click_element",
         {{QStringLiteral("index"), 1}, {QStringLiteral("_resolved_computer_control_task"), QStringLiteral("x")}}},
        {"open_url",
         {{QStringLiteral("url"), QStringLiteral("https://example.com")},
          {QStringLiteral("_resolved_browser_surface"), QStringLiteral("tab")}}},
        {"play_media",
         {{QStringLiteral("query"), QStringLiteral("blue")},
          {QStringLiteral("nested"), QJsonObject{{QStringLiteral("_media_identity"), 1}}}}},
        {"remember",
         {{QStringLiteral("text"), QStringLiteral("milk")},
          {QStringLiteral("_local_receipt_tool"), QStringLiteral("x")}}},
    };
    startLive();
    session->sendTypedCommand(QStringLiteral("do all of these"));
    QJsonArray calls;
    for (const Family& family : families)
        calls.append(call(QStringLiteral("id-") + QLatin1String(family.tool), QLatin1String(family.tool), family.args));
    sendCalls(calls);
    ASSERT_TRUE(waitAdvancing([&] { return !responseFrames().isEmpty(); }));
    ASSERT_EQ(executed.size(), families.size());
    for (const auto& [name, args] : std::as_const(executed)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(anyPrivateKey(args)) << QJsonDocument(args).toJson().toStdString();
    }
}

}  // namespace tool_batch_tests
}  // namespace qm
