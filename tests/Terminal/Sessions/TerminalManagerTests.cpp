#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/Launch/TerminalBundleExecutablePolicy.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

void writeFile(const QString& path, const QByteArray& contents, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup);
}

TerminalManager::ExecutableResult found(std::optional<QString> path) { return path; }

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A home folder and a private zsh start-up folder, so the login shell sees only the
// PATH a test gives it. Every start-up file leaves a line in "runs" so a test can
// tell whether the shell ran.
class TerminalManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        home = folder.filePath(QStringLiteral("home"));
        zdotdir = folder.filePath(QStringLiteral("zdotdir"));
        bin = folder.filePath(QStringLiteral("bin"));
        QDir().mkpath(home);
        QDir().mkpath(bin);
        previousZdotdir = qgetenv("ZDOTDIR");
        hadZdotdir = qEnvironmentVariableIsSet("ZDOTDIR");
        qputenv("ZDOTDIR", QFile::encodeName(zdotdir));
        setShellPath(bin);

        manager = std::make_unique<TerminalManager>(clock, services());
    }

    TerminalManager::Services services() const {
        TerminalManager::Services made;
        made.homeDirectory = home;
        made.session.homeDirectory = home;
        made.session.temporaryDirectory = folder.path();
        made.session.loginShell = {"/bin/zsh", LoginShellKind::zsh};
        // Terminal children start quietly: their screen holds only what the test prints.
        const QString quiet = folder.filePath(QStringLiteral("quiet-zdotdir"));
        QDir().mkpath(quiet);
        made.session.environment.insert(QStringLiteral("ZDOTDIR"), quiet);
        // No agent of this machine's own PATH is ever found.
        made.session.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        return made;
    }

    void TearDown() override {
        manager->terminateAll();
        manager.reset();
        if (hadZdotdir)
            qputenv("ZDOTDIR", previousZdotdir);
        else
            qunsetenv("ZDOTDIR");
    }

    // Start-up files that print lines before and after the answer, including one
    // that looks like an answer from another run.
    void setShellPath(const QString& path) {
        const QByteArray runs = QFile::encodeName(folder.filePath(QStringLiteral("runs")));
        writeFile(zdotdir + QStringLiteral("/.zshenv"),
                  "print -r -- started >> '" + runs + "'\nprint 'hello from zshenv'\n");
        writeFile(zdotdir + QStringLiteral("/.zshrc"),
                  "export PATH='" + QFile::encodeName(path) + "'\nprint '__QUIL_PATH_0000__/bin/false'\n");
        writeFile(zdotdir + QStringLiteral("/.zlogout"), "print 'bye from zlogout'\n");
    }

    int shellRuns() const { return static_cast<int>(readFile(folder.filePath(QStringLiteral("runs"))).count('\n')); }

    TerminalManager::ExecutableResult prepare(AgentKind agent, EffectCancellationTokenPtr token = {}) {
        auto task = manager->prepareExecutable(agent, std::move(token));
        return QCoro::waitFor(task);
    }

    TerminalSession* create(AgentKind agent, std::optional<QString> title = std::nullopt,
                            TerminalAgentLaunchConfiguration configuration = {}) {
        std::optional<QString> executable;
        if (agent != AgentKind::shell) {
            executable = bin + QLatin1Char('/') + *executableName(agent);
            if (!QFile::exists(*executable)) writeFile(*executable, "#!/bin/sh\nexit 0\n", true);
        }
        auto created = manager->createPreparedSession(agent, executable, std::nullopt, std::move(title),
                                                      std::move(configuration), false);
        return created ? *created : nullptr;
    }

    QTemporaryDir folder;
    QString home;
    QString zdotdir;
    QString bin;
    QByteArray previousZdotdir;
    bool hadZdotdir = false;
    ManualClock clock;
    std::unique_ptr<TerminalManager> manager;
};

// --- Executable resolution ---------------------------------------------------------

