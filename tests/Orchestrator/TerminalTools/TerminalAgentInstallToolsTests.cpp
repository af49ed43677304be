#include "Orchestrator/TerminalTools/TerminalAgentInstallTools.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCryptographicHash>

#include "Agents/Installers/TerminalAgentInstallLease.h"
#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Core/Stores/MemoryStore.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/TerminalTools/TerminalToolsFixture.h"
#include "Support/FakeNpmRegistry.h"
#include "Support/FakePackageManagers.h"

namespace qm::terminalagentinstalltoolstests {
namespace {

namespace Installer = TerminalAgentInstaller;
namespace Policy = TerminalAgentInstallPolicy;

// The install and update tools over real terminals and a real installer: fake npm, node and
// agent programs in a private home, and a local npm registry serving the pinned Grok tarball.
// The terminals find agent programs in that home's ~/.local/bin, where the fake npm installs.
class TerminalAgentInstallToolsTest : public test::TerminalToolsTest {
protected:
    TerminalAgentInstallToolsTest() : registry(identity), trust(identity.certificate) {}

    void SetUp() override {
        TerminalToolsTest::SetUp();
        const NpmPackageIdentity pinned = *Policy::recipes("grok").front().npmPackageIdentity;
        const QString tarballAddress = *Policy::npmTarballURL(pinned, registry.registry());
        registry.files.insert(tarballAddress.mid(registry.registry().size() - 1).toUtf8(), tarball);
        fakes.host.npmTarball = [this](const NpmPackageIdentity&) {
            return Installer::NpmTarballSource{registry.registry(), integrity()};
        };
        terminals.setHomeDirectory(fakes.home);
        memory = std::make_unique<MemoryStore>(clock, clock.now(), folder.filePath("memory"));

        // The router again, now with the installer host and the habits.
        services.memory = memory.get();
        services.installerHost = [this] { return fakes.host; };
        rebuildRouter();
    }

    void TearDown() override {
        TerminalToolsTest::TearDown();
        memory.reset();
    }

    QString integrity() const {
        return "sha512-" + QCryptographicHash::hash(tarball, QCryptographicHash::Sha512).toBase64();
    }
    // An npm that installs `program` as ~/.local/bin/grok and then behaves as `extra` says.
    Installer::SelectedRecipe npmInstalling(const QString& program, QStringList extra = {}) {
        fakes.place("node", {"version v22.11.0"});
        extra << "integrity " + integrity() << "install-copy bin/grok " + program;
        fakes.place("npm", extra);
        const auto outcome = QCoro::waitFor(Installer::selectRecipeOutcome("grok", nullptr, fakes.host));
        EXPECT_TRUE(outcome.selected) << outcome.unavailableReason.value_or(QString()).toStdString();
        return outcome.selected.value_or(Installer::SelectedRecipe{});
    }
    // A program that answers every probe cleanly, or one that fails them.
    QString workingProgram() { return fakes.place("working-grok", {}, fakes.folder.filePath("sources")); }
    QString brokenProgram() {
        const QString path = fakes.folder.filePath("sources/broken-grok");
        test::FakePackageManagers::writeExecutable(path, "#!/bin/sh\nexit 3\n");
        return path;
    }
    QJsonObject boundInstall(const Installer::SelectedRecipe& selected) const {
        QJsonObject args{{"offer_token", "offer"},
                         {GateKeys::kInstallAgent, "grok"},
                         {GateKeys::kInstallRecipeID, selected.provider.identifier()},
                         {GateKeys::kInstallDirectory, projectA},
                         {GateKeys::kInstallTitle, "Grok"}};
        if (selected.packageManagerPath) args.insert(GateKeys::kInstallManagerPath, *selected.packageManagerPath);
        return args;
    }
    qsizetype grokCards() const {
        qsizetype count = 0;
        for (const TerminalSession* session : terminals.sessionList())
            if (session->agent == AgentKind::grok) ++count;
        return count;
    }
    QString installed() const { return fakes.home + "/.local/bin/grok"; }

