#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Canvas/Attention/AgentAttentionArchive.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::agentattentioncentertests {
namespace {

using namespace std::chrono_literals;
using Registry = TerminalTaskRegistry;
using Transition = Registry::TaskTransition;
using State = Registry::TaskState;
using Origin = Registry::TaskOrigin;
using Kind = AgentAttentionKind;

// An agent that shows a Gemini-like ready prompt and then waits.
const QByteArray fakeAgentScript = R"(#!/bin/sh
printf '\033[?2004h\033]0;Gemini CLI\007Type your message\r\n'
while IFS= read -r line; do :; done
)";

class AgentAttentionCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        QFile script(home.filePath("agent"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(fakeAgentScript);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.clock = &clock;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", home.path());
        sessionServices.environment = environment;
        sessionServices.homeDirectory = home.path();
        sessionServices.temporaryDirectory = home.path();
        terminals.setSessionServices(std::move(sessionServices));
        settings.setNotifyOnAgentFinished(true);

        center.observe(registry);
        QObject::connect(&center, &AgentAttentionCenter::eventRaised,
                         [this](const AgentAttentionEvent& event) { calls.append("event " + event.id); });
        QObject::connect(&center, &AgentAttentionCenter::eventsWithdrawn,
                         [this](const QList<QString>& ids) { calls.append("withdraw " + ids.join(',')); });
        QObject::connect(&center, &AgentAttentionCenter::eventOpened, [this](const AgentAttentionEvent& event) {
            calls.append("open " + event.id + (event.isRead ? " read" : " unread"));
        });
        QObject::connect(&center, &AgentAttentionCenter::firstTrackedRunStarted, [this] { calls.append("first run"); });
    }

    void TearDown() override { terminals.terminateAll(); }

    // A Gemini card whose agent has shown its ready prompt.
    QUuid readyAgent() {
        auto created = terminals.createPreparedSession(AgentKind::gemini, home.filePath("agent"), std::nullopt,
                                                       std::nullopt, {}, true);
        if (!created) return {};
        TerminalSession* session = *created;
        if (!test::waitUntil([&] { return session->transcript().text().contains("Type your message"); })) return {};
        clock.advance(250ms);
        return session->hasReachedReadyPrompt() ? session->id : QUuid();
    }

    QUuid idleCard(AgentKind agent) {
        auto created = terminals.createPreparedSession(
            agent, agent == AgentKind::shell ? std::nullopt : std::optional(home.filePath("agent")), std::nullopt,
            std::nullopt, {}, false);
        return created ? (*created)->id : QUuid();
    }

    Registry::TerminalTask task(const QUuid& terminal, State state, Origin origin = Origin::submitted,
                                QString reason = {}, std::chrono::milliseconds ran = 60s) {
        Registry::TerminalTask t;
        t.id = QUuid::createUuid();
        t.terminalID = terminal;
        t.terminalTitle = "Refactor parser";
        t.origin = origin;
        t.state = state;
        t.finishedAt = clock.now();
        t.deliveredAt = clock.now().addMSecs(-ran.count());
        t.transitionReason = std::move(reason);
        return t;
    }

    void send(Transition::Kind kind, const Registry::TerminalTask& t) { center.handle(Transition{kind, t}); }
    void ask(const QUuid& terminal, const QString& question) {
        send(Transition::Kind::needsUser, task(terminal, State::waitingForUser, Origin::submitted, question));
    }
    QString finish(const QUuid& terminal, State state = State::completed) {
        const auto t = task(terminal, state);
        send(Transition::Kind::finished, t);
        return "task-" + attentionUuidString(t.id);
    }
    static QString attentionId(const QUuid& terminal, int epoch) {
        return "attention-" + attentionUuidString(terminal) + "-" + QString::number(epoch);
    }

    QTemporaryDir home;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.path(), home.path()};
    Registry registry{terminals, clock};
    AgentAttentionCenter center{terminals, workspaces, settings, clock};
    QStringList calls;
};

