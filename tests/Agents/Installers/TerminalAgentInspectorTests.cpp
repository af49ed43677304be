#include "Agents/Installers/TerminalAgentInspector.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "Support/FakePackageManagers.h"

namespace qm::terminalagentinspectortests {
namespace {

namespace Inspector = TerminalAgentInspector;
using Inspection = TerminalAgentInspector::Inspection;

class TerminalAgentInspectorTest : public ::testing::Test {
protected:
    QJsonObject inspect(AgentKind agent, Inspection inspection, const QString& program,
                        EffectCancellationTokenPtr token = nullptr) {
        return QCoro::waitFor(Inspector::inspect(agent, inspection, program, fakes.home, std::move(token)));
    }
    test::FakePackageManagers fakes;
};

TEST(TerminalAgentInspectorRulesTest, EachAgentHasItsFixedReadOnlyVector) {
    EXPECT_EQ(Inspector::inspectionFromRawValue("models"), Inspection::models);
    EXPECT_FALSE(Inspector::inspectionFromRawValue("Models"));
    EXPECT_EQ(Inspector::arguments(AgentKind::gemini, Inspection::sessions), QStringList{"--list-sessions"});
    EXPECT_EQ(Inspector::arguments(AgentKind::opencode, Inspection::sessions),
              (QStringList{"session", "list", "--format", "json", "--max-count", "20"}));
    EXPECT_EQ(Inspector::arguments(AgentKind::grok, Inspection::sessions),
              (QStringList{"sessions", "list", "--limit", "20"}));
    for (const AgentKind agent : {AgentKind::opencode, AgentKind::cursor, AgentKind::grok})
        EXPECT_EQ(Inspector::arguments(agent, Inspection::models), QStringList{"models"});
    for (const AgentKind agent : {AgentKind::claude, AgentKind::codex, AgentKind::gemini})
        EXPECT_FALSE(Inspector::arguments(agent, Inspection::models));
    for (const AgentKind agent : AgentKinds::allCases())
        EXPECT_EQ(Inspector::arguments(agent, Inspection::version), QStringList{"--version"});
}

TEST(TerminalAgentInspectorRulesTest, OutputLosesControlsButKeepsTabsAndLines) {
    const std::vector<std::pair<QString, QString>> cases{
        {"\x1b[32mses_1\x1b[0m\r\n", "ses_1"},
        {"\n\na\tb\nc\n\n", "a\tb\nc"},
        {"bell\x07 and \x1bstray", "bell and stray"},
        {QString("zero") + QChar(0x200B) + "width", "zerowidth"},
        {"\x1b[2J\r\x1b[?25l", ""},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(Inspector::sanitizedOutput(raw), clean) << raw.toStdString();
}

TEST_F(TerminalAgentInspectorTest, NothingRunsForAnUnavailableTargetOrAProviderWithoutAListing) {
    const QString failing = fakes.place("claude", {"exit 9"});
    const QJsonObject unavailable{
        {"status", "failed"}, {"verified", true}, {"error", "The coding-agent inspection target is unavailable."}};
    EXPECT_EQ(inspect(AgentKind::shell, Inspection::version, failing), unavailable);
    EXPECT_EQ(inspect(AgentKind::claude, Inspection::version, fakes.bin + "/missing"), unavailable);
    const QString plain = fakes.folder.filePath("not-executable");
    test::FakePackageManagers::write(plain, "x");
    EXPECT_EQ(inspect(AgentKind::claude, Inspection::version, plain), unavailable);
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(inspect(AgentKind::claude, Inspection::version, failing, cancelled),
              (QJsonObject{{"status", "cancelled"},
                           {"verified", false},
                           {"error", "The coding-agent inspection target is unavailable."}}));

    for (const AgentKind agent : {AgentKind::claude, AgentKind::codex, AgentKind::cursor}) {
        const QJsonObject picker = inspect(agent, Inspection::sessions, failing);
        EXPECT_EQ(picker.value("status"), "succeeded");
        EXPECT_EQ(picker.value("agent"), displayName(agent));
        EXPECT_EQ(picker.value("interactive_picker_supported"), true);
        EXPECT_EQ(picker.value("next_step"),
                  "Use terminal_tool action resume with session_mode=picker for this provider. The user selects the "
                  "conversation inside its native interactive picker.");
    }
    const QJsonObject note = inspect(AgentKind::gemini, Inspection::models, failing);
    EXPECT_EQ(note.value("enumeration_supported"), false);
    EXPECT_EQ(note.value("explicit_selection_supported"), true);
    EXPECT_TRUE(fakes.calls("claude").isEmpty());
}

TEST_F(TerminalAgentInspectorTest, ARunIsJudgedCleanOrNotAndItsOutputReturnedEitherWay) {
    struct Case {
        const char* name;
        QStringList lines;
        QString status;
        QString output;
        int exitCode;
        bool error;
    };
    const std::vector<Case> cases{
        {"quiet", {}, "succeeded", "(no entries)", 0, false},
        {"colours only", {"stdout \\e[32m\\e[0m\\r\\n"}, "succeeded", "(no entries)", 0, false},
        {"listing, status 2", {"stdout ses_1\\nses_2\\n", "exit 2"}, "failed", "ses_1\nses_2", 2, true},
        {"error stream alone", {"stderr oops"}, "succeeded", "oops", 0, false},
        {"both streams", {"stdout out", "stderr err"}, "succeeded", "out\nerr", 0, false},
        {"a child left behind", {"stdout listed", "leave-child 1"}, "failed", "listed", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = fakes.place("opencode", c.lines);
        const QJsonObject result = inspect(AgentKind::opencode, Inspection::models, program);
        EXPECT_EQ(result.value("status"), c.status);
        EXPECT_EQ(result.value("verified"), true);
        EXPECT_EQ(result.value("agent"), "OpenCode");
        EXPECT_EQ(result.value("inspection"), "models");
        EXPECT_EQ(result.value("output"), c.output);
        EXPECT_EQ(result.value("exit_code"), c.exitCode);
        EXPECT_EQ(result.contains("error"), c.error);
        if (c.error) {
            EXPECT_EQ(result.value("error"), "The provider did not complete the read-only inspection.");
        }
        EXPECT_EQ(fakes.calls("opencode").back().arguments, QStringList{"models"});
    }
}

}  // namespace
}  // namespace qm::terminalagentinspectortests
