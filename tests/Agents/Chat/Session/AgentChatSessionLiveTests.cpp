#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatGitStatus.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Support/TestSupport.h"

namespace qm::chatsessionlivetests {
namespace {

using namespace std::chrono_literals;
using Kind = AgentChatStatus::Kind;
using Mode = TerminalAgentLaunchConfiguration::PermissionMode;
using Change = AgentChatSession::LaunchChange;

const QString kInitialize = R"(answer initialize {"id":@@,"result":{"userAgent":"codex"}}\n)";
const QString kThreadStart = R"(answer thread/start {"id":@@,"result":{"thread":{"id":"th-1"},"model":"g-1"}}\n)";

QStringList notices(const AgentChatTranscript& transcript) {
    QStringList texts;
    for (const AgentChatMessage& message : transcript.messages)
        if (message.id.startsWith(QLatin1String("notice-"))) texts << message.plainText();
    return texts;
}

// A real session whose adapters the real factory makes, for an agent played by the
// scripted program through real zsh.
struct ScriptedRun : test::ScriptedAgentHome {
    AgentChatSession session;

    ScriptedRun(AgentKind agent, const QStringList& steps)
        : ScriptedAgentHome({steps}),
          session({.id = QUuid::createUuid(), .agent = agent, .directory = project.path()}, services(*this)) {}

    ~ScriptedRun() { session.stop(); }

    static AgentChatServices services(ScriptedAgentHome& home) {
        AgentChatServices made;
        made.makeAdapter = [&home](const AgentChatLaunchContext& context) {
            return AgentChatAdapterFactory::make(context, home.clock, std::make_shared<QtImageCodec>());
        };
        made.executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
            AgentChatServices::ExecutableResult found = std::optional<QString>(test::kScriptedChatAgent);
            co_return found;
        };
        made.clock = &home.clock;
        made.homeDirectory = home.home.path();
        return made;
    }

    bool apply(const Change& change) { return QCoro::waitFor(session.applyLive(change)); }
    QStringList controlSubtypes() const {
        QStringList subtypes;
        for (const QString& line : recorded(QStringLiteral("input"))) {
            const QJsonObject record = test::object(line);
            if (record.value(QLatin1String("type")).toString() == u"control_request")
                subtypes
                    << record.value(QLatin1String("request")).toObject().value(QLatin1String("subtype")).toString();
        }
        return subtypes;
    }
};

TEST(AgentChatSessionLive, ACodexChatTakesModelPermissionsAndFastModeInPlaceWithOneNotice) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    ScriptedRun run(AgentKind::codex, {kInitialize, kThreadStart, "read"});
    QCoro::waitFor(run.session.start());
    ASSERT_EQ(run.session.transcript().status.kind, Kind::idle);
    const std::uint64_t generation = run.session.startGeneration();

    EXPECT_TRUE(run.apply([](TerminalAgentLaunchConfiguration& configuration) {
        configuration.model = "gpt-x";
        configuration.permissionMode = Mode::plan;
    }));
    EXPECT_EQ(run.session.launchConfiguration().model, "gpt-x");
    EXPECT_EQ(run.session.launchConfiguration().permissionMode, Mode::plan);
    const QString plan = TerminalPresentationPolicy::permissionDisplayName(AgentKind::codex, "plan");
    EXPECT_EQ(notices(run.session.transcript()), QStringList{"Model \u2192 gpt-x \u00B7 Permissions \u2192 " + plan});

    const auto* codex = dynamic_cast<CodexChatAdapter*>(run.session.adapter().get());
    ASSERT_TRUE(codex);
    EXPECT_TRUE(run.apply([](TerminalAgentLaunchConfiguration& configuration) { configuration.fastMode = true; }));
    EXPECT_EQ(codex->fastMode, true);
    EXPECT_TRUE(run.apply([](TerminalAgentLaunchConfiguration& configuration) { configuration.fastMode.reset(); }));
    EXPECT_EQ(codex->fastMode, std::nullopt);
    // The same values again change nothing and say nothing.
    EXPECT_TRUE(run.apply([](TerminalAgentLaunchConfiguration& configuration) { configuration.model = "gpt-x"; }));
    EXPECT_EQ(notices(run.session.transcript()).mid(1), (QStringList{"Fast mode \u2192 on", "Fast mode \u2192 off"}));
    EXPECT_EQ(run.session.startGeneration(), generation) << "no restart";
}

TEST(AgentChatSessionLive, AClaudeFastModeChangeAloneRefusesWithoutAskingTheAgent) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    ScriptedRun run(AgentKind::claude, {"read"});
    QCoro::waitFor(run.session.start());
    const TerminalAgentLaunchConfiguration before = run.session.launchConfiguration();
    EXPECT_FALSE(run.apply([](TerminalAgentLaunchConfiguration& configuration) { configuration.fastMode = true; }));
    EXPECT_EQ(run.session.launchConfiguration(), before);
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.controlSubtypes().isEmpty());
    EXPECT_TRUE(notices(run.session.transcript()).isEmpty());
}

