#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

using namespace qm;

namespace {

using Config = TerminalAgentLaunchConfiguration;
using Mode = Config::SessionMode;
using Permission = Config::PermissionMode;
using Error = Config::ConfigurationError;

const QString kTitle = QStringLiteral("Fix login");
const QString kSessionID = QStringLiteral("5f0c2a36-8d1e-4c1b-9a7e-0b6d3e2f4a10");

const ComputerUseMCPServer kServer{"/Apps/Q.app/cua-driver", "/tmp/cua-1/driver.sock", "com.quillmere.app"};

std::string command(AgentKind agent, const Config& config, const QString& executable) {
    const auto built = config.launchCommand(agent, executable, kTitle);
    if (!built) return "error: " + describe(built.error()).toStdString();
    return built->value_or(QStringLiteral("<none>")).toStdString();
}

std::string failure(AgentKind agent, const Config& config) {
    const auto built = config.launchCommand(agent, QStringLiteral("/usr/bin/true"), kTitle);
    if (built) return "built: " + built->value_or(QStringLiteral("<none>")).toStdString();
    return describe(built.error()).toStdString();
}

}  // namespace

TEST(TerminalAgentLaunchConfiguration, BuildsEachAgentsCommandLine) {
    const struct {
        const char* name;
        AgentKind agent;
        Config config;
        const char* expected;
    } cases[] = {
        // Claude Code
        {"claude default", AgentKind::claude, {}, "'/bin/claude' '--name' 'Fix login'"},
        {"claude new with id",
         AgentKind::claude,
         {.newSessionID = kSessionID},
         "'/bin/claude' '--name' 'Fix login' '--session-id' '5f0c2a36-8d1e-4c1b-9a7e-0b6d3e2f4a10'"},
        {"claude latest",
         AgentKind::claude,
         {.sessionMode = Mode::latest},
         "'/bin/claude' '--name' 'Fix login' '--continue'"},
        {"claude picker, edits",
         AgentKind::claude,
         {.sessionMode = Mode::picker, .permissionMode = Permission::edits},
         "'/bin/claude' '--name' 'Fix login' '--resume' '--permission-mode' 'acceptEdits'"},
        {"claude exact fork model effort plan",
         AgentKind::claude,
         {.sessionMode = Mode::exact,
          .sessionSelector = "abc",
          .model = "opus",
          .reasoningEffort = "max",
          .permissionMode = Permission::plan,
          .forkSession = true},
         "'/bin/claude' '--name' 'Fix login' '--resume' 'abc' '--fork-session' '--model' 'opus' '--effort' 'max' "
         "'--permission-mode' 'plan'"},
        {"claude auto",
         AgentKind::claude,
         {.permissionMode = Permission::auto_},
         "'/bin/claude' '--name' 'Fix login' '--permission-mode' 'auto'"},
        {"claude latest fork",
         AgentKind::claude,
         {.sessionMode = Mode::latest, .forkSession = true},
         "'/bin/claude' '--name' 'Fix login' '--continue' '--fork-session'"},
        {"claude picker fork",
         AgentKind::claude,
         {.sessionMode = Mode::picker, .forkSession = true},
         "'/bin/claude' '--name' 'Fix login' '--resume' '--fork-session'"},
        {"claude unrestricted",
         AgentKind::claude,
         {.permissionMode = Permission::unrestricted},
         "'/bin/claude' '--name' 'Fix login' '--allow-dangerously-skip-permissions' '--permission-mode' "
         "'bypassPermissions'"},
        {"claude computer use",
         AgentKind::claude,
         {.computerUseServer = kServer},
         "'/bin/claude' '--name' 'Fix login' '--mcp-config' "
         "'{\"mcpServers\":{\"quillmere_computer\":{\"args\":[\"mcp\",\"--embedded\",\"--socket\","
         "\"\\/tmp\\/cua-1\\/driver.sock\",\"--host-bundle-id\",\"com.quillmere.app\"],"
         "\"command\":\"\\/Apps\\/Q.app\\/cua-driver\",\"type\":\"stdio\"}}}' "
         "'--strict-mcp-config' '--allowedTools' 'mcp__quillmere_computer'"},

        // Codex
        {"codex default", AgentKind::codex, {}, "'/bin/codex' '--config' 'check_for_update_on_startup=false'"},
        {"codex new ignores a preset id",
         AgentKind::codex,
         {.newSessionID = kSessionID},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false'"},
        {"codex latest model effort fast plan",
         AgentKind::codex,
         {.sessionMode = Mode::latest,
          .model = "gpt-5",
          .reasoningEffort = "high",
          .permissionMode = Permission::plan,
          .fastMode = true},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--model' 'gpt-5' '--config' "
         "'model_reasoning_effort=\"high\"' '--config' 'service_tier=\"priority\"' '--sandbox' 'read-only' "
         "'--ask-for-approval' 'on-request' '--cd' '.' 'resume' '--last'"},
        {"codex picker, fast off, edits",
         AgentKind::codex,
         {.sessionMode = Mode::picker, .permissionMode = Permission::edits, .fastMode = false},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--config' 'service_tier=\"auto\"' "
         "'--sandbox' 'workspace-write' '--ask-for-approval' 'on-request' '--cd' '.' 'resume' '--all'"},
        {"codex picker fork",
         AgentKind::codex,
         {.sessionMode = Mode::picker, .forkSession = true},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--cd' '.' 'fork'"},
        {"codex latest fork unrestricted",
         AgentKind::codex,
         {.sessionMode = Mode::latest, .permissionMode = Permission::unrestricted, .forkSession = true},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--dangerously-bypass-approvals-and-sandbox' "
         "'--cd' '.' 'fork' '--last'"},
        {"codex exact fork",
         AgentKind::codex,
         {.sessionMode = Mode::exact, .sessionSelector = "019a-thread", .forkSession = true},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--cd' '.' 'fork' '019a-thread'"},
        {"codex exact auto, computer use before the subcommand",
         AgentKind::codex,
         {.sessionMode = Mode::exact,
          .sessionSelector = "019a-thread",
          .permissionMode = Permission::auto_,
          .computerUseServer = kServer},
         "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--approve-for-me' "
         "'--config' 'mcp_servers.quillmere_computer.command=\"/Apps/Q.app/cua-driver\"' "
         "'--config' 'mcp_servers.quillmere_computer.args=[\"mcp\",\"--embedded\",\"--socket\","
         "\"/tmp/cua-1/driver.sock\",\"--host-bundle-id\",\"com.quillmere.app\"]' "
         "'--config' 'mcp_servers.quillmere_computer.tool_timeout_sec=120' '--cd' '.' 'resume' '019a-thread'"},

        // Gemini CLI
        {"gemini default", AgentKind::gemini, {}, "'/bin/gemini'"},
        {"gemini new with id",
         AgentKind::gemini,
         {.newSessionID = kSessionID},
         "'/bin/gemini' '--session-id' '5f0c2a36-8d1e-4c1b-9a7e-0b6d3e2f4a10'"},
        {"gemini latest plan",
         AgentKind::gemini,
         {.sessionMode = Mode::latest, .permissionMode = Permission::plan},
         "'/bin/gemini' '--resume' 'latest' '--approval-mode' 'plan'"},
        {"gemini exact model edits",
         AgentKind::gemini,
         {.sessionMode = Mode::exact,
          .sessionSelector = "3",
          .model = "gemini-2.5-pro",
          .permissionMode = Permission::edits},
         "'/bin/gemini' '--resume' '3' '--model' 'gemini-2.5-pro' '--approval-mode' 'auto_edit'"},
        {"gemini unrestricted",
         AgentKind::gemini,
         {.permissionMode = Permission::unrestricted},
         "'/bin/gemini' '--approval-mode' 'yolo'"},

        // OpenCode
        {"opencode default ignores a preset id", AgentKind::opencode, {.newSessionID = kSessionID}, "'/bin/opencode'"},
        {"opencode latest auto",
         AgentKind::opencode,
         {.sessionMode = Mode::latest, .permissionMode = Permission::auto_},
         "'/bin/opencode' '--continue' '--auto'"},
        {"opencode exact model fork",
         AgentKind::opencode,
         {.sessionMode = Mode::exact, .sessionSelector = "ses_1", .model = "anthropic/sonnet", .forkSession = true},
         "'/bin/opencode' '--session' 'ses_1' '--model' 'anthropic/sonnet' '--fork'"},
        {"opencode latest fork",
         AgentKind::opencode,
         {.sessionMode = Mode::latest, .forkSession = true},
         "'/bin/opencode' '--continue' '--fork'"},

        // Cursor (Composer)
        {"cursor default", AgentKind::cursor, {}, "'/bin/cursor-agent'"},
        {"cursor new ignores a preset id", AgentKind::cursor, {.newSessionID = kSessionID}, "'/bin/cursor-agent'"},
        {"cursor latest plan",
         AgentKind::cursor,
         {.sessionMode = Mode::latest, .permissionMode = Permission::plan},
         "'/bin/cursor-agent' '--continue' '--mode' 'plan'"},
        {"cursor picker auto",
         AgentKind::cursor,
         {.sessionMode = Mode::picker, .permissionMode = Permission::auto_},
         "'/bin/cursor-agent' '--resume' '--auto-review'"},
        {"cursor exact model effort fast unrestricted",
         AgentKind::cursor,
         {.sessionMode = Mode::exact,
          .sessionSelector = "chat-9",
          .model = "gpt-5",
          .reasoningEffort = "high",
          .permissionMode = Permission::unrestricted,
          .fastMode = true},
         "'/bin/cursor-agent' '--resume' 'chat-9' '--model' 'gpt-5[effort=high,fast=true]' '--force'"},

        // Grok Build
        {"grok new with id",
         AgentKind::grok,
         {.newSessionID = kSessionID},
         "'/bin/grok' '--session-id' '5f0c2a36-8d1e-4c1b-9a7e-0b6d3e2f4a10'"},
        {"grok latest model effort plan",
         AgentKind::grok,
         {.sessionMode = Mode::latest, .model = "grok-4", .reasoningEffort = "low", .permissionMode = Permission::plan},
         "'/bin/grok' '--continue' '--model' 'grok-4' '--reasoning-effort' 'low' '--permission-mode' 'plan'"},
        {"grok exact by title, edits, fork",
         AgentKind::grok,
         {.sessionMode = Mode::exact,
          .sessionSelector = "Login bug",
          .permissionMode = Permission::edits,
          .forkSession = true},
         "'/bin/grok' '--resume' 'Login bug' '--permission-mode' 'acceptEdits' '--fork-session'"},
        {"grok auto", AgentKind::grok, {.permissionMode = Permission::auto_}, "'/bin/grok' '--permission-mode' 'auto'"},
        {"grok unrestricted",
         AgentKind::grok,
         {.permissionMode = Permission::unrestricted},
         "'/bin/grok' '--permission-mode' 'bypassPermissions'"},
        {"grok latest fork",
         AgentKind::grok,
         {.sessionMode = Mode::latest, .forkSession = true},
         "'/bin/grok' '--continue' '--fork-session'"},

        // Only Claude Code and Codex are given the computer-use server.
        {"gemini computer use", AgentKind::gemini, {.computerUseServer = kServer}, "'/bin/gemini'"},
        {"opencode computer use", AgentKind::opencode, {.computerUseServer = kServer}, "'/bin/opencode'"},
        {"cursor computer use", AgentKind::cursor, {.computerUseServer = kServer}, "'/bin/cursor-agent'"},
        {"grok computer use", AgentKind::grok, {.computerUseServer = kServer}, "'/bin/grok'"},

        // The plain shell runs the login shell itself.
        {"shell default", AgentKind::shell, {}, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString executable =
            c.agent == AgentKind::shell ? QStringLiteral("/bin/zsh") : "/bin/" + executableName(c.agent).value_or("");
        EXPECT_EQ(command(c.agent, c.config, executable), c.expected);
    }
}

TEST(TerminalAgentLaunchConfiguration, RefusesWhatTheAgentsProgramCannotExpress) {
    const struct {
        const char* name;
        AgentKind agent;
        Config config;
        const char* expected;
    } cases[] = {
        {"shell with only a model",
         AgentKind::shell,
         {.model = "opus"},
         "Terminal does not expose coding-agent launch configuration through its current interactive CLI."},
        {"shell with a computer-use server",
         AgentKind::shell,
         {.computerUseServer = kServer},
         "Terminal does not expose coding-agent launch configuration through its current interactive CLI."},
        {"claude fork of a new session",
         AgentKind::claude,
         {.forkSession = true},
         "Claude Code does not expose forking a brand-new session through its current interactive CLI."},
        {"claude ultra effort",
         AgentKind::claude,
         {.reasoningEffort = "ultra"},
         "Claude Code does not expose the ultra reasoning-effort level through its current interactive CLI."},
        {"claude fast mode on",
         AgentKind::claude,
         {.fastMode = true},
         "Claude Code does not expose a launch-time fast-mode flag through its current interactive CLI."},
        {"claude fast mode off",
         AgentKind::claude,
         {.fastMode = false},
         "Claude Code does not expose a launch-time fast-mode flag through its current interactive CLI."},
        {"claude exact without selector",
         AgentKind::claude,
         {.sessionMode = Mode::exact, .forkSession = true},
         "Resuming one exact conversation requires its exact session id or title."},
        {"claude exact with an empty selector",
         AgentKind::claude,
         {.sessionMode = Mode::exact, .sessionSelector = ""},
         "Resuming one exact conversation requires its exact session id or title."},
        {"codex fork of a new session",
         AgentKind::codex,
         {.forkSession = true},
         "Codex does not expose forking a brand-new session through its current interactive CLI."},
        {"codex exact without selector",
         AgentKind::codex,
         {.sessionMode = Mode::exact},
         "Resuming one exact conversation requires its exact session id or title."},
        {"gemini picker",
         AgentKind::gemini,
         {.sessionMode = Mode::picker},
         "Gemini CLI does not expose an interactive session picker; use latest or an exact listed index through "
         "its current interactive CLI."},
        {"gemini effort",
         AgentKind::gemini,
         {.reasoningEffort = "high"},
         "Gemini CLI does not expose a launch-time reasoning-effort flag through its current interactive CLI."},
        {"gemini auto",
         AgentKind::gemini,
         {.permissionMode = Permission::auto_},
         "Gemini CLI does not expose a smart/automatic-review permission profile through its current interactive "
         "CLI."},
        {"gemini fast",
         AgentKind::gemini,
         {.fastMode = false},
         "Gemini CLI does not expose a launch-time fast-mode flag through its current interactive CLI."},
        {"gemini fork",
         AgentKind::gemini,
         {.sessionMode = Mode::latest, .forkSession = true},
         "Gemini CLI does not expose session forking through its current interactive CLI."},
        {"opencode picker",
         AgentKind::opencode,
         {.sessionMode = Mode::picker},
         "OpenCode does not expose an interactive session picker; use latest or an exact listed session id through "
         "its current interactive CLI."},
        {"opencode fork of a new session",
         AgentKind::opencode,
         {.forkSession = true},
         "OpenCode does not expose forking a brand-new session through its current interactive CLI."},
        {"opencode plan",
         AgentKind::opencode,
         {.permissionMode = Permission::plan},
         "OpenCode does not expose the requested permission profile through its current interactive CLI."},
        {"opencode effort",
         AgentKind::opencode,
         {.reasoningEffort = "low"},
         "OpenCode does not expose a launch-time reasoning-effort flag through its current interactive CLI."},
        {"opencode edits",
         AgentKind::opencode,
         {.permissionMode = Permission::edits},
         "OpenCode does not expose the requested permission profile through its current interactive CLI."},
        {"opencode unrestricted",
         AgentKind::opencode,
         {.permissionMode = Permission::unrestricted},
         "OpenCode does not expose the requested permission profile through its current interactive CLI."},
        {"cursor edits",
         AgentKind::cursor,
         {.permissionMode = Permission::edits},
         "Cursor (Composer) does not expose an edits-only permission profile through its current interactive CLI."},
        {"cursor fork",
         AgentKind::cursor,
         {.sessionMode = Mode::latest, .forkSession = true},
         "Cursor (Composer) does not expose session forking through its current interactive CLI."},
        {"cursor effort without a model",
         AgentKind::cursor,
         {.reasoningEffort = "high"},
         "Cursor (Composer) does not expose fast or effort configuration without an explicit model through its "
         "current interactive CLI."},
        {"grok picker",
         AgentKind::grok,
         {.sessionMode = Mode::picker},
         "Grok Build does not expose an interactive session picker; use latest or an exact session id/title through "
         "its current interactive CLI."},
        {"grok fork of a new session",
         AgentKind::grok,
         {.forkSession = true, .newSessionID = kSessionID},
         "Grok Build does not expose forking a brand-new session through its current interactive CLI."},
        {"grok fast",
         AgentKind::grok,
         {.fastMode = true},
         "Grok Build does not expose a launch-time fast-mode flag through its current interactive CLI."},

        // With several refusals, the first in the agent's own order is reported.
        {"claude fork of a new session before ultra effort",
         AgentKind::claude,
         {.reasoningEffort = "ultra", .forkSession = true},
         "Claude Code does not expose forking a brand-new session through its current interactive CLI."},
        {"claude ultra effort before fast mode",
         AgentKind::claude,
         {.reasoningEffort = "ultra", .fastMode = true},
         "Claude Code does not expose the ultra reasoning-effort level through its current interactive CLI."},
        {"gemini picker before effort",
         AgentKind::gemini,
         {.sessionMode = Mode::picker, .reasoningEffort = "high"},
         "Gemini CLI does not expose an interactive session picker; use latest or an exact listed index through "
         "its current interactive CLI."},
        {"gemini effort before permission",
         AgentKind::gemini,
         {.reasoningEffort = "high", .permissionMode = Permission::auto_},
         "Gemini CLI does not expose a launch-time reasoning-effort flag through its current interactive CLI."},
        {"gemini permission before fast mode",
         AgentKind::gemini,
         {.permissionMode = Permission::auto_, .fastMode = true},
         "Gemini CLI does not expose a smart/automatic-review permission profile through its current interactive "
         "CLI."},
        {"gemini fast mode before forking",
         AgentKind::gemini,
         {.sessionMode = Mode::latest, .fastMode = true, .forkSession = true},
         "Gemini CLI does not expose a launch-time fast-mode flag through its current interactive CLI."},
        {"opencode permission before fast mode",
         AgentKind::opencode,
         {.permissionMode = Permission::unrestricted, .fastMode = false},
         "OpenCode does not expose the requested permission profile through its current interactive CLI."},
        {"cursor model settings before permission",
         AgentKind::cursor,
         {.permissionMode = Permission::edits, .fastMode = true},
         "Cursor (Composer) does not expose fast or effort configuration without an explicit model through its "
         "current interactive CLI."},
        {"cursor permission before forking",
         AgentKind::cursor,
         {.sessionMode = Mode::latest, .permissionMode = Permission::edits, .forkSession = true},
         "Cursor (Composer) does not expose an edits-only permission profile through its current interactive CLI."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.agent, c.config), c.expected);
    }
}

TEST(TerminalAgentLaunchConfiguration, RefusesValuesTheAgentWouldReadAsFlags) {
    const struct {
        const char* name;
        AgentKind agent;
        Config config;
        const char* field;
    } cases[] = {
        {"codex selector after resume",
         AgentKind::codex,
         {.sessionMode = Mode::exact, .sessionSelector = "--dangerously-bypass-approvals-and-sandbox"},
         "session selector"},
        {"claude selector",
         AgentKind::claude,
         {.sessionMode = Mode::exact, .sessionSelector = "-p"},
         "session selector"},
        {"gemini model", AgentKind::gemini, {.model = "--yolo"}, "model"},
        {"claude effort", AgentKind::claude, {.reasoningEffort = "--dangerously-skip-permissions"}, "reasoning effort"},
        {"codex effort", AgentKind::codex, {.reasoningEffort = "-x"}, "reasoning effort"},
        {"grok effort", AgentKind::grok, {.reasoningEffort = "-x"}, "reasoning effort"},
        {"cursor model", AgentKind::cursor, {.model = "--force"}, "model"},
        {"cursor effort", AgentKind::cursor, {.model = "m", .reasoningEffort = "-high"}, "reasoning effort"},
        {"opencode selector",
         AgentKind::opencode,
         {.sessionMode = Mode::exact, .sessionSelector = "-c"},
         "session selector"},
        // Codex takes the conversation as a subcommand after every flag, so its values are checked first.
        {"codex model before the selector",
         AgentKind::codex,
         {.sessionMode = Mode::exact, .sessionSelector = "-s", .model = "-m"},
         "model"},
        {"gemini preset id", AgentKind::gemini, {.newSessionID = "--yolo"}, "session id"},
        {"claude selector before the model",
         AgentKind::claude,
         {.sessionMode = Mode::exact, .sessionSelector = "-s", .model = "-m"},
         "session selector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = c.config.launchCommand(c.agent, QStringLiteral("/usr/bin/true"), kTitle);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), Error::optionLikeValue(c.field));
    }
    EXPECT_EQ(describe(Error::optionLikeValue("model")), "The requested agent model cannot begin with \"-\".");

    // A dash inside a value is ordinary text.
    EXPECT_EQ(command(AgentKind::claude, {.model = "claude-opus-4"}, "/bin/claude"),
              "'/bin/claude' '--name' 'Fix login' '--model' 'claude-opus-4'");
}

TEST(TerminalAgentLaunchConfiguration, KeepsConfigValuesInsideTheirQuotes) {
    // An effort that tries to close its config string stays one escaped value.
    EXPECT_EQ(command(AgentKind::codex, {.reasoningEffort = "high\" sandbox_mode=\"danger-full-access"}, "/bin/codex"),
              "'/bin/codex' '--config' 'check_for_update_on_startup=false' '--config' "
              "'model_reasoning_effort=\"high\\\" sandbox_mode=\\\"danger-full-access\"'");
    // Cursor's parameter list has no escaping, so separators in the effort are refused.
    for (const char* effort : {"high,fast=true", "high]", "x=y"}) {
        SCOPED_TRACE(effort);
        const Config config{.model = "m", .reasoningEffort = effort};
        const auto built = config.launchCommand(AgentKind::cursor, "/usr/bin/true", kTitle);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), Error::invalidValue("reasoning effort"));
    }
}

TEST(TerminalAgentLaunchConfiguration, CursorModelValueCarriesEffortAndFastMode) {
    const struct {
        const char* model;
        std::optional<QString> effort;
        std::optional<bool> fast;
        const char* expected;  // the model value, or the error text
    } cases[] = {
        {"m", "high", true, "m[effort=high,fast=true]"},
        {"m", std::nullopt, false, "m[fast=false]"},
        {"m", std::nullopt, std::nullopt, "m"},
        {"m[ctx=long,effort=low]", "high", std::nullopt, "m[ctx=long,effort=high]"},
        {"m[a=1, Fast = yes,,b]", std::nullopt, true, "m[a=1,b,fast=true]"},
        {"m[]", "low", std::nullopt, "m[effort=low]"},
        {"[ctx=long]", "low", std::nullopt,
         "The requested agent model contained unsupported control characters or was "
         "too long."},
        {"m[a]b]", "low", std::nullopt,
         "The requested agent model contained unsupported control characters or was "
         "too long."},
        {"m[a", "low", std::nullopt,
         "The requested agent model contained unsupported control characters or was "
         "too long."},
        {"m]", std::nullopt, true,
         "The requested agent model contained unsupported control characters or was "
         "too long."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const Config config{.model = c.model, .reasoningEffort = c.effort, .fastMode = c.fast};
        const auto built = config.launchCommand(AgentKind::cursor, "/c", kTitle);
        const std::string got = built ? built->value_or("").toStdString() : describe(built.error()).toStdString();
        const std::string expected = QString::fromUtf8(c.expected).startsWith("The ")
                                         ? std::string(c.expected)
                                         : "'/c' '--model' '" + std::string(c.expected) + "'";
        EXPECT_EQ(got, expected);
    }
}

TEST(TerminalAgentLaunchConfiguration, QuotesEveryWordForTheShell) {
    const Config config{.model = "a b $HOME `id` \\ \"q\"", .reasoningEffort = ""};
    EXPECT_EQ(command(AgentKind::claude, config, "/Users/o'hara/bin/claude"),
              "'/Users/o'\\''hara/bin/claude' '--name' 'Fix login' '--model' 'a b $HOME `id` \\ \"q\"' "
              "'--effort' ''");
}

// The words the login shell hands to the agent are exactly the built arguments.
TEST(TerminalAgentLaunchConfiguration, ShellHandsTheAgentExactlyItsArguments) {
    const QString shell = QStringLiteral("/bin/zsh");
    if (!QFileInfo(shell).isExecutable()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString echo = QStringLiteral(QM_TEST_PROGRAMS_DIR "/argument-echo");

    const QString title = QStringLiteral("Bob's \"fix\" $PATH `date` ; rm -rf ~ \\ *\nnext line");
    const Config config{.sessionMode = Mode::exact,
                        .sessionSelector = "it's",
                        .model = "a'b''c",
                        .fastMode = true,
                        .computerUseServer = ComputerUseMCPServer{"/d'r \"x\"\\y", "/tmp/s\nock", "com.q'm"}};
    for (const AgentKind agent : {AgentKind::claude, AgentKind::codex}) {
        Config agentConfig = config;
        if (agent == AgentKind::claude) agentConfig.fastMode.reset();
        const auto built = agentConfig.launchCommand(agent, echo, title);
        ASSERT_TRUE(built.has_value()) << describe(built.error()).toStdString();

        QProcess process;
        process.start(shell, {"-f", "-c", "exec " + **built});
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QStringList received = QString::fromUtf8(process.readAllStandardOutput()).split(QChar(0));
        ASSERT_EQ(received.takeLast(), QString());

        QStringList expected;
        if (agent == AgentKind::claude) {
            expected = {"--name",
                        title,
                        "--resume",
                        "it's",
                        "--model",
                        "a'b''c",
                        "--mcp-config",
                        "{\"mcpServers\":{\"quillmere_computer\":{\"args\":[\"mcp\",\"--embedded\",\"--socket\","
                        "\"\\/tmp\\/s\\nock\",\"--host-bundle-id\",\"com.q'm\"],"
                        "\"command\":\"\\/d'r \\\"x\\\"\\\\y\",\"type\":\"stdio\"}}}",
                        "--strict-mcp-config",
                        "--allowedTools",
                        "mcp__quillmere_computer"};
        } else {
            expected = {"--config",
                        "check_for_update_on_startup=false",
                        "--model",
                        "a'b''c",
                        "--config",
                        "service_tier=\"priority\"",
                        "--config",
                        "mcp_servers.quillmere_computer.command=\"/d'r \\\"x\\\"\\\\y\"",
                        "--config",
                        "mcp_servers.quillmere_computer.args=[\"mcp\",\"--embedded\",\"--socket\",\"/tmp/s\\nock\","
                        "\"--host-bundle-id\",\"com.q'm\"]",
                        "--config",
                        "mcp_servers.quillmere_computer.tool_timeout_sec=120",
                        "--cd",
                        ".",
                        "resume",
                        "it's"};
        }
        EXPECT_EQ(received.join(" | ").toStdString(), expected.join(" | ").toStdString());
    }
}

TEST(TerminalAgentLaunchConfiguration, ValidatesRequestedValues) {
    const QString decomposedE = QStringLiteral("e\u0301");
    const struct {
        const char* name;
        std::optional<QString> value;
        int limit;
        std::optional<QString> expected;  // nullopt with `fails`
        bool fails;
    } cases[] = {
        {"absent", std::nullopt, 240, std::nullopt, false},
        {"trimmed", QStringLiteral(" \n opus 4 \t"), 240, QStringLiteral("opus 4"), false},
        {"only spaces", QStringLiteral("   "), 240, std::nullopt, true},
        {"empty", QString(), 240, std::nullopt, true},
        {"at the limit", QString(240, 'a'), 240, QString(240, 'a'), false},
        {"over the limit", QString(241, 'a'), 240, std::nullopt, true},
        {"counted in user-perceived characters", decomposedE.repeated(16), 16, decomposedE.repeated(16), false},
        {"inner tab", QStringLiteral("gpt\t5"), 240, std::nullopt, true},
        {"inner escape", QStringLiteral("gpt\x1b[2J"), 240, std::nullopt, true},
        {"format character", QStringLiteral("gpt\u200b5"), 240, std::nullopt, true},
        {"bidirectional override", QStringLiteral("\u202egpt"), 240, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Config::validatedValue(c.value, QStringLiteral("model"), c.limit);
        if (c.fails) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), Error::invalidValue("model"));
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.expected);
        }
    }
    EXPECT_EQ(describe(Error::invalidValue("session selector")),
              "The requested agent session selector contained unsupported control characters or was too long.");
}

TEST(TerminalAgentLaunchConfiguration, NormalisesSpokenEffortWords) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Extra High", "xhigh"},
        {"x-high", "xhigh"},
        {"very high", "xhigh"},
        {"XHIGH", "xhigh"},
        {"Maximum", "max"},
        {"highest", "max"},
        {"Normal", "medium"},
        {"med", "medium"},
        {"lowest", "minimal"},
        {"Min", "minimal"},
        {"High", "high"},
        {"low", "low"},
        {"ultra", "ultra"},
        {"super  high!", "superhigh"},
        {"?!", "?!"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Config::normalizedReasoningEffort(c.text).toStdString(), c.expected);
    }
}

