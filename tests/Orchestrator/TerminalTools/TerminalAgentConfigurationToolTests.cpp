// Configuring a card's agent: what is refused before any change, what restarts it on its
// conversation, and what needs no change, on real terminals with the fake agents.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "Orchestrator/TerminalTools/TerminalToolsFixture.h"

namespace qm::terminalagentconfigurationtooltests {
namespace {

using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString kConversation = QStringLiteral("5b0c7d21-0000-4000-8000-00000000000a");

class TerminalAgentConfigurationToolTest : public test::TerminalToolsTest {
protected:
    // A running card of `agent` on a known conversation.
    CanvasNode addCardOnConversation(AgentKind agent, const QString& title) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.sessionMode = SessionMode::exact;
        configuration.sessionSelector = kConversation;
        const auto card = store.addPreparedTerminal(agent, agentProgram(agent), projectA, title, configuration,
                                                    std::nullopt, TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }
};

TEST_F(TerminalAgentConfigurationToolTest, AnEffortRestartsOnTheSameConversationAndTheSameAskIsAlreadySo) {
    const CanvasNode build = addCardOnConversation(AgentKind::codex, "Build");
    ASSERT_TRUE(waitUntilReady(build));
    TerminalSession& session = sessionOf(build);
    const std::uint64_t launches = session.launchGeneration();
    const QJsonObject ask{{"terminal", "Build"}, {"reasoning_effort", "extra high"}};

    const QJsonObject changed = route("configure_terminal_agent", ask);
    EXPECT_EQ(changed["status"], "succeeded");
    EXPECT_EQ(changed["effect_committed"], true);
    EXPECT_EQ(changed["applies_live"], false);
    EXPECT_EQ(changed["note"], "Codex restarted with the new settings and resumed the same conversation.");
    EXPECT_EQ(changed["reasoning_effort"], "xhigh");
    EXPECT_EQ(session.launchGeneration(), launches + 1);
    EXPECT_EQ(session.launchConfiguration().reasoningEffort, QStringLiteral("xhigh"));
    EXPECT_EQ(session.launchConfiguration().sessionSelector, kConversation);
    ASSERT_TRUE(waitUntilReady(build));

    const QJsonObject again = route("configure_terminal_agent", ask);
    EXPECT_EQ(again["status"], "succeeded");
    EXPECT_EQ(again["effect_committed"], false);
    EXPECT_EQ(again["note"], "Codex already uses the requested settings.");
    EXPECT_EQ(again["reasoning_effort"], "xhigh");
    EXPECT_EQ(session.launchGeneration(), launches + 1);
}

// The folder's latest conversation may be another card's: a card whose own is unknown says
// it starts a new one rather than claim it kept its conversation.
TEST_F(TerminalAgentConfigurationToolTest, ACardOfUnknownConversationBesideAnotherRestartsInANewOne) {
    const CanvasNode build = addAgentCard(AgentKind::codex, "Build");
    const CanvasNode other = addAgentCard(AgentKind::codex, "Other");
    ASSERT_TRUE(waitUntilReady(build) && waitUntilReady(other));
    ASSERT_EQ(sessionOf(build).conversationID(), std::nullopt);

    const QJsonObject changed =
        route("configure_terminal_agent", {{"terminal", "Build"}, {"reasoning_effort", "high"}});
    EXPECT_EQ(changed["effect_committed"], true);
    EXPECT_EQ(changed["note"], "Codex restarted with the new settings in a new conversation.");
    EXPECT_NE(sessionOf(build).launchConfiguration().sessionMode, SessionMode::latest);
}

TEST_F(TerminalAgentConfigurationToolTest, RefusalsComeBeforeAnyChange) {
    addShellCard("build");
    const CanvasNode notes = addCardOnConversation(AgentKind::claude, "Notes");
    ASSERT_TRUE(waitUntilReady(notes));
    TerminalSession& session = sessionOf(notes);
    const std::uint64_t launches = session.launchGeneration();
    const QString invalidPermission =
        describe(TerminalAgentLaunchConfiguration::ConfigurationError::invalidValue(QStringLiteral("permission mode")));
    const QString invalidEffort = describe(
        TerminalAgentLaunchConfiguration::ConfigurationError::invalidValue(QStringLiteral("reasoning effort")));
    struct Case {
        const char* name;
        QJsonObject args;
        QString error;
        QString code;
    };
    const QList<Case> cases = {
        {"a shell card, before any model list",
         {{"terminal", "build"}, {"model", "banana"}},
         "A plain shell terminal has no model, effort, speed, or permission profile.",
         {}},
        {"a model that names nothing",
         {{"terminal", "Notes"}, {"model", " banana "}},
         "\"banana\" does not resolve to a model offered for Claude Code. Choose Fable 5.1 (fable), Opus 5 (opus), "
         "Sonnet 5 (sonnet), Haiku 4.5 (haiku), Default, or use the card\u2019s Custom model field for an unlisted id.",
         "agent_model_unresolved"},
        {"an empty model",
         {{"terminal", "Notes"}, {"model", "  "}},
         "The requested model was empty.",
         "agent_model_unresolved"},
        {"a display name as permission mode",
         {{"terminal", "Notes"}, {"permission_mode", "YOLO"}},
         invalidPermission,
         {}},
        {"an effort word outside the list",
         {{"terminal", "Notes"}, {"reasoning_effort", "gigantic"}},
         invalidEffort,
         {}},
        {"nothing asked: a spaced default and a fast mode as text",
         {{"terminal", "Notes"}, {"model", " default"}, {"fast_mode", "true"}},
         "For TUI/Terminal switching use terminal_tool action=presentation with presentation=tui or terminal. For "
         "settings supply model (default resets), reasoning_effort, permission_mode, or fast_mode.",
         "agent_configuration_missing_setting"},
    };
    for (const Case& c : cases) {
        const QJsonObject refused = route("configure_terminal_agent", c.args);
        EXPECT_EQ(refused["error"].toString(), c.error) << c.name;
        EXPECT_EQ(refused["status"], "failed") << c.name;
        EXPECT_EQ(refused["effect_committed"], false) << c.name;
        EXPECT_EQ(refused["failure_code"].toString(), c.code) << c.name;
    }
    EXPECT_EQ(session.launchGeneration(), launches);
}

TEST_F(TerminalAgentConfigurationToolTest, TheDefaultModelOfACardWithoutOneIsAlreadySo) {
    const CanvasNode notes = addCardOnConversation(AgentKind::claude, "Notes");
    ASSERT_TRUE(waitUntilReady(notes));
    const std::uint64_t launches = sessionOf(notes).launchGeneration();
    const QJsonObject same = route("configure_terminal_agent", {{"terminal", "Notes"}, {"model", "Default"}});
    EXPECT_EQ(same["note"], "Claude Code already uses the requested settings.");
    EXPECT_EQ(same["model"], "default");
    EXPECT_EQ(sessionOf(notes).launchGeneration(), launches);
}

}  // namespace
}  // namespace qm::terminalagentconfigurationtooltests
