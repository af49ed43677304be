// The registry's records, transitions and poll loop, over sessions whose screen
// readings a test sets directly and a manual clock.
#include <gtest/gtest.h>

#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Terminal/Tasks/TerminalTaskSessions.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Registry = TerminalTaskRegistry;
using State = TerminalTaskState;
using Kind = TerminalTaskTransition::Kind;

class FakeSessions final : public TerminalTaskSessions {
public:
    QList<QUuid> ids() const override { return readings.keys(); }
    bool isEmpty() const override { return readings.isEmpty(); }
    std::optional<TerminalTaskSessionReading> reading(const QUuid& id) const override {
        const auto found = readings.constFind(id);
        if (found == readings.cend()) return std::nullopt;
        return *found;
    }
    bool submittedPromptStalledInComposer(const QUuid& id) override { return stalled.contains(id); }
    QString visibleOutput(const QUuid& id, int lines) const override {
        lastTailLines = lines;
        return output.value(id);
    }

    QHash<QUuid, TerminalTaskSessionReading> readings;
    QSet<QUuid> stalled;
    QHash<QUuid, QString> output;
    mutable int lastTailLines = 0;
};

struct Heard {
    Kind kind;
    State state;
    QString reason;
    friend bool operator==(const Heard&, const Heard&) = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << int(heard.kind) << "/" << rawValue(heard.state).toStdString() << "/" << heard.reason.toStdString();
}

class TerminalTaskRegistryTest : public ::testing::Test {
protected:
    TerminalTaskRegistryTest() {
        auto owned = std::make_unique<FakeSessions>();
        sessions = owned.get();
        registry = std::make_unique<Registry>(std::move(owned), clock);
        registry->addTransitionObserver([this](const TerminalTaskTransition& transition) {
            heard.append({transition.kind, transition.task.state, transition.task.transitionReason});
        });
    }

    // A running agent at its verified idle prompt.
    TerminalTaskSessionReading& addSession(AgentKind agent = AgentKind::claude) {
        TerminalTaskSessionReading reading;
        reading.id = QUuid::createUuid();
        reading.agent = agent;
        reading.title = QStringLiteral("Card");
        reading.isRunning = true;
        reading.runtimeState = TerminalRuntimeState::ready;
        reading.activitySignal = TerminalActivitySignal::idlePrompt();
        reading.hasReachedReadyPrompt = true;
        return sessions->readings[reading.id] = reading;
    }
    TerminalTaskSessionReading& session(const QUuid& id) { return sessions->readings[id]; }

    QUuid submit(const QUuid& terminal, const QString& prompt = QStringLiteral("run the tests")) {
        return registry->recordSubmittedDelivery(session(terminal), prompt);
    }
    Registry::ChatSessionInfo chat(const QUuid& id, AgentChatStatus status = AgentChatStatus::working()) {
        return {id, AgentKind::codex, QStringLiteral("Chat"), status};
    }
    TerminalTask task(const QUuid& id) const { return registry->task(id).value_or(TerminalTask{}); }
    // Advances to `seconds` after the fixture's start, firing the ticks on the way.
    void advanceTo(double seconds) {
        clock.advance(std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds)) - clock.uptime());
    }
    // Advances one tick at a time until `done` holds; the uptime in seconds at which it did.
    std::optional<double> tickUntil(const std::function<bool()>& done, double limit = 60) {
        while (seconds() < limit) {
            clock.advance(registry->pollInterval());
            if (done()) return seconds();
        }
        return std::nullopt;
    }
    double seconds() const { return std::chrono::duration<double>(clock.uptime()).count(); }

    ManualClock clock;
    FakeSessions* sessions = nullptr;
    std::unique_ptr<Registry> registry;
    QList<Heard> heard;
};

TEST(TerminalTaskState, OnlyTheSixRawValuesBuildAState) {
    for (const State state :
         {State::delivered, State::running, State::waitingForUser, State::completed, State::failed, State::superseded})
        EXPECT_EQ(TerminalTaskStates::fromRawValue(rawValue(state)), state);
    EXPECT_EQ(rawValue(State::waitingForUser), "waiting_for_user");
    for (const char* text : {"waitingForUser", "Running", "", "done"})
        EXPECT_EQ(TerminalTaskStates::fromRawValue(QString::fromUtf8(text)), std::nullopt) << text;
}

