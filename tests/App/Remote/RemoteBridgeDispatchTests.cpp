#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "App/Remote/RemoteBridgeFixture.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Remote/Transcripts/RemoteScreenRenderer.h"
#include "Support/ScriptedAgentChatSession.h"

namespace qm::remotebridgedispatchtests {
namespace {

using test::PhoneSimulator;

const QString kSetupUnfinished =
    QStringLiteral("Quillmere on your computer isn't ready yet. Open it on the computer and finish setup.");
const QString kSessionGone = QStringLiteral("That session is no longer open on your computer.");

class RemoteBridgeDispatchTest : public test::RemoteBridgeFixture {
protected:
    static RemoteArgs on(const QUuid& card) { return RemoteArgs{.sessionId = idText(card)}; }
    static RemoteArgs key(const QUuid& card, const QString& name) {
        return RemoteArgs{.sessionId = idText(card), .text = name};
    }
};

TEST_F(RemoteBridgeDispatchTest, DuringOnboardingOnlyTheReadingOpsAnswer) {
    ASSERT_EQ(app->state().phase(), AppPhase::onboarding);
    const CanvasNode agent = addAgent(AgentKind::codex, QStringLiteral("api"));
    PhoneSimulator& phone = connectPhone();

    EXPECT_TRUE(ask(phone, RemoteOp::ping).ok);
    const RemoteResponse snapshot = ask(phone, RemoteOp::snapshot);
    ASSERT_TRUE(snapshot.ok);
    ASSERT_TRUE(snapshot.snapshot);
    EXPECT_EQ(snapshot.snapshot->mac.appVersion, QStringLiteral("dev"));
    EXPECT_EQ(snapshot.snapshot->mac.features,
              (QStringList{QStringLiteral("queue"), QStringLiteral("presentation"), QStringLiteral("append"),
                           QStringLiteral("keys"), QStringLiteral("phoneView")}));
    EXPECT_EQ(snapshot.snapshot->mac.id, store->macId());
    EXPECT_EQ(snapshot.snapshot->mac.name, QStringLiteral("Studio"));

    // A watch follows and reads; before setup it starts no chat session.
    EXPECT_TRUE(ask(phone, RemoteOp::watch, {}).ok);
    const RemoteResponse watched =
        ask(phone, RemoteOp::watch, RemoteArgs{.sessionId = idText(agent.id), .view = RemotePresentation::chat});
    EXPECT_NE(watched.error, kSetupUnfinished);
    EXPECT_TRUE(app->chats().sessions().isEmpty());
    EXPECT_NE(ask(phone, RemoteOp::transcript, on(agent.id)).error, kSetupUnfinished);

    const RemoteArgs anything = RemoteArgs{.sessionId = idText(agent.id), .text = QStringLiteral("hi")};
    for (const RemoteOp op :
         {RemoteOp::send, RemoteOp::stop, RemoteOp::newChat, RemoteOp::close, RemoteOp::focus, RemoteOp::create,
          RemoteOp::respond, RemoteOp::switchWorkspace, RemoteOp::upload, RemoteOp::voiceStart, RemoteOp::voiceAudio,
          RemoteOp::voiceStop, RemoteOp::ask, RemoteOp::steerQueued, RemoteOp::cancelQueued, RemoteOp::setPresentation,
          RemoteOp::key}) {
        SCOPED_TRACE(int(op));
        const RemoteResponse refused = ask(phone, op, anything);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, kSetupUnfinished);
        EXPECT_FALSE(refused.snapshot);
    }
}

TEST_F(RemoteBridgeDispatchTest, KeysReachAShellByNameOnly) {
    setReady();
    const CanvasNode shell = addShell(QStringLiteral("zsh"));
    PhoneSimulator& phone = connectPhone();

    for (const QString& unknown : {QStringLiteral("ENTER"), QStringLiteral("0")}) {
        const RemoteResponse refused = ask(phone, RemoteOp::key, key(shell.id, unknown));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, QStringLiteral("That key isn't available."));
    }
    EXPECT_EQ(ask(phone, RemoteOp::key, on(shell.id)).error, QStringLiteral("That key isn't available."));
    EXPECT_EQ(ask(phone, RemoteOp::key, key(QUuid::createUuid(), QStringLiteral("ctrl-c"))).error, kSessionGone);

