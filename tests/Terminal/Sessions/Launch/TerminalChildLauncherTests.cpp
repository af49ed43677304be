#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include "Agents/Catalog/ConversationRules.h"
#include "Support/TestSupport.h"
#include "Terminal/Pty/PseudoTerminal.h"
#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"
#include "Terminal/Sessions/Launch/TerminalChildLauncher.h"
#include "Terminal/TerminalFixtures.h"

namespace qm::terminalchildlaunchertests {
namespace {

using SavedState = AgentConversationService::SavedState;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString threadID = QStringLiteral("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

TerminalChildLauncher::Settings settings(const QString& home, std::optional<SavedState> saved = std::nullopt) {
    TerminalChildLauncher::Settings s{QProcessEnvironment(),
                                      home,
                                      home,
                                      AgentConversationService{},
                                      LoginShell{"/bin/zsh", LoginShellKind::zsh},
                                      std::make_shared<ShellStartupWrapper>()};
    if (saved)
        s.conversations.savedState = [state = *saved](AgentKind, const QString&, const QString&) { return state; };
    return s;
}

void writeFile(const QString& path, const QByteArray& content,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

// Everything under `folder`, itself too, handed to the unprivileged user the test runs as.
void giveTo(const QString& folder, uid_t user) {
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user, user), 0);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) ASSERT_EQ(::lchown(QFile::encodeName(entries.next()).constData(), user, user), 0);
}

TerminalAgentLaunchConfiguration exactResume(const QString& selector) {
    TerminalAgentLaunchConfiguration configuration;
    configuration.sessionMode = SessionMode::exact;
    configuration.sessionSelector = selector;
    return configuration;
}

TEST(TerminalChildLauncher, PlansAnExactResumeByWhatTheSavedConversationSays) {
    const struct {
        const char* name;
        std::optional<SavedState> saved;
        QString selector;
        bool unarchives;
        bool startsNew;
    } cases[] = {
        {"present", SavedState::present, threadID, false, false},
        {"archived", SavedState::archived, threadID, true, false},
        {"missing", SavedState::missing, threadID, false, true},
        // Only a conversation id can name a saved conversation.
        {"named selector", SavedState::missing, QStringLiteral("my-thread"), false, false},
        {"no records", std::nullopt, threadID, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalChildLauncher launcher(AgentKind::codex, QStringLiteral("/opt/codex bin/codex"), "T",
                                             settings(QDir::tempPath(), c.saved));
        const auto plan = launcher.planAgent(exactResume(c.selector), QDir::tempPath());
        EXPECT_EQ(plan.prelude.contains("unarchive"), c.unarchives) << plan.prelude.toStdString();
        if (c.unarchives) {
            EXPECT_TRUE(plan.prelude.startsWith("'/opt/codex bin/codex' unarchive "));
        }
        EXPECT_EQ(plan.startsNewConversation, c.startsNew);
        EXPECT_EQ(plan.configuration.sessionMode, c.startsNew ? SessionMode::new_ : SessionMode::exact);
    }
}

// Claude Code's --continue in a folder where it saved nothing exits at once with "No
// conversation found to continue" (status 1), a file without a prompt counting as
// nothing. The card starts a new conversation under an identifier of its own instead,
// says so, and is saved as that conversation, not as the failing --continue.
TEST(TerminalChildLauncher, AClaudeLatestResumeWithNothingToContinueStartsANewConversation) {
    const struct {
        const char* name;
        const char* savedFile;  // a fixture in the folder's project records, or none
        bool startsNew;
    } cases[] = {
        {"nothing saved", nullptr, true},
        {"only request metadata", "claude-metadata-only.jsonl", true},
        {"a saved conversation", "claude-interrupted-history.jsonl", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString project = home.filePath("project");
        ASSERT_TRUE(QDir().mkpath(project));
        if (c.savedFile) {
            const QString folder =
                home.filePath(".claude/projects/" + TerminalPresentationPolicy::claudeProjectDirectoryName(
                                                        QFileInfo(project).canonicalFilePath()));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::copy(test::terminalFixturePath(QString::fromUtf8(c.savedFile)),
                                    folder + "/2bdae8de-b22d-4b4c-a049-784068a2516b.jsonl"));
        }
        TerminalChildLauncher::Settings s{QProcessEnvironment(), home.path(), home.path(),
                                          AgentConversationService::onDisk()};
        const TerminalChildLauncher launcher(AgentKind::claude, QStringLiteral("/usr/bin/claude"), "T", s);
        TerminalAgentLaunchConfiguration latest;
        latest.sessionMode = SessionMode::latest;

        const auto plan = launcher.planAgent(latest, project);
        const auto command = launcher.agentCommand(plan, "Claude");
        ASSERT_TRUE(command);
        const QString line = command->arguments.value(1);
        EXPECT_EQ(plan.startsNewConversation, c.startsNew);
        EXPECT_EQ(line.contains("'--continue'"), !c.startsNew) << line.toStdString();
        EXPECT_EQ(plan.notice.isEmpty(), !c.startsNew);
        if (!c.startsNew) continue;
        ASSERT_TRUE(plan.configuration.newSessionID);
        EXPECT_TRUE(line.contains("'--session-id' '" + *plan.configuration.newSessionID + "'")) << line.toStdString();
        EXPECT_TRUE(plan.notice.contains("Claude Code")) << plan.notice.toStdString();
        const auto saved = plan.configuration.restorationConfiguration();
        EXPECT_EQ(saved.sessionMode, SessionMode::exact);
        EXPECT_EQ(saved.sessionSelector, plan.configuration.newSessionID);
    }

    // Only Claude's row asks: another agent's latest choice is passed on as it is.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    TerminalChildLauncher::Settings s{QProcessEnvironment(), home.path(), home.path(),
                                      AgentConversationService::onDisk()};
    const TerminalChildLauncher codex(AgentKind::codex, QStringLiteral("/usr/bin/codex"), "T", s);
    TerminalAgentLaunchConfiguration latest;
    latest.sessionMode = SessionMode::latest;
    EXPECT_FALSE(codex.planAgent(latest, home.path()).startsNewConversation);
}

// A new card is saved under the identifier it gave its agent, before the agent wrote
// anything under it. Restarted, such a card starts that chat anew under the same
// identifier; only a conversation the agent wrote a turn under is resumed. Gemini CLI
// writes its chat file at start, so a file without a turn counts as none: it refused
// such a resume at every start ("No previous sessions found for this project").
TEST(TerminalChildLauncher, ACardWhoseAgentNeverWroteItsConversationStartsANewChat) {
    const QString id = QStringLiteral("3cc7a872-5d1e-4a8b-9f0e-2b6c4d8e1a90");
    const QByteArray header = R"({"sessionId":"3cc7a872-5d1e-4a8b-9f0e-2b6c4d8e1a90","kind":"main"})"
                              "\n";
    const QByteArray context =
        R"({"id":"c1","type":"user","content":[{"text":"<session_context>\nThis is the Gemini CLI.</session_context>"}]})"
        "\n";
    const QByteArray prompt = R"({"id":"u1","type":"user","content":[{"text":"first prompt"}]})"
                              "\n";
    const struct {
        const char* name;
        AgentKind agent;
        std::optional<QByteArray> saved;  // the agent's file for the conversation, or none
        bool resumes;
    } cases[] = {
        {"Gemini, nothing saved", AgentKind::gemini, std::nullopt, false},
        {"Gemini, a file with its header only", AgentKind::gemini, header, false},
        {"Gemini, only the context it set up", AgentKind::gemini, header + context, false},
        {"Gemini, a turn", AgentKind::gemini, header + context + prompt, true},
        {"Claude, nothing saved", AgentKind::claude, std::nullopt, false},
        {"Claude, a saved conversation", AgentKind::claude, prompt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString project = home.filePath("project");
        ASSERT_TRUE(QDir().mkpath(project));
        if (c.saved) {
            const QString file =
                c.agent == AgentKind::gemini
                    ? home.filePath(".gemini/tmp/project/chats/session-2026-12-27T14-33-3cc7a872.jsonl")
                    : home.filePath(".claude/projects/" +
                                    TerminalPresentationPolicy::claudeProjectDirectoryName(
                                        QFileInfo(project).canonicalFilePath()) +
                                    "/" + id + ".jsonl");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(*c.saved);
        }
        TerminalChildLauncher::Settings s{QProcessEnvironment(), home.path(), home.path(),
                                          AgentConversationService::onDisk()};
        const TerminalChildLauncher launcher(c.agent, QStringLiteral("/usr/bin/agent"), "T", s);
        const auto plan = launcher.planAgent(exactResume(id), project);
        const auto command = launcher.agentCommand(plan, "Agent");
        ASSERT_TRUE(command);
        const QString line = command->arguments.value(1);
        EXPECT_EQ(plan.startsNewConversation, !c.resumes);
        EXPECT_EQ(line.contains("'--resume'"), c.resumes) << line.toStdString();
        // Under the identifier it was saved as, so what the card saves next still names it.
        EXPECT_EQ(line.contains("'--session-id' '" + id + "'"), !c.resumes) << line.toStdString();
        EXPECT_TRUE(plan.notice.isEmpty());
        EXPECT_EQ(plan.configuration.restorationConfiguration().sessionSelector, id);
    }
}

TEST(TerminalChildLauncher, AgentCommandRunsThePreludeThenExecsTheAgentThroughZsh) {
    const TerminalChildLauncher launcher(AgentKind::codex, QStringLiteral("/usr/bin/codex"), "T",
                                         settings(QDir::tempPath(), SavedState::archived));
    const auto command = launcher.agentCommand(launcher.planAgent(exactResume(threadID), QDir::tempPath()), "Codex");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->executable, "/bin/zsh");
    ASSERT_EQ(command->arguments.size(), 2);
    EXPECT_EQ(command->arguments[0], "-ilc");
    const QString line = command->arguments[1];
    EXPECT_LT(line.indexOf("unarchive"), line.indexOf("; exec "));
    EXPECT_EQ(command->environment.value("TERM"), "xterm-256color");

    // Without an executable nothing starts and nothing is shown.
    const TerminalChildLauncher missing(AgentKind::codex, std::nullopt, "T", settings(QDir::tempPath()));
    const auto none = missing.agentCommand(missing.planAgent({}, QDir::tempPath()), "Codex");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().title.isEmpty());
}