TEST_F(AgentAttentionCenterTest, QuestionBecomesOneEventAndRepeatRefreshesIt) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    const QString first = attentionId(terminal, 1);

    ask(terminal, "Allow edit of main.cpp?");
    ASSERT_EQ(center.events().size(), 1);
    AgentAttentionEvent event = center.events().first();
    EXPECT_EQ(event.id, first);
    EXPECT_EQ(event.kind, Kind::needsYou);
    EXPECT_EQ(event.agent, AgentKind::gemini);
    EXPECT_EQ(event.title, "Refactor parser needs you");
    EXPECT_EQ(event.detail, "Allow edit of main.cpp?");
    EXPECT_EQ(event.attentionMessage, "Allow edit of main.cpp?");
    EXPECT_EQ(event.repeatCount, 1);
    EXPECT_EQ(calls, QStringList{"event " + first});
    EXPECT_EQ(center.unreadCount(), 1);

    // Asked again 4 s later while its card shows: the same card, counted, shown 6 s more.
    clock.advance(4s);
    ask(terminal, "Allow edit of main.cpp?");
    ASSERT_EQ(center.events().size(), 1);
    event = center.events().first();
    EXPECT_EQ(event.repeatCount, 2);
    EXPECT_EQ(event.createdAt, clock.now());
    EXPECT_EQ(calls, QStringList{"event " + first});
    clock.advance(5s);
    EXPECT_EQ(center.railEvents().size(), 1);
    clock.advance(1s);
    EXPECT_TRUE(center.railEvents().isEmpty());
    EXPECT_FALSE(center.events().first().isRead);

    // With no card showing, a new question is a new event with the next epoch.
    ask(terminal, "Run the tests?");
    ASSERT_EQ(center.events().size(), 2);
    EXPECT_EQ(center.events().first().id, attentionId(terminal, 2));
}

TEST_F(AgentAttentionCenterTest, NewQuestionOrFinishedRunReplacesTheVisibleQuestion) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    ask(terminal, "Allow edit?");
    ask(terminal, "Allow delete?");
    const QString finished = finish(terminal);

    const QStringList expected{"event " + attentionId(terminal, 1), "withdraw " + attentionId(terminal, 1),
                               "event " + attentionId(terminal, 2), "withdraw " + attentionId(terminal, 2),
                               "event " + finished};
    EXPECT_EQ(calls, expected);
    // The replaced events stay in the inbox as they were.
    ASSERT_EQ(center.events().size(), 3);
    EXPECT_EQ(center.events()[0].id, finished);
    EXPECT_EQ(center.events()[0].attentionMessage, std::nullopt);
    EXPECT_EQ(center.events()[1].repeatCount, 1);
    EXPECT_EQ(center.unreadCount(), 3);

    // The terminal stops needing the user: its unread questions are read and hidden,
    // the finished run is left alone.
    calls.clear();
    send(Transition::Kind::attentionCleared, task(terminal, State::running));
    EXPECT_EQ(calls, QStringList{"withdraw " + attentionId(terminal, 2) + "," + attentionId(terminal, 1)});
    EXPECT_EQ(center.unreadCount(), 1);
    EXPECT_EQ(center.railEvents().size(), 1);
    EXPECT_EQ(center.railEvents().first().id, finished);
}

TEST_F(AgentAttentionCenterTest, FinishedRunNamesItsWorkspaceUnlessActive) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    const QUuid website = QUuid::createUuid();
    workspaces.replaceForTesting(
        {{QUuid::createUuid(), "Home", "/home", {}, {}}, {website, "Website", "/site", {}, {}}}, std::nullopt);
    terminals.setWorkspaceID(terminal, website);

    finish(terminal);
    AgentAttentionEvent event = center.events().first();
    EXPECT_EQ(event.title, "Refactor parser finished");
    EXPECT_EQ(event.detail, QString::fromUtf8("In Website \u2014 Gemini CLI finished its run."));
    EXPECT_EQ(event.workspaceID, website);
    EXPECT_EQ(event.workspaceName, "Website");
    EXPECT_FALSE(event.isInActiveWorkspace);

    ASSERT_TRUE(workspaces.activate(website));
    finish(terminal, State::failed);
    event = center.events().first();
    EXPECT_EQ(event.kind, Kind::failed);
    EXPECT_EQ(event.detail, "Gemini CLI stopped before finishing.");
    EXPECT_TRUE(event.isInActiveWorkspace);
}