TEST_F(TerminalManagerTest, ResolvesThroughTheLoginShellDespiteStartupOutputAndCachesIt) {
    writeFile(bin + QStringLiteral("/claude"), "#!/bin/sh\n", true);

    const auto resolved = prepare(AgentKind::claude);
    ASSERT_TRUE(resolved.has_value()) << describe(resolved.error()).toStdString();
    EXPECT_EQ(*resolved, bin + QStringLiteral("/claude"));
    EXPECT_EQ(shellRuns(), 1);

    // Cached while it stays executable: no second shell.
    EXPECT_EQ(prepare(AgentKind::claude), resolved);
    EXPECT_EQ(shellRuns(), 1);

    // A cached program that was deleted is not returned; the shell is asked again
    // and, finding nothing, the home folder's .local/bin answers.
    QFile::remove(bin + QStringLiteral("/claude"));
    writeFile(home + QStringLiteral("/.local/bin/claude"), "#!/bin/sh\n", true);
    EXPECT_EQ(prepare(AgentKind::claude), found(home + QStringLiteral("/.local/bin/claude")));
    EXPECT_EQ(shellRuns(), 2);
}

// A bash user's agents live where their ~/.bashrc puts them on PATH (npm's and nvm's
// folders); a login bash reads it through ~/.profile, as Debian's does.
TEST_F(TerminalManagerTest, ABashUsersAgentIsFoundOnThePathTheirBashrcSets) {
    if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        GTEST_FAIL() << "bash is not installed (scripts/bootstrap installs it)";
    writeFile(home + QStringLiteral("/.profile"),
              "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then . \"$HOME/.bashrc\"; fi\n");
    writeFile(home + QStringLiteral("/.bashrc"),
              "case $- in *i*) ;; *) return;; esac\nexport PATH=\"$HOME/.nvm/bin:$PATH\"\n"
              "echo '__QUIL_PATH_0000__/bin/false'\nalias codex=/bin/false\n");
    writeFile(home + QStringLiteral("/.nvm/bin/codex"), "#!/bin/sh\n", true);
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    TerminalSession::Services bash = manager->sessionServices();
    bash.loginShell = {"/bin/bash", LoginShellKind::bash};
    manager->setSessionServices(std::move(bash));
    const auto resolved = prepare(AgentKind::codex);
    const auto missing = prepare(AgentKind::gemini);
    qputenv("HOME", previousHome);
    ASSERT_TRUE(resolved.has_value()) << describe(resolved.error()).toStdString();
    EXPECT_EQ(*resolved, home + QStringLiteral("/.nvm/bin/codex"));
    EXPECT_FALSE(missing.has_value());
}

// A login shell whose startup files reset PATH (Debian's /etc/profile does) misses what the
// terminal the application was started from had on its PATH (an `nvm use`, an `export`):
// the agent is found on the inherited PATH and runs under it, where the interpreter its
// first line asks for, like nvm's node, is found too.
TEST_F(TerminalManagerTest, AnAgentOnlyOnTheInheritedPathIsFoundAndRunsUnderThatPath) {
    const QString nvm = folder.filePath(QStringLiteral("nvm/bin"));
    const QString ran = folder.filePath(QStringLiteral("ran"));
    writeFile(nvm + QStringLiteral("/fakenode"),
              "#!/bin/sh\nprintf '%s\\n' \"$PATH\" > '" + QFile::encodeName(ran) + "'\n", true);
    writeFile(nvm + QStringLiteral("/claude"), "#!/usr/bin/env fakenode\n", true);
    const QString inherited = nvm + QStringLiteral(":/usr/bin:/bin");
    TerminalSession::Services started = manager->sessionServices();
    started.environment.insert(QStringLiteral("PATH"), inherited);
    // The agent's login shell runs the startup files that reset PATH, as the lookup's did.
    started.environment.insert(QStringLiteral("ZDOTDIR"), zdotdir);
    manager->setSessionServices(std::move(started));
    test::CategoryLog log("com.quillmere.app.terminal-manager");

    const auto resolved = prepare(AgentKind::claude);
    ASSERT_TRUE(resolved.has_value()) << describe(resolved.error()).toStdString();
    EXPECT_EQ(*resolved, nvm + QStringLiteral("/claude"));
    EXPECT_EQ(shellRuns(), 1) << "the login shell is asked first";
    EXPECT_EQ(manager->searchPathFor(**resolved), inherited);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("event=inherited_path_lookup_found agent=claude")));

    const auto session =
        manager->createPreparedSession(AgentKind::claude, *resolved, std::nullopt, std::nullopt, {}, true);
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return !readFile(ran).isEmpty(); })) << "the agent's interpreter was not found";
    EXPECT_EQ(readFile(ran), QFile::encodeName(inherited) + '\n');

    // Found by the login shell, the agent runs under the PATH its startup files set.
    writeFile(bin + QStringLiteral("/codex"), "#!/bin/sh\n", true);
    const auto own = prepare(AgentKind::codex);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, bin + QStringLiteral("/codex"));
    EXPECT_EQ(manager->searchPathFor(**own), std::nullopt);
}