// Every plain shell of a run shares one startup folder per shell family and is told
// its own token through the environment; bash takes the folder's file as its rc file,
// and a shell whose startup cannot be guarded runs as a login shell as it is.
TEST(TerminalChildLauncher, ShellsShareTheRunsStartupFilesAndRunTheUsersShell) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto base = settings(folder.path());
    base.environment.insert("ZDOTDIR", "/home/someone/zsh");
    QString shared;
    {
        const TerminalChildLauncher first(AgentKind::shell, std::nullopt, "AAAA", base);
        const TerminalChildLauncher second(AgentKind::shell, std::nullopt, "BBBB", base);
        const auto one = first.shellCommand();
        const auto two = second.shellCommand();
        ASSERT_TRUE(one && two);
        EXPECT_EQ(one->executable, "/bin/zsh");
        EXPECT_EQ(one->arguments, QStringList{"-il"});
        shared = one->environment.value("ZDOTDIR");
        EXPECT_EQ(two->environment.value("ZDOTDIR"), shared);
        EXPECT_EQ(one->environment.value("QUILLMERE_USER_ZDOTDIR"), "/home/someone/zsh");
        EXPECT_EQ(one->environment.value("QUILLMERE_SHELL_TOKEN"), "AAAA");
        EXPECT_EQ(two->environment.value("QUILLMERE_SHELL_TOKEN"), "BBBB");
        EXPECT_TRUE(first.shellAnnouncesDrafts());
        // One folder for both cards, nothing of either card's own.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }
    // The folder lasts as long as the run's wrapper, not a card.
    EXPECT_TRUE(QFileInfo(shared).isDir());
    base.startupWrapper.reset();
    EXPECT_FALSE(QFileInfo::exists(shared));

    auto bash = settings(folder.path());
    bash.loginShell = {"/bin/bash", LoginShellKind::bash};
    const TerminalChildLauncher bashShell(AgentKind::shell, std::nullopt, "CCCC", bash);
    const auto bashCommand = bashShell.shellCommand();
    ASSERT_TRUE(bashCommand);
    EXPECT_EQ(bashCommand->executable, "/bin/bash");
    ASSERT_EQ(bashCommand->arguments.size(), 3);
    EXPECT_EQ(bashCommand->arguments[0], "--rcfile");
    EXPECT_TRUE(QFileInfo(bashCommand->arguments[1]).isFile());
    EXPECT_EQ(bashCommand->arguments[2], "-i");
    EXPECT_EQ(bashCommand->environment.value("QUILLMERE_SHELL_TOKEN"), "CCCC");
    EXPECT_FALSE(bashCommand->environment.contains("ZDOTDIR"));
    EXPECT_FALSE(bashShell.shellAnnouncesDrafts());

    auto dash = settings(folder.path());
    dash.loginShell = {"/bin/dash", LoginShellKind::posix};
    const auto dashCommand = TerminalChildLauncher(AgentKind::shell, std::nullopt, "DDDD", dash).shellCommand();
    ASSERT_TRUE(dashCommand);
    EXPECT_EQ(dashCommand->executable, "/bin/dash");
    EXPECT_EQ(dashCommand->arguments, QStringList{"-l"});

    // A temporary folder that cannot hold the files refuses the shell with a reason.
    const auto refused =
        TerminalChildLauncher(AgentKind::shell, std::nullopt, "EEEE", settings(folder.filePath("gone"))).shellCommand();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().title, "Terminal couldn't start safely");
}

