#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "Orchestrator/Toolkit/KeyboardToolkitFixture.h"
#include "Orchestrator/Toolkit/ShellTool.h"

namespace qm::shelltooltests {

namespace {

// Whether any process of ours still runs with `marker` in its command line.
bool processWithArgumentRuns(const QString& marker) {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        if (QString::fromUtf8(cmdline.readAll()).contains(marker)) return true;
    }
    return false;
}

QJsonObject shell(const QString& command, int timeout = ShellTool::defaultTimeoutSeconds,
                  EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
    return QCoro::waitFor(ShellTool::runShell(command, timeout, std::nullopt, std::move(token)));
}

TEST(ShellToolTest, CommandsThatWouldGainAdministratorRightsAreRecognised) {
    const struct {
        const char* command;
        bool elevates;
    } cases[] = {
        {"sudo ls", true},
        {"ls; sudo rm x", true},
        {"echo a | sudo tee /etc/x", true},
        {"echo `sudo id`", true},
        {"(sudo id)", true},
        {"\"sudo\" ls", true},
        {"'su''do' ls", true},
        {"/usr/bin/sudo ls", true},
        {R"(s\x75do ls)", true},
        {R"(\163udo ls)", true},
        {"${X}sudo ls", true},
        {"pkexec ls", true},
        {"doas ls", true},
        {"su -c id", true},
        {"/bin/su root", true},
        {"ls pseudonym.txt", false},
        {"cat sudoers-notes.md", false},
        {"echo hello", false},
        {"summary --all", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellTool::shellCommandInvokesSudo(c.command), c.elevates) << c.command;
}

TEST(ShellToolTest, RefusedCommandsNeverRun) {
    EXPECT_EQ(shell("   "), (QJsonObject{{"error", "What command should I run?"}}));
    // Stand-ins for the elevating programs, first on the search path: each leaves a mark if it
    // ever runs, so a refusal that still ran the command shows.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    for (const char* program : {"sudo", "pkexec"}) {
        QFile script(bin.filePath(QString::fromLatin1(program)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"$0.ran\"\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ':' + path);
    const QJsonObject refused{
        {"error", "I can't run sudo commands — open a terminal on the canvas for anything needing admin rights."}};
    for (const char* command : {R"(s\x75do ls)", "${X}sudo ls", "pkexec ls"}) EXPECT_EQ(shell(command), refused);
    EXPECT_FALSE(QFile::exists(bin.filePath("sudo.ran")));
    EXPECT_FALSE(QFile::exists(bin.filePath("pkexec.ran")));
    // The twin: a plain command on the same path runs.
    EXPECT_EQ(shell("touch " + bin.filePath("plain.ran")).value("status"), "succeeded");
    qputenv("PATH", path);
    EXPECT_TRUE(QFile::exists(bin.filePath("plain.ran")));
}

TEST(ShellToolTest, RealChildrenReportTheirExitAndOutput) {
    const struct {
        const char* command;
        QJsonObject expected;
    } cases[] = {
        {"echo hello", {{"status", "succeeded"}, {"verified", true}, {"exit_code", 0}, {"output", "hello"}}},
        {"true", {{"status", "succeeded"}, {"verified", true}, {"exit_code", 0}, {"output", "(no output)"}}},
        {"  echo out; echo err >&2  ",
         {{"status", "succeeded"}, {"verified", true}, {"exit_code", 0}, {"output", "out\nerr"}}},
        // The override's UTF-8 bytes written out: printf's \\u needs a UTF-8 locale, which a user may not have.
        {"printf 'a\\033[31mb\\342\\200\\256c'",
         {{"status", "succeeded"}, {"verified", true}, {"exit_code", 0}, {"output", "a[31mbc"}}},
        {"echo hi >&2; exit 3",
         {{"status", "failed"},
          {"verified", true},
          {"exit_code", 3},
          {"output", "hi"},
          {"partial_changes_possible", true},
          {"note",
           "The command exited with code 3. Read the output to answer. Earlier steps of a multi-step command "
           "may already have run."}}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell(c.command), c.expected) << c.command;

    const QJsonObject longOutput = shell("head -c 5000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(longOutput.value("output").toString(), QString(4000, u'x') + "\n…(truncated)");
}

TEST(ShellToolTest, ATimeOutEndsTheWholeGroupAndIsUncertain) {
    // Nine seconds, spelled so that no other process's command line matches it.
    const QString marker = QStringLiteral("9.01357");
    const QJsonObject result = shell("sleep " + marker, 1);  // clamped to 2 s
    EXPECT_EQ(result.value("status"), "uncertain");
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("side_effect_may_have_started"), true);
    EXPECT_EQ(result.value("output"), "Timed out after 2s.");
    EXPECT_FALSE(processWithArgumentRuns("sleep " + marker));

    const QJsonObject survivor = shell("sleep 30 & echo started");
    EXPECT_EQ(survivor.value("status"), "uncertain");
    EXPECT_EQ(survivor.value("output"), "started");
}

TEST(ShellToolTest, ACancelledCallThatNeverStartedSaysSo) {
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    EXPECT_EQ(shell("echo never", 5, token),
              DesktopToolkit::cancelledBeforeEffect("The shell request was cancelled before its process started."));
}

TEST(ShellToolTest, ACancellationAfterTheStartEndsTheGroupAndIsNeverRetried) {
    auto token = std::make_shared<EffectCancellationToken>();
    QTimer::singleShot(300, [token] { token->cancel(); });
    const QJsonObject result = shell("sleep 7.4321", 20, token);
    EXPECT_EQ(result.value("status"), "uncertain");
    EXPECT_EQ(result.value("partial_changes_possible"), true);
    EXPECT_EQ(result.value("note"),
              "The shell process group was interrupted, but commands that ran before cancellation may already have "
              "changed this computer. Quillmere will not retry it automatically.");
    EXPECT_FALSE(processWithArgumentRuns("sleep 7.4321"));
}

class ShellRouteTest : public KeyboardToolkitTest {};

TEST_F(ShellRouteTest, TheRouterRunsTheCommandWithItsDefaults) {
    EXPECT_EQ(route(ToolName::runShell, {{"command", "echo routed"}, {"timeout_seconds", "soon"}}).value("output"),
              "routed");
    EXPECT_EQ(route(ToolName::runShell, {{"command", 7}}), (QJsonObject{{"error", "What command should I run?"}}));
}

}  // namespace

}  // namespace qm::shelltooltests