TEST_F(TerminalManagerTest, MissingAgentIsReportedAsNotInstalledAndCreatesNoTerminal) {
    const auto resolved = prepare(AgentKind::gemini);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), TerminalLaunchError::executableUnavailable(AgentKind::gemini));
    EXPECT_EQ(describe(resolved.error()),
              QStringLiteral("Gemini CLI isn't installed, or \u201Cgemini\u201D isn't on your login shell's PATH. "
                             "Install it, then try again. No terminal was created."));

    int created = 0;
    QObject::connect(manager.get(), &TerminalManager::sessionCreated, [&](TerminalSession*) { ++created; });
    const auto session =
        manager->createPreparedSession(AgentKind::gemini, std::nullopt, std::nullopt, std::nullopt, {}, false);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), TerminalLaunchError::executableUnavailable(AgentKind::gemini));
    EXPECT_TRUE(manager->sessions().isEmpty());
    EXPECT_EQ(created, 0);
}

TEST_F(TerminalManagerTest, RefusesProgramsThatAreNotExecutableOrNotAbsolute) {
    // Found on PATH but not executable, and a relative PATH entry that would be
    // looked up again from the project folder.
    writeFile(bin + QStringLiteral("/codex"), "#!/bin/sh\n", false);
    EXPECT_FALSE(prepare(AgentKind::codex).has_value());

    writeFile(folder.filePath(QStringLiteral("rel/codex")), "#!/bin/sh\n", true);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    setShellPath(QStringLiteral("rel"));
    const auto relative = prepare(AgentKind::codex);
    QDir::setCurrent(previous);
    EXPECT_FALSE(relative.has_value());
    EXPECT_EQ(shellRuns(), 2);

    for (const QString& path : {QStringLiteral("rel/codex"), bin + QStringLiteral("/codex"), bin})
        EXPECT_FALSE(manager->createPreparedSession(AgentKind::codex, path, std::nullopt, std::nullopt, {}, false))
            << path.toStdString();
}

TEST_F(TerminalManagerTest, ShellNeedsNoProgramAndCancellationWinsOverTheCache) {
    EXPECT_EQ(prepare(AgentKind::shell), found(std::nullopt));
    EXPECT_EQ(shellRuns(), 0);

    writeFile(bin + QStringLiteral("/grok"), "#!/bin/sh\n", true);
    ASSERT_TRUE(prepare(AgentKind::grok).has_value());
    const auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    for (const AgentKind agent : {AgentKind::grok, AgentKind::shell, AgentKind::opencode})
        EXPECT_EQ(prepare(agent, cancelled), std::unexpected(TerminalLaunchError::cancelled()))
            << rawValue(agent).toStdString();
    EXPECT_EQ(shellRuns(), 1);
}

TEST_F(TerminalManagerTest, ReresolutionForgetsTheCachedPath) {
    writeFile(bin + QStringLiteral("/opencode"), "#!/bin/sh\n", true);
    ASSERT_EQ(prepare(AgentKind::opencode), found(bin + QStringLiteral("/opencode")));

    const QString updated = folder.filePath(QStringLiteral("updated"));
    writeFile(updated + QStringLiteral("/opencode"), "#!/bin/sh\n", true);
    setShellPath(updated);
    auto task = manager->reresolveExecutable(AgentKind::opencode);
    EXPECT_EQ(QCoro::waitFor(task), found(updated + QStringLiteral("/opencode")));
    EXPECT_EQ(prepare(AgentKind::opencode), found(updated + QStringLiteral("/opencode")));
}

