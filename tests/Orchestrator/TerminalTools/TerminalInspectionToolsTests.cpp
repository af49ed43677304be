#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Support/FakePackageManagers.h"

namespace qm::terminalinspectiontoolstests {
namespace {

// inspect_terminal_agent through the router, with the keys the gate binds.
class TerminalInspectionToolsTest : public ::testing::Test {
protected:
    ToolRouter::Services services() {
        ToolRouter::Services s;
        s.clock = &clock;
        return s;
    }
    QJsonObject route(const QJsonObject& args) {
        return QCoro::waitFor(
            router.route("inspect_terminal_agent", args, {}, std::make_shared<EffectCancellationToken>()));
    }
    QJsonObject bound(const QString& agent, const QString& kind, const QString& program) const {
        return {{"agent", agent},
                {"inspection", kind},
                {"_resolved_inspection_agent", agent},
                {"_resolved_inspection_kind", kind},
                {"_resolved_inspection_executable", program},
                {"_resolved_inspection_directory", fakes.home}};
    }

    ManualClock clock;
    ToolRouter router{services()};
    test::FakePackageManagers fakes;
};

TEST_F(TerminalInspectionToolsTest, TheBoundProgramIsRunWithSixVariablesAndItsOutputCleaned) {
    const QString opencode = fakes.place("opencode", {"stdout \\e[32mses_1\\e[0m\\r\\n"});
    const QJsonObject result = route(bound("opencode", "sessions", opencode));
    EXPECT_EQ(result.value("status"), "succeeded");
    EXPECT_EQ(result.value("output"), "ses_1");
    EXPECT_EQ(result.value("exit_code"), 0);
    const auto calls = fakes.calls("opencode");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments, (QStringList{"session", "list", "--format", "json", "--max-count", "20"}));
    QStringList keys;
    for (const QString& entry : calls[0].environment) keys.append(entry.section(u'=', 0, 0));
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"HOME", "LANG", "PATH", "SHELL", "TERM", "TMPDIR"}));
    EXPECT_TRUE(calls[0].environment.contains("TERM=dumb"));
    EXPECT_TRUE(calls[0].environment.contains("HOME=" + QDir::homePath()));
    EXPECT_TRUE(ToolSurface::untrustedContentResultTools().contains("inspect_terminal_agent"));
}

TEST_F(TerminalInspectionToolsTest, SessionsOfAPickerAgentRunNothingAndAFailedRunSaysSo) {
    const QString claude = fakes.place("claude", {"exit 2"});
    const QJsonObject picker = route(bound("claude", "sessions", claude));
    EXPECT_EQ(picker.value("next_step"),
              "Use terminal_tool action resume with session_mode=picker for this provider. The user selects the "
              "conversation inside its native interactive picker.");
    EXPECT_TRUE(fakes.calls("claude").isEmpty());

    const QJsonObject failed = route(bound("claude", "version", claude));
    EXPECT_EQ(failed.value("status"), "failed");
    EXPECT_EQ(failed.value("exit_code"), 2);
    EXPECT_EQ(failed.value("error"), "The provider did not complete the read-only inspection.");
}

TEST_F(TerminalInspectionToolsTest, WithoutTheGatesBindingNothingRuns) {
    const QString opencode = fakes.place("opencode", {});
    const QJsonObject unavailable{
        {"error", "The coding-agent inspection target is unavailable."}, {"status", "failed"}, {"verified", true}};
    // What the model names is not what runs: only the bound keys count.
    EXPECT_EQ(route({{"agent", "opencode"}, {"inspection", "models"}, {"executable", opencode}}), unavailable);
    for (const char* key : {"_resolved_inspection_agent", "_resolved_inspection_kind",
                            "_resolved_inspection_executable", "_resolved_inspection_directory"}) {
        QJsonObject args = bound("opencode", "models", opencode);
        args.remove(QString::fromLatin1(key));
        EXPECT_EQ(route(args), unavailable) << key;
    }
    EXPECT_EQ(route(bound("opencode", "Models", opencode)), unavailable);
    EXPECT_TRUE(fakes.calls("opencode").isEmpty());
}

}  // namespace
}  // namespace qm::terminalinspectiontoolstests