// --- Observers ----------------------------------------------------------------------

TEST_F(TerminalTaskRegistryTest, ObserversHearInRegistrationOrderAndATransitionRaisedMeanwhileReachesNone) {
    const QUuid chatA = QUuid::createUuid();
    const QUuid chatB = QUuid::createUuid();
    const QUuid a = registry->recordChatDelivery(chat(chatA), "first");
    const QUuid b = registry->recordChatDelivery(chat(chatB), "second");

    QStringList calls;
    bool reentered = false;
    registry->addTransitionObserver([&](const TerminalTaskTransition& transition) {
        calls.append("second:" + rawValue(transition.task.state));
        // The handler already reads the written record.
        EXPECT_EQ(registry->task(transition.task.id)->state, transition.task.state);
        if (!reentered) {
            reentered = true;
            registry->chatTurnFinished(chatB, true, "the agent process exited");
            registry->addTransitionObserver(
                [&](const TerminalTaskTransition& t) { calls.append("late:" + rawValue(t.task.state)); });
        }
    });
    registry->addTransitionObserver(
        [&](const TerminalTaskTransition& t) { calls.append("third:" + rawValue(t.task.state)); });

    registry->chatTurnStarted(chatA);
    // The finish raised inside the second observer changed the record but reached
    // no one, not even the third observer that had not yet heard the outer start.
    EXPECT_EQ(calls, (QStringList{"second:running", "third:running"}));
    EXPECT_EQ(heard, (QList<Heard>{{Kind::started, State::running, "the agent began its turn"}}));
    EXPECT_EQ(task(b).state, State::failed);
    EXPECT_EQ(task(b).transitionReason, "the agent process exited");

    // The observer registered from inside a handler hears the next transition.
    calls.clear();
    registry->chatTurnFinished(chatA, false, "the agent finished its turn");
    EXPECT_EQ(calls, (QStringList{"second:completed", "third:completed", "late:completed"}));
    EXPECT_EQ(task(a).state, State::completed);
    EXPECT_EQ(registry->observerCount(), 4);
}

// --- Deliveries --------------------------------------------------------------------

TEST_F(TerminalTaskRegistryTest, ANewPromptSupersedesEveryOpenTaskOfItsTerminalSilently) {
    TerminalTaskSessionReading& card = addSession();
    card.terminalOutputRevision = 7;
    const QUuid first = submit(card.id);
    EXPECT_EQ(task(first).state, State::delivered);
    EXPECT_EQ(task(first).transitionReason, "prompt submitted to the PTY");
    EXPECT_EQ(task(first).outputRevisionAtDelivery, 7u);
    EXPECT_EQ(task(first).agentName, "Claude Code");
    const QUuid chatOnSameCard = registry->recordChatDelivery(chat(card.id), "chat");

    clock.advance(300ms);
    int writes = 0;
    QObject::connect(registry.get(), &Registry::taskChanged, [&writes] { ++writes; });
    const QUuid second = submit(card.id);
    EXPECT_EQ(writes, 2);
    const TerminalTask superseded = task(chatOnSameCard);
    EXPECT_EQ(superseded.state, State::superseded);
    EXPECT_EQ(superseded.transitionReason, "superseded by a newer submitted prompt");
    EXPECT_EQ(superseded.finishedAt, task(second).deliveredAt);
    EXPECT_EQ(task(first).transitionReason, "superseded by a newer chat message");
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(registry->activeTaskLine(card.id), "delivered(\"run the tests\")");

    registry->terminalRestarted(card.id);
    EXPECT_EQ(task(second).state, State::superseded);
    EXPECT_EQ(task(second).transitionReason, "superseded by an agent restart");
    // Final records stay as they are.
    registry->terminalRestarted(card.id);
    registry->chatTurnFinished(card.id, true, "x");
    EXPECT_EQ(task(second).transitionReason, "superseded by an agent restart");
    EXPECT_EQ(task(first).transitionReason, "superseded by a newer chat message");
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(registry->tasks().size(), 3);
}