TEST_F(AgentAttentionCenterTest, HearsTheRegistrysTransitionsOnceObserving) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    const Registry::ChatSessionInfo chat{terminal, AgentKind::gemini, "Refactor parser", AgentChatStatus::working()};
    registry.recordChatDelivery(chat, "refactor the parser");
    registry.chatTurnStarted(terminal);
    EXPECT_TRUE(calls.contains("first run"));
    registry.chatNeedsUser(terminal, "Allow edit?");
    ASSERT_EQ(center.events().size(), 1);
    EXPECT_EQ(center.events().first().kind, Kind::needsYou);
    registry.chatAttentionCleared(terminal);
    registry.chatTurnFinished(terminal, true, "the agent process exited");
    ASSERT_EQ(center.events().size(), 2);
    EXPECT_EQ(center.events().first().kind, Kind::failed);
}

// A card made or restored as a chat never starts its terminal, which so never reaches a
// prompt: the chat's own events are what raise attention for it.
TEST_F(AgentAttentionCenterTest, AChatCardsOwnEventsRaiseAttentionThoughItsTerminalNeverShowedAPrompt) {
    const QUuid card = idleCard(AgentKind::claude);
    ASSERT_FALSE(terminals.session(card)->hasReachedReadyPrompt());
    const Registry::ChatSessionInfo chat{card, AgentKind::claude, "Refactor parser", AgentChatStatus::working()};
    registry.recordChatDelivery(chat, "refactor the parser");
    registry.chatTurnStarted(card);
    registry.chatNeedsUser(card, "Claude Code is asking to edit parser.cpp");
    ASSERT_EQ(center.events().size(), 1);
    EXPECT_EQ(center.events().first().kind, Kind::needsYou);
    EXPECT_EQ(center.events().first().terminalID, card);
    EXPECT_EQ(center.unreadCount(), 1);
    EXPECT_EQ(center.railEvents().size(), 1);
    EXPECT_TRUE(calls.contains("event " + center.events().first().id));

    registry.chatAttentionCleared(card);
    registry.chatTurnFinished(card, false, "the agent finished its turn");
    ASSERT_EQ(center.events().size(), 2);
    EXPECT_EQ(center.events().first().kind, Kind::finished);
    EXPECT_EQ(center.unreadCount(), 1) << "the answered question is read";

    // A terminal card's own run still needs its agent to have shown its prompt.
    center.reset();
    send(Transition::Kind::needsUser, task(card, State::waitingForUser, Origin::submitted, "Allow?"));
    EXPECT_TRUE(center.events().isEmpty());
}

TEST_F(AgentAttentionCenterTest, InboxKeepsTheNewestFifty) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    QStringList ids;
    for (int i = 0; i < 51; ++i) ids.append(finish(terminal));
    ASSERT_EQ(center.events().size(), 50);
    EXPECT_EQ(center.events().first().id, ids.last());
    EXPECT_EQ(center.events().last().id, ids[1]);
}

TEST_F(AgentAttentionCenterTest, OnlyRealRunsOfReadyAgentsBecomeEvents) {
    const QUuid agent = readyAgent();
    ASSERT_FALSE(agent.isNull());
    const QUuid shell = idleCard(AgentKind::shell);
    const QUuid notReady = idleCard(AgentKind::claude);

    const struct {
        const char* name;
        QUuid terminal;
        Transition::Kind kind;
        State state;
        Origin origin;
        std::chrono::milliseconds ran;
        bool expected;
    } cases[] = {
        {"observed run of 5.9 s", agent, Transition::Kind::finished, State::completed, Origin::observed, 5900ms, false},
        {"observed run of 6 s", agent, Transition::Kind::finished, State::completed, Origin::observed, 6s, true},
        {"submitted run of 1 s", agent, Transition::Kind::finished, State::failed, Origin::submitted, 1s, true},
        {"superseded task", agent, Transition::Kind::finished, State::superseded, Origin::submitted, 60s, false},
        {"observed run in a plain shell", shell, Transition::Kind::finished, State::completed, Origin::observed, 60s,
         false},
        {"agent not yet ready", notReady, Transition::Kind::needsUser, State::waitingForUser, Origin::submitted, 60s,
         false},
        {"terminal without a session", QUuid::createUuid(), Transition::Kind::finished, State::completed,
         Origin::submitted, 60s, false},
    };
    for (const auto& c : cases) {
        center.reset();
        send(c.kind, task(c.terminal, c.state, c.origin, "Allow?", c.ran));
        EXPECT_EQ(center.events().size(), c.expected ? 1 : 0) << c.name;
    }
}

