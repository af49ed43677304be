#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Session/AgentChatLaunchPolicy.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

using namespace std::chrono_literals;

namespace qm::agentchatsessiontests {
namespace {

using Outcome = AgentChatSubmissionOutcome;
using Kind = AgentChatStatus::Kind;
using Event = AgentChatEvent;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

// The message's last text block.
QString textOf(const AgentChatMessage& message) {
    for (auto it = message.blocks.crbegin(); it != message.blocks.crend(); ++it) {
        if (const auto* text = std::get_if<AgentChatBlock::Text>(&it->value)) return text->text;
    }
    return {};
}

class AgentChatSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        project = home.filePath(QStringLiteral("project"));
        QDir().mkpath(project);
    }

    AgentChatServices services() {
        AgentChatServices made;
        made.makeAdapter = adapters.factory();
        made.executable = [this](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
            // A copy: QCoro moves from an lvalue given to co_return.
            AgentChatServices::ExecutableResult result = executable;
            co_return result;
        };
        made.taskSink = [this] { return &registry; };
        made.clock = &clock;
        made.homeDirectory = home.path();
        made.resumeBlockReason = [this](AgentKind, const QString&, const QString&) { return blockReason; };
        return made;
    }

    std::unique_ptr<AgentChatSession> makeSession(AgentKind agent = AgentKind::claude,
                                                  TerminalAgentLaunchConfiguration configuration = {},
                                                  std::optional<QString> conversationID = std::nullopt) {
        auto session = std::make_unique<AgentChatSession>(AgentChatSessionSettings{.id = QUuid::createUuid(),
                                                                                   .agent = agent,
                                                                                   .directory = project,
                                                                                   .title = QStringLiteral("Muse"),
                                                                                   .launchConfiguration = configuration,
                                                                                   .conversationID = conversationID},
                                                          services());
        QObject::connect(session.get(), &AgentChatSession::continuityChanged, [this] { ++saves; });
        return session;
    }

    // A started session whose agent is idle.
    std::unique_ptr<AgentChatSession> startedSession(AgentKind agent = AgentKind::claude) {
        auto session = makeSession(agent);
        QCoro::waitFor(session->start());
        EXPECT_EQ(session->transcript().status.kind, Kind::idle);
        return session;
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    static QString lastText(const AgentChatTranscript& transcript) {
        if (transcript.messages.isEmpty()) return {};
        return textOf(transcript.messages.last());
    }

    QTemporaryDir home;
    QString project;
    ManualClock clock;
    TerminalManager terminals{clock};
    TerminalTaskRegistry registry{terminals, clock};
    test::ScriptedAdapterFactory adapters;
    AgentChatServices::ExecutableResult executable = std::optional<QString>(QStringLiteral("/usr/bin/agent"));
    std::optional<QString> blockReason;
    int saves = 0;
};

// --- queue

TEST(AgentChatQueue, ClaimsCommitsAndGuardsItsContext) {
    AgentChatQueue queue;
    const auto followUp = [](QString id) { return AgentChatQueuedFollowUp{.id = std::move(id), .text = "t"}; };
    queue.enqueue(followUp("a"));
    queue.enqueue(followUp("b"));
    ASSERT_EQ(queue.claimNext()->id, "a");
    EXPECT_FALSE(queue.claimNext());
    const QUuid captured = queue.contextID;
    queue.contextID = QUuid::createUuid();
    EXPECT_FALSE(queue.commitDispatch("a", captured));
    queue.contextID = captured;
    EXPECT_EQ(queue.commitDispatch("a", captured)->id, "a");

    queue.pauseAll();
    EXPECT_FALSE(queue.claimNext());
    EXPECT_TRUE(queue.prioritize("b"));
    EXPECT_FALSE(queue.waiting.first().paused);

    AgentChatQueuedFollowUp stale = followUp("s");
    stale.contextID = QUuid::createUuid();
    queue.putBack(stale);
    EXPECT_EQ(queue.items().size(), 1);
    queue.restore(stale);
    EXPECT_EQ(queue.waiting.first().id, "s");
    EXPECT_TRUE(queue.waiting.first().paused);
    EXPECT_FALSE(queue.prioritize("s"));
    queue.resume({"s"});
    EXPECT_TRUE(queue.waiting.first().paused);
    EXPECT_EQ(queue.cancel("s")->id, "s");
    EXPECT_FALSE(queue.cancel("s"));
}

// --- model

TEST_F(AgentChatSessionTest, TheTranscriptStartsFromTheLaunchSettings) {
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    exact.model = "opus";
    exact.permissionMode = TerminalAgentLaunchConfiguration::PermissionMode::plan;
    auto session = makeSession(AgentKind::claude, exact);
    EXPECT_EQ(session->transcript().conversationID, "abc");
    EXPECT_EQ(session->transcript().model, "opus");
    EXPECT_EQ(session->transcript().permissionMode, "plan");
    EXPECT_EQ(session->transcript().status.kind, Kind::starting);
    EXPECT_EQ(makeSession(AgentKind::claude, exact, QString("given"))->transcript().conversationID, "given");
    TerminalAgentLaunchConfiguration latest;
    latest.sessionMode = SessionMode::latest;
    EXPECT_FALSE(makeSession(AgentKind::claude, latest)->transcript().conversationID);
    EXPECT_TRUE(adapters.made.isEmpty());
}

TEST_F(AgentChatSessionTest, ADraftChangeSavesTwiceWithANewIdentity) {
    auto session = makeSession();
    const QString identity = session->draftIdentity();
    session->setDraft(QString());
    EXPECT_EQ(saves, 0);
    session->setDraft("hello");
    EXPECT_EQ(saves, 2);
    EXPECT_NE(session->draftIdentity(), identity);
    EXPECT_EQ(session->draftIdentity(), session->draftIdentity().toUpper());
}

TEST_F(AgentChatSessionTest, ARestoredContinuityIsPausedOnRequestAndNamesTheConversationOnlyWhenItHasOne) {
    auto session = makeSession(AgentKind::claude, {}, QString("mine"));
    AgentChatContinuity saved;
    saved.draft = "kept";
    saved.queue.enqueue({.id = "f1", .text = "later"});
    session->restoreContinuity(saved, true);
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(session->queue().waiting.first().paused);
    EXPECT_EQ(session->transcript().conversationID, "mine");
    saved.conversationID = "theirs";
    session->restoreContinuity(saved, false);
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(session->transcript().conversationID, "theirs");
    EXPECT_FALSE(session->canSteerLiveTurn());
}

TEST_F(AgentChatSessionTest, AMessageSentWhileConnectingGoesOnceTheAgentIsUp) {
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.startGate.held = true; };
    auto session = makeSession();
    auto starting = session->start();
    EXPECT_EQ(QCoro::waitFor(session->send("early")), Outcome::queued);
    EXPECT_TRUE(session->queue().items().first().paused == false);
    adapters.last().startGate.release();
    QCoro::waitFor(std::move(starting));
    settle();
    ASSERT_EQ(adapters.last().sent.size(), 1);
    EXPECT_EQ(adapters.last().sent.first().text, "early");
}