TEST_F(TerminalTaskRegistryTest, PromptSummariesAreTrimmedAndCutAtUserPerceivedCharacters) {
    const QUuid card = addSession().id;
    const QString accented = QString(139, QLatin1Char('a')) + QStringLiteral("e\u0301\u0301z");
    const struct {
        const char* name;
        QString prompt;
        QString summary;
    } cases[] = {
        {"blank", QStringLiteral(" \n\t \r\n"), QStringLiteral("the drafted prompt")},
        {"trimmed", QStringLiteral("  run the tests\n"), QStringLiteral("run the tests")},
        {"300 characters", QString(300, QLatin1Char('x')), QString(140, QLatin1Char('x'))},
        {"combining marks stay whole", accented, QString(139, QLatin1Char('a')) + QStringLiteral("e\u0301\u0301")},
    };
    for (const auto& c : cases) EXPECT_EQ(task(submit(card, c.prompt)).promptSummary, c.summary) << c.name;
    const QUuid chatID = registry->recordChatDelivery(chat(QUuid::createUuid()), "  ");
    EXPECT_EQ(task(chatID).promptSummary, "the drafted prompt");
}

TEST_F(TerminalTaskRegistryTest, ChatTasksMoveOnlyThroughTurnEvents) {
    const QUuid id = QUuid::createUuid();
    const QUuid first = registry->recordChatDelivery(chat(id), "plan the release");
    EXPECT_EQ(task(first).transitionReason, "prompt sent through the native chat");
    EXPECT_EQ(task(first).runtime, TerminalTaskRuntime::chat);
    EXPECT_FALSE(registry->isPolling());

    registry->chatTurnStarted(id);
    registry->chatNeedsUser(id, "Approve the edit?");
    registry->chatNeedsUser(id, "Another question?");
    EXPECT_EQ(task(first).transitionReason, "Approve the edit?");

    clock.advance(1s);
    const QUuid steer = registry->recordChatSteer(chat(id, AgentChatStatus::needsApproval()), "also docs");
    EXPECT_EQ(task(first).state, State::superseded);
    EXPECT_EQ(task(steer).state, State::waitingForUser);
    EXPECT_EQ(task(steer).transitionReason, "message added to the running turn, which is waiting for an answer");
    EXPECT_TRUE(task(steer).startedAt);

    registry->chatAttentionCleared(id);
    registry->chatTurnStarted(id);  // already running: nothing
    const QUuid again = registry->recordChatSteer(chat(id), "and the changelog");
    registry->chatTurnFinished(id, true, "the agent stopped with an error: boom");
    registry->chatTurnFinished(id, false, "the agent finished its turn");

    EXPECT_EQ(heard, (QList<Heard>{
                         {Kind::started, State::running, "the agent began its turn"},
                         {Kind::needsUser, State::waitingForUser, "Approve the edit?"},
                         {Kind::attentionCleared, State::running, "the user answered"},
                         {Kind::started, State::running, "message added to the running turn"},
                         {Kind::finished, State::failed, "the agent stopped with an error: boom"},
                     }));
    EXPECT_EQ(task(again).finishedAt, clock.now());
    EXPECT_EQ(registry->latestTaskState(id), State::failed);
    EXPECT_FALSE(registry->isPolling());
}

// --- Queries --------------------------------------------------------------------------

TEST_F(TerminalTaskRegistryTest, TaskLinesDescribeTheNewestOpenOrLastFinishedTask) {
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(registry->activeTaskLine(id), std::nullopt);
    EXPECT_EQ(registry->lastFinishedTaskLine(id), std::nullopt);
    EXPECT_EQ(registry->latestTaskState(id), std::nullopt);

    registry->recordChatDelivery(chat(id), QString(100, QLatin1Char('y')));
    registry->chatTurnFinished(id, false, "done");
    EXPECT_EQ(registry->activeTaskLine(id), std::nullopt);
    EXPECT_EQ(registry->lastFinishedTaskLine(id), "completed(\"" + QString(60, QLatin1Char('y')) + "\")");
    EXPECT_EQ(registry->latestTaskState(id), State::completed);

    clock.advance(1s);
    registry->recordChatDelivery(chat(id), "fix the parser");
    EXPECT_EQ(registry->activeTaskLine(id), "delivered(\"fix the parser\")");
    EXPECT_EQ(registry->latestTaskState(id), State::delivered);

    // Superseded by a restart: the last finished line is gone, the state skips it.
    clock.advance(1s);
    registry->terminalRestarted(id);
    EXPECT_EQ(registry->lastFinishedTaskLine(id), std::nullopt);
    EXPECT_EQ(registry->latestTaskState(id), State::completed);

    const QUuid onlySuperseded = QUuid::createUuid();
    registry->recordChatDelivery(chat(onlySuperseded), "x");
    registry->terminalRestarted(onlySuperseded);
    EXPECT_EQ(registry->latestTaskState(onlySuperseded), std::nullopt);
}

