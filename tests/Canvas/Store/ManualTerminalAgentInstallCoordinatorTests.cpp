#include "Canvas/Store/ManualTerminalAgentInstallCoordinator.h"

#include "Canvas/Store/CanvasStoreRestoreFixture.h"
#include "Core/Attention/ErrorCenter.h"

namespace qm::manualterminalagentinstallcoordinatortests {
namespace {

class ManualTerminalAgentInstallCoordinatorTest : public test::CanvasStoreRestoreTest {
protected:
    ErrorCenter errors{clock};
};

TEST_F(ManualTerminalAgentInstallCoordinatorTest, AMissingAgentIsReportedAndAnInstalledOneGetsACard) {
    activeWorkspace(projectA);
    QCoro::waitFor(
        ManualTerminalAgentInstallCoordinator::open(AgentKind::codex, std::nullopt, std::nullopt, store, errors));
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().front().style, ToastStyle::info);
    EXPECT_EQ(errors.toasts().front().title, QStringLiteral("Codex isn't installed"));
    EXPECT_EQ(errors.toasts().front().message,
              QStringLiteral("Install it, then open it again. Quillmere looks for \u201Ccodex\u201D on the PATH "
                             "your login shell sets."));
    EXPECT_TRUE(store.nodes().isEmpty());

    installAgent(AgentKind::codex);
    QCoro::waitFor(terminals.reresolveExecutable(AgentKind::codex));
    QCoro::waitFor(
        ManualTerminalAgentInstallCoordinator::open(AgentKind::codex, std::nullopt, std::nullopt, store, errors));
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_EQ(errors.toasts().size(), 1);
    TerminalSession* session = store.terminalSession(store.nodes().front().id);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(QFileInfo(session->directory).canonicalFilePath(), QFileInfo(projectA).canonicalFilePath());
}

}  // namespace
}  // namespace qm::manualterminalagentinstallcoordinatortests