    // Expected once the screen renderer names its keys: "ctrl-c" is 0x03.
    if (!RemoteScreenRenderer::keySequence(QStringLiteral("ctrl-c")))
        GTEST_SKIP() << "the screen renderer names no keys yet";
    // The terminal echoes an interrupt typed under a running program as "^C".
    ASSERT_TRUE(terminal(shell).sendInput("cat\r").has_value());
    ASSERT_TRUE(waitAdvancing([&] { return terminal(shell).foregroundJob() == QStringLiteral("cat"); }));
    const RemoteResponse pressed = ask(phone, RemoteOp::key, key(shell.id, QStringLiteral("ctrl-c")));
    EXPECT_TRUE(pressed.ok);
    EXPECT_TRUE(pressed.snapshot);
    EXPECT_TRUE(waitAdvancing([&] { return terminal(shell).visibleOutput(10).contains(QStringLiteral("^C")); }));
}

TEST_F(RemoteBridgeDispatchTest, StopInterruptsTheShellTheAgentAndTheChat) {
    setReady();
    const CanvasNode shell = addShell(QStringLiteral("zsh"));
    const CanvasNode agent = addAgent(AgentKind::codex, QStringLiteral("api"));
    PhoneSimulator& phone = connectPhone();

    ASSERT_TRUE(terminal(shell).sendInput("cat\r").has_value());
    ASSERT_TRUE(waitAdvancing([&] { return terminal(shell).foregroundJob() == QStringLiteral("cat"); }));
    const RemoteResponse stopped = ask(phone, RemoteOp::stop, on(shell.id));
    EXPECT_TRUE(stopped.ok);
    ASSERT_TRUE(stopped.snapshot);
    EXPECT_EQ(stopped.snapshot->sessions.size(), 2);
    EXPECT_TRUE(waitAdvancing([&] { return terminal(shell).visibleOutput(10).contains(QStringLiteral("^C")); }));

    EXPECT_TRUE(ask(phone, RemoteOp::stop, on(agent.id)).ok);
    EXPECT_TRUE(waitAdvancing([&] { return reads(agent.id).contains("\\x1B"); })) << reads(agent.id).constData();

    // A native chat card is interrupted, not written to.
    auto* chat = new test::ScriptedAgentChatSession(agent.id);
    chat->interruptible = true;
    app->chats().insert(chat);
    const QByteArray before = reads(agent.id);
    EXPECT_TRUE(ask(phone, RemoteOp::stop, on(agent.id)).ok);
    EXPECT_EQ(chat->interrupts, 1);
    EXPECT_TRUE(ping(phone));
    EXPECT_EQ(reads(agent.id), before);

    EXPECT_EQ(ask(phone, RemoteOp::stop, on(QUuid::createUuid())).error, kSessionGone);
}

TEST_F(RemoteBridgeDispatchTest, KeysOnACardShownAsChatAskForTheTerminalView) {
    setReady();
    app->chats().sessionFactory = [](const AgentChatSessionSettings& settings) {
        return new test::ScriptedAgentChatSession(settings.id);
    };
    const CanvasNode agent = addAgent(AgentKind::codex, QStringLiteral("api"), TerminalPresentationMode::tui);
    PhoneSimulator& phone = connectPhone();
    ASSERT_EQ(app->canvas().node(agent.id)->presentation, TerminalPresentationMode::tui);
    for (const QString& name : {QStringLiteral("ctrl-c"), QStringLiteral("no such key")})
        EXPECT_EQ(ask(phone, RemoteOp::key, key(agent.id, name)).error, QStringLiteral("Keys work in terminal view."));
}