TEST_F(TerminalManagerTest, CodexFallsBackToTheDesktopApplication) {
    const QString app = folder.filePath(QStringLiteral("Apps/Codex.app"));
    writeFile(app + QStringLiteral("/Contents/Resources/codex"), "#!/bin/sh\n", true);
    QStringList asked;
    TerminalManager::Services lookingUp = services();
    lookingUp.installedApplicationLookup = [&](const QString& identifier) {
        asked.append(identifier);
        return std::optional<TerminalManager::InstalledApplication>(
            {QUrl::fromLocalFile(app), QStringLiteral("com.openai.codex")});
    };
    manager = std::make_unique<TerminalManager>(clock, std::move(lookingUp));
    EXPECT_EQ(prepare(AgentKind::codex), found(app + QStringLiteral("/Contents/Resources/codex")));
    EXPECT_EQ(asked, QStringList{QStringLiteral("com.openai.codex")});

    // Other agents never look there.
    EXPECT_FALSE(prepare(AgentKind::claude).has_value());
    EXPECT_EQ(asked.size(), 1);
}

TEST(TerminalBundleExecutablePolicy, AcceptsOnlyTheProgramInsideACodexBundle) {
    QTemporaryDir folder;
    const QString app = folder.filePath(QStringLiteral("Codex.app"));
    writeFile(app + QStringLiteral("/Contents/Resources/codex"), "x", true);
    const QString notApp = folder.filePath(QStringLiteral("Codex.bundle"));
    writeFile(notApp + QStringLiteral("/Contents/Resources/codex"), "x", true);
    const QString escaping = folder.filePath(QStringLiteral("Escaping.app"));
    QDir().mkpath(escaping + QStringLiteral("/Contents/Resources"));
    writeFile(folder.filePath(QStringLiteral("outside/codex")), "x", true);
    QFile::link(folder.filePath(QStringLiteral("outside/codex")),
                escaping + QStringLiteral("/Contents/Resources/codex"));
    const QString linkedApp = folder.filePath(QStringLiteral("Linked.app"));
    QFile::link(app, linkedApp);

    const auto executable = [](const QString& path) { return QFileInfo(path).isExecutable(); };
    const QString codexId = QStringLiteral("com.openai.codex");
    const QString inside = QFileInfo(app).canonicalFilePath() + QStringLiteral("/Contents/Resources/codex");
    const struct {
        const char* name;
        AgentKind agent;
        QUrl url;
        std::optional<QString> identifier;
        std::optional<QString> expected;
    } cases[] = {
        {"codex bundle", AgentKind::codex, QUrl::fromLocalFile(app), codexId, inside},
        {"bundle reached through a link", AgentKind::codex, QUrl::fromLocalFile(linkedApp), codexId, inside},
        {"another agent", AgentKind::claude, QUrl::fromLocalFile(app), codexId, std::nullopt},
        {"another identifier", AgentKind::codex, QUrl::fromLocalFile(app), QStringLiteral("com.example"), std::nullopt},
        {"no identifier", AgentKind::codex, QUrl::fromLocalFile(app), std::nullopt, std::nullopt},
        {"not an .app", AgentKind::codex, QUrl::fromLocalFile(notApp), codexId, std::nullopt},
        {"program links out of the bundle", AgentKind::codex, QUrl::fromLocalFile(escaping), codexId, std::nullopt},
        {"not a file URL", AgentKind::codex, QUrl(QStringLiteral("https://example.com/Codex.app")), codexId,
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalBundleExecutablePolicy::executablePath(c.agent, c.url, c.identifier, executable), c.expected)
            << c.name;
    EXPECT_EQ(TerminalBundleExecutablePolicy::executablePath(AgentKind::codex, QUrl::fromLocalFile(app), codexId,
                                                             [](const QString&) { return false; }),
              std::nullopt);
}

// --- Session creation -------------------------------------------------------------

TEST_F(TerminalManagerTest, ChecksTheProgramBeforeTheFolderAndExpandsTilde) {
    QDir().mkpath(home + QStringLiteral("/project"));
    writeFile(home + QStringLiteral("/notes.txt"), "x");

    // A missing program is reported before a bad folder.
    EXPECT_EQ(manager->createPreparedSession(AgentKind::claude, std::nullopt, QStringLiteral("~/missing"), std::nullopt,
                                             {}, false),
              std::unexpected(TerminalLaunchError::executableUnavailable(AgentKind::claude)));

    for (const QString& folderText : {QStringLiteral("~/missing"), QStringLiteral("~/notes.txt"), QString()}) {
        const auto refused =
            manager->createPreparedSession(AgentKind::shell, std::nullopt, folderText, std::nullopt, {}, false);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(describe(refused.error()),
                  QStringLiteral("The project folder \u201C") + folderText +
                      QStringLiteral("\u201D doesn't exist or is not a folder. No terminal was created."));
    }
    EXPECT_TRUE(manager->sessions().isEmpty());

    const auto created = manager->createPreparedSession(AgentKind::shell, std::nullopt, QStringLiteral("~/project"),
                                                        std::nullopt, {}, false);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ((*created)->directory, home + QStringLiteral("/project"));
    EXPECT_EQ((*created)->executablePath, std::nullopt);
}

TEST_F(TerminalManagerTest, RegistersTheSessionBeforeAnnouncingItAndGivesUniqueTitles) {
    QList<bool> registeredWhenAnnounced;
    QObject::connect(manager.get(), &TerminalManager::sessionCreated, [&](TerminalSession* created) {
        registeredWhenAnnounced.append(manager->session(created->id) == created);
    });
    int changes = 0;
    QObject::connect(manager.get(), &TerminalManager::sessionsChanged, [&] { ++changes; });

    TerminalSession* first = create(AgentKind::shell, QStringLiteral("Build"));
    TerminalSession* second = create(AgentKind::claude, QStringLiteral("build"));
    TerminalSession* third = create(AgentKind::codex, QStringLiteral("Codex"));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->title(), QStringLiteral("Build"));
    EXPECT_EQ(second->title(), QStringLiteral("build 2"));
    EXPECT_TRUE(TerminalSessionNamingPolicy::codenames().contains(third->title()));
    EXPECT_EQ(registeredWhenAnnounced, (QList<bool>{true, true, true}));
    EXPECT_EQ(changes, 3);
    EXPECT_LT(first->createdSeq, second->createdSeq);
}