TEST_F(AgentAttentionCenterTest, QuietFinishedRunGoesStraightToTheInbox) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    settings.setNotifyOnAgentFinished(false);

    finish(terminal);
    ASSERT_EQ(center.events().size(), 1);
    EXPECT_TRUE(center.events().first().isRead);
    EXPECT_TRUE(center.events().first().isCardDismissed);
    EXPECT_EQ(center.unreadCount(), 0);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(center.mostSevereUnreadKind(), std::nullopt);

    const QString failed = finish(terminal, State::failed);
    EXPECT_EQ(calls, QStringList{"event " + failed});
    EXPECT_EQ(center.unreadCount(), 1);
}

TEST_F(AgentAttentionCenterTest, BadgeShowsTheMostSevereUnreadKind) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    const QString finished = finish(terminal);
    EXPECT_EQ(center.mostSevereUnreadKind(), Kind::finished);
    // A question right after another event of the same terminal is held back.
    ask(terminal, "Allow?");
    EXPECT_EQ(center.events().size(), 1);
    clock.advance(5s);
    ask(terminal, "Allow?");
    EXPECT_EQ(center.mostSevereUnreadKind(), Kind::needsYou);
    const QString failed = finish(terminal, State::failed);
    EXPECT_EQ(center.mostSevereUnreadKind(), Kind::failed);
    center.markRead(failed);
    EXPECT_EQ(center.mostSevereUnreadKind(), Kind::needsYou);
    center.markRead(attentionId(terminal, 1));
    EXPECT_EQ(center.mostSevereUnreadKind(), Kind::finished);
    center.markRead(finished);
    EXPECT_EQ(center.mostSevereUnreadKind(), std::nullopt);
}

TEST_F(AgentAttentionCenterTest, OperationsWithdrawOnlyWhatTheyShould) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());

    center.dismissAll();
    EXPECT_TRUE(calls.isEmpty());

    const QString first = finish(terminal);
    const QString second = finish(terminal);
    calls.clear();

    center.markRead(first);
    center.markRead(first);
    EXPECT_EQ(calls, QStringList{"withdraw " + first});
    center.markUnread(first);
    EXPECT_EQ(center.unreadCount(), 2);

    calls.clear();
    center.setInboxPresented(true);
    center.open("task-unknown");
    EXPECT_TRUE(center.isInboxPresented());
    EXPECT_TRUE(calls.isEmpty());

    center.open(second);
    EXPECT_EQ(calls, (QStringList{"withdraw " + second, "open " + second + " unread"}));
    EXPECT_FALSE(center.isInboxPresented());
    EXPECT_TRUE(center.events().first().isRead);
    EXPECT_TRUE(center.events().first().isCardDismissed);

    const QUuid other = QUuid::createUuid();
    center.rebind(second, other);
    EXPECT_EQ(center.events().first().terminalID, other);
    EXPECT_TRUE(center.events().first().isRead);

    calls.clear();
    center.dismiss("task-unknown");
    center.dismiss(second);
    EXPECT_EQ(calls, (QStringList{"withdraw task-unknown", "withdraw " + second}));
    ASSERT_EQ(center.events().size(), 1);

    // A dismissed card's timer is gone: nothing fires later.
    calls.clear();
    center.dismissAll();
    EXPECT_EQ(calls, QStringList{"withdraw " + first});
    EXPECT_TRUE(center.events().isEmpty());
}

TEST_F(AgentAttentionCenterTest, ResetForgetsEverythingButTheFirstRun) {
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    send(Transition::Kind::started, task(terminal, State::running));
    send(Transition::Kind::started, task(terminal, State::running));
    EXPECT_EQ(calls, QStringList{"first run"});

    ask(terminal, "Allow?");
    const QString finished = finish(terminal);
    calls.clear();
    center.setInboxPresented(true);
    center.reset();
    EXPECT_EQ(calls, QStringList{"withdraw " + finished + "," + attentionId(terminal, 1)});
    EXPECT_TRUE(center.events().isEmpty());
    EXPECT_FALSE(center.isInboxPresented());

    // Epochs start again, the burst floor is forgotten, and card timers are gone.
    calls.clear();
    ask(terminal, "Allow?");
    EXPECT_EQ(center.events().first().id, attentionId(terminal, 1));
    send(Transition::Kind::started, task(terminal, State::running));
    clock.advance(6s);
    EXPECT_EQ(calls, QStringList{"event " + attentionId(terminal, 1)});
    EXPECT_TRUE(center.railEvents().isEmpty());
}