TEST(AgentChatSessionLive, AStopWhileTheModelIsSetRefusesAndAsksNothingMore) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    ScriptedRun run(AgentKind::claude, {"read", "read"});
    QCoro::waitFor(run.session.start());
    const TerminalAgentLaunchConfiguration before = run.session.launchConfiguration();
    const auto answer = test::later(run.session.applyLive([](TerminalAgentLaunchConfiguration& configuration) {
        configuration.model = "opus";
        configuration.permissionMode = Mode::plan;
    }));
    ASSERT_TRUE(run.waitForRecorded("input", 1));
    run.session.stop();
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_FALSE(**answer);
    EXPECT_EQ(run.session.launchConfiguration(), before);
    EXPECT_EQ(run.controlSubtypes(), QStringList{"set_model"});
}

TEST(AgentChatSessionLive, ACursorChatRunsEachMessageAsItsOwnTurnOnTheReportedConversation) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    test::ScriptedAgentHome agent(
        {{R"(out {"type":"system","subtype":"init","session_id":"C1"}\n)",
          R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Fixed"}]}}\n)"},
         {"exit 3"}});
    AgentChatSession session({.id = QUuid::createUuid(), .agent = AgentKind::cursor, .directory = agent.project.path()},
                             ScriptedRun::services(agent));
    QCoro::waitFor(session.start());
    ASSERT_EQ(session.transcript().status.kind, Kind::idle);

    EXPECT_EQ(QCoro::waitFor(session.send("fix it")), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(test::waitUntil([&] {
        agent.clock.advance(40ms);
        return session.transcript().status.kind == Kind::idle && session.transcript().messages.size() == 2;
    }));
    EXPECT_EQ(session.transcript().messages.last().id, "cursor-turn-1");
    EXPECT_EQ(session.transcript().messages.last().plainText(), "Fixed");
    EXPECT_EQ(session.transcript().conversationID, "C1");
    EXPECT_EQ(session.continuity().conversationID, "C1");

    EXPECT_EQ(QCoro::waitFor(session.send("again")), AgentChatSubmissionOutcome::delivered);
    // The failure and the turn's end come with the run's exit.
    ASSERT_TRUE(test::waitUntil([&] { return session.transcript().lastError == "Cursor exited with code 3."; }));
    EXPECT_EQ(session.transcript().lastStopReason, "end_turn");
    EXPECT_TRUE(agent.recorded("arg").contains("6 C1")) << "the second run resumes C1";
    session.stop();
}

TEST(AgentChatSessionLive, TheDecisionFollowsTheAdaptersAnswersAndTheChatsState) {
    ManualClock clock;
    test::ScriptedAdapterFactory adapters;
    AgentChatServices services;
    services.makeAdapter = adapters.factory();
    services.executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
        AgentChatServices::ExecutableResult found = std::optional<QString>(QStringLiteral("/usr/bin/agent"));
        co_return found;
    };
    services.clock = &clock;
    const auto model = [](TerminalAgentLaunchConfiguration& configuration) { configuration.model = "opus"; };
    const auto effort = [](TerminalAgentLaunchConfiguration& configuration) { configuration.reasoningEffort = "high"; };

    AgentChatSession unstarted({.id = QUuid::createUuid(), .agent = AgentKind::claude}, services);
    EXPECT_FALSE(QCoro::waitFor(unstarted.applyLive(model))) << "no adapter";

    AgentChatSession session({.id = QUuid::createUuid(), .agent = AgentKind::claude}, services);
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.liveModelSwitch = true; };
    QCoro::waitFor(session.start());
    // The scripted adapter takes the model but, like Claude Code, no effort.
    EXPECT_FALSE(QCoro::waitFor(session.applyLive([&](TerminalAgentLaunchConfiguration& configuration) {
        model(configuration);
        effort(configuration);
    })));
    EXPECT_EQ(session.launchConfiguration().model, std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(session.applyLive(model)));
    EXPECT_EQ(session.launchConfiguration().model, "opus");
    EXPECT_EQ(notices(session.transcript()), QStringList{"Model \u2192 Opus 5"});

    adapters.last().report(AgentChatEvent::Exited{1});
    EXPECT_FALSE(QCoro::waitFor(session.applyLive([](TerminalAgentLaunchConfiguration& configuration) {
        configuration.model = "haiku";
    }))) << "the agent has exited";
    EXPECT_EQ(session.launchConfiguration().model, "opus");
}

// --- git status