// --- start, restart, stop

TEST_F(AgentChatSessionTest, AStartBringsTheAdapterUpWithTheResolvedProgramAndIntent) {
    auto session = startedSession();
    ASSERT_EQ(adapters.made.size(), 1);
    EXPECT_EQ(adapters.last().context.executablePath, "/usr/bin/agent");
    EXPECT_EQ(adapters.last().context.directory, project);
    EXPECT_EQ(adapters.last().context.intent, AgentChatConversationIntent::new_());
    EXPECT_TRUE(session->isRunning());
    EXPECT_FALSE(session->isConnecting());
    EXPECT_EQ(session->startGeneration(), 1u);
}

TEST_F(AgentChatSessionTest, AStartThatCannotRunSaysWhyAndExits) {
    executable = std::optional<QString>();
    auto missing = makeSession();
    QCoro::waitFor(missing->start());
    EXPECT_EQ(missing->transcript().lastError, "Claude Code has no headless executable.");
    EXPECT_EQ(missing->transcript().status.kind, Kind::exited);

    executable = std::optional<QString>(QStringLiteral("/bin/sh"));
    auto shell = makeSession(AgentKind::shell);
    QCoro::waitFor(shell->start());
    EXPECT_EQ(shell->transcript().lastError, "Terminal has no native chat protocol.");

    executable = std::optional<QString>(QStringLiteral("/usr/bin/agent"));
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) {
        adapter.startResult = std::unexpected(AgentChatAdapterError::launchFailed("boom"));
    };
    auto failing = makeSession();
    QCoro::waitFor(failing->start());
    EXPECT_EQ(failing->transcript().lastError, "Claude Code couldn't start its native chat: boom");
    EXPECT_EQ(failing->transcript().status.kind, Kind::exited);
    EXPECT_EQ(adapters.last().stops, 1);
    EXPECT_FALSE(failing->isRunning());
}

TEST_F(AgentChatSessionTest, OptionLikeModelsEffortsAndIdentifiersAreRefused) {
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = "--dangerously-skip-permissions";
    auto model = makeSession(AgentKind::claude, configuration);
    QCoro::waitFor(model->start());
    EXPECT_EQ(model->transcript().lastError, "The requested agent model cannot begin with \"-\".");
    EXPECT_TRUE(adapters.made.isEmpty());

    TerminalAgentLaunchConfiguration resume;
    resume.sessionMode = SessionMode::exact;
    resume.sessionSelector = "-x";
    auto selector = makeSession(AgentKind::claude, resume);
    QCoro::waitFor(selector->start());
    EXPECT_EQ(selector->transcript().lastError, "The requested agent session id cannot begin with \"-\".");
    EXPECT_TRUE(adapters.made.isEmpty());
}

TEST_F(AgentChatSessionTest, EventsOfAnEarlierStartAreDropped) {
    auto session = startedSession();
    const std::shared_ptr<test::ScriptedAgentChatAdapter> first = adapters.made.first();
    QCoro::waitFor(session->restart({}));
    ASSERT_EQ(adapters.made.size(), 2);
    EXPECT_EQ(first->stops, 1);
    first->report(Event::Notice{"old"});
    EXPECT_TRUE(session->transcript().messages.isEmpty());
    adapters.last().report(Event::Notice{"new"});
    EXPECT_EQ(lastText(session->transcript()), "new");
}

TEST_F(AgentChatSessionTest, AStopDuringTheStartLeavesNoAdapterAndNoFailure) {
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.startGate.held = true; };
    auto session = makeSession();
    auto starting = session->start();
    ASSERT_EQ(adapters.made.size(), 1);
    EXPECT_TRUE(session->isConnecting());
    (void)session->start();  // the same start: ignored
    EXPECT_EQ(adapters.made.size(), 1);
    session->stop();
    EXPECT_EQ(adapters.last().stops, 1);
    adapters.last().startGate.release();
    QCoro::waitFor(std::move(starting));
    EXPECT_FALSE(session->adapter());
    EXPECT_FALSE(session->isConnecting());
    EXPECT_EQ(session->transcript().status.kind, Kind::exited);
    EXPECT_FALSE(session->transcript().lastError);
}

TEST_F(AgentChatSessionTest, ARestartNamesWhatChangedAndRenewsTheQueueContextForAnotherConversation) {
    auto session = startedSession();
    const QUuid context = session->queue().contextID;
    TerminalAgentLaunchConfiguration next;
    next.sessionMode = SessionMode::latest;
    next.model = "sonnet";
    next.fastMode = true;
    QCoro::waitFor(session->restart(next));
    EXPECT_NE(session->queue().contextID, context);
    ASSERT_FALSE(session->transcript().messages.isEmpty());
    EXPECT_EQ(textOf(session->transcript().messages.first()),
              "Restarted with Sonnet 5, fast mode on · same conversation");
}

// --- reduction

