#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalLiveConversationDiscovery.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::terminalliveconversationdiscoverytests {
namespace {

using namespace std::chrono_literals;
namespace Discovery = TerminalLiveConversationDiscovery;
using Discovery::ChatContinuityRebinding;
using Result = BoundedProcessRunner::Result;

TEST(TerminalLiveConversationDiscovery, StartsOnlyForRunningClaudeAndCodexWhenNotThrottled) {
    const Discovery::StartConditions base{
        .agent = AgentKind::codex, .isRunning = true, .lastStartedAt = 10s, .now = 13s, .processID = 42};
    const auto with = [&](auto change) {
        Discovery::StartConditions c = base;
        change(c);
        return c;
    };
    const struct {
        const char* name;
        Discovery::StartConditions conditions;
        bool expected;
    } cases[] = {
        {"codex after 3 s", base, true},
        {"claude", with([](auto& c) { c.agent = AgentKind::claude; }), true},
        {"gemini", with([](auto& c) { c.agent = AgentKind::gemini; }), false},
        {"opencode", with([](auto& c) { c.agent = AgentKind::opencode; }), false},
        {"cursor", with([](auto& c) { c.agent = AgentKind::cursor; }), false},
        {"grok", with([](auto& c) { c.agent = AgentKind::grok; }), false},
        {"shell", with([](auto& c) { c.agent = AgentKind::shell; }), false},
        {"not running", with([](auto& c) { c.isRunning = false; }), false},
        {"in flight", with([](auto& c) { c.inFlight = true; }), false},
        {"in flight even forced", with([](auto& c) { c.inFlight = c.force = true; }), false},
        {"within 3 s", with([](auto& c) { c.now = 12'999ms; }), false},
        {"within 3 s forced", with([](auto& c) { c.now = 11s, c.force = true; }), true},
        {"never searched", with([](auto& c) { c.lastStartedAt.reset(), c.now = 0s; }), true},
        {"no child", with([](auto& c) { c.processID = 0; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Discovery::shouldStart(c.conditions), c.expected) << c.name;
}

TEST(TerminalLiveConversationDiscovery, ChatContinuityRebinding) {
    using Continuity = std::optional<std::optional<QString>>;
    const QString found = QStringLiteral("019A-CAFE");
    EXPECT_EQ(Discovery::chatContinuityRebinding(Continuity(), found), ChatContinuityRebinding::none);
    EXPECT_EQ(Discovery::chatContinuityRebinding(Continuity(std::optional<QString>()), found),
              ChatContinuityRebinding::adopt);
    EXPECT_EQ(Discovery::chatContinuityRebinding(Continuity(QStringLiteral("019a-cafe")), found),
              ChatContinuityRebinding::unchanged);
    EXPECT_EQ(Discovery::chatContinuityRebinding(Continuity(QStringLiteral("other")), found),
              ChatContinuityRebinding::rebindPausingQueue);
}

// Programs answered from a script; each run may be held on the manual clock.
struct FakePrograms {
    ManualClock* clock = nullptr;
    Nanoseconds delay{0};
    Result processTable;
    Result openFiles;
    QList<QStringList> calls;
    QList<QList<qint64>> claudeCandidates;
    std::optional<QString> claudeAnswer;

    Discovery::ProcessRun run() {
        return
            [this](QString executable, QStringList arguments, double timeout, qint64 maximum) -> QCoro::Task<Result> {
                calls.append(QStringList{executable} + arguments +
                             QStringList{QString::number(timeout), QString::number(maximum)});
                if (delay > 0ns) {
                    auto wait = clock->sleep(delay);
                    co_await wait;
                }
                // Copied first: g++ 12 moves from a member named in co_return.
                Result answer = executable == Discovery::processTableProgram ? processTable : openFiles;
                co_return answer;
            };
    }
    AgentConversationService claude() {
        AgentConversationService service;
        service.sessionFileConversation = [this](AgentKind, QList<qint64> candidates, QString,
                                                 QString) -> QCoro::Task<std::optional<QString>> {
            claudeCandidates.append(candidates);
            std::optional<QString> answer = claudeAnswer;
            co_return answer;
        };
        return service;
    }
    std::optional<QString> search(AgentKind agent, qint64 child, const QString& home) {
        auto task = Discovery::search(agent, child, QStringLiteral("/work"), home, run(), claude());
        return QCoro::waitFor(task);
    }
};

Result output(const QString& text) {
    Result result;
    result.standardOutput = text;
    result.terminationStatus = 0;
    result.processStarted = true;
    return result;
}

const QString table = QStringLiteral("500 1\n510 500\n520 510\n511 500\n");

TEST(TerminalLiveConversationDiscovery, CodexAsksTheChildFirstThenItsDescendants) {
    FakePrograms programs;
    programs.processTable = output(table);
    programs.openFiles =
        output(QStringLiteral("p511\nn/h/.codex/thread-writer-locks/from-511.lock\n"
                              "p520\nn/h/.codex/thread-writer-locks/from-520.lock\n"
                              "p500\nn/h/.codex/thread-writer-locks/from-child.lock\n"));
    EXPECT_EQ(programs.search(AgentKind::codex, 500, "/h"), QStringLiteral("from-child"));
    EXPECT_EQ(programs.calls,
              (QList<QStringList>{{"/bin/ps", "-A", "-o", "pid=,ppid=", "2", "1000000"},
                                  {"/usr/bin/lsof", "-a", "-p", "500,510,520,511", "-Fn", "2", "512000"}}));

    programs.openFiles.standardOutput.remove(QStringLiteral("p500\nn/h/.codex/thread-writer-locks/from-child.lock\n"));
    EXPECT_EQ(programs.search(AgentKind::codex, 500, "/h"), QStringLiteral("from-520")) << "depth first";
}

TEST(TerminalLiveConversationDiscovery, CodexFindsNothingFromAnUnfinishedListing) {
    const QString holding = QStringLiteral("p500\nn/h/.codex/thread-writer-locks/t.lock\n");
    for (const auto& [name, spoil] : {
             std::pair<const char*, void (*)(Result&)>{"timed out", [](Result& r) { r.timedOut = true; }},
             {"cancelled", [](Result& r) { r.cancelled = true; }},
             {"lsof missing", [](Result& r) { r.launchError = QStringLiteral("No such file or directory"); }},
         }) {
        FakePrograms programs;
        programs.openFiles = output(holding);
        spoil(programs.openFiles);
        EXPECT_EQ(programs.search(AgentKind::codex, 500, "/h"), std::nullopt) << name;
    }
    // A failed process table still leaves the child itself.
    FakePrograms programs;
    programs.processTable.timedOut = true;
    programs.openFiles = output(holding);
    EXPECT_EQ(programs.search(AgentKind::codex, 500, "/h"), QStringLiteral("t"));
}

TEST(TerminalLiveConversationDiscovery, ClaudeReadsSessionFilesOfTheWholeTree) {
    FakePrograms programs;
    programs.processTable = output(table);
    programs.claudeAnswer = QStringLiteral("claude-session");
    EXPECT_EQ(programs.search(AgentKind::claude, 510, "/h"), QStringLiteral("claude-session"));
    EXPECT_EQ(programs.claudeCandidates, (QList<QList<qint64>>{{510, 520}}));
    EXPECT_EQ(programs.calls.size(), 1) << "no open-file listing for Claude Code";

    programs.calls.clear();
    EXPECT_EQ(programs.search(AgentKind::gemini, 510, "/h"), std::nullopt);
    EXPECT_TRUE(programs.calls.isEmpty());
}

// The real programs: a grandchild of the searched process holds a Codex lock.
TEST(TerminalLiveConversationDiscovery, FindsTheLockARealDescendantHolds) {
    if (!QFileInfo(Discovery::openFilesProgram).isExecutable() ||
        !QFileInfo(Discovery::processTableProgram).isExecutable()) {
        GTEST_FAIL() << "ps or lsof is not installed (scripts/bootstrap installs both)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString locks = home.filePath(".codex/thread-writer-locks");
    ASSERT_TRUE(QDir().mkpath(locks));
    const QString thread = QStringLiteral("019a7c1e-5b2d-7f00-8a1b-2c3d4e5f6a7b");
    QFile lock(locks + "/" + thread + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();

    QProcess parent;
    parent.start("/bin/sh", {"-c", "sleep 30 3<\"$1\" & echo $!; wait", "sh", lock.fileName()});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return parent.canReadLine(); }));
    const qint64 grandchild = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);

    auto task = Discovery::search(AgentKind::codex, parent.processId(), home.path(), home.path(),
                                  Discovery::boundedProcessRun(), AgentConversationService::onDisk());
    const auto found = QCoro::waitFor(task);
    ::kill(pid_t(grandchild), SIGTERM);
    parent.waitForFinished();
    EXPECT_EQ(found, thread);
}

// A running agent card whose searches are answered by FakePrograms.
class LiveConversationSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
            GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
        ASSERT_TRUE(home.isValid());
        QFile script(agentPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nwhile IFS= read -r line; do :; done\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        programs.clock = &clock;
        programs.delay = 1s;
    }

    QString agentPath() const { return home.filePath("agent"); }

    std::unique_ptr<TerminalSession> makeSession(AgentKind agent) {
        TerminalSession::Services s;
        s.clock = &clock;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("HOME", home.path());
        s.environment = environment;
        s.homeDirectory = home.path();
        s.temporaryDirectory = home.path();
        s.runDiscoveryProcess = programs.run();
        s.conversations = programs.claude();
        s.chatContinuityConversationId = [this](const QUuid&) { return continuity; };
        s.rebindChatContinuity = [this](const QUuid& id, const QString& conversation,
                                        const std::optional<QUuid>& context) {
            rebinds.append({id, conversation, context});
        };
        s.scheduleContinuityPersistence = [this](const QUuid& id) { persisted.append(id); };
        auto session =
            std::make_unique<TerminalSession>(QUuid::createUuid(), agent, agentPath(), home.path(), std::nullopt,
                                              TerminalAgentLaunchConfiguration{}, true, std::move(s));
        // Its child's start is told once the start thread has started it.
        EXPECT_TRUE(test::waitUntil([&] { return session->terminalView().processId() > 0; }));
        return session;
    }

    // Codex's listing names the lock `id` as held by the session's child.
    void codexHolds(const TerminalSession& session, const QString& id) {
        programs.openFiles = output(QStringLiteral("p%1\nn%2/.codex/thread-writer-locks/%3.lock\n")
                                        .arg(session.terminalView().processId())
                                        .arg(home.path(), id));
    }

    // Lets a search held on the manual clock finish: two runs of 1 s each.
    void finishSearch() {
        clock.advance(1s);
        clock.advance(1s);
    }

    struct Rebind {
        QUuid session;
        QString conversation;
        std::optional<QUuid> context;
    };

    QTemporaryDir home;
    ManualClock clock;
    FakePrograms programs;
    std::optional<std::optional<QString>> continuity;
    QList<Rebind> rebinds;
    QList<QUuid> persisted;
};

const QString threadA = QStringLiteral("019a7c1e-5b2d-7f00-8a1b-2c3d4e5f6a7b");

TEST_F(LiveConversationSessionTest, OnlyClaudeAndCodexCardsSearch) {
    for (const AgentKind agent : {AgentKind::gemini, AgentKind::opencode, AgentKind::cursor, AgentKind::grok}) {
        auto session = makeSession(agent);
        session->discoverLiveConversationIfNeeded(true);
        EXPECT_FALSE(session->conversationDiscoveryInFlight()) << rawValue(agent).toStdString();
    }
    EXPECT_TRUE(programs.calls.isEmpty());
}

TEST_F(LiveConversationSessionTest, OneSearchAtATimeAndThreeSecondsApartUnlessForced) {
    auto session = makeSession(AgentKind::codex);
    session->discoverLiveConversationIfNeeded(false);
    EXPECT_TRUE(session->conversationDiscoveryInFlight());
    session->discoverLiveConversationIfNeeded(false);
    session->discoverLiveConversationIfNeeded(true);
    finishSearch();
    EXPECT_FALSE(session->conversationDiscoveryInFlight());
    EXPECT_EQ(programs.calls.size(), 2) << "one process table and one listing";
    EXPECT_EQ(session->lastConversationDiscoveryAt(), 2s) << "the clock restarts when a search finishes";

    clock.advance(2s);
    session->discoverLiveConversationIfNeeded(false);
    EXPECT_FALSE(session->conversationDiscoveryInFlight()) << "3 s have not passed since the last search";
    session->discoverLiveConversationIfNeeded(true);
    EXPECT_TRUE(session->conversationDiscoveryInFlight());
    finishSearch();
    clock.advance(3s);
    session->discoverLiveConversationIfNeeded(false);
    EXPECT_TRUE(session->conversationDiscoveryInFlight());
    finishSearch();
    EXPECT_EQ(programs.calls.size(), 6);
}

TEST_F(LiveConversationSessionTest, FoundConversationRebindsTheCardAndPersistsIt) {
    auto session = makeSession(AgentKind::codex);
    codexHolds(*session, threadA);
    session->discoverLiveConversationIfNeeded(true);
    finishSearch();
    EXPECT_EQ(session->conversationID(), threadA);
    EXPECT_EQ(session->launchConfiguration().sessionMode, TerminalAgentLaunchConfiguration::SessionMode::exact);
    EXPECT_EQ(session->launchConfiguration().sessionSelector, threadA);
    EXPECT_TRUE(rebinds.isEmpty()) << "the card has no chat continuity";
    EXPECT_EQ(persisted, QList<QUuid>{session->id});

    // The same conversation in other capitals changes nothing.
    persisted.clear();
    codexHolds(*session, threadA.toUpper());
    session->discoverLiveConversationIfNeeded(true);
    finishSearch();
    EXPECT_EQ(session->conversationID(), threadA);
    EXPECT_TRUE(persisted.isEmpty());
}

TEST_F(LiveConversationSessionTest, ChatContinuityFollowsTheFoundConversation) {
    const struct {
        const char* name;
        std::optional<QString> bound;
        bool rebinds;
        bool newContext;
    } cases[] = {
        {"unbound record takes it", std::nullopt, true, false},
        {"same conversation in other capitals", threadA.toUpper(), false, false},
        {"another conversation: queue paused and re-identified", QStringLiteral("older-thread"), true, true},
    };
    for (const auto& c : cases) {
        rebinds.clear();
        persisted.clear();
        continuity = c.bound;
        auto session = makeSession(AgentKind::codex);
        codexHolds(*session, threadA);
        session->discoverLiveConversationIfNeeded(true);
        finishSearch();
        EXPECT_EQ(persisted, QList<QUuid>{session->id}) << c.name;
        ASSERT_EQ(rebinds.size(), c.rebinds ? 1 : 0) << c.name;
        if (!c.rebinds) continue;
        EXPECT_EQ(rebinds[0].session, session->id) << c.name;
        EXPECT_EQ(rebinds[0].conversation, threadA) << c.name;
        EXPECT_EQ(rebinds[0].context.has_value(), c.newContext) << c.name;
        if (c.newContext) {
            EXPECT_FALSE(rebinds[0].context->isNull()) << c.name;
        }
    }
}

TEST_F(LiveConversationSessionTest, ARelaunchDuringTheSearchDiscardsItsAnswer) {
    auto session = makeSession(AgentKind::codex);
    codexHolds(*session, threadA);
    session->discoverLiveConversationIfNeeded(true);
    session->relaunch(TerminalAgentLaunchConfiguration{});
    finishSearch();
    EXPECT_FALSE(session->conversationDiscoveryInFlight());
    EXPECT_NE(session->conversationID(), threadA);
    EXPECT_TRUE(persisted.isEmpty());

    session->terminate();
    session->discoverLiveConversationIfNeeded(true);
    EXPECT_FALSE(session->conversationDiscoveryInFlight()) << "a stopped card does not search";
}

TEST_F(LiveConversationSessionTest, ClaudeCardLearnsItsSessionFromTheFiles) {
    auto session = makeSession(AgentKind::claude);
    programs.claudeAnswer = QStringLiteral("5b1f6c8e-0d2a-4c3b-9e7f-1a2b3c4d5e6f");
    session->discoverLiveConversationIfNeeded(true);
    finishSearch();
    ASSERT_EQ(programs.claudeCandidates.size(), 1);
    EXPECT_EQ(programs.claudeCandidates[0].first(), session->terminalView().processId());
    EXPECT_EQ(session->conversationID(), programs.claudeAnswer);
    EXPECT_EQ(session->launchConfiguration().sessionSelector, programs.claudeAnswer);
}

}  // namespace
}  // namespace qm::terminalliveconversationdiscoverytests
