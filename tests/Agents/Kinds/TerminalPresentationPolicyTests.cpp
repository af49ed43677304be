#include <gtest/gtest.h>

#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"

using namespace qm;
namespace PresentationPolicy = TerminalPresentationPolicy;

namespace {

using Config = TerminalAgentLaunchConfiguration;
using PresentationMode = TerminalPresentationMode;

bool builds(AgentKind agent, const Config& config) {
    return config.launchCommand(agent, QStringLiteral("/usr/bin/agent"), QStringLiteral("Card")).has_value();
}

// Cursor takes effort and fast mode only inside an explicit model value.
Config withModel(Config config) {
    config.model = QStringLiteral("m");
    return config;
}

}  // namespace

TEST(TerminalPresentationPolicy, ShellRowOffersNothingButANewDefaultSession) {
    const AgentLifecycleCapabilities shell = PresentationPolicy::capabilities(AgentKind::shell);
    EXPECT_EQ(shell, (AgentLifecycleCapabilities{.sessionModes = {"new"}, .permissionModes = {"default"}}));
    EXPECT_TRUE(PresentationPolicy::effortLevels(AgentKind::shell).isEmpty());
    for (const AgentKind agent : AgentKinds::codingAgents()) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        const AgentLifecycleCapabilities row = PresentationPolicy::capabilities(agent);
        EXPECT_TRUE(row.supportsModel);
        EXPECT_TRUE(row.supportsUpdate);
        EXPECT_EQ(row.sessionModes.first(), "new");
        EXPECT_EQ(row.permissionModes.first(), "default");
    }
}

TEST(TerminalPresentationPolicy, EffortLevelsFollowTheEffortCapability) {
    const struct {
        AgentKind agent;
        QStringList levels;
    } rows[] = {
        {AgentKind::shell, {}},
        {AgentKind::claude, {"low", "medium", "high", "xhigh", "max"}},
        {AgentKind::codex, {"minimal", "low", "medium", "high", "xhigh"}},
        {AgentKind::gemini, {}},
        {AgentKind::opencode, {}},
        {AgentKind::cursor, {"low", "medium", "high"}},
        {AgentKind::grok, {"low", "medium", "high"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.agent).toStdString());
        EXPECT_EQ(PresentationPolicy::effortLevels(row.agent), row.levels);
        EXPECT_EQ(PresentationPolicy::capabilities(row.agent).supportsReasoningEffort, !row.levels.isEmpty());
    }
}