// --- Poll loop ------------------------------------------------------------------------

TEST_F(TerminalTaskRegistryTest, SubmittedRunStartsOnOutputAndFinishesAtAQuietIdlePrompt) {
    TerminalTaskSessionReading& card = addSession();
    const QUuid id = submit(card.id);
    EXPECT_TRUE(registry->isPolling());
    EXPECT_EQ(registry->pollInterval(), 750ms);

    advanceTo(0.5);
    card.runtimeState = TerminalRuntimeState::waitingForPrompt;
    card.terminalOutputRevision = 3;
    advanceTo(0.75);
    EXPECT_EQ(task(id).state, State::running);
    EXPECT_EQ(task(id).startedAt, clock.now());
    card.terminalOutputRevision = 9;
    advanceTo(1.5);
    card.runtimeState = TerminalRuntimeState::ready;
    // Quiet since 1.5 s: the run ends at the first tick 2.5 s later.
    advanceTo(3.75);
    EXPECT_EQ(task(id).state, State::running);
    advanceTo(4.5);
    EXPECT_EQ(task(id).state, State::completed);
    EXPECT_EQ(heard, (QList<Heard>{{Kind::started, State::running, "agent output began"},
                                   {Kind::finished, State::completed,
                                    "agent returned to a verified idle prompt and output went quiet"}}));
    EXPECT_EQ(sessions->lastTailLines, 30);
}

TEST_F(TerminalTaskRegistryTest, RunEndsFailedOnAnErrorTheAgentPrinted) {
    TerminalTaskSessionReading& card = addSession(AgentKind::codex);
    // The quoted row is the terminal's text: controls and direction overrides go.
    sessions->output[card.id] = QStringLiteral("Working\n\n\u202E Error: 429 Too Many Requests\x1b  \n\u203A \n");
    const QUuid id = submit(card.id);
    tickUntil([&] { return !task(id).isOpen(); });
    EXPECT_EQ(task(id).state, State::failed);
    EXPECT_EQ(task(id).transitionReason,
              "the prompt was delivered, but the agent stopped with an error: \" Error: 429 Too Many Requests\"");
    EXPECT_EQ(heard.size(), 1);

    // A plain shell's screen is not read for errors.
    TerminalTaskSessionReading& shell = addSession(AgentKind::shell);
    sessions->output[shell.id] = QStringLiteral("Error: 429 Too Many Requests");
    const QUuid shellTask = submit(shell.id);
    tickUntil([&] { return !task(shellTask).isOpen(); });
    EXPECT_EQ(task(shellTask).state, State::completed);
}