TEST_F(AgentAttentionCenterTest, TheInboxComesBackAfterARestartAsItWasLeft) {
    const QString path = home.filePath("AgentAttention.json");
    const QUuid terminal = readyAgent();
    ASSERT_FALSE(terminal.isNull());
    QList<AgentAttentionEvent> left;
    {
        AgentAttentionCenter before{terminals, workspaces, settings, clock,
                                    std::make_unique<AgentAttentionArchive>(path)};
        before.handle(Transition{Transition::Kind::needsUser,
                                 task(terminal, State::waitingForUser, Origin::submitted, "Run the tests?")});
        clock.advance(30s);
        before.handle(Transition{Transition::Kind::finished, task(terminal, State::completed)});
        clock.advance(30s);
        before.handle(Transition{Transition::Kind::finished, task(terminal, State::failed)});
        ASSERT_GE(before.events().size(), 2);
        before.markRead(before.events().last().id);
        left = before.events();
    }
    // The application quits and starts again.
    {
        AgentAttentionCenter after{terminals, workspaces, settings, clock,
                                   std::make_unique<AgentAttentionArchive>(path)};
        ASSERT_EQ(after.events().size(), left.size());
        for (qsizetype i = 0; i < left.size(); ++i) {
            const AgentAttentionEvent& was = left[i];
            const AgentAttentionEvent& is = after.events()[i];
            EXPECT_EQ(is.id, was.id);
            EXPECT_EQ(is.kind, was.kind);
            EXPECT_EQ(is.terminalID, was.terminalID);
            EXPECT_EQ(is.agent, was.agent);
            EXPECT_EQ(is.title, was.title);
            EXPECT_EQ(is.detail, was.detail);
            EXPECT_EQ(is.attentionMessage, was.attentionMessage);
            EXPECT_EQ(is.repeatCount, was.repeatCount);
            EXPECT_EQ(is.isRead, was.isRead) << "what was read stays read";
            EXPECT_EQ(is.createdAt.toMSecsSinceEpoch(), was.createdAt.toMSecsSinceEpoch());
        }
        EXPECT_EQ(after.unreadCount(), left.size() - 1);
        EXPECT_TRUE(after.railEvents().isEmpty()) << "an earlier run's events show no card again";

        // What changes after the restart is kept too.
        after.dismissAll();
    }
    AgentAttentionCenter third{terminals, workspaces, settings, clock, std::make_unique<AgentAttentionArchive>(path)};
    EXPECT_TRUE(third.events().isEmpty());
}