// The titles in use are kept between new sessions: a renamed or closed session's old
// title is free again and its new one taken.
TEST_F(TerminalManagerTest, ANewTitleSeesRenamedAndClosedSessions) {
    TerminalSession* build = create(AgentKind::shell, QStringLiteral("Build"));
    TerminalSession* lint = create(AgentKind::shell, QStringLiteral("Lint"));
    ASSERT_TRUE(build && lint);
    build->setTitle(QStringLiteral("Deploy"));
    TerminalSession* deploy = create(AgentKind::shell, QStringLiteral("deploy"));
    TerminalSession* again = create(AgentKind::shell, QStringLiteral("Build"));
    ASSERT_TRUE(deploy && again);
    EXPECT_EQ(deploy->title(), QStringLiteral("deploy 2"));
    EXPECT_EQ(again->title(), QStringLiteral("Build"));

    manager->close(lint->id);
    TerminalSession* lintAgain = create(AgentKind::shell, QStringLiteral("Lint"));
    ASSERT_TRUE(lintAgain);
    EXPECT_EQ(lintAgain->title(), QStringLiteral("Lint"));
    TerminalSession* lintThird = create(AgentKind::shell, QStringLiteral("Lint"));
    ASSERT_TRUE(lintThird);
    EXPECT_EQ(lintThird->title(), QStringLiteral("Lint 2"));
}