TEST_F(TerminalTaskRegistryTest, OutcomesOfTheTickFollowTheScreenAndTiming) {
    struct Case {
        const char* name;
        AgentKind agent;
        // Sets up the reading after delivery at 0 s.
        std::function<void(TerminalTaskSessionReading&, FakeSessions&)> setup;
        std::optional<double> outputAt;
        std::optional<State> expectedState;  // none: still open at 20 s
        std::optional<double> expectedAt;
        QString reason;
        QList<Kind> kinds;
    };
    const auto awaiting = [](TerminalTaskSessionReading& r, FakeSessions& s, bool stalled) {
        r.runtimeState = TerminalRuntimeState::waitingForPrompt;
        r.isAwaitingFreshPrompt = true;
        if (stalled) s.stalled.insert(r.id);
    };
    const QString stuck = QStringLiteral(
        "the prompt was pasted, but the Return keystroke did not register \u2014 the full text is still sitting in "
        "that terminal's input as a draft. Tell the user delivery failed, and offer to submit the existing draft.");
    const QString neverStarted = QStringLiteral(
        "the prompt was delivered but the agent never started and its input cycle didn't complete \u2014 the text "
        "may be sitting unsent in that terminal. Tell the user delivery could not be confirmed and to check that "
        "terminal.");
    const Case cases[] = {
        {"quiet idle prompt without output",
         AgentKind::claude,
         [](auto&, auto&) {},
         std::nullopt,
         State::completed,
         3.0,
         "agent returned to a verified idle prompt and output went quiet",
         {Kind::finished}},
        {"stuck in the composer",
         AgentKind::claude,
         [&](auto& r, auto& s) { awaiting(r, s, true); },
         0.5,
         State::failed,
         4.5,
         stuck,
         {Kind::started, Kind::finished}},
        {"output too late for the judgement",
         AgentKind::claude,
         [&](auto& r, auto& s) { awaiting(r, s, true); },
         1.2,
         std::nullopt,
         std::nullopt,
         {},
         {Kind::started}},
        {"claude never judged unstarted",
         AgentKind::claude,
         [&](auto& r, auto& s) { awaiting(r, s, false); },
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         {}},
        {"gemini never started",
         AgentKind::gemini,
         [&](auto& r, auto& s) { awaiting(r, s, false); },
         std::nullopt,
         State::failed,
         8.25,
         neverStarted,
         {Kind::finished}},
        {"gemini that left its prompt",
         AgentKind::gemini,
         [&](auto& r, auto& s) {
             awaiting(r, s, false);
             r.sawNonReady = true;
         },
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         {}},
        {"finished with a new draft",
         AgentKind::codex,
         [](auto& r, auto&) { r.runtimeState = TerminalRuntimeState::waitingForPrompt; },
         std::nullopt,
         State::completed,
         3.0,
         "agent finished its run; a new unsent draft is sitting in the composer",
         {Kind::finished}},
        {"terminal closed",
         AgentKind::claude,
         [](auto& r, auto& s) { s.readings.remove(r.id); },
         std::nullopt,
         State::failed,
         0.75,
         "the terminal exited or was closed",
         {Kind::finished}},
        {"terminal exited",
         AgentKind::claude,
         [](auto& r, auto&) { r.runtimeState = TerminalRuntimeState::exited; },
         std::nullopt,
         State::failed,
         0.75,
         "the terminal exited or was closed",
         {Kind::finished}},
        {"attention without a message",
         AgentKind::claude,
         [](auto& r, auto&) { r.runtimeState = TerminalRuntimeState::needsAttention; },
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "the agent is waiting on the user",
         {Kind::needsUser}},
        {"attention with an empty message",
         AgentKind::claude,
         [](auto& r, auto&) {
             r.runtimeState = TerminalRuntimeState::needsAttention;
             r.attentionMessage = QString();
         },
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "",
         {Kind::needsUser}},
    };
    for (const Case& c : cases) {
        heard.clear();
        const double start = seconds();
        TerminalTaskSessionReading& card = addSession(c.agent);
        const QUuid cardId = card.id;
        const QUuid id = submit(cardId);
        c.setup(card, *sessions);
        std::optional<double> finishedAt;
        bool outputArrived = false;
        while (seconds() - start < 20) {
            // Output that arrives at `outputAt` is seen by the first tick after it.
            if (c.outputAt && !outputArrived && seconds() - start + 0.75 >= *c.outputAt) {
                outputArrived = true;
                session(cardId).terminalOutputRevision += 1;
            }
            clock.advance(750ms);
            if (!finishedAt && !task(id).isOpen()) finishedAt = seconds() - start;
        }
        QList<Kind> kinds;
        for (const Heard& h : std::as_const(heard)) kinds.append(h.kind);
        EXPECT_EQ(kinds, c.kinds) << c.name;
        if (c.expectedState) {
            EXPECT_EQ(task(id).state, *c.expectedState) << c.name;
            ASSERT_TRUE(finishedAt) << c.name;
            EXPECT_NEAR(*finishedAt, *c.expectedAt, 0.001) << c.name;
        } else {
            EXPECT_TRUE(task(id).isOpen()) << c.name;
        }
        if (!c.reason.isNull()) {
            EXPECT_EQ(task(id).transitionReason, c.reason) << c.name;
        }
        sessions->readings.remove(cardId);
        sessions->stalled.remove(cardId);
        clock.advance(750ms);
    }
}