// The window's motions step on the clock's tenths of a second: text handed on at its
// twentieths shares every other of their frames.
TEST_F(AgentChatSessionTest, StreamingDeltasAreAppliedTogetherOnTheClocksNextTwentiethOfASecond) {
    auto session = startedSession();
    int changes = 0;
    QObject::connect(session.get(), &AgentChatSession::changed, [&] { ++changes; });
    const Nanoseconds beat = AgentChatSession::flushInterval;
    ASSERT_EQ(beat, 50ms);
    clock.advance(beat - clock.uptime() % beat + 17ms);
    changes = 0;
    for (int i = 0; i < 10; ++i) adapters.last().report(Event::AssistantTextDelta{"m", "b", QString::number(i)});
    EXPECT_TRUE(session->transcript().messages.isEmpty());
    EXPECT_EQ(changes, 0);
    clock.advance(32ms);
    EXPECT_TRUE(session->transcript().messages.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(clock.uptime() % beat, 0ns);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(lastText(session->transcript()), "0123456789");

    // A flush edits the messages where they are: a copy of the list at every flush would
    // make streaming cost grow with the chat.
    const AgentChatMessage* const storage = session->transcript().messages.list().constData();
    adapters.last().report(Event::AssistantTextDelta{"m", "b", "?"});
    clock.advance(beat);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(session->transcript().messages.list().constData(), storage);
    EXPECT_EQ(lastText(session->transcript()), "0123456789?");

    adapters.last().report(Event::AssistantTextDelta{"m", "b", "!"});
    adapters.last().report(Event::TurnCompleted{});
    EXPECT_EQ(lastText(session->transcript()), "0123456789?!");
}

TEST_F(AgentChatSessionTest, TurnsAreReportedToTheTaskRegistry) {
    auto session = startedSession();
    const Outcome outcome = QCoro::waitFor(session->send("hello"));
    EXPECT_EQ(outcome, Outcome::delivered);
    ASSERT_TRUE(session->lastDeliveryTaskID());
    adapters.last().report(Event::TurnStarted{});
    adapters.last().report(Event::Failure{"rate limited"});
    adapters.last().report(Event::TurnCompleted{});
    const auto task = registry.task(*session->lastDeliveryTaskID());
    ASSERT_TRUE(task);
    EXPECT_EQ(task->transitionReason, "the agent stopped with an error: rate limited");
}

// --- sending

TEST_F(AgentChatSessionTest, AnIdleChatDeliversWithOneIdentifierForTranscriptAndAdapter) {
    auto session = startedSession();
    const Outcome outcome = QCoro::waitFor(session->send("  hello \n"));
    EXPECT_EQ(outcome, Outcome::delivered);
    ASSERT_EQ(adapters.last().sent.size(), 1);
    const test::ScriptedAgentChatAdapter::Sent& sent = adapters.last().sent.first();
    EXPECT_EQ(sent.text, "hello");
    ASSERT_TRUE(sent.clientMessageID);
    EXPECT_TRUE(sent.clientMessageID->startsWith("local-"));
    EXPECT_EQ(session->transcript().messages.last().id, *sent.clientMessageID);
    EXPECT_EQ(session->transcript().status.kind, Kind::working);
    EXPECT_EQ(QCoro::waitFor(session->send(" \n ")), Outcome::notSent);
}

TEST_F(AgentChatSessionTest, APermissionIsAnsweredOnceWhilePendingAndOnlyWithItsOwnOptions) {
    auto session = startedSession();
    const AgentPermissionOption allow{"allow", "Allow once", AgentPermissionOptionKind::allowOnce};
    const AgentPermissionOption deny{"deny", "Deny", AgentPermissionOptionKind::rejectOnce};
    const AgentPermissionRequest request{.id = "perm-1", .title = "Bash", .options = {allow, deny}};
    adapters.last().report(Event::PermissionRequested{std::nullopt, request});
    ASSERT_EQ(session->transcript().pendingPermissions().size(), 1);

    const struct {
        const char* what;
        AgentPermissionRequest request;
        AgentPermissionOption option;
    } refused[] = {
        {"a request the agent never made", AgentPermissionRequest{.id = "perm-9", .options = {allow}}, allow},
        {"an option the request did not offer", request,
         AgentPermissionOption{"allow_always", "Always", AgentPermissionOptionKind::allowAlways}},
    };
    for (const auto& c : refused) EXPECT_FALSE(session->respond(c.request, c.option)) << c.what;
    EXPECT_TRUE(adapters.last().permissionAnswers.isEmpty());

    // The view's copy may carry another label: the transcript's option goes out.
    EXPECT_TRUE(session->respond(request, AgentPermissionOption{"deny", "stale label"}));
    EXPECT_EQ(adapters.last().permissionAnswers, (QList<std::pair<QString, AgentPermissionOption>>{{"perm-1", deny}}));
    adapters.last().report(Event::PermissionResolved{"perm-1", "Deny"});
    EXPECT_FALSE(session->respond(request, deny)) << "a second press";

    adapters.last().report(
        Event::PermissionRequested{std::nullopt, AgentPermissionRequest{.id = "perm-2", .options = {allow}}});
    session->stop();
    EXPECT_FALSE(session->respond(AgentPermissionRequest{.id = "perm-2"}, allow)) << "no adapter runs";
    EXPECT_EQ(adapters.last().permissionAnswers.size(), 1);
}

TEST_F(AgentChatSessionTest, AFollowUpWaitsForTheTurnAndGoesWhenItEnds) {
    auto session = startedSession();
    EXPECT_EQ(QCoro::waitFor(session->send("first")), Outcome::delivered);
    EXPECT_EQ(QCoro::waitFor(session->send("second")), Outcome::queued);
    EXPECT_EQ(session->queue().items().size(), 1);
    adapters.last().report(Event::TurnCompleted{});
    settle();
    ASSERT_EQ(adapters.last().sent.size(), 2);
    EXPECT_EQ(adapters.last().sent.last().text, "second");
    EXPECT_TRUE(session->queue().items().isEmpty());
}

TEST_F(AgentChatSessionTest, ARefusedSendFailsAndGivesTheAttachmentsBack) {
    auto session = startedSession();
    const QString file = home.filePath("notes.txt");
    QFile(file).open(QIODevice::WriteOnly);
    session->attach({QUrl::fromLocalFile(file)});
    adapters.last().sendResult = std::unexpected(AgentChatAdapterError::protocolFailure("closed"));
    EXPECT_EQ(QCoro::waitFor(session->send("hello")), Outcome::failed);
    EXPECT_EQ(session->transcript().lastError, "Message wasn't delivered: closed");
    ASSERT_EQ(session->attachments().size(), 1);
    EXPECT_EQ(adapters.last().sent.first().attachments.size(), 1);
    EXPECT_EQ(session->transcript().messages.first().role, AgentChatRole::user);
}

TEST_F(AgentChatSessionTest, SendingToAnExitedAgentRestartsItAndQueues) {
    auto session = startedSession();
    adapters.last().report(Event::Exited{1});
    EXPECT_EQ(session->transcript().status.kind, Kind::exited);
    EXPECT_EQ(QCoro::waitFor(session->send("again")), Outcome::queued);
    ASSERT_EQ(adapters.made.size(), 2);
    settle();
    ASSERT_EQ(adapters.last().sent.size(), 1);
    EXPECT_EQ(adapters.last().sent.first().text, "again");

    executable = std::optional<QString>();
    session->stop();
    EXPECT_EQ(QCoro::waitFor(session->send("lost")), Outcome::failed);
    EXPECT_TRUE(session->queue().items().isEmpty());
}

TEST_F(AgentChatSessionTest, ARestartWhileTheSendIsOnItsWayFailsIt) {
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.sendGate.held = true; };
    auto session = startedSession();
    auto sending = session->send("hello");
    session->stop();
    adapters.made.first()->sendGate.release();
    EXPECT_EQ(QCoro::waitFor(std::move(sending)), Outcome::failed);
}