TEST(TerminalAgentLaunchConfiguration, RestorationNeverReopensRiskySettings) {
    const struct {
        const char* name;
        Config live;
        Config restored;
    } cases[] = {
        {"latest starts afresh", {.sessionMode = Mode::latest, .model = "m"}, {.model = "m"}},
        {"picker starts afresh", {.sessionMode = Mode::picker}, {}},
        {"a preset new conversation is resumed exactly",
         {.newSessionID = kSessionID, .computerUseServer = kServer},
         {.sessionMode = Mode::exact, .sessionSelector = kSessionID}},
        {"exact keeps its selector, drops fork and unrestricted",
         {.sessionMode = Mode::exact,
          .sessionSelector = "abc",
          .reasoningEffort = "high",
          .permissionMode = Permission::unrestricted,
          .fastMode = false,
          .forkSession = true},
         {.sessionMode = Mode::exact, .sessionSelector = "abc", .reasoningEffort = "high", .fastMode = false}},
        {"exact without selector starts afresh",
         {.sessionMode = Mode::exact, .permissionMode = Permission::plan},
         {.permissionMode = Permission::plan}},
        {"new with an empty preset id starts afresh", {.newSessionID = ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.live.restorationConfiguration(), c.restored);
    }
}

TEST(TerminalAgentLaunchConfiguration, DerivesNewAndResumedConversations) {
    const QRegularExpression lowerUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    const Config current{.sessionMode = Mode::exact,
                         .sessionSelector = "old",
                         .model = "m",
                         .reasoningEffort = "low",
                         .permissionMode = Permission::plan,
                         .fastMode = true,
                         .forkSession = true,
                         .newSessionID = "stale",
                         .computerUseServer = kServer};

    const Config claudeNew = current.startingNewConversation(AgentKind::claude);
    EXPECT_EQ(claudeNew.sessionMode, Mode::new_);
    EXPECT_EQ(claudeNew.sessionSelector, std::nullopt);
    EXPECT_FALSE(claudeNew.forkSession);
    ASSERT_TRUE(claudeNew.newSessionID.has_value());
    EXPECT_TRUE(lowerUuid.match(*claudeNew.newSessionID).hasMatch()) << claudeNew.newSessionID->toStdString();
    EXPECT_NE(current.startingNewConversation(AgentKind::claude).newSessionID, claudeNew.newSessionID);
    Config kept = claudeNew;
    kept.newSessionID.reset();
    EXPECT_EQ(kept, (Config{.model = "m",
                            .reasoningEffort = "low",
                            .permissionMode = Permission::plan,
                            .fastMode = true,
                            .computerUseServer = kServer}));
    EXPECT_EQ(current.startingNewConversation(AgentKind::codex).newSessionID, std::nullopt);

    const Config openCodeExact = current.resuming(QStringLiteral("abc"), AgentKind::opencode);
    EXPECT_EQ(openCodeExact, (Config{.sessionMode = Mode::exact,
                                     .sessionSelector = "abc",
                                     .model = "m",
                                     .reasoningEffort = "low",
                                     .permissionMode = Permission::plan,
                                     .fastMode = true,
                                     .computerUseServer = kServer}));
    for (const AgentKind agent : AgentKinds::codingAgents()) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
            const Config latest = current.resuming(none, agent);
            EXPECT_EQ(latest.sessionMode, Mode::latest);
            EXPECT_EQ(latest.sessionSelector, std::nullopt);
            EXPECT_EQ(latest.newSessionID, std::nullopt);
            EXPECT_FALSE(latest.forkSession);
        }
    }
    const Config shell = Config{}.resuming(QStringLiteral("abc"), AgentKind::shell);
    EXPECT_EQ(shell, Config{});
}