TEST_F(TerminalTaskRegistryTest, AttentionAndItsEndAsTheScreenShowsThem) {
    TerminalTaskSessionReading& card = addSession();
    card.runtimeState = TerminalRuntimeState::needsAttention;
    card.attentionMessage = QStringLiteral("Allow edit of main.cpp?");
    const QUuid id = submit(card.id);
    card.terminalOutputRevision = 1;
    advanceTo(0.75);
    // Output and attention in one tick: only needsUser, with startedAt set.
    EXPECT_EQ(task(id).state, State::waitingForUser);
    EXPECT_TRUE(task(id).startedAt);
    EXPECT_EQ(heard, (QList<Heard>{{Kind::needsUser, State::waitingForUser, "Allow edit of main.cpp?"}}));

    // A ready screen does not clear attention before the run may end.
    card.runtimeState = TerminalRuntimeState::ready;
    advanceTo(1.5);
    EXPECT_EQ(task(id).state, State::waitingForUser);
    advanceTo(3.75);
    EXPECT_EQ(task(id).state, State::completed);
    EXPECT_EQ(heard.size(), 2);
    EXPECT_EQ(heard.last().kind, Kind::finished);

    // Back at a prompt while waiting: attention clears, and a finished run raises only finished.
    heard.clear();
    TerminalTaskSessionReading& other = addSession();
    other.runtimeState = TerminalRuntimeState::needsAttention;
    const QUuid second = submit(other.id);
    advanceTo(4.5);
    other.runtimeState = TerminalRuntimeState::launching;
    advanceTo(5.25);
    EXPECT_EQ(heard.last(), (Heard{Kind::attentionCleared, State::running, "agent resumed after attention cleared"}));
    other.runtimeState = TerminalRuntimeState::needsAttention;
    advanceTo(6.0);
    other.runtimeState = TerminalRuntimeState::waitingForPrompt;
    advanceTo(6.75);
    EXPECT_EQ(task(second).state, State::completed);
    EXPECT_EQ(heard.last().kind, Kind::finished);
    EXPECT_EQ(heard.size(), 4);
}

TEST_F(TerminalTaskRegistryTest, RunsStartedByHandBeginOnTheSecondBusyScan) {
    TerminalTaskSessionReading& card = addSession(AgentKind::codex);
    registry->ensurePolling();
    card.activitySignal = TerminalActivitySignal::busy();
    advanceTo(0.75);
    EXPECT_TRUE(registry->tasks().isEmpty());
    advanceTo(1.5);
    ASSERT_EQ(registry->tasks().size(), 1);
    const TerminalTask observed = registry->tasks().begin().value();
    EXPECT_EQ(observed.origin, TerminalTaskOrigin::observed);
    EXPECT_EQ(observed.promptSummary, "");
    EXPECT_EQ(heard, (QList<Heard>{{Kind::started, State::running, "the agent started working on a run you began"}}));
    EXPECT_EQ(registry->activeTaskLine(card.id), "running(\"a run you started\")");

    // An observed run needs 6 s before it may end.
    card.activitySignal = TerminalActivitySignal::idlePrompt();
    advanceTo(6.75);
    EXPECT_TRUE(registry->task(observed.id)->isOpen());
    advanceTo(7.5);
    EXPECT_EQ(registry->task(observed.id)->state, State::completed);

    // A restart forgets the last start; otherwise a run 3 s after the last one would not begin.
    card.activitySignal = TerminalActivitySignal::busy();
    advanceTo(9.0);
    EXPECT_EQ(registry->tasks().size(), 2);
    card.activitySignal = TerminalActivitySignal::idlePrompt();
    registry->terminalRestarted(card.id);

    // No run on a shell, on an agent that never reached its prompt, or beside an open chat task.
    TerminalTaskSessionReading& shell = addSession(AgentKind::shell);
    TerminalTaskSessionReading& fresh = addSession(AgentKind::claude);
    fresh.hasReachedReadyPrompt = false;
    TerminalTaskSessionReading& chatCard = addSession(AgentKind::claude);
    registry->recordChatDelivery(chat(chatCard.id), "chat");
    for (TerminalTaskSessionReading* r : {&shell, &fresh, &chatCard})
        r->activitySignal = TerminalActivitySignal::busy();
    advanceTo(12.0);
    EXPECT_EQ(registry->tasks().size(), 3);
}