TEST_F(TerminalManagerTest, PresetsConversationIdentifiersOnlyWhereTheAgentTakesOne) {
    using Mode = TerminalAgentLaunchConfiguration::SessionMode;
    const auto configuration = [](Mode mode, std::optional<QString> preset = std::nullopt) {
        TerminalAgentLaunchConfiguration result;
        result.sessionMode = mode;
        if (mode == Mode::exact) result.sessionSelector = QStringLiteral("thread-1");
        result.newSessionID = std::move(preset);
        return result;
    };
    const struct {
        AgentKind agent;
        TerminalAgentLaunchConfiguration configuration;
        bool expectsPreset;
    } cases[] = {
        {AgentKind::claude, configuration(Mode::new_), true},
        {AgentKind::gemini, configuration(Mode::new_), true},
        {AgentKind::grok, configuration(Mode::new_), true},
        {AgentKind::codex, configuration(Mode::new_), false},
        {AgentKind::opencode, configuration(Mode::new_), false},
        {AgentKind::cursor, configuration(Mode::new_), false},
        {AgentKind::shell, configuration(Mode::new_), false},
        {AgentKind::claude, configuration(Mode::latest), false},
        {AgentKind::claude, configuration(Mode::picker), false},
        {AgentKind::claude, configuration(Mode::exact), false},
        {AgentKind::claude, configuration(Mode::new_, QStringLiteral("kept")), false},
    };
    for (const auto& c : cases) {
        TerminalSession* created = create(c.agent, std::nullopt, c.configuration);
        ASSERT_NE(created, nullptr);
        const auto& preset = created->launchConfiguration().newSessionID;
        if (c.expectsPreset) {
            ASSERT_TRUE(preset.has_value()) << rawValue(c.agent).toStdString();
            EXPECT_FALSE(QUuid(*preset).isNull());
            EXPECT_EQ(*preset, preset->toLower());
            TerminalAgentLaunchConfiguration withoutPreset = created->launchConfiguration();
            withoutPreset.newSessionID.reset();
            EXPECT_EQ(withoutPreset, c.configuration);
        } else {
            EXPECT_EQ(created->launchConfiguration(), c.configuration) << rawValue(c.agent).toStdString();
        }
    }
}

TEST_F(TerminalManagerTest, ForwardsRelaunchesToTheContainer) {
    TerminalSession* created = create(AgentKind::claude);
    ASSERT_NE(created, nullptr);
    QList<TerminalSession*> relaunched;
    QObject::connect(manager.get(), &TerminalManager::sessionRelaunched,
                     [&](TerminalSession* session) { relaunched.append(session); });
    Q_EMIT created->relaunched();
    EXPECT_EQ(relaunched, QList<TerminalSession*>{created});
}

// --- Closing and workspace attribution -----------------------------------------------

TEST_F(TerminalManagerTest, ClosingForgetsTheSessionAndItsWorkspace) {
    const QUuid workspace = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    TerminalSession* a = create(AgentKind::shell);
    TerminalSession* b = create(AgentKind::shell);
    TerminalSession* c = create(AgentKind::shell);
    const QUuid aID = a->id, bID = b->id, cId = c->id;
    manager->setWorkspaceID(aID, workspace);
    manager->setWorkspaceID(bID, workspace);
    manager->setWorkspaceID(cId, other);

    manager->close(aID);
    manager->close(QUuid::createUuid());
    EXPECT_EQ(manager->session(aID), nullptr);
    EXPECT_EQ(manager->workspaceID(aID), std::nullopt);
    EXPECT_EQ(manager->sessionIDs(workspace), QList<QUuid>{bID});

    // A session that went away without close() is not listed.
    delete b;
    EXPECT_EQ(manager->session(bID), nullptr);
    EXPECT_TRUE(manager->sessionIDs(workspace).isEmpty());

    manager->forgetWorkspaceAttribution(other);
    EXPECT_EQ(manager->workspaceID(cId), std::nullopt);
    EXPECT_NE(manager->session(cId), nullptr);

    manager->setWorkspaceID(cId, other);
    manager->terminateAll();
    EXPECT_TRUE(manager->sessions().isEmpty());
    EXPECT_EQ(manager->workspaceID(cId), std::nullopt);
}