TEST_F(AgentChatSessionTest, AStaleDraftIdentityIsNotSent) {
    auto session = startedSession();
    session->setDraft("draft");
    EXPECT_EQ(QCoro::waitFor(session->submitDraft("other")), Outcome::notSent);
    EXPECT_EQ(QCoro::waitFor(session->submitDraft(session->draftIdentity())), Outcome::delivered);
    EXPECT_TRUE(session->draft().isEmpty());
}

// --- steering and interrupt

TEST_F(AgentChatSessionTest, ARunningTurnThatTakesInputIsSteeredAndARefusalWaitsForTheTurn) {
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.liveSteer = true; };
    auto session = startedSession();
    EXPECT_EQ(QCoro::waitFor(session->send("first")), Outcome::delivered);
    EXPECT_TRUE(session->canSteerLiveTurn());
    EXPECT_EQ(QCoro::waitFor(session->send("more")), Outcome::steered);
    EXPECT_EQ(adapters.last().steered.size(), 1);

    adapters.last().steerResult = std::unexpected(AgentChatAdapterError::protocolFailure("busy"));
    EXPECT_EQ(QCoro::waitFor(session->send("later")), Outcome::queued);
    EXPECT_FALSE(session->canSteerLiveTurn());
    adapters.last().report(Event::TurnCompleted{});
    settle();
    EXPECT_EQ(adapters.last().sent.last().text, "later");
}

TEST_F(AgentChatSessionTest, AnUnconfirmedInterruptTimesOutWithANotice) {
    auto session = startedSession();
    EXPECT_EQ(QCoro::waitFor(session->send("work")), Outcome::delivered);
    ASSERT_TRUE(session->canInterrupt());
    session->interrupt();
    EXPECT_TRUE(session->isInterrupting());
    EXPECT_EQ(adapters.last().interrupts, 1);
    EXPECT_EQ(QCoro::waitFor(session->send("next")), Outcome::queued);
    clock.advance(15s);
    settle();
    EXPECT_FALSE(session->isInterrupting());
    EXPECT_EQ(textOf(session->transcript().messages.at(1)), "Stopping was not confirmed. You can try Stop again.");

    // Confirmed in time: no notice, and the message held for the interrupt goes.
    session->interrupt();
    adapters.last().report(Event::TurnCompleted{"interrupted"});
    EXPECT_FALSE(session->isInterrupting());
    clock.advance(15s);
    settle();
    ASSERT_EQ(session->transcript().messages.size(), 3);
    EXPECT_EQ(session->transcript().messages.last().role, AgentChatRole::user);
    EXPECT_EQ(adapters.last().sent.last().text, "next");
}

TEST_F(AgentChatSessionTest, SendNextDuringATurnThatTakesNoInputInterruptsAndGoesAfterIt) {
    auto session = startedSession();
    EXPECT_EQ(QCoro::waitFor(session->send("work")), Outcome::delivered);
    EXPECT_EQ(QCoro::waitFor(session->send("a")), Outcome::queued);
    EXPECT_EQ(QCoro::waitFor(session->send("b")), Outcome::queued);
    const QString b = session->queue().items().last().id;
    session->steerQueuedFollowUp(b);
    EXPECT_EQ(adapters.last().interrupts, 1);
    adapters.last().report(Event::TurnCompleted{"interrupted"});
    settle();
    EXPECT_EQ(adapters.last().sent.last().text, "b");
    ASSERT_EQ(session->queue().items().size(), 1);
    EXPECT_TRUE(session->queue().items().first().paused);

    session->setDraft("mine");
    session->cancelQueuedFollowUp(session->queue().items().first().id);
    EXPECT_EQ(session->draft(), "mine\n\na");
}

// --- attachments

TEST_F(AgentChatSessionTest, AttachmentsAreQueuedWhileConnectingAndSettledWhenTheSessionStarts) {
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) {
        adapter.startGate.held = true;
        adapter.startEvents = {Event::SessionStarted{QString("c1"), std::nullopt}};
    };
    auto session = makeSession();
    const QString file = home.filePath("a.txt");
    QFile(file).open(QIODevice::WriteOnly);
    auto starting = session->start();
    session->attach({QUrl::fromLocalFile(home.filePath("x/../a.txt")), QUrl::fromLocalFile(file),
                     QUrl::fromLocalFile(home.filePath("missing.txt"))});
    ASSERT_EQ(session->attachments().size(), 2);
    EXPECT_EQ(session->attachments()[0].path, file);
    EXPECT_EQ(session->attachments()[0].state, AgentChatAttachment::State::queued);
    EXPECT_EQ(session->attachments()[1].state, AgentChatAttachment::State::failed);
    adapters.last().startGate.release();
    QCoro::waitFor(std::move(starting));
    EXPECT_EQ(session->attachments()[0].state, AgentChatAttachment::State::attached);
    EXPECT_EQ(session->continuity().conversationID, "c1");
    session->removeAttachment(session->attachments()[1].id);
    EXPECT_EQ(session->attachments().size(), 1);
}

// --- resume failures and history