TEST_F(TerminalTaskRegistryTest, ABusyStretchThatMissesItsSecondScanYieldsNoRun) {
    TerminalTaskSessionReading& card = addSession(AgentKind::claude);
    card.runtimeState = TerminalRuntimeState::waitingForPrompt;
    card.isAwaitingFreshPrompt = true;
    card.activitySignal = TerminalActivitySignal::busy();
    // A submitted task is open on the stretch's second busy scan.
    const QUuid submitted = submit(card.id);
    card.terminalOutputRevision = 1;
    sessions->stalled.insert(card.id);
    advanceTo(4.5);
    ASSERT_EQ(task(submitted).state, State::failed);
    // Still busy with no open task: the stretch is past its second scan, so no run begins.
    advanceTo(12.0);
    EXPECT_EQ(registry->tasks().size(), 1);

    card.activitySignal = TerminalActivitySignal::idlePrompt();
    advanceTo(12.75);
    card.activitySignal = TerminalActivitySignal::busy();
    advanceTo(14.25);
    EXPECT_EQ(registry->tasks().size(), 2) << "a new stretch begins a run on its second scan";
}

TEST_F(TerminalTaskRegistryTest, PollPeriodSlowsAfterThirtyQuietSecondsAndStopsWithoutSessions) {
    TerminalTaskSessionReading& card = addSession();
    EXPECT_FALSE(registry->isPolling());
    registry->ensurePolling();
    EXPECT_EQ(registry->pollInterval(), 750ms);

    // The first scan of a session counts as a change; quiet from 0.75 s on.
    const auto slowAt = tickUntil([&] { return registry->pollInterval() == 2s; });
    ASSERT_TRUE(slowAt);
    EXPECT_NEAR(*slowAt, 30.75, 0.001);

    // A prompt while slow does not re-arm; the next slow tick sees the open task.
    const Nanoseconds before = clock.uptime();
    const QUuid id = submit(card.id);
    EXPECT_EQ(registry->pollInterval(), 2s);
    clock.advance(2s);
    EXPECT_EQ(registry->pollInterval(), 750ms);
    EXPECT_TRUE(task(id).isOpen());
    EXPECT_EQ(clock.uptime() - before, 2s);

    // One output change anywhere brings a slow loop back to 0.75 s at the next tick.
    tickUntil([&] { return registry->pollInterval() == 2s; }, 200);
    ASSERT_EQ(registry->pollInterval(), 2s);
    card.activityRevision += 1;
    clock.advance(2s);
    EXPECT_EQ(registry->pollInterval(), 750ms);

    // No session left: polling stops, even with an open chat task, and restarts fast.
    registry->recordChatDelivery(chat(QUuid::createUuid()), "chat");
    sessions->readings.clear();
    clock.advance(750ms);
    EXPECT_FALSE(registry->isPolling());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    addSession();
    registry->ensurePolling();
    EXPECT_EQ(registry->pollInterval(), 750ms);
    EXPECT_TRUE(registry->isPolling());
}

TEST_F(TerminalTaskRegistryTest, ExitedSessionsKeepTheLoopAliveButSlow) {
    TerminalTaskSessionReading& card = addSession();
    card.isRunning = false;
    card.runtimeState = TerminalRuntimeState::exited;
    registry->ensurePolling();
    const auto slowAt = tickUntil([&] { return registry->pollInterval() == 2s; });
    ASSERT_TRUE(slowAt);
    EXPECT_NEAR(*slowAt, 30.0, 0.001);
    clock.advance(10s);
    EXPECT_TRUE(registry->isPolling());
}

TEST_F(TerminalTaskRegistryTest, AnObserverThatEndsALaterTaskIsNotOverwrittenByTheTick) {
    TerminalTaskSessionReading& a = addSession();
    TerminalTaskSessionReading& b = addSession();
    const QUuid first = submit(a.id);
    const QUuid second = submit(b.id);
    // Whichever finishes first, its observer restarts the other card.
    registry->addTransitionObserver(
        [&](const TerminalTaskTransition& t) { registry->terminalRestarted(t.task.terminalID == a.id ? b.id : a.id); });
    advanceTo(3.0);
    const TerminalTask one = task(first);
    const TerminalTask two = task(second);
    EXPECT_EQ(std::min(int(one.state), int(two.state)), int(State::completed));
    EXPECT_EQ(std::max(int(one.state), int(two.state)), int(State::superseded));
    EXPECT_EQ(heard.size(), 1);
}

}  // namespace
}  // namespace qm