TEST_F(TerminalManagerTest, LiveSessionIsAliveUntilClosed) {
    auto started = manager->createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt, std::nullopt, {}, true);
    ASSERT_TRUE(started.has_value());
    const QUuid id = (*started)->id;
    EXPECT_TRUE(manager->isSessionAlive(id));
    TerminalSession* parked = create(AgentKind::shell);
    EXPECT_FALSE(manager->isSessionAlive(parked->id));

    QPointer<TerminalSession> watched(*started);
    manager->close(id);
    EXPECT_FALSE(manager->isSessionAlive(id));
    ASSERT_TRUE(watched);
    EXPECT_FALSE(watched->isRunning());
}

// --- Finding sessions -------------------------------------------------------------

TEST_F(TerminalManagerTest, FindsOnlyVisibleSessions) {
    TerminalSession* orion = create(AgentKind::shell, QStringLiteral("Orion"));
    TerminalSession* vega = create(AgentKind::codex, QStringLiteral("Vega"));
    EXPECT_EQ(manager->findSession(QStringLiteral("ask orion to run the tests")), orion);
    EXPECT_EQ(manager->findSession(QStringLiteral("codex")), vega);

    manager->setQueries({.taskTitleSummarizer = {},
                         .taskTitleFromScreenSummarizer = {},
                         .sessionVisibility = [&](const QUuid& id) { return id != orion->id; },
                         .externalRunningAgentCount = {}});
    EXPECT_EQ(manager->findSession(QStringLiteral("Orion")), nullptr);
    EXPECT_EQ(manager->findSession(QStringLiteral("vega")), vega);
}

// --- Task titles ------------------------------------------------------------------

namespace {

// Answers after `delay` of the manual clock, recording what it was asked.
struct FakeSummarizer {
    struct Call {
        QString agentName;
        QString currentTitle;
        QString text;
    };
    Clock* clock = nullptr;
    QList<Call> calls;
    QList<std::pair<Nanoseconds, std::optional<QString>>> answers;

    TerminalManager::TitleSummarizer function() {
        return [this](QString agentName, QString currentTitle, QString text) -> QCoro::Task<std::optional<QString>> {
            const auto answer = answers.value(calls.size(), {1s, std::nullopt});
            calls.append({agentName, currentTitle, text});
            auto sleeping = clock->sleep(answer.first);
            co_await sleeping;
            co_return answer.second;
        };
    }
};

}  // namespace

TEST_F(TerminalManagerTest, TitlesFromPromptsNeedThreeCharactersAndOnlyTheNewestRequestWrites) {
    FakeSummarizer summarizer{&clock};
    manager->setQueries({.taskTitleSummarizer = summarizer.function(),
                         .taskTitleFromScreenSummarizer = {},
                         .sessionVisibility = {},
                         .externalRunningAgentCount = {}});
    TerminalSession* session = create(AgentKind::claude, QStringLiteral("Atlas"));

    manager->refreshTaskSummary(session, QStringLiteral("  ok \n"));
    EXPECT_TRUE(summarizer.calls.isEmpty());

    summarizer.answers = {{1s, QStringLiteral("Title: First task")}, {2s, QStringLiteral("Second task")}};
    manager->refreshTaskSummary(session, QStringLiteral(" fix\n"));
    ASSERT_EQ(summarizer.calls.size(), 1);
    EXPECT_EQ(summarizer.calls[0].agentName, QStringLiteral("Claude Code"));
    EXPECT_EQ(summarizer.calls[0].currentTitle, QStringLiteral("Atlas"));
    EXPECT_EQ(summarizer.calls[0].text, QStringLiteral("fix"));

    manager->refreshTaskSummary(session, QStringLiteral("rename the parser"));
    clock.advance(1s);
    EXPECT_EQ(session->taskSummary(), QString());  // the first request was cancelled
    clock.advance(1s);
    EXPECT_EQ(session->taskSummary(), QStringLiteral("Second task"));

    // The current title is now the summary; an answer the title policy refuses
    // changes nothing.
    summarizer.answers.append({1s, QStringLiteral("n/a")});
    manager->refreshTaskSummary(session, QStringLiteral("and the lexer"));
    EXPECT_EQ(summarizer.calls.last().currentTitle, QStringLiteral("Second task"));
    clock.advance(1s);
    EXPECT_EQ(session->taskSummary(), QStringLiteral("Second task"));
}