TEST(AgentChatSessionResume, FriendlyReasonsFollowTheTable) {
    EXPECT_EQ(AgentChatLaunchPolicy::friendlyResumeFailure("Active Writer here"), "it is open in another Codex window");
    EXPECT_EQ(AgentChatLaunchPolicy::friendlyResumeFailure("No Conversation FOUND"), "the CLI no longer has it");
    EXPECT_EQ(AgentChatLaunchPolicy::friendlyResumeFailure("Request Timed Out."),
              "Request Timed Out. The saved conversation and draft are preserved.");
    EXPECT_EQ(AgentChatLaunchPolicy::friendlyResumeFailure(QString(90, 'x')), QString(90, 'x'));
    EXPECT_EQ(AgentChatLaunchPolicy::friendlyResumeFailure(QString(120, 'x')), QString(89, 'x') + QChar(0x2026));
}

TEST_F(AgentChatSessionTest, AFailedResumeKeepsTheConversationAndTheDraft) {
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) {
        adapter.startResult = std::unexpected(AgentChatAdapterError::launchFailed("No conversation found"));
    };
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto session = makeSession(AgentKind::claude, exact);
    session->setDraft("keep");
    QCoro::waitFor(session->start());
    EXPECT_EQ(session->transcript().lastError,
              "Couldn't reopen this conversation · the CLI no longer has it · Retry or choose another chat.");
    EXPECT_EQ(session->transcript().status.kind, Kind::exited);
    EXPECT_EQ(session->transcript().conversationID, "abc");
    EXPECT_EQ(session->draft(), "keep");
    EXPECT_FALSE(session->adapter());
    EXPECT_FALSE(session->isConnecting());
    EXPECT_EQ(adapters.last().stops, 1);
}

TEST_F(AgentChatSessionTest, AConversationHeldElsewhereFallsBackAfterEightWaits) {
    blockReason = QStringLiteral("it is open in another window");
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto session = makeSession(AgentKind::claude, exact);
    auto starting = session->start();
    for (int i = 0; i < 7; ++i) clock.advance(100ms);
    EXPECT_TRUE(session->isConnecting());
    clock.advance(100ms);
    QCoro::waitFor(std::move(starting));
    EXPECT_FALSE(session->isConnecting());
    EXPECT_TRUE(adapters.made.isEmpty());
    EXPECT_EQ(session->transcript().lastError,
              "Couldn't reopen this conversation · it is open in another window · "
              "Retry or choose another chat.");
}

TEST_F(AgentChatSessionTest, ClaudeHistoryIsReplayedBeforeWhatTheAdapterShows) {
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    QDir().mkpath(folder);
    QFile history(folder + "/abc.jsonl");
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(
        R"({"type":"user","uuid":"u1","timestamp":"2026-01-01T00:00:00Z","message":{"role":"user","content":"old question"}})"
        "\n\n");
    history.close();
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.startEvents = {Event::Notice{"live"}}; };
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto session = makeSession(AgentKind::claude, exact);
    QCoro::waitFor(session->start());
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().messages.size() >= 2; }));
    EXPECT_EQ(session->transcript().messages.first().role, AgentChatRole::user);
    EXPECT_EQ(lastText(session->transcript()), "live");
    EXPECT_EQ(session->transcript().status.kind, Kind::idle);

    // An identifier that climbs out of the projects folder reads nothing.
    QDir().mkpath(home.filePath("x"));
    QFile outside(home.filePath("x.jsonl"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(history.fileName().toUtf8());
    outside.close();
    exact.sessionSelector = "../../x";
    auto climbing = makeSession(AgentKind::claude, exact);
    QCoro::waitFor(climbing->start());
    settle();
    EXPECT_EQ(climbing->transcript().messages.size(), 1);
}

// The saved history arrives after the agent already spoke: what the agent said live is
// newer than the file, so its turn's end stands over the replay's.
TEST_F(AgentChatSessionTest, WhatTheAgentSaidLiveStandsOverTheReplayedHistory) {
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    QDir().mkpath(folder);
    QFile history(folder + "/abc.jsonl");
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(R"({"type":"user","uuid":"u1","message":{"role":"user","content":"old question"}})"
                  "\n");
    history.close();
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) {
        adapter.startEvents = {Event::Notice{"live"}, Event::TurnCompleted{"max_tokens"}};
    };
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto session = makeSession(AgentKind::claude, exact);
    QCoro::waitFor(session->start());
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().messages.size() >= 2; }));
    EXPECT_EQ(session->transcript().messages.first().plainText(), "old question");
    EXPECT_EQ(lastText(session->transcript()), "live");
    EXPECT_EQ(session->transcript().lastStopReason, "max_tokens");
}

// Gemini CLI's saved chat is found by its project folder's ".project_root" and the chat's
// "sessionId"; only regular ".json" files, and JSON-lines chats under the name Gemini gives
// them, are read.
TEST_F(AgentChatSessionTest, AGeminiChatIsFoundByItsProjectRootAndSessionID) {
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(home.filePath(path)).absolutePath());
        QFile file(home.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QByteArray chat = R"({"sessionId":"g-1","messages":[{"type":"user","content":"saved question"}]})";
    struct Case {
        const char* name;
        QString conversation;
        std::function<void()> layout;
        bool replayed;
    };
    const QList<Case> cases = {
        {"its project, with white space around the root", "g-1",
         [&] {
             write(".gemini/tmp/p1/.project_root", " " + project.toUtf8() + "\n");
             write(".gemini/tmp/p1/chats/other.json", R"({"sessionId":"g-0","messages":[]})");
             write(".gemini/tmp/p1/chats/session.json", chat);
         },
         true},
        {"a numeric session id", "42",
         [&] {
             write(".gemini/tmp/p1/.project_root", project.toUtf8());
             write(".gemini/tmp/p1/chats/session.json",
                   R"({"sessionId":42,"messages":[{"type":"user","content":"saved question"}]})");
         },
         true},
        {"another project's folder", "g-1",
         [&] {
             write(".gemini/tmp/p1/.project_root", project.toUtf8() + "/other");
             write(".gemini/tmp/p1/chats/session.json", chat);
         },
         false},
        {"a chat that is not a .json file", "g-1",
         [&] {
             write(".gemini/tmp/p1/.project_root", project.toUtf8());
             write(".gemini/tmp/p1/chats/session.jsonl", chat);
         },
         false},
        {"a chat reached through a link", "g-1",
         [&] {
             write(".gemini/tmp/p1/.project_root", project.toUtf8());
             write("elsewhere.json", chat);
             QDir().mkpath(home.filePath(".gemini/tmp/p1/chats"));
             ASSERT_TRUE(
                 QFile::link(home.filePath("elsewhere.json"), home.filePath(".gemini/tmp/p1/chats/session.json")));
         },
         false},
        {"an id that climbs out", "../g-1",
         [&] {
             write(".gemini/tmp/p1/.project_root", project.toUtf8());
             write(".gemini/tmp/p1/chats/session.json",
                   R"({"sessionId":"../g-1","messages":[{"type":"user","content":"saved question"}]})");
         },
         false},
    };
    for (const Case& c : cases) {
        QDir(home.filePath(".gemini")).removeRecursively();
        c.layout();
        TerminalAgentLaunchConfiguration exact;
        exact.sessionMode = SessionMode::exact;
        exact.sessionSelector = c.conversation;
        auto session = makeSession(AgentKind::gemini, exact);
        QCoro::waitFor(session->start());
        if (c.replayed) {
            ASSERT_TRUE(test::waitUntil([&] { return !session->transcript().messages.isEmpty(); })) << c.name;
            EXPECT_EQ(session->transcript().messages.first().plainText(), "saved question") << c.name;
        } else {
            settle();
            test::waitUntil([] { return false; }, 50ms);
            EXPECT_TRUE(session->transcript().messages.isEmpty()) << c.name;
        }
        EXPECT_EQ(session->transcript().status.kind, Kind::idle) << c.name;
    }
}