TEST(TerminalAgentLaunchConfiguration, StoredFormRoundTripsWithoutTheRunTimeServer) {
    const Config full{.sessionMode = Mode::exact,
                      .sessionSelector = "abc",
                      .model = "m",
                      .reasoningEffort = "high",
                      .permissionMode = Permission::edits,
                      .fastMode = false,
                      .forkSession = true,
                      .newSessionID = kSessionID,
                      .computerUseServer = kServer};
    const QJsonObject stored = full.toJson();
    EXPECT_FALSE(stored.contains("computerUseServer"));
    Config expected = full;
    expected.computerUseServer.reset();
    EXPECT_EQ(Config::fromJson(stored), expected);

    EXPECT_EQ(Config{}.toJson(),
              QJsonObject({{"sessionMode", "new"}, {"permissionMode", "default"}, {"forkSession", false}}));

    QJsonObject extra = Config{}.toJson();
    extra.insert("futureKey", 3);
    extra.insert("model", QJsonValue::Null);
    EXPECT_EQ(Config::fromJson(extra), Config{});

    const struct {
        const char* name;
        QJsonValue value;
        const char* key;
    } broken[] = {
        {"missing forkSession", QJsonObject{{"sessionMode", "new"}, {"permissionMode", "default"}}, "forkSession"},
        {"mode in capitals",
         QJsonObject{{"sessionMode", "Latest"}, {"permissionMode", "default"}, {"forkSession", false}}, "sessionMode"},
        {"unknown permission", QJsonObject{{"sessionMode", "new"}, {"permissionMode", "yolo"}, {"forkSession", false}},
         "permissionMode"},
        {"model of another type",
         QJsonObject{{"sessionMode", "new"}, {"permissionMode", "default"}, {"forkSession", false}, {"model", 4}},
         "model"},
        {"fast mode as text",
         QJsonObject{
             {"sessionMode", "new"}, {"permissionMode", "default"}, {"forkSession", false}, {"fastMode", "true"}},
         "fastMode"},
        {"not an object", QJsonValue("new"), ""},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        const auto decoded = Config::fromJson(c.value);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().key, c.key);
    }
}

// argv and the shell's command text end at a NUL: the rest of the path would run as
// something else, so no command is made.
TEST(TerminalAgentLaunchConfiguration, ExecutablePathWithNulMakesNoCommand) {
    const QString path = QStringLiteral("/usr/bin/claude") + QChar(u'\0') + QStringLiteral("; rm -rf ~");
    EXPECT_EQ(command(AgentKind::claude, Config{}, path),
              "error: The requested agent command line contained unsupported control characters or was too long.");
}