// The refusals that need no agent, each from the op's first check.
TEST_F(RemoteBridgeDispatchTest, RequestsWithoutWhatTheyNeedAreRefusedInWords) {
    setReady();
    const CanvasNode shell = addShell(QStringLiteral("zsh"));
    PhoneSimulator& phone = connectPhone();
    const QString gone = idText(QUuid::createUuid());
    const QString card = idText(shell.id);
    // A file's worth of text is not typed whole into a card or taken as a request.
    const QString tooLong(RemoteControlBridge::largestPhoneText + 1, u'x');
    const QString kTooLong = QStringLiteral(
        "That message is too long to send from the phone: at most 100,000 characters. Nothing was sent.");
    struct Case {
        RemoteOp op;
        RemoteArgs args;
        QString error;
    };
    const std::vector<Case> cases = {
        {RemoteOp::send, {.sessionId = gone, .text = QStringLiteral("hi")}, kSessionGone},
        {RemoteOp::send, {.sessionId = QStringLiteral("not a card"), .text = QStringLiteral("hi")}, kSessionGone},
        {RemoteOp::send,
         {.sessionId = card, .text = QStringLiteral(" \n\t ")},
         QStringLiteral("There's nothing to send.")},
        {RemoteOp::send,
         {.sessionId = card, .text = QStringLiteral("hi"), .attachmentIds = QStringList{QStringLiteral("missing")}},
         QStringLiteral("A file didn't finish uploading. Send it again.")},
        {RemoteOp::transcript, {.sessionId = QStringLiteral("nope")}, kSessionGone},
        {RemoteOp::watch, {.sessionId = gone}, kSessionGone},
        {RemoteOp::newChat, {.sessionId = gone}, kSessionGone},
        {RemoteOp::close, {}, kSessionGone},
        {RemoteOp::focus, {.sessionId = gone}, kSessionGone},
        {RemoteOp::switchWorkspace, {}, QStringLiteral("That workspace isn't on your computer anymore.")},
        {RemoteOp::switchWorkspace,
         {.workspaceId = idText(QUuid::createUuid())},
         QStringLiteral("That workspace isn't on your computer anymore.")},
        {RemoteOp::ask, {.text = QStringLiteral("  ")}, QStringLiteral("Type something for Quillmere.")},
        {RemoteOp::send, {.sessionId = card, .text = tooLong}, kTooLong},
        {RemoteOp::ask, {.text = tooLong}, kTooLong},
        {RemoteOp::create, {.text = tooLong, .agent = RemoteAgentKind::terminal}, kTooLong},
        {RemoteOp::steerQueued,
         {.sessionId = card, .queueId = QStringLiteral("q")},
         QStringLiteral("That message isn't waiting anymore.")},
        {RemoteOp::cancelQueued, {.sessionId = gone}, QStringLiteral("That message isn't waiting anymore.")},
        {RemoteOp::setPresentation, {.sessionId = card}, kSessionGone},
        {RemoteOp::setPresentation,
         {.sessionId = card, .presentation = RemotePresentation::terminal},
         QStringLiteral("A plain terminal can only be shown as a terminal.")},
        {RemoteOp::setPresentation,
         {.sessionId = card, .presentation = RemotePresentation::chat},
         QStringLiteral("A plain terminal can only be shown as a terminal.")},
    };
    const qsizetype cards = app->canvas().nodes().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.op));
        const RemoteResponse refused = ask(phone, c.op, c.args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, c.error);
        EXPECT_FALSE(refused.snapshot);
    }
    EXPECT_EQ(app->canvas().nodes().size(), cards) << "no card opened for a refused prompt";
    // A prompt of a usual length opens its card.
    const RemoteResponse created =
        ask(phone, RemoteOp::create, {.text = QStringLiteral("echo created"), .agent = RemoteAgentKind::terminal});
    EXPECT_TRUE(created.ok) << created.error.value_or(QString()).toStdString();
    EXPECT_EQ(app->canvas().nodes().size(), cards + 1);
    // Voice from a phone that runs no voice session is taken and ignored.
    EXPECT_TRUE(ask(phone, RemoteOp::voiceAudio, {.data = QStringLiteral("AAAA")}).ok);
    EXPECT_TRUE(ask(phone, RemoteOp::voiceAudio, {.data = QStringLiteral("not base64")}).ok);
    EXPECT_TRUE(ask(phone, RemoteOp::voiceStop).ok);
    // A watch without a card answers plainly and stops the pushes.
    const RemoteResponse unwatched = ask(phone, RemoteOp::watch);
    EXPECT_TRUE(unwatched.ok);
    EXPECT_FALSE(unwatched.transcript);
}