// The chat Gemini CLI 0.72 wrote as JSON lines, under a name holding only the id's start,
// replays on reopening its session.
TEST_F(AgentChatSessionTest, AGeminiChatWrittenAsJsonLinesIsReplayed) {
    QFile recorded(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/Gemini/chats/session-2026-12-27T14-33-3cc7a872.jsonl"));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QString chats = home.filePath(".gemini/tmp/myproj/chats");
    ASSERT_TRUE(QDir().mkpath(chats));
    QFile root(home.filePath(".gemini/tmp/myproj/.project_root"));
    ASSERT_TRUE(root.open(QIODevice::WriteOnly));
    root.write(project.toUtf8());
    root.close();
    QFile chat(chats + "/session-2026-12-27T14-33-3cc7a872.jsonl");
    ASSERT_TRUE(chat.open(QIODevice::WriteOnly));
    chat.write(recorded.readAll());
    chat.close();

    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "3cc7a872-5d1e-4a8b-9f0e-2b6c4d8e1a90";
    auto session = makeSession(AgentKind::gemini, exact);
    QCoro::waitFor(session->start());
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().messages.size() >= 4; }));
    QStringList texts;
    for (const auto& message : session->transcript().messages) texts.append(message.plainText());
    EXPECT_TRUE(texts.contains("first prompt")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Fake reply 16: second prompt")) << texts.join(" | ").toStdString();
}

TEST_F(AgentChatSessionTest, CursorAndGeminiHistoriesAreReadFromTheAgentsOwnFiles) {
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    QString cursorProject = TerminalPresentationPolicy::claudeProjectDirectoryName(project);
    cursorProject.remove(0, 1);
    write(home.filePath(".cursor/projects/" + cursorProject + "/agent-transcripts/C1/C1.jsonl"),
          R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>\n fix it \n</user_query>"}]}})"
          "\n");
    // A project folder for another path, listed or not before the right one.
    write(home.filePath(".gemini/tmp/other/.project_root"), "/elsewhere\n");
    write(home.filePath(".gemini/tmp/other/chats/a.json"),
          R"({"sessionId":"G1","messages":[{"type":"user","content":"wrong project"}]})");
    write(home.filePath(".gemini/tmp/mine/.project_root"), (project + "\n").toUtf8());
    write(home.filePath(".gemini/tmp/mine/chats/a.json"),
          R"({"sessionId":"G2","messages":[{"type":"user","content":"another chat"}]})");
    write(home.filePath(".gemini/tmp/mine/chats/b.json"),
          R"({"sessionId":"G1","messages":[{"type":"user","content":"old gemini question"}]})");
    write(home.filePath(".gemini/tmp/mine/chats/c.json"),
          R"({"sessionId":42,"messages":[{"type":"user","content":"numbered"}]})");
    write(home.filePath(".gemini/tmp/mine/chats/d.txt"),
          R"({"sessionId":"G3","messages":[{"type":"user","content":"not a chat file"}]})");
    write(home.filePath(".gemini/tmp/mine/chats/e.json"),
          R"({"sessionId":true,"messages":[{"type":"user","content":"a boolean names nothing"}]})");

    struct Case {
        AgentKind agent;
        QString conversation;
        std::optional<QString> replayedID;
        QString replayedText;
    };
    const QList<Case> cases{
        {AgentKind::cursor, "C1", "cursor-user-1", "fix it"},
        {AgentKind::gemini, "G1", "gemini-user-0", "old gemini question"},
        {AgentKind::gemini, "42", "gemini-user-0", "numbered"},
        {AgentKind::gemini, "G3", std::nullopt, {}},
        {AgentKind::gemini, "1", std::nullopt, {}},
        // Checked before the path is built.
        {AgentKind::cursor, "../C1", std::nullopt, {}},
    };
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.startEvents = {Event::Notice{"live"}}; };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.conversation.toStdString());
        TerminalAgentLaunchConfiguration exact;
        exact.sessionMode = SessionMode::exact;
        exact.sessionSelector = test.conversation;
        auto session = makeSession(test.agent, exact);
        QCoro::waitFor(session->start());
        if (!test.replayedID) {
            settle();
            test::waitUntil([] { return false; }, 50ms);
            EXPECT_EQ(session->transcript().messages.size(), 1);
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return session->transcript().messages.size() == 2; }));
        const AgentChatMessage& replayed = session->transcript().messages.first();
        EXPECT_EQ(replayed.id, *test.replayedID);
        EXPECT_EQ(replayed.plainText(), test.replayedText);
        EXPECT_EQ(lastText(session->transcript()), "live");
        EXPECT_EQ(session->transcript().lastStopReason, "hydrated");
        EXPECT_EQ(session->transcript().status.kind, Kind::idle);
    }
}

