#include <QCoro/QCoroTask>
#include <QCryptographicHash>

#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Canvas/Store/CanvasStoreRestoreFixture.h"
#include "Canvas/Store/ManualTerminalAgentInstallCoordinator.h"
#include "Core/Attention/ErrorCenter.h"
#include "Support/FakeNpmRegistry.h"
#include "Support/FakePackageManagers.h"

namespace qm::missingagentinstalltests {
namespace {

namespace Installer = TerminalAgentInstaller;

// From the Add menu's notice to a live card: the reviewed install (a fake npm) writes
// the agent's program into the home folder's .local/bin, and the same Add path then
// finds and runs it.
class MissingAgentInstallTest : public test::CanvasStoreRestoreTest {
protected:
    ErrorCenter errors{clock};
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeNpmRegistry registry{identity};
    test::ScopedTrust trust{identity.certificate};
    test::FakePackageManagers fakes;
};

TEST_F(MissingAgentInstallTest, AnInstalledClaudeCodeOpensWhereTheNoticeWasBefore) {
    activeWorkspace(projectA);
    QCoro::waitFor(
        ManualTerminalAgentInstallCoordinator::open(AgentKind::claude, std::nullopt, std::nullopt, store, errors));
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().front().title, QStringLiteral("Claude Code isn't installed"));
    EXPECT_TRUE(store.nodes().isEmpty());

    // The program npm leaves behind: it answers its version and otherwise runs the fake agent.
    const QString program = fakes.folder.filePath(QStringLiteral("claude-program"));
    test::FakePackageManagers::writeExecutable(
        program, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '2.1.206 (Claude Code)'; exit 0; fi\nexec '" +
                     QByteArray(QM_TEST_PROGRAMS_DIR "/fake-agent") + "' --style claude\n");
    fakes.place(QStringLiteral("node"), {QStringLiteral("version v22.11.0")});
    // The registry serves a tarball of the test's own, and the pin is that tarball's.
    const NpmPackageIdentity pinned =
        *TerminalAgentInstallPolicy::recipes(QStringLiteral("claude")).front().npmPackageIdentity;
    const QByteArray tarball = "the reviewed tarball of Claude Code";
    const QString address = *TerminalAgentInstallPolicy::npmTarballURL(pinned, registry.registry());
    registry.files.insert(address.mid(registry.registry().size() - 1).toUtf8(), tarball);
    const QString integrity =
        QStringLiteral("sha512-") + QCryptographicHash::hash(tarball, QCryptographicHash::Sha512).toBase64();
    fakes.host.npmTarball = [this, integrity](const NpmPackageIdentity&) {
        return Installer::NpmTarballSource{registry.registry(), integrity};
    };
    fakes.place(QStringLiteral("npm"),
                {QStringLiteral("integrity ") + integrity, QStringLiteral("install-copy bin/claude ") + program});
    fakes.host.homeDirectory = home;

    const auto outcome = QCoro::waitFor(Installer::selectRecipeOutcome(QStringLiteral("claude"), nullptr, fakes.host));
    ASSERT_TRUE(outcome.selected);
    const auto installed = QCoro::waitFor(Installer::install(*outcome.selected, nullptr, fakes.host));
    ASSERT_TRUE(installed.succeeded) << installed.launchError.value_or(QString()).toStdString();
    const QString claude = home + QStringLiteral("/.local/bin/claude");
    EXPECT_TRUE(QCoro::waitFor(Installer::verifyExecutable(claude, QStringLiteral("claude"), nullptr)));

    QCoro::waitFor(terminals.reresolveExecutable(AgentKind::claude));
    QCoro::waitFor(
        ManualTerminalAgentInstallCoordinator::open(AgentKind::claude, std::nullopt, std::nullopt, store, errors));
    EXPECT_EQ(errors.toasts().size(), 1);
    ASSERT_EQ(store.nodes().size(), 1);
    TerminalSession* session = store.terminalSession(store.nodes().front().id);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->executablePath, claude);
    EXPECT_TRUE(session->isRunning());
}

}  // namespace
}  // namespace qm::missingagentinstalltests