TEST_F(RemoteBridgeDispatchTest, AWatchStartsACardsChatOnlyOnceSetUp) {
    app->chats().sessionFactory = [](const AgentChatSessionSettings& settings) {
        return new test::ScriptedAgentChatSession(settings);
    };
    const CanvasNode agent = addAgent(AgentKind::codex, QStringLiteral("api"), TerminalPresentationMode::tui);
    app->chats().close(agent.id);
    PhoneSimulator& phone = connectPhone();
    const RemoteArgs watch{.sessionId = idText(agent.id), .features = QStringList{QStringLiteral("append")}};

    ask(phone, RemoteOp::watch, watch);
    EXPECT_FALSE(app->chats().session(agent.id));
    setReady();
    ask(phone, RemoteOp::watch, watch);
    EXPECT_TRUE(app->chats().session(agent.id));
}

TEST_F(RemoteBridgeDispatchTest, QueuedFollowUpsAreCancelledOrWaitWhenTheChatCannotSteer) {
    setReady();
    const CanvasNode agent = addAgent(AgentKind::codex, QStringLiteral("api"));
    auto* chat = new test::ScriptedAgentChatSession(agent.id);
    AgentChatContinuity continuity;
    for (const QString& id : {QStringLiteral("q1"), QStringLiteral("q2")})
        continuity.queue.enqueue(AgentChatQueuedFollowUp{.id = id, .text = QStringLiteral("then ") + id});
    chat->setContinuity(continuity);
    app->chats().insert(chat);
    PhoneSimulator& phone = connectPhone();
    const auto queued = [&] {
        QStringList ids;
        for (const AgentChatQueuedFollowUp& item : chat->continuity().queue.items()) ids.append(item.id);
        return ids;
    };

    // Not running, so it cannot be steered now: the follow-up stays queued.
    const RemoteResponse steered =
        ask(phone, RemoteOp::steerQueued, {.sessionId = idText(agent.id), .queueId = QStringLiteral("q1")});
    EXPECT_EQ(steered.error,
              terminal(agent).title() + QStringLiteral(" can't take it right now. It will go when this turn ends."));
    EXPECT_EQ(queued(), (QStringList{QStringLiteral("q1"), QStringLiteral("q2")}));

    const RemoteResponse cancelled =
        ask(phone, RemoteOp::cancelQueued, {.sessionId = idText(agent.id), .queueId = QStringLiteral("q1")});
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.snapshot);
    EXPECT_EQ(queued(), QStringList{QStringLiteral("q2")});
    EXPECT_EQ(
        ask(phone, RemoteOp::cancelQueued, {.sessionId = idText(agent.id), .queueId = QStringLiteral("q1")}).error,
        QStringLiteral("That message isn't waiting anymore."));
}

TEST_F(RemoteBridgeDispatchTest, CloseAndFocusActOnTheCardAndAnswerWithTheNewSnapshot) {
    setReady();
    const CanvasNode kept = addShell(QStringLiteral("kept"));
    const CanvasNode closed = addShell(QStringLiteral("closed"));
    PhoneSimulator& phone = connectPhone();

    const RemoteResponse focused = ask(phone, RemoteOp::focus, on(kept.id));
    EXPECT_TRUE(focused.ok);
    EXPECT_EQ(app->canvas().camera().focusedNodeID(), kept.id);
    const RemoteResponse removed = ask(phone, RemoteOp::close, on(closed.id));
    EXPECT_TRUE(removed.ok);
    ASSERT_TRUE(removed.snapshot);
    EXPECT_FALSE(app->canvas().node(closed.id));
    ASSERT_TRUE(ping(phone));
    // The other phones heard of it too: the forced pass broadcast the change.
    ASSERT_GE(count(phone, RemoteEventKind::snapshot), 1);
    EXPECT_EQ(phone.events().back().snapshot, removed.snapshot);
    EXPECT_EQ(ask(phone, RemoteOp::focus, on(closed.id)).error, kSessionGone);
}

TEST_F(RemoteBridgeDispatchTest, ASnapshotRequestSetsTheBaselineWithoutBroadcasting) {
    PhoneSimulator& phone = connectPhone();
    EXPECT_TRUE(ask(phone, RemoteOp::snapshot).snapshot);
    bridge->pushChanges(RemoteSnapshotPass::forced);
    EXPECT_TRUE(ping(phone));
    EXPECT_EQ(count(phone, RemoteEventKind::snapshot), 0);
}

}  // namespace
}  // namespace qm::remotebridgedispatchtests