TEST_F(AgentChatSessionTest, AnExitBeforeAnyUserMessageOfAResumedChatFallsBackAndAStopDoesNot) {
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto session = makeSession(AgentKind::claude, exact);
    QCoro::waitFor(session->start());
    const std::uint64_t generation = session->startGeneration();
    adapters.last().report(Event::Exited{2});
    EXPECT_EQ(session->startGeneration(), generation + 1);
    EXPECT_EQ(session->transcript().lastError,
              "Couldn't reopen this conversation · The agent exited with code 2. · "
              "Retry or choose another chat.");
    EXPECT_FALSE(session->adapter());

    auto stopped = makeSession(AgentKind::claude, exact);
    QCoro::waitFor(stopped->start());
    stopped->stop();
    EXPECT_EQ(stopped->transcript().status.kind, Kind::exited);
    EXPECT_FALSE(stopped->transcript().lastError);
}

TEST_F(AgentChatSessionTest, TheIntentFollowsTheModeAndWhatTheAgentSaved) {
    AgentConversationCatalog catalog({.homeDirectory = home.path()});
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "019a0000-0000-7000-8000-000000000000";
    EXPECT_EQ(AgentChatLaunchPolicy::conversationIntent(exact, std::nullopt, AgentKind::codex, project, &catalog),
              AgentChatConversationIntent::new_());
    // A card's own identifier its agent never wrote under starts the chat under it.
    EXPECT_EQ(AgentChatLaunchPolicy::conversationIntent(exact, std::nullopt, AgentKind::claude, project, &catalog),
              AgentChatConversationIntent::new_(*exact.sessionSelector));
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    QDir().mkpath(folder);
    QFile saved(folder + "/" + *exact.sessionSelector + ".jsonl");
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(R"({"type":"user","message":{"role":"user","content":"hi"}})"
                "\n");
    saved.close();
    EXPECT_EQ(AgentChatLaunchPolicy::conversationIntent(exact, std::nullopt, AgentKind::claude, project, &catalog),
              AgentChatConversationIntent::resume(*exact.sessionSelector));
    exact.sessionSelector = "my thread";
    EXPECT_EQ(AgentChatLaunchPolicy::conversationIntent(exact, std::nullopt, AgentKind::codex, project, &catalog),
              AgentChatConversationIntent::resume("my thread"));
    TerminalAgentLaunchConfiguration picker;
    picker.sessionMode = SessionMode::picker;
    EXPECT_EQ(AgentChatLaunchPolicy::conversationIntent(picker, std::nullopt, AgentKind::codex, project, &catalog),
              AgentChatConversationIntent::latest());
    TerminalAgentLaunchConfiguration fresh;
    EXPECT_EQ(AgentChatLaunchPolicy::conversationIntent(fresh, std::nullopt, AgentKind::claude, project, &catalog),
              AgentChatConversationIntent::new_());
}

TEST_F(AgentChatSessionTest, AHistoryThatArrivesAfterARestartIsDropped) {
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    QDir().mkpath(folder);
    QFile history(folder + "/abc.jsonl");
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(R"({"type":"user","uuid":"u1","message":{"content":"old question"}})"
                  "\n");
    history.close();
    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto session = makeSession(AgentKind::claude, exact);
    QCoro::waitFor(session->start());
    QCoro::waitFor(session->restart({}));
    settle();
    test::waitUntil([] { return false; }, 50ms);
    EXPECT_TRUE(session->transcript().messages.isEmpty());
}

// Claude Code's file keeps a tool call but not the user's answer to it: a restart that
// reads the conversation again puts back the answers the card saw, next to their calls.
// An answer the user never gave, or one of another conversation, is not put back.
TEST_F(AgentChatSessionTest, ARestartOfTheSameConversationKeepsTheAnswersGiven) {
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    QDir().mkpath(folder);
    const auto save = [&](const QString& conversation) {
        QFile history(folder + "/" + conversation + ".jsonl");
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        history.write(R"({"type":"user","uuid":"u1","message":{"role":"user","content":"fix it"}})"
                      "\n"
                      R"({"type":"assistant","message":{"id":"m1","content":[)"
                      R"({"type":"tool_use","id":"toolu_1","name":"Edit","input":{"file_path":"/p/a"}},)"
                      R"({"type":"tool_use","id":"toolu_2","name":"Bash","input":{"command":"ls"}}]}})"
                      "\n");
    };
    save("abc");
    save("other");
    const auto asked = [](const char* id, const char* call) {
        return AgentPermissionRequest{.id = id,
                                      .title = "Edit",
                                      .detail = "/p/a \u2014 every occurrence, 2 places",
                                      .options = {{"allow", "Allow once", AgentPermissionOptionKind::allowOnce}},
                                      .toolCallID = QString::fromUtf8(call)};
    };
    adapters.prepare = [&](test::ScriptedAgentChatAdapter& adapter) {
        if (!adapters.made.isEmpty()) return;
        adapter.startEvents = {
            Event::SessionStarted{"abc", std::nullopt},
            Event::ToolCallStarted{"m1", AgentToolCall{.id = "toolu_1", .title = "Edit"}},
            Event::PermissionRequested{"m1", asked("p-1", "toolu_1")},
            Event::PermissionResolved{"p-1", "Allow once"},
            Event::ToolCallStarted{"m1", AgentToolCall{.id = "toolu_2", .title = "Bash"}},
            Event::PermissionRequested{"m1", asked("p-2", "toolu_2")},
        };
    };
    const auto answers = [](const AgentChatTranscript& transcript) {
        QList<AgentPermissionRequest> found;
        for (const AgentChatMessage& message : transcript.messages)
            for (const AgentChatBlock& block : message.blocks)
                if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value)) found.append(*request);
        return found;
    };
    auto session = makeSession();
    QCoro::waitFor(session->start());
    ASSERT_EQ(answers(session->transcript()).size(), 2);

    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    QCoro::waitFor(session->restart(exact));
    ASSERT_TRUE(test::waitUntil([&] { return !answers(session->transcript()).isEmpty(); }));
    const QList<AgentPermissionRequest> kept = answers(session->transcript());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].resolution, "Allow once");
    EXPECT_EQ(kept[0].detail, "/p/a \u2014 every occurrence, 2 places");
    // After its call, in the call's message.
    const AgentChatMessage& message = session->transcript().messages.at(1);
    ASSERT_EQ(message.blocks.size(), 3);
    EXPECT_EQ(message.blocks[0].id(), "toolu_1");
    EXPECT_EQ(message.blocks[2].id(), "p-1");
    EXPECT_TRUE(session->transcript().pendingPermissions().isEmpty());

    // Read again, the answer stands once.
    QCoro::waitFor(session->restart(exact));
    ASSERT_TRUE(test::waitUntil([&] { return !answers(session->transcript()).isEmpty(); }));
    EXPECT_EQ(answers(session->transcript()).size(), 1);

    exact.sessionSelector = "other";
    QCoro::waitFor(session->restart(exact));
    ASSERT_TRUE(test::waitUntil([&] { return session->transcript().messages.size() >= 2; }));
    EXPECT_TRUE(answers(session->transcript()).isEmpty());
}