TEST_F(AgentAttentionCenterTest, AfterARestartEachWaitingQuestionIsOneRowAndAnsweringItSettlesIt) {
    const QString path = home.filePath("AgentAttention.json");
    // The cards of one run, each a ready agent named as its card is; the next run's are new
    // terminals of the same cards.
    const auto cards = [&](const QStringList& titles) {
        QHash<QString, QUuid> made;
        for (const QString& title : titles) {
            const QUuid id = readyAgent();
            if (id.isNull()) return QHash<QString, QUuid>();
            terminals.session(id)->setTitle(title);
            made.insert(title, id);
        }
        return made;
    };
    const auto askAs = [&](AgentAttentionCenter& inbox, const QUuid& terminal, const QString& title,
                           const QString& question) {
        auto t = task(terminal, State::waitingForUser, Origin::submitted, question);
        t.terminalTitle = title;
        inbox.handle(Transition{Transition::Kind::needsUser, t});
    };
    const auto answer = [&](AgentAttentionCenter& inbox, const QUuid& terminal, const QString& title) {
        auto t = task(terminal, State::running);
        t.terminalTitle = title;
        inbox.handle(Transition{Transition::Kind::attentionCleared, t});
    };

    // Three agents ask; the parser's is answered; the application quits.
    {
        const auto first = cards({"Parser", "Docs", "Tests"});
        ASSERT_EQ(first.size(), 3);
        AgentAttentionCenter before{terminals, workspaces, settings, clock,
                                    std::make_unique<AgentAttentionArchive>(path)};
        for (const QString title : {"Parser", "Docs", "Tests"})
            askAs(before, first.value(title), title, "Allow edit of " + title + "?");
        answer(before, first.value("Parser"), "Parser");
        ASSERT_EQ(before.events().size(), 3);
        ASSERT_EQ(before.unreadCount(), 2);
        terminals.terminateAll();
    }

    const auto second = cards({"Parser", "Docs", "Tests"});
    ASSERT_EQ(second.size(), 3);
    AgentAttentionCenter after{terminals, workspaces, settings, clock, std::make_unique<AgentAttentionArchive>(path)};
    ASSERT_EQ(after.events().size(), 3);
    EXPECT_EQ(after.unreadCount(), 2);

    // The restored docs agent shows its question again: the same row, its card up again.
    askAs(after, second.value("Docs"), "Docs", "Allow edit of Docs?");
    EXPECT_EQ(after.events().size(), 3) << "the question asked before the restart is one row";
    EXPECT_EQ(after.unreadCount(), 2);
    ASSERT_EQ(after.railEvents().size(), 1);
    EXPECT_EQ(after.railEvents().first().terminalID, second.value("Docs"));

    // Answered in the restored cards, both questions are read: nothing waits any more.
    answer(after, second.value("Docs"), "Docs");
    answer(after, second.value("Tests"), "Tests");
    EXPECT_EQ(after.unreadCount(), 0);
    EXPECT_EQ(after.events().size(), 3);
}

TEST_F(AgentAttentionCenterTest, AnEarlierRunsQuestionIsLeftAloneBetweenLookAlikeCards) {
    const QString path = home.filePath("AgentAttention.json");
    {
        const QUuid gone = readyAgent();
        ASSERT_FALSE(gone.isNull());
        AgentAttentionCenter before{terminals, workspaces, settings, clock,
                                    std::make_unique<AgentAttentionArchive>(path)};
        before.handle(Transition{Transition::Kind::needsUser,
                                 task(gone, State::waitingForUser, Origin::submitted, "Allow edit?")});
        terminals.terminateAll();
    }
    const QUuid one = readyAgent();
    const QUuid other = readyAgent();
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(other.isNull());
    for (const QUuid& id : {one, other}) terminals.session(id)->setTitle("Refactor parser");
    AgentAttentionCenter after{terminals, workspaces, settings, clock, std::make_unique<AgentAttentionArchive>(path)};
    after.handle(Transition{Transition::Kind::attentionCleared, task(one, State::running)});
    EXPECT_EQ(after.unreadCount(), 1) << "either card may be the one that asked";
    terminals.close(other);
    after.handle(Transition{Transition::Kind::attentionCleared, task(one, State::running)});
    EXPECT_EQ(after.unreadCount(), 0) << "the one card left that looks like it answers it";
}

TEST(AgentAttentionArchiveTest, AFileThatDoesNotDecodeIsSetAsideAndTheInboxStartsEmpty) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const struct {
        const char* what;
        QByteArray text;
        qsizetype events;
        bool setAside;
    } cases[] = {
        {"no JSON", "{ not json", 0, true},
        {"no list", R"({"version":1})", 0, true},
        {"an entry without its terminal beside a whole one",
         R"({"version":1,"events":[{"id":"a","kind":"failed","agent":"codex","createdAt":1},)"
         R"({"id":"b","kind":"failed","agent":"codex","createdAt":1,)"
         R"("terminalID":"6B1F6F0E-5E0B-4C59-9C11-2B0B9E0C2A11"}]})",
         1, false},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = home.filePath(QString::number(++made));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/AgentAttention.json";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        AgentAttentionArchive archive(path);
        EXPECT_EQ(archive.load().size(), c.events);
        EXPECT_EQ(!QFile::exists(path), c.setAside);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1) << "the damaged file is kept beside, not deleted";
    }
}

}  // namespace
}  // namespace qm::agentattentioncentertests