TEST(TerminalChildLauncher, AgentsStartThroughTheLoginShell) {
    auto bash = settings(QDir::tempPath());
    bash.loginShell = {"/bin/bash", LoginShellKind::bash};
    const TerminalChildLauncher launcher(AgentKind::claude, QStringLiteral("/usr/bin/claude"), "T", bash);
    const auto command = launcher.agentCommand(launcher.planAgent({}, QDir::tempPath()), "Claude");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->executable, "/bin/bash");
    ASSERT_EQ(command->arguments.size(), 2);
    EXPECT_EQ(command->arguments[0], "-ilc");
    EXPECT_TRUE(command->arguments[1].startsWith("exec '/usr/bin/claude'"));
}

// zsh runs its new-user set-up, which takes the terminal, for anyone but root whose
// startup folder holds no file: an agent started for such a user on a real terminal must
// start all the same, and a user's own files must still be read from where they are. Run
// as root, the shell runs as nobody.
TEST(TerminalChildLauncher, AnAgentStartsThroughZshForAUserWithNoStartupFiles) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const bool asRoot = ::geteuid() == 0;
    const uid_t nobody = 65534;
    const struct {
        const char* name;
        // Startup files, by path under the home.
        std::vector<std::pair<QString, QByteArray>> files;
        // The user's ZDOTDIR under the home; none when unset.
        std::optional<QString> userFolder;
        QString expected;
    } cases[] = {
        {"no files at all", {}, std::nullopt, "zdotdir=unset env=unset rc=unset"},
        {"the user's files in the home",
         {{".zshenv", "export FROM_ENV=yes\n"}, {".zshrc", "[[ -o interactive ]] && export FROM_RC=yes\n"}},
         std::nullopt,
         "zdotdir=unset env=yes rc=yes"},
        {"the user's own startup folder",
         {{"zsh/.zshrc", "export FROM_RC=yes\n"}},
         QStringLiteral("zsh"),
         "zdotdir=HOME/zsh env=unset rc=yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString home = root.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/zsh")) && QDir().mkpath(root.filePath("tmp")));
        for (const auto& [name, content] : c.files) writeFile(QDir(home).filePath(name), content);
        const QString agent = root.filePath(QStringLiteral("agent"));
        writeFile(agent,
                  "#!/bin/sh\necho \"agent-started zdotdir=${ZDOTDIR-unset} env=${FROM_ENV-unset} "
                  "rc=${FROM_RC-unset} left=${QUILLMERE_USER_ZDOTDIR-none}\"\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

        auto s = settings(home);
        s.temporaryDirectory = root.filePath("tmp");
        s.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        s.environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        s.environment.insert(QStringLiteral("HOME"), home);
        if (c.userFolder) s.environment.insert(QStringLiteral("ZDOTDIR"), QDir(home).filePath(*c.userFolder));
        const TerminalChildLauncher launcher(AgentKind::codex, agent, "T", s);
        const auto command = launcher.agentCommand(launcher.planAgent({}, home), "Codex");
        ASSERT_TRUE(command) << command.error().message.toStdString();

        QString program = command->executable;
        QStringList arguments = command->arguments;
        if (asRoot) {
            giveTo(root.path(), nobody);
            arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                        arguments;
            program = QStringLiteral("/usr/bin/setpriv");
        }
        PseudoTerminal terminal;
        QByteArray output;
        bool exited = false;
        terminal.setOutputHandler([&](QByteArrayView bytes) { output.append(bytes); });
        terminal.setExitHandler([&](const PseudoTerminalExit&) { exited = true; });
        ASSERT_TRUE(terminal.start({program, arguments, command->environment.toStringList(), home, 120, 30}));
        // Done once the agent has spoken and gone, or once zsh's set-up holds the terminal.
        const bool ended =
            test::waitUntil([&] { return exited || output.contains("zsh-newuser-install"); }, std::chrono::minutes(1));
        EXPECT_TRUE(ended);
        EXPECT_TRUE(
            output.contains(("agent-started " + QString(c.expected).replace("HOME", home) + " left=none").toUtf8()))
            << output.toStdString();
        if (!exited) terminal.kill();
        (void)test::waitUntil([&] { return exited; });
    }
}

}  // namespace
}  // namespace qm::terminalchildlaunchertests