// Runs git with no configuration of this machine's user; the test fails on an error.
void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GIT_CONFIG_NOSYSTEM", "1");
    environment.insert("GIT_CONFIG_GLOBAL", "/dev/null");
    process.setProcessEnvironment(environment);
    process.start("/usr/bin/git", QStringList{"-c", "user.name=t", "-c", "user.email=t@t"} + arguments);
    ASSERT_TRUE(process.waitForFinished(20000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Repository {
    QTemporaryDir root;
    QString card;

    Repository() {
        card = root.filePath("a/b/c");
        QDir().mkpath(card);
        git(root.path(), {"init", "-q", "-b", "main"});
        write(root.filePath("tracked.txt"), "one\n");
        git(root.path(), {"add", "tracked.txt"});
        git(root.path(), {"commit", "-q", "-m", "first"});
    }

    // The session's branch and dirty state after a refresh, from values it must change.
    std::pair<std::optional<QString>, bool> refreshed(bool expectedDirty) const {
        AgentChatGitStatus status(QStringLiteral("unread"), !expectedDirty);
        int branchChanges = 0;
        QObject::connect(&status, &AgentChatGitStatus::branchChanged, [&] { ++branchChanges; });
        status.refresh(card);
        EXPECT_TRUE(test::waitUntil([&] { return status.isDirty() == expectedDirty; }));
        EXPECT_EQ(branchChanges, 1);
        return {status.branch(), status.isDirty()};
    }
};

TEST(AgentChatSessionGit, ReadsTheBranchFromTheRepositoryAndOnlyTrackedChangesAsDirty) {
    if (!QFile::exists("/usr/bin/git")) GTEST_FAIL() << "git is not installed (scripts/bootstrap installs it)";
    Repository repository;
    write(repository.root.filePath("untracked.txt"), "new\n");
    EXPECT_EQ(repository.refreshed(false), std::pair(std::optional<QString>("main"), false)) << "untracked only";
    write(repository.root.filePath("tracked.txt"), "two\n");
    EXPECT_EQ(repository.refreshed(true), std::pair(std::optional<QString>("main"), true)) << "a tracked edit";

    git(repository.root.path(), {"checkout", "-q", "--detach"});
    QFile head(repository.root.filePath(".git/HEAD"));
    ASSERT_TRUE(head.open(QIODevice::ReadOnly));
    const QString commit = QString::fromUtf8(head.readAll()).trimmed();
    EXPECT_EQ(AgentChatGitStatus::currentBranch(repository.card), commit.left(8));
}

TEST(AgentChatSessionGit, ARepositorysConfigurationRunsNoProgram) {
    if (!QFile::exists("/usr/bin/git")) GTEST_FAIL() << "git is not installed (scripts/bootstrap installs it)";
    Repository repository;
    const QString marker = repository.root.filePath("monitor-ran");
    const QString script = repository.root.filePath("monitor.sh");
    write(script, ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    git(repository.root.path(), {"config", "core.fsmonitor", script});
    write(repository.root.filePath("tracked.txt"), "two\n");
    EXPECT_EQ(repository.refreshed(true).second, true);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(QFile::exists(repository.root.filePath(".git/index.lock")));
}

TEST(AgentChatSessionGit, FindsTheGitDirectoryAsTheMarkerNamesIt) {
    QTemporaryDir root;
    struct Case {
        const char* name;
        std::function<void(const QString&)> prepare;
        QString folder;
        std::optional<QString> expected;
    };
    const QList<Case> cases{
        {"a relative gitdir",
         [](const QString& at) {
             write(at + "/sub/.git", "gitdir: ../real\n");
             write(at + "/real/HEAD", "ref: refs/heads/feature/x\n");
         },
         "sub/deep", "feature/x"},
        {"an absolute gitdir",
         [](const QString& at) {
             write(at + "/wt/.git", ("gitdir: " + at + "/store/worktrees/wt\n").toUtf8());
             write(at + "/store/worktrees/wt/HEAD", "ref: refs/heads/side\n");
         },
         "wt", "side"},
        {"a marker file without gitdir", [](const QString& at) { write(at + "/plain/.git", "nothing\n"); }, "plain",
         std::nullopt},
        {"a git directory without HEAD stops the search",
         [](const QString& at) {
             write(at + "/outer/.git/HEAD", "ref: refs/heads/main\n");
             QDir().mkpath(at + "/outer/inner/.git");
         },
         "outer/inner", std::nullopt},
        {"eleven folders up is found",
         [](const QString& at) { write(at + "/tall/.git/HEAD", "ref: refs/heads/top\n"); },
         "tall/1/2/3/4/5/6/7/8/9/10/11", "top"},
        {"twelve folders up is not",
         [](const QString& at) { write(at + "/taller/.git/HEAD", "ref: refs/heads/top\n"); },
         "taller/1/2/3/4/5/6/7/8/9/10/11/12", std::nullopt},
        {"a FIFO named HEAD is not waited on",
         [](const QString& at) {
             QDir().mkpath(at + "/fifo/.git");
             ASSERT_EQ(::mkfifo(QFile::encodeName(at + "/fifo/.git/HEAD").constData(), 0600), 0);
         },
         "fifo", std::nullopt},
        {"a linked HEAD is not followed",
         [](const QString& at) {
             write(at + "/target", "ref: refs/heads/linked\n");
             QDir().mkpath(at + "/linked/.git");
             QFile::link(at + "/target", at + "/linked/.git/HEAD");
         },
         "linked", std::nullopt},
    };
    for (const Case& test : cases) {
        test.prepare(root.path());
        const QString folder = root.filePath(test.folder);
        QDir().mkpath(folder);
        EXPECT_EQ(AgentChatGitStatus::currentBranch(folder), test.expected) << test.name;
    }
}

}  // namespace
}  // namespace qm::chatsessionlivetests
