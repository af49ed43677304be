#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Terminal/Sessions/Launch/TerminalChildLauncher.h"

namespace qm::terminalchildlaunchertests {
namespace {

using SavedState = AgentConversationService::SavedState;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString threadID = QStringLiteral("0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

TerminalChildLauncher::Settings settings(const QString& home, std::optional<SavedState> saved = std::nullopt) {
    TerminalChildLauncher::Settings s{QProcessEnvironment(), home, home, AgentConversationService{}};
    if (saved)
        s.conversations.savedState = [state = *saved](AgentKind, const QString&, const QString&) { return state; };
    return s;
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
        const auto plan = launcher.planAgent(exactResume(c.selector));
        EXPECT_EQ(plan.prelude.contains("unarchive"), c.unarchives) << plan.prelude.toStdString();
        if (c.unarchives) {
            EXPECT_TRUE(plan.prelude.startsWith("'/opt/codex bin/codex' unarchive "));
        }
        EXPECT_EQ(plan.startsNewConversation, c.startsNew);
        EXPECT_EQ(plan.configuration.sessionMode, c.startsNew ? SessionMode::new_ : SessionMode::exact);
    }
}

TEST(TerminalChildLauncher, AgentCommandRunsThePreludeThenExecsTheAgentThroughZsh) {
    const TerminalChildLauncher launcher(AgentKind::codex, QStringLiteral("/usr/bin/codex"), "T",
                                         settings(QDir::tempPath(), SavedState::archived));
    const auto command = launcher.agentCommand(launcher.planAgent(exactResume(threadID)), "Codex");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->executable, "/bin/zsh");
    ASSERT_EQ(command->arguments.size(), 2);
    EXPECT_EQ(command->arguments[0], "-ilc");
    const QString line = command->arguments[1];
    EXPECT_LT(line.indexOf("unarchive"), line.indexOf("; exec "));
    EXPECT_EQ(command->environment.value("TERM"), "xterm-256color");

    // Without an executable nothing starts and nothing is shown.
    const TerminalChildLauncher missing(AgentKind::codex, std::nullopt, "T", settings(QDir::tempPath()));
    const auto none = missing.agentCommand(missing.planAgent({}), "Codex");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().title.isEmpty());
}

TEST(TerminalChildLauncher, OwnsTheShellWrapperUntilRemovedOrDestroyed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString wrapper;
    {
        TerminalChildLauncher launcher(AgentKind::shell, std::nullopt, "0123456789ABCDEF0123456789ABCDEF",
                                       settings(folder.path()));
        const auto command = launcher.shellCommand();
        ASSERT_TRUE(command);
        ASSERT_TRUE(launcher.shellStartupDirectory());
        wrapper = *launcher.shellStartupDirectory();
        EXPECT_EQ(command->environment.value("ZDOTDIR"), wrapper);
        EXPECT_EQ(command->arguments, QStringList{"-il"});
        EXPECT_TRUE(QFileInfo(wrapper).isDir());

        launcher.removeShellStartupWrapper();
        EXPECT_FALSE(launcher.shellStartupDirectory());
        EXPECT_FALSE(QFileInfo::exists(wrapper));

        ASSERT_TRUE(launcher.shellCommand());
        EXPECT_TRUE(QFileInfo(wrapper).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(wrapper));

    // A second wrapper of the same token cannot be made while one is there.
    TerminalChildLauncher first(AgentKind::shell, std::nullopt, "T", settings(folder.path()));
    TerminalChildLauncher second(AgentKind::shell, std::nullopt, "T", settings(folder.path()));
    ASSERT_TRUE(first.shellCommand());
    const auto clash = second.shellCommand();
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().title, "Terminal couldn't start safely");
    EXPECT_FALSE(second.shellStartupDirectory());
}

}  // namespace
}  // namespace qm::terminalchildlaunchertests