TEST_F(TerminalManagerTest, TitleRequestOutlivingItsSessionEndsQuietly) {
    FakeSummarizer summarizer{&clock};
    summarizer.answers = {{1s, QStringLiteral("Late title")}};
    manager->setQueries({.taskTitleSummarizer = summarizer.function(),
                         .taskTitleFromScreenSummarizer = {},
                         .sessionVisibility = {},
                         .externalRunningAgentCount = {}});
    TerminalSession* session = create(AgentKind::claude);
    manager->refreshTaskSummary(session, QStringLiteral("write the docs"));
    QPointer<TerminalSession> watched(session);
    manager->close(session->id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(watched);
    clock.advance(1s);
    EXPECT_EQ(summarizer.calls.size(), 1);
}

TEST_F(TerminalManagerTest, TitlesFromTheScreenWaitThenReadTheTail) {
    FakeSummarizer summarizer{&clock};
    summarizer.answers = {{1s, QStringLiteral("Parser refactor")}, {1s, QStringLiteral("Never asked")}};
    manager->setQueries({.taskTitleSummarizer = {},
                         .taskTitleFromScreenSummarizer = summarizer.function(),
                         .sessionVisibility = {},
                         .externalRunningAgentCount = {}});

    // A parked card does not run: no request.
    TerminalSession* parked = create(AgentKind::claude);
    manager->refreshTaskSummaryFromTerminal(parked);
    clock.advance(3s);
    EXPECT_TRUE(summarizer.calls.isEmpty());

    const auto startAgent = [&](const QByteArray& output) {
        const QString program =
            folder.filePath(QStringLiteral("agents/") + QString::number(qHash(output)) + QStringLiteral("/claude"));
        writeFile(program, "#!/bin/sh\nprintf '%s' '" + output + "'\nexec /bin/sleep 30\n", true);
        auto created = manager->createPreparedSession(AgentKind::claude, program, std::nullopt, std::nullopt, {}, true);
        EXPECT_TRUE(created.has_value());
        TerminalSession* session = created ? *created : nullptr;
        EXPECT_TRUE(
            test::waitUntil([&] { return session && session->visibleOutput(40).contains(QString::fromUtf8(output)); }));
        return session;
    };

    // Eleven characters on screen are too few to summarise.
    TerminalSession* quiet = startAgent("abcdefghijk");
    manager->refreshTaskSummaryFromTerminal(quiet);
    clock.advance(3s);
    EXPECT_TRUE(summarizer.calls.isEmpty());

    TerminalSession* busy = startAgent("Refactoring the parser");
    manager->refreshTaskSummaryFromTerminal(busy);
    clock.advance(2s);
    EXPECT_TRUE(summarizer.calls.isEmpty());
    clock.advance(500ms);
    ASSERT_EQ(summarizer.calls.size(), 1);
    EXPECT_TRUE(summarizer.calls[0].text.contains(QStringLiteral("Refactoring the parser")));
    clock.advance(1s);
    EXPECT_EQ(busy->taskSummary(), QStringLiteral("Parser refactor"));
}

}  // namespace

TEST_F(TerminalManagerTest, OnlyPlainProgramNamesAreEverLookedUp) {
    for (const QString& name :
         {QStringLiteral("claude"), QStringLiteral("cursor-agent"), QStringLiteral("g++"), QStringLiteral("node_22.1")})
        EXPECT_TRUE(TerminalManager::isLookupSafeProgramName(name)) << name.toStdString();
    for (const QString& name : {QString(), QStringLiteral("a b"), QStringLiteral("x;rm -rf ~"), QStringLiteral("$(id)"),
                                QStringLiteral("`id`"), QStringLiteral("bin/claude"), QStringLiteral("claude\n"),
                                QStringLiteral("cl'aude"), QStringLiteral("cl\u00e9")})
        EXPECT_FALSE(TerminalManager::isLookupSafeProgramName(name)) << name.toStdString();
    // Every agent's own program passes, so the check stops nothing the profiles name.
    for (const AgentKind agent : AgentKinds::codingAgents())
        EXPECT_TRUE(TerminalManager::isLookupSafeProgramName(*executableName(agent))) << rawValue(agent).toStdString();
}