TEST(TerminalPresentationPolicy, PresentationFallsBackToTheAgentsFirstMode) {
    EXPECT_EQ(PresentationPolicy::availableModes(AgentKind::shell),
              QList<PresentationMode>{PresentationMode::terminal});
    for (const AgentKind agent : AgentKinds::codingAgents())
        EXPECT_EQ(PresentationPolicy::availableModes(agent),
                  (QList<PresentationMode>{PresentationMode::terminal, PresentationMode::tui}));

    const struct {
        AgentKind agent;
        std::optional<PresentationMode> requested;
        PresentationMode expected;
    } cases[] = {
        {AgentKind::shell, PresentationMode::tui, PresentationMode::terminal},
        {AgentKind::shell, std::nullopt, PresentationMode::terminal},
        {AgentKind::gemini, PresentationMode::tui, PresentationMode::tui},
        {AgentKind::codex, std::nullopt, PresentationMode::terminal},
        {AgentKind::claude, PresentationMode::terminal, PresentationMode::terminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        EXPECT_EQ(PresentationPolicy::resolvedMode(c.agent, c.requested), c.expected);
    }
}

TEST(TerminalPresentationPolicy, ResumeSelectionPrefersExactThenLatestThenNew) {
    using Selection = PresentationPolicy::ResumeSelection;
    const struct {
        AgentKind agent;
        std::optional<QString> conversation;
        Selection expected;
    } cases[] = {
        {AgentKind::opencode, QString("abc"), {"exact", QString("abc")}},
        {AgentKind::opencode, QString(), {"latest", std::nullopt}},
        {AgentKind::claude, std::nullopt, {"latest", std::nullopt}},
        // Not trimmed: white space names a conversation as far as this rule knows.
        {AgentKind::gemini, QString(" "), {"exact", QString(" ")}},
        {AgentKind::shell, QString("abc"), {"new", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        EXPECT_EQ(PresentationPolicy::resumeSelection(c.conversation, PresentationPolicy::capabilities(c.agent)),
                  c.expected);
    }
    const AgentLifecycleCapabilities latestOnly{.sessionModes = {"new", "latest"}};
    EXPECT_EQ(PresentationPolicy::resumeSelection(QString("abc"), latestOnly), (Selection{"latest", std::nullopt}));
}

TEST(TerminalPresentationPolicy, EffortDisplayNames) {
    const struct {
        std::optional<QString> effort;
        const char* expected;
    } cases[] = {
        {std::nullopt, "Default"},        {QString(), "Default"},
        {QString("xhigh"), "Extra high"}, {QString("max"), "Max"},
        {QString("low"), "Low"},          {QString("minimal"), "Minimal"},
        {QString("XHIGH"), "XHIGH"},      {QString("ultra high"), "Ultra high"},
        {QString("élevé"), "Élevé"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(PresentationPolicy::effortDisplayName(c.effort), QString::fromUtf8(c.expected));
    }
    // A first character outside the basic plane is upper-cased whole (U+10428 to U+10400).
    EXPECT_EQ(PresentationPolicy::effortDisplayName(QString::fromUtf8("\xF0\x90\x90\xA8x")),
              QString::fromUtf8("\xF0\x90\x90\x80x"));
}

TEST(TerminalPresentationPolicy, PermissionDisplayNamesFollowEachAgentsOwnWords) {
    const QStringList modes{"default", "plan", "edits", "auto", "unrestricted"};
    const struct {
        AgentKind agent;
        QStringList names;
    } columns[] = {
        {AgentKind::codex, {"Default", "Read-only", "Workspace write", "Auto review", "Full access"}},
        {AgentKind::gemini, {"Default", "Plan", "Auto edit", "Auto", "YOLO"}},
        {AgentKind::opencode, {"Default", "Plan", "Accept edits", "Auto-approve", "Bypass permissions"}},
        {AgentKind::cursor, {"Default", "Plan", "Accept edits", "Auto-review", "Force"}},
        {AgentKind::claude, {"Default", "Plan", "Accept edits", "Auto", "Bypass permissions"}},
        {AgentKind::grok, {"Default", "Plan", "Accept edits", "Auto", "Bypass permissions"}},
        {AgentKind::shell, {"Default", "Plan", "Accept edits", "Auto", "Bypass permissions"}},
    };
    for (const auto& column : columns) {
        SCOPED_TRACE(rawValue(column.agent).toStdString());
        for (qsizetype i = 0; i < modes.size(); ++i)
            EXPECT_EQ(PresentationPolicy::permissionDisplayName(column.agent, modes[i]), column.names[i])
                << modes[i].toStdString();
        EXPECT_EQ(PresentationPolicy::permissionDisplayName(column.agent, "Plan"), "Plan");
        EXPECT_EQ(PresentationPolicy::permissionDisplayName(column.agent, "full"), "full");
        EXPECT_EQ(PresentationPolicy::permissionDisplayName(column.agent, ""), "");
    }
}

// The launch command spells each setting for the agent's program; it must accept
// exactly what the capability table offers, or the tools would offer settings that
// then fail to launch.
TEST(TerminalPresentationPolicy, LaunchCommandAcceptsExactlyWhatTheTableOffers) {
    for (const AgentKind agent : AgentKinds::codingAgents()) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        const AgentLifecycleCapabilities row = PresentationPolicy::capabilities(agent);

        for (const Config::SessionMode mode : Config::allSessionModes()) {
            SCOPED_TRACE(rawValue(mode).toStdString());
            Config config{.sessionMode = mode};
            if (mode == Config::SessionMode::exact) config.sessionSelector = QStringLiteral("abc");
            EXPECT_EQ(builds(agent, config), row.sessionModes.contains(rawValue(mode)));
        }
        for (const Config::PermissionMode mode : Config::allPermissionModes()) {
            SCOPED_TRACE(rawValue(mode).toStdString());
            EXPECT_EQ(builds(agent, Config{.permissionMode = mode}), row.permissionModes.contains(rawValue(mode)));
        }
        EXPECT_TRUE(builds(agent, Config{.model = QStringLiteral("m")}));
        for (const QString& level : PresentationPolicy::effortLevels(agent))
            EXPECT_TRUE(builds(agent, withModel(Config{.reasoningEffort = level}))) << level.toStdString();
        EXPECT_EQ(builds(agent, withModel(Config{.reasoningEffort = QStringLiteral("high")})),
                  row.supportsReasoningEffort);
        EXPECT_EQ(builds(agent, withModel(Config{.fastMode = true})), row.supportsFastMode);
        EXPECT_EQ(builds(agent, Config{.sessionMode = Config::SessionMode::latest, .forkSession = true}),
                  row.supportsForkSession);

        const Config preset{.newSessionID = QStringLiteral("5f0c2a36-8d1e-4c1b-9a7e-0b6d3e2f4a10")};
        const auto command = preset.launchCommand(agent, QStringLiteral("/usr/bin/agent"), QStringLiteral("Card"));
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->value_or(QString()).contains(*preset.newSessionID), row.supportsNewSessionID);
    }
}
