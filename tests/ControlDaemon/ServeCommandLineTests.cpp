#include <gtest/gtest.h>

#include <QStringList>

#include "ControlDaemon/DaemonCommandLine.h"

namespace qm::ControlDaemon {
namespace {

using Mode = DaemonCommandLine::PermissionMode;

const QStringList kServeHead{"serve",
                             "--embedded",
                             "--socket",
                             "/run/q/driver.sock",
                             "--pid-file",
                             "/run/q/driver.pid",
                             "--host-bundle-id",
                             "com.quillmere.app",
                             "--no-permissions-gate",
                             "--glide-ms",
                             "50",
                             "--dwell-ms",
                             "0"};
const QStringList kBounded{"--permission-mode", "bounded", "--session-policy", "/run/q/session.yaml",
                           "--approve-session-policy"};
const QStringList kUnrestricted{"--permission-mode", "unrestricted", "--dangerously-bypass-approvals"};

TEST(ServeCommandLineTests, TakesTheCommandLinesTheApplicationAndAgentsGive) {
    const auto bounded = DaemonCommandLine::parse(kServeHead + kBounded);
    ASSERT_TRUE(bounded) << bounded.error().toStdString();
    EXPECT_EQ(bounded->command, DaemonCommandLine::Command::serve);
    EXPECT_EQ(bounded->socketPath, "/run/q/driver.sock");
    EXPECT_EQ(bounded->pidFile, "/run/q/driver.pid");
    EXPECT_EQ(bounded->hostAppId, "com.quillmere.app");
    EXPECT_EQ(bounded->glideMilliseconds, 50);
    EXPECT_EQ(bounded->permissionMode, Mode::bounded);
    EXPECT_EQ(bounded->sessionPolicyPath, "/run/q/session.yaml");
    EXPECT_FALSE(bounded->cursorTheme);

    const auto desktop = DaemonCommandLine::parse(
        kServeHead + QStringList{"--cursor-theme", "com.quillmere.cursor.aurora"} + kUnrestricted);
    ASSERT_TRUE(desktop) << desktop.error().toStdString();
    EXPECT_EQ(desktop->permissionMode, Mode::unrestricted);
    EXPECT_EQ(desktop->cursorTheme, QStringLiteral("com.quillmere.cursor.aurora"));
    EXPECT_TRUE(desktop->sessionPolicyPath.isEmpty());

    const auto mcp = DaemonCommandLine::parse(
        {"mcp", "--embedded", "--socket", "/run/q/driver.sock", "--host-bundle-id", "com.quillmere.app"});
    ASSERT_TRUE(mcp) << mcp.error().toStdString();
    EXPECT_EQ(mcp->command, DaemonCommandLine::Command::mcp);
    EXPECT_EQ(mcp->socketPath, "/run/q/driver.sock");
}

TEST(ServeCommandLineTests, RefusesMalformedCommandLinesWithAReason) {
    QStringList withoutPolicy = kServeHead;
    withoutPolicy << "--permission-mode"
                  << "bounded"
                  << "--approve-session-policy";
    QStringList twice = kServeHead + kBounded;
    twice << "--socket"
          << "/run/q/other.sock";
    QStringList relative = kServeHead + kBounded;
    relative[3] = "driver.sock";
    QStringList optionAsValue = kServeHead + kBounded;
    optionAsValue[3] = "--embedded";
    QStringList glide = kServeHead + kBounded;
    glide[10] = "fast";
    const struct {
        QStringList words;
        const char* reason;
    } cases[] = {
        {{}, "a command is needed"},
        {{"run"}, "unknown command \"run\""},
        {withoutPolicy, "--permission-mode bounded needs --session-policy"},
        {kServeHead + QStringList{"--permission-mode", "bounded", "--session-policy", "/run/q/s.yaml"},
         "--session-policy needs --approve-session-policy"},
        {kServeHead + QStringList{"--permission-mode", "unrestricted"},
         "--permission-mode unrestricted needs --dangerously-bypass-approvals"},
        {kServeHead + kUnrestricted + QStringList{"--session-policy", "/run/q/s.yaml"},
         "a session policy contradicts unrestricted mode"},
        {kServeHead + kBounded + QStringList{"--dangerously-bypass-approvals"}, "contradicts bounded mode"},
        {kServeHead + QStringList{"--permission-mode", "open"}, "--permission-mode is"},
        {kServeHead.mid(0, 5) + kBounded, "--pid-file needs a value"},
        {twice, "--socket is given twice"},
        {relative, "--socket needs an absolute path"},
        {optionAsValue, "--socket needs a value"},
        {glide, "--glide-ms takes whole milliseconds"},
        {kServeHead + kBounded + QStringList{"--verbose"}, "unknown argument \"--verbose\""},
        {{"mcp", "--embedded", "--socket", "/run/q/driver.sock"}, "--host-bundle-id is missing"},
        {{"mcp", "--embedded", "--socket", "/run/q/d.sock", "--host-bundle-id", "x", "--pid-file", "/run/q/p"},
         "unknown argument \"--pid-file\""},
    };
    for (const auto& c : cases) {
        const auto line = DaemonCommandLine::parse(c.words);
        ASSERT_FALSE(line) << c.words.join(' ').toStdString();
        EXPECT_TRUE(line.error().contains(QLatin1String(c.reason)))
            << line.error().toStdString() << " for " << c.words.join(' ').toStdString();
        EXPECT_FALSE(line.error().contains(u'\n'));
    }
}

}  // namespace
}  // namespace qm::ControlDaemon