    const QByteArray tarball = "the reviewed tarball of grok";
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeNpmRegistry registry;
    test::ScopedTrust trust;
    test::FakePackageManagers fakes;
    std::unique_ptr<MemoryStore> memory;
};

TEST_F(TerminalAgentInstallToolsTest, AnInstallerThatFailsButLeavesAWorkingProgramEndsInAProvenInstallAndACard) {
    const auto selected = npmInstalling(workingProgram(), {"command-exit install 1"});
    const QJsonObject result = route("install_terminal_agent", boundInstall(selected));

    EXPECT_EQ(result.value("status"), "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("verified"), true);
    EXPECT_EQ(result.value("installed"), true);
    EXPECT_EQ(result.value("agent_readiness"), "pending");
    EXPECT_EQ(result.value("agent"), "Grok Build");
    ASSERT_EQ(grokCards(), 1);
    const TerminalSession* session = nullptr;
    for (TerminalSession* each : terminals.sessionList())
        if (each->agent == AgentKind::grok) session = each;
    ASSERT_TRUE(session);
    EXPECT_EQ(result.value("terminal_id"), StoredJson::uuidText(session->id).left(8));
    EXPECT_EQ(result.value("title"), session->title());
    EXPECT_EQ(session->directory, projectA);
    // The installer's own word was not asked: npm said it failed.
    EXPECT_EQ(fakes.calls("npm").size(), 2);
    EXPECT_TRUE(memory->habits().contains("agent:grok build"));
    EXPECT_EQ(memory->habits().value("agent:grok build").detail, "~/projectA");
    EXPECT_TRUE(memory->habits().contains("project-folder:~/projecta"));
}

TEST_F(TerminalAgentInstallToolsTest, AnInstallerPastItsDeadlineIsUncertainAndOpensNothing) {
    fakes.host.providerDeadlineSeconds = 1;
    const auto selected = npmInstalling(brokenProgram(), {"install-sleep-ms 30000"});
    const QJsonObject result = route("install_terminal_agent", boundInstall(selected));

    EXPECT_EQ(result.value("status"), "uncertain") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("installed"), false);
    EXPECT_EQ(result.value("partial_changes_possible"), true);
    EXPECT_TRUE(result.value("note").toString().startsWith("The installer deadline expired"));
    EXPECT_TRUE(QFile::exists(installed()));
    EXPECT_EQ(grokCards(), 0);
    EXPECT_TRUE(memory->habits().isEmpty());
}

TEST_F(TerminalAgentInstallToolsTest, ACancelAfterTheProgramWasProvenSaysItIsInstalledButOpensNoCard) {
    // The program answers its probe and then stops being executable, so the card's own
    // lookup asks the login shell again; that shell finds nothing the first time and holds
    // the second lookup until the test has cancelled the call.
    const QString program = fakes.folder.filePath("sources/vanishing-grok");
    test::FakePackageManagers::writeExecutable(program, "#!/bin/sh\nchmod -x \"$0\"\nexit 0\n");
    const QString runs = fakes.folder.filePath("shell-runs");
    const QString held = fakes.folder.filePath("second-lookup");
    const QString shell = fakes.folder.filePath("holding-shell");
    test::FakePackageManagers::writeExecutable(
        shell, QStringLiteral("#!/bin/sh\necho run >> '%1'\n[ \"$(wc -l < '%1')\" -lt 2 ] && exit 127\n"
                              "touch '%2'\nwhile [ ! -e '%2.release' ]; do sleep 0.01; done\nexit 127\n")
                   .arg(runs, held)
                   .toUtf8());
    TerminalSession::Services sessions = terminals.sessionServices();
    sessions.loginShell = LoginShell{shell, LoginShellKind::posix};
    terminals.setSessionServices(std::move(sessions));

    const auto selected = npmInstalling(program);
    auto token = std::make_shared<EffectCancellationToken>();
    auto call = start("install_terminal_agent", boundInstall(selected), token);
    ASSERT_TRUE(runUntil([&] { return QFile::exists(held); }));
    token->cancel();
    test::FakePackageManagers::write(held + ".release", "go");
    const QJsonObject result = finish(*call);

    EXPECT_EQ(result, (QJsonObject{{"status", "uncertain"},
                                   {"verified", false},
                                   {"installed", true},
                                   {"note",
                                    "The agent executable was verified, but interruption prevented "
                                    "Quillmere from opening its terminal."}}));
    EXPECT_EQ(grokCards(), 0);
    EXPECT_TRUE(memory->habits().isEmpty());
}

TEST_F(TerminalAgentInstallToolsTest, AStaleRecipeOrAnUnboundAgentRunsNothing) {
    const auto selected = npmInstalling(workingProgram());
    QJsonObject moved = boundInstall(selected);
    moved.insert(GateKeys::kInstallManagerPath, fakes.bin + "/elsewhere/npm");
    QJsonObject shell = boundInstall(selected);
    shell.insert(GateKeys::kInstallAgent, "shell");
    QJsonObject missing = boundInstall(selected);
    missing.remove(GateKeys::kInstallRecipeID);
    QFile::remove(*selected.packageManagerPath);
    for (const QJsonObject& args : {boundInstall(selected), moved, shell, missing}) {
        EXPECT_EQ(route("install_terminal_agent", args),
                  (QJsonObject{{"error",
                                "The bound install recipe or package manager changed before execution, so "
                                "Quillmere stopped."},
                               {"status", "failed"}}));
    }
    EXPECT_TRUE(fakes.calls("npm").isEmpty());
    EXPECT_EQ(fakes.calls("node").size(), 1);
    EXPECT_EQ(grokCards(), 0);
}

TEST_F(TerminalAgentInstallToolsTest, AnInstallCancelledBeforeItStartsRunsNothing) {
    const auto selected = npmInstalling(workingProgram());
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    // Past the router, which answers a cancelled call itself.
    TerminalAgentInstallTools tools(services, *router);
    const QJsonObject result = QCoro::waitFor(tools.installTerminalAgent(boundInstall(selected), token));
    EXPECT_EQ(result, (QJsonObject{{"status", "cancelled"}, {"verified", false}, {"installed", false}}));
    EXPECT_TRUE(fakes.calls("npm").isEmpty());
}

// Codex updates itself with its own "update" command; its program is where the terminals find it.
class TerminalAgentUpdateToolsTest : public TerminalAgentInstallToolsTest {
protected:
    QString placeCodex(QStringList lines) {
        lines.prepend("version 0.144.1");
        return fakes.place("codex", lines, fakes.home + "/.local/bin");
    }
    static QJsonObject boundUpdate(const QString& program, const QString& agent = "codex") {
        return {{"agent", agent}, {GateKeys::kUpdateAgent, agent}, {GateKeys::kUpdateExecutable, program}};
    }
};

TEST_F(TerminalAgentUpdateToolsTest, AnUpdateThatLeavesTheVersionAsItWasStillSucceeds) {
    const QString codex = placeCodex({});
    const QJsonObject result = route("update_terminal_agent", boundUpdate(codex));
    EXPECT_EQ(result.value("status"), "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result.value("verified"), true);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("agent"), "Codex");
    EXPECT_EQ(result.value("current_version"), "0.144.1");
    EXPECT_EQ(result.value("previous_version"), "0.144.1");
    EXPECT_EQ(result.value("version_changed"), false);
    EXPECT_EQ(result.value("provider_command"), codex + " update");
    QStringList asked;
    for (const auto& call : fakes.calls("codex")) asked.append(call.arguments.join(' '));
    // Before, the updater, then the program found afresh: its probe and its version.
    EXPECT_EQ(asked, (QStringList{"--version", "update", "--version", "--version"}));
}

TEST_F(TerminalAgentUpdateToolsTest, AnUpdaterThatDidNotSucceedIsNeverReportedAsAnUpdate) {
    struct Case {
        const char* name;
        QStringList lines;
        bool holdLease;
        QJsonObject expected;
    };
    const QList<Case> cases{
        {"ran and failed",
         {"command-exit update 1"},
         false,
         {{"status", "uncertain"}, {"verified", false}, {"partial_changes_possible", true}, {"exit_code", 1}}},
        {"never started",
         {},
         true,
         {{"status", "failed"},
          {"verified", true},
          {"partial_changes_possible", false},
          {"provider_error", Installer::updateBusy}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString codex = placeCodex(each.lines);
        std::optional<TerminalAgentInstallLease::Held> lease =
            each.holdLease ? TerminalAgentInstallLease::shared().tryTake() : std::nullopt;
        const QJsonObject result = route("update_terminal_agent", boundUpdate(codex));
        lease.reset();
        for (auto it = each.expected.begin(); it != each.expected.end(); ++it)
            EXPECT_EQ(result.value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(result.value("effect_committed"), false);
        EXPECT_EQ(result.value("current_version"), "0.144.1");
        EXPECT_FALSE(result.contains("error"));
        QFile::remove(fakes.recordPath("codex"));
    }
}

TEST_F(TerminalAgentUpdateToolsTest, AnUpdateTargetThatIsNoLongerAnAgentsProgramRunsNothing) {
    const QString codex = placeCodex({});
    const QString plain = fakes.folder.filePath("plain-file");
    test::FakePackageManagers::write(plain, "not a program");
    const QJsonObject refused{
        {"error", "The coding-agent update target changed before execution, so Quillmere stopped."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false}};
    for (const QJsonObject& args : {boundUpdate(codex, "shell"), boundUpdate(codex, "nobody"), boundUpdate(plain),
                                    boundUpdate(fakes.folder.filePath("missing")), QJsonObject{{"agent", "codex"}}})
        EXPECT_EQ(route("update_terminal_agent", args), refused) << QJsonDocument(args).toJson().toStdString();
    EXPECT_TRUE(fakes.calls("codex").isEmpty());
}

}  // namespace
}  // namespace qm::terminalagentinstalltoolstests