// A full restart has only the canvas file: the answer the user gave is saved with the
// card's continuity and put back next to its call when the new run reads the
// conversation again. A file of an older run, with no answers, still reads.
TEST_F(AgentChatSessionTest, AnAnswerGivenStandsAfterAFullRestart) {
    const QString folder =
        home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(project));
    QDir().mkpath(folder);
    {
        QFile history(folder + "/abc.jsonl");
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        history.write(R"({"type":"user","uuid":"u1","message":{"role":"user","content":"list it"}})"
                      "\n"
                      R"({"type":"assistant","message":{"id":"m1","content":[)"
                      R"({"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}}]}})"
                      "\n");
    }
    const auto receipts = [](const AgentChatTranscript& transcript) {
        QList<AgentPermissionRequest> found;
        for (const AgentChatMessage& message : transcript.messages)
            for (const AgentChatBlock& block : message.blocks)
                if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value);
                    request && request->resolution)
                    found.append(*request);
        return found;
    };
    adapters.prepare = [&](test::ScriptedAgentChatAdapter& adapter) {
        if (!adapters.made.isEmpty()) return;
        adapter.startEvents = {
            Event::SessionStarted{"abc", std::nullopt},
            Event::ToolCallStarted{"m1", AgentToolCall{.id = "toolu_1", .title = "Bash"}},
            Event::PermissionRequested{
                "m1", AgentPermissionRequest{.id = "p-1",
                                             .title = "Run Bash Command",
                                             .detail = "ls",
                                             .options = {{"allow", "Allow once", AgentPermissionOptionKind::allowOnce},
                                                         {"deny", "Deny", AgentPermissionOptionKind::rejectOnce}},
                                             .toolCallID = "toolu_1"}},
            Event::PermissionResolved{"p-1", "Allow once"},
        };
    };
    QJsonObject saved;
    {
        auto first = makeSession();
        const int savesBefore = saves;
        QCoro::waitFor(first->start());
        ASSERT_EQ(receipts(first->transcript()).size(), 1);
        // The answer asks its owner to save the card.
        EXPECT_GT(saves, savesBefore);
        saved = first->continuity().toJson();
    }

    TerminalAgentLaunchConfiguration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "abc";
    auto restored = AgentChatContinuity::fromJson(saved);
    ASSERT_TRUE(restored) << describe(restored.error()).toStdString();
    ASSERT_EQ(restored->answers.size(), 1);
    auto second = makeSession(AgentKind::claude, exact, QStringLiteral("abc"));
    second->restoreContinuity(*restored, true);
    QCoro::waitFor(second->start());
    ASSERT_TRUE(test::waitUntil([&] { return !receipts(second->transcript()).isEmpty(); }));
    const QList<AgentPermissionRequest> kept = receipts(second->transcript());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].resolution, "Allow once");
    EXPECT_EQ(kept[0].detail, "ls");
    EXPECT_EQ(kept[0].options.size(), 2);
    EXPECT_TRUE(kept[0].resolvedAt.has_value());
    EXPECT_TRUE(second->transcript().pendingPermissions().isEmpty());

    saved.remove("answers");
    const auto older = AgentChatContinuity::fromJson(saved);
    ASSERT_TRUE(older);
    EXPECT_TRUE(older->answers.isEmpty());
    saved.insert("answers", QJsonArray{QJsonObject{{"id", "p-1"}}});
    EXPECT_FALSE(AgentChatContinuity::fromJson(saved));
}

// The inbox reads "Claude Code is asking to …": a request naming only its tool reads as
// using it, never as "asking to bash".
TEST(AgentPermissionRequest, WhatItAsksReadsAfterAskingTo) {
    const struct {
        const char* title;
        const char* asked;
    } cases[] = {{"Bash", "use Bash"}, {"Edit parser.cpp", "edit parser.cpp"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(AgentPermissionRequest{.title = QString::fromUtf8(c.title)}.askedAction(), c.asked) << c.title;
}

// --- manager

TEST_F(AgentChatSessionTest, TheManagerCountsRunningSessionsAndClosesThem) {
    AgentChatManager manager(services());
    AgentChatSession* session = manager.makeSession({.id = QUuid::createUuid(), .directory = project});
    QCoro::waitFor(session->start());
    EXPECT_EQ(manager.runningCount(), 1);
    adapters.last().report(Event::Exited{});
    EXPECT_EQ(manager.runningCount(), 0);
    manager.close(QUuid::createUuid());
    manager.closeAll();
    EXPECT_TRUE(manager.sessions().isEmpty());
}

// A closed card's chat is freed off the main thread; the rows a view still holds share it
// and stay whole.
TEST_F(AgentChatSessionTest, AClosedChatLeavesTheMessagesAViewHoldsWhole) {
    AgentChatManager manager(services());
    AgentChatSession* session = manager.makeSession({.id = QUuid::createUuid(), .directory = project});
    QCoro::waitFor(session->start());
    AgentChatTranscript chat;
    for (int i = 0; i < 2000; ++i)
        chat.apply(Event::UserMessage{QStringLiteral("u%1").arg(i), QStringLiteral("prompt %1").arg(i), {}},
                   AgentChatTimestamp{});
    session->setTranscript(std::move(chat));
    const QList<AgentChatMessage> shown = session->transcript().messages;
    const QPointer<AgentChatSession> closing(session);

    manager.close(session->id());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(closing.isNull());
    WorkerThread::finishPending(std::chrono::seconds(30));

    ASSERT_EQ(shown.size(), 2000);
    EXPECT_EQ(shown.first().plainText(), QStringLiteral("prompt 0"));
    EXPECT_EQ(shown.last().plainText(), QStringLiteral("prompt 1999"));
}

}  // namespace
}  // namespace qm::agentchatsessiontests
