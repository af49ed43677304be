#include "Agents/Installers/TerminalAgentInstaller.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCryptographicHash>

#include "Agents/Installers/TerminalAgentInstallLease.h"
#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Agents/Installers/TerminalAgentInstallSettings.h"
#include "Support/FakeNpmRegistry.h"
#include "Support/FakePackageManagers.h"
#include "Support/TestSupport.h"

namespace qm::terminalagentinstallertests {
namespace {

namespace Installer = TerminalAgentInstaller;
namespace Policy = TerminalAgentInstallPolicy;

// The installer against fake package managers and a local npm registry that serves each
// pinned package's tarball; the pins are those of the tarballs it serves.
class TerminalAgentInstallerTest : public ::testing::Test {
protected:
    TerminalAgentInstallerTest() : registry(identity), trust(identity.certificate) {
        for (const char* agent : {"claude", "codex", "gemini", "opencode", "grok"}) {
            const NpmPackageIdentity& pinned = pinOf(agent);
            registry.files.insert(tarballPath(pinned).toUtf8(), tarballOf(pinned));
        }
        fakes.host.npmTarball = [this](const NpmPackageIdentity& pinned) {
            return Installer::NpmTarballSource{registry.registry(), integrityOf(tarballOf(pinned))};
        };
    }
    static QByteArray tarballOf(const NpmPackageIdentity& pinned) {
        return "the reviewed tarball of " + pinned.packageName.toUtf8() + '@' + pinned.version.toUtf8();
    }
    static QString integrityOf(const QByteArray& bytes) {
        return "sha512-" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toBase64();
    }
    // The tarball's path on the registry, from "/".
    QString tarballPath(const NpmPackageIdentity& pinned) const {
        return Policy::npmTarballURL(pinned, registry.registry())->mid(registry.registry().size() - 1);
    }
    static const NpmPackageIdentity& pinOf(const char* agent) {
        static QHash<QString, NpmPackageIdentity> pins;
        if (!pins.contains(agent)) pins.insert(agent, *Policy::recipes(agent).front().npmPackageIdentity);
        return pins[agent];
    }
    QString integrity(const char* agent) const { return integrityOf(tarballOf(pinOf(agent))); }
    // What npm was handed to install, kept by the fake npm under the prefix; empty when nothing.
    QByteArray installedTarball() const {
        QFile file(fakes.home + "/.local/installed.tgz");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The private download folders left in the temporary folder.
    QStringList downloadFolders() const {
        return QDir(fakes.folder.path()).entryList({"quillmere-npm-*"}, QDir::AllEntries | QDir::Hidden);
    }
    // An npm whose registry answers with `answer`, and a node beside it.
    QString placeNpm(const QString& answer, const QString& nodeVersion = QStringLiteral("v22.11.0"),
                     QStringList extra = {}) {
        fakes.place("node", {"version " + nodeVersion});
        extra.append("integrity " + answer);
        return fakes.place("npm", extra);
    }
    Installer::SelectedRecipe select(const char* agent) {
        const auto outcome = QCoro::waitFor(Installer::selectRecipeOutcome(agent, nullptr, fakes.host));
        EXPECT_TRUE(outcome.selected) << outcome.unavailableReason.value_or(QString()).toStdString();
        return outcome.selected.value_or(Installer::SelectedRecipe{});
    }
    static QStringList sortedKeys(const QStringList& environment) {
        QStringList keys;
        for (const QString& entry : environment) keys.append(entry.section(u'=', 0, 0));
        keys.sort();
        return keys;
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeNpmRegistry registry;
    test::ScopedTrust trust;
    test::FakePackageManagers fakes;
};

TEST_F(TerminalAgentInstallerTest, AnOldNodeRefusesWithoutRunningNpm) {
    placeNpm(integrity("claude"), "v18.19.0");
    const auto outcome = QCoro::waitFor(Installer::selectRecipeOutcome("claude", nullptr, fakes.host));
    EXPECT_FALSE(outcome.selected);
    EXPECT_EQ(outcome.unavailableReason,
              "npm is available, but Claude Code requires Node.js 22 or newer; the selected runtime is v18.19.0. No "
              "package install was attempted.");
    EXPECT_TRUE(fakes.calls("npm").isEmpty());
    ASSERT_EQ(fakes.calls("node").size(), 1);
    EXPECT_EQ(fakes.calls("node").front().arguments, QStringList{"--version"});
}

TEST_F(TerminalAgentInstallerTest, SelectionFallsToHomebrewOrExplainsWhyNothingFits) {
    const QString brew = fakes.place("brew", {});
    const Installer::SelectedRecipe gemini = select("gemini");
    ASSERT_TRUE(gemini.provider.recipe);
    EXPECT_EQ(gemini.provider.recipe->arguments, (QStringList{"install", "gemini-cli"}));
    EXPECT_EQ(gemini.packageManagerPath, brew);
    EXPECT_TRUE(fakes.calls("brew").isEmpty());

    // npm with a refused Node and no Homebrew: the Node sentence, not the no-manager one.
    QFile::remove(brew);
    placeNpm(integrity("gemini"), "v18.0.0");
    auto outcome = QCoro::waitFor(Installer::selectRecipeOutcome("gemini", nullptr, fakes.host));
    EXPECT_TRUE(outcome.unavailableReason->contains("Gemini CLI requires Node.js 20 or newer"));
    QFile::remove(fakes.bin + "/npm");
    outcome = QCoro::waitFor(Installer::selectRecipeOutcome("gemini", nullptr, fakes.host));
    EXPECT_EQ(outcome.unavailableReason,
              "Neither Homebrew nor npm is available in the user's login shell. Quillmere "
              "never installs a package manager or uses sudo.");
    outcome = QCoro::waitFor(Installer::selectRecipeOutcome("shell", nullptr, fakes.host));
    EXPECT_EQ(outcome.unavailableReason,
              "This Quillmere build has no reviewed automatic installation provider for that agent.");
    const Installer::SelectedRecipe cursor = select("cursor");
    EXPECT_TRUE(cursor.provider.isCursorVerifiedArchive());
    EXPECT_FALSE(cursor.packageManagerPath);
}

TEST_F(TerminalAgentInstallerTest, ALoginShellAnswerCountsOnlyOnItsLastMarkerLine) {
    const QString other = fakes.folder.filePath("elsewhere");
    const QString npm = fakes.place("npm", {}, other);
    fakes.place("node", {"version v22.0.0"}, other);
    const QString shell = fakes.folder.filePath("login-shell");
    // Prints a banner and two marker lines, the last naming the real npm.
    test::FakePackageManagers::writeExecutable(shell,
                                               "#!/bin/sh\necho banner\nmarker=$(printf '%s' \"$2\" | /usr/bin/sed -n "
                                               "\"s/.*print -r -- '\\([^']*\\)'.*/\\1/p\")\n"
                                               "echo \"${marker}/nowhere/npm\"\necho \"${marker}" +
                                                   QFile::encodeName(npm) + "\"\n");
    fakes.host.applicationEnvironment = {{"PATH", "relative/bin"}};
    fakes.host.loginShell = LoginShell{shell, LoginShellKind::zsh};
    EXPECT_EQ(select("codex").packageManagerPath, npm);
}

TEST_F(TerminalAgentInstallerTest, AnInstallRunsThePinnedVectorOnTheVerifiedTarballAfterTheRegistryIdentityMatched) {
    const QString npm = placeNpm(integrity("claude"), "v22.11.0", {"install-tarball installed.tgz"});
    const Installer::SelectedRecipe selected = select("claude");
    const Installer::InstallResult result = QCoro::waitFor(Installer::install(selected, nullptr, fakes.host));
    EXPECT_TRUE(result.succeeded) << result.launchError.value_or(QString()).toStdString();
    EXPECT_TRUE(result.sideEffectMayHaveStarted);
    EXPECT_EQ(result.exitCode, 0);

    const QString registry = TerminalAgentInstallSettings::npmRegistry();
    const auto calls = fakes.calls("npm");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].arguments.mid(0, 5),
              (QStringList{"view", "@anthropic-ai/claude-code@2.1.206", "dist.integrity", "--json", "--global"}));
    // npm is handed the fetched file, checked against the pin, in a private folder gone afterwards.
    const QString tarball = calls[1].arguments.value(2);
    EXPECT_TRUE(tarball.startsWith(fakes.folder.path() + "/quillmere-npm-")) << tarball.toStdString();
    EXPECT_TRUE(tarball.endsWith("/claude-code-2.1.206.tgz")) << tarball.toStdString();
    EXPECT_EQ(calls[1].arguments,
              (QStringList{"install", "-g", tarball, "--prefix", fakes.home + "/.local", "--registry=" + registry,
                           "--strict-ssl=true", "--userconfig=/dev/null",
                           "--globalconfig=/nonexistent/.quillmere-npmrc", "--@anthropic-ai:registry=" + registry}));
    EXPECT_EQ(installedTarball(), tarballOf(pinOf("claude")));
    EXPECT_EQ(this->registry.requestedPaths, QList<QByteArray>{"/@anthropic-ai/claude-code/-/claude-code-2.1.206.tgz"});
    EXPECT_TRUE(downloadFolders().isEmpty()) << downloadFolders().join(' ').toStdString();
    EXPECT_EQ(sortedKeys(calls[1].environment),
              (QStringList{"CI", "HOME", "HOMEBREW_NO_ENV_HINTS", "LANG", "LC_ALL", "LOGNAME", "NO_COLOR", "PATH",
                           "SHELL", "TERM", "TMPDIR", "USER"}));
    EXPECT_TRUE(calls[1].environment.contains("PATH=" + fakes.home + "/.local/bin:" + fakes.bin +
                                              ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    EXPECT_TRUE(calls[1].environment.contains("HOME=" + fakes.home));
    EXPECT_TRUE(calls[1].environment.contains("USER=ann"));
    // Node is asked once on selection and twice more around the registry query.
    EXPECT_EQ(fakes.calls("node").size(), 3);
    EXPECT_EQ(npm, selected.packageManagerPath);
}

TEST_F(TerminalAgentInstallerTest, ARegistryIdentityOtherThanThePinnedOneStopsBeforeAnyScript) {
    placeNpm(integrity("codex"));
    const Installer::InstallResult result = QCoro::waitFor(Installer::install(select("claude"), nullptr, fakes.host));
    EXPECT_EQ(result, (Installer::InstallResult{false, false, false, false, 0, Installer::registryMismatch}));
    ASSERT_EQ(fakes.calls("npm").size(), 1);
    EXPECT_EQ(fakes.calls("npm").front().arguments.front(), "view");

    // A registry query that fails is not a verification either.
    placeNpm(integrity("claude"), "v22.11.0", {"exit 1"});
    const auto failed = QCoro::waitFor(Installer::install(select("claude"), nullptr, fakes.host));
    EXPECT_EQ(failed.launchError, "Quillmere could not verify this package against the official npm registry.");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_FALSE(failed.sideEffectMayHaveStarted);
}

TEST_F(TerminalAgentInstallerTest, ATarballOtherThanThePinnedOneInstallsNothingThoughTheRegistryAnsweredHonestly) {
    placeNpm(integrity("claude"), "v22.11.0", {"install-tarball installed.tgz"});
    const QByteArray path = tarballPath(pinOf("claude")).toUtf8();
    struct Served {
        const char* what;
        std::optional<QByteArray> body;
        QString error;
    };
    const Served cases[] = {
        {"another package", QByteArray("an unreviewed tarball"), Installer::tarballMismatch},
        {"the pinned package cut short", tarballOf(pinOf("claude")).chopped(1), Installer::tarballMismatch},
        {"nothing", std::nullopt,
         "Quillmere could not download the pinned package from the official npm registry: The server's response "
         "was not the expected resource. Nothing was installed."},
    };
    for (const Served& served : cases) {
        SCOPED_TRACE(served.what);
        if (served.body)
            registry.files.insert(path, *served.body);
        else
            registry.files.remove(path);
        QFile::remove(fakes.recordPath("npm"));
        const Installer::InstallResult result =
            QCoro::waitFor(Installer::install(select("claude"), nullptr, fakes.host));
        EXPECT_EQ(result, (Installer::InstallResult{false, false, false, false, std::nullopt, served.error}));
        ASSERT_EQ(fakes.calls("npm").size(), 1);
        EXPECT_EQ(fakes.calls("npm").front().arguments.front(), "view");
        EXPECT_FALSE(QFileInfo::exists(fakes.home + "/.local"));
        EXPECT_TRUE(downloadFolders().isEmpty()) << downloadFolders().join(' ').toStdString();
    }
}

TEST_F(TerminalAgentInstallerTest, ASecondInstallOrUpdateWhileOneRunsIsRefusedAtOnce) {
    const QString release = fakes.folder.filePath("release");
    placeNpm(integrity("claude"), "v22.11.0", {"hold " + release});
    const Installer::SelectedRecipe selected = select("claude");
    auto first = Installer::install(selected, nullptr, fakes.host);

    const auto second = QCoro::waitFor(Installer::install(selected, nullptr, fakes.host));
    EXPECT_EQ(second, (Installer::InstallResult{false, false, false, false, std::nullopt, Installer::installBusy}));
    const QString program = fakes.place("codex", {"version 0.144.1"});
    const auto update = QCoro::waitFor(Installer::update(AgentKind::codex, program, nullptr, fakes.host));
    EXPECT_EQ(update.launchError, Installer::updateBusy);
    EXPECT_TRUE(fakes.calls("codex").isEmpty());

    test::FakePackageManagers::write(release, "go");
    EXPECT_TRUE(QCoro::waitFor(first).succeeded);
    EXPECT_FALSE(TerminalAgentInstallLease::shared().isHeld());
    EXPECT_TRUE(QCoro::waitFor(Installer::update(AgentKind::codex, program, nullptr, fakes.host)).succeeded);
}

TEST_F(TerminalAgentInstallerTest, AnInstallCancelledWhileItsProviderRunsSaysItMayHaveChangedThings) {
    const QString release = fakes.folder.filePath("release");
    placeNpm(integrity("claude"), "v22.11.0", {"hold " + release});
    auto token = std::make_shared<EffectCancellationToken>();
    auto running = Installer::install(select("claude"), token, fakes.host);
    // The provider is known to be running once it has said so; its tarball is fetched on this
    // thread's event loop first.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(release + ".started"); }));
    token->cancel();
    const Installer::InstallResult result = QCoro::waitFor(running);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.sideEffectMayHaveStarted);
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(TerminalAgentInstallLease::shared().isHeld());
}

TEST_F(TerminalAgentInstallerTest, WhatTheSelectionReliedOnIsTestedAgainBeforeAnyProcess) {
    const QString npm = placeNpm(integrity("claude"));
    const Installer::SelectedRecipe selected = select("claude");
    const QString id = selected.provider.identifier();
    EXPECT_EQ(Installer::selection("claude", id, npm), selected);
    EXPECT_FALSE(Installer::selection("claude", id, std::nullopt));
    EXPECT_FALSE(Installer::selection("claude", id, fakes.bin + "/node"));
    EXPECT_FALSE(Installer::selection("codex", id, npm));
    const QString archive = TerminalAgentInstallProvider::cursorVerifiedArchive().identifier();
    EXPECT_TRUE(Installer::selection("cursor", archive, std::nullopt));
    EXPECT_FALSE(Installer::selection("cursor", archive, npm));
    EXPECT_TRUE(Installer::selectionIsStillValid(selected));

    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    const auto stopped = QCoro::waitFor(Installer::install(selected, cancelled, fakes.host));
    EXPECT_EQ(stopped, (Installer::InstallResult{false, false, true, false, std::nullopt, std::nullopt}));

    Installer::Host rootHome = fakes.host;
    rootHome.homeDirectory = "/";
    const auto unbound = QCoro::waitFor(Installer::install(selected, nullptr, rootHome));
    EXPECT_EQ(unbound.launchError,
              "Quillmere could not bind this reviewed installer to a safe user-owned destination. "
              "Nothing was installed.");

    const int before = int(fakes.calls("npm").size());
    QFile::remove(npm);
    EXPECT_FALSE(Installer::selectionIsStillValid(selected));
    const auto gone = QCoro::waitFor(Installer::install(selected, nullptr, fakes.host));
    EXPECT_EQ(gone.launchError,
              "The selected installer recipe or package manager no longer matches the signed app catalog.");
    EXPECT_EQ(fakes.calls("npm").size(), before);
}

TEST_F(TerminalAgentInstallerTest, GeminiInstalledByNpmUpdatesWithThePinnedVectorUnderItsOwnPrefix) {
    const QString prefix = QFileInfo(fakes.folder.filePath("prefix")).absoluteFilePath();
    const QString package = prefix + "/lib/node_modules/@google/gemini-cli/dist/index.js";
    QDir().mkpath(QFileInfo(package).absolutePath());
    QFile::copy(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-package-manager"), package);
    const QString gemini = prefix + "/bin/gemini";
    QDir().mkpath(prefix + "/bin");
    QFile::link(package, gemini);
    test::FakePackageManagers::write(gemini + ".fake", "version 0.70.0\n");
    const QString canonicalPrefix = QFileInfo(prefix).canonicalFilePath();

    placeNpm("sha512-" + QByteArray(64, 'x').toBase64());
    auto refused = QCoro::waitFor(Installer::update(AgentKind::gemini, gemini, nullptr, fakes.host));
    EXPECT_EQ(refused.launchError, Installer::registryMismatch);
    EXPECT_EQ(refused.beforeVersion, "0.70.0");
    ASSERT_EQ(fakes.calls("npm").size(), 1);

    // An honest registry answer does not vouch for the tarball it serves.
    placeNpm(integrity("gemini"), "v22.11.0", {"install-tarball installed.tgz"});
    const QByteArray path = tarballPath(pinOf("gemini")).toUtf8();
    registry.files.insert(path, "an unreviewed tarball");
    refused = QCoro::waitFor(Installer::update(AgentKind::gemini, gemini, nullptr, fakes.host));
    EXPECT_EQ(refused.launchError, Installer::tarballMismatch);
    EXPECT_FALSE(refused.sideEffectMayHaveStarted);
    ASSERT_EQ(fakes.calls("npm").size(), 2);
    EXPECT_FALSE(QFileInfo::exists(canonicalPrefix + "/installed.tgz"));

    registry.files.insert(path, tarballOf(pinOf("gemini")));
    const auto updated = QCoro::waitFor(Installer::update(AgentKind::gemini, gemini, nullptr, fakes.host));
    EXPECT_TRUE(updated.succeeded);
    const auto calls = fakes.calls("npm");
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[2].arguments.front(), "view");
    const auto pinned = Policy::installationArgumentsWithPrefix(Policy::recipes("gemini").front(), canonicalPrefix);
    const QString tarball = calls[3].arguments.value(2);
    EXPECT_TRUE(tarball.endsWith("/gemini-cli-0.72.0.tgz")) << tarball.toStdString();
    EXPECT_EQ(calls[3].arguments, Policy::tarballInstallationArguments(*pinned, pinOf("gemini"), tarball));
    EXPECT_EQ(calls[3].arguments.mid(0, 5), (QStringList{"install", "-g", tarball, "--prefix", canonicalPrefix}));
    QFile installed(canonicalPrefix + "/installed.tgz");
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), tarballOf(pinOf("gemini")));
    EXPECT_TRUE(updated.commandDisplay.startsWith(fakes.bin + "/npm install -g @google/gemini-cli@0.72.0 --prefix " +
                                                  canonicalPrefix + " --registry="));

    // Anywhere else it is not bound, and says what it measured.
    const QString loose = fakes.place("gemini", {"version 0.1.0"});
    const auto unbound = QCoro::waitFor(Installer::update(AgentKind::gemini, loose, nullptr, fakes.host));
    EXPECT_EQ(unbound.launchError,
              "This installation's update provider could not be bound safely. Nothing was changed.");
    EXPECT_EQ(unbound.beforeVersion, "0.1.0");
    EXPECT_TRUE(unbound.commandDisplay.isEmpty());
}

TEST_F(TerminalAgentInstallerTest, AnAgentWithAnUpdateCommandOfItsOwnIsUpdatedByIt) {
    const struct {
        AgentKind agent;
        const char* program;
        const char* subcommand;
    } cases[] = {
        {AgentKind::claude, "claude", "update"},      {AgentKind::codex, "codex", "update"},
        {AgentKind::opencode, "opencode", "upgrade"}, {AgentKind::cursor, "cursor-agent", "update"},
        {AgentKind::grok, "grok", "update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const QString program = fakes.place(c.program, {"version 1.0.0"});
        const auto update = QCoro::waitFor(Installer::update(c.agent, program, nullptr, fakes.host));
        EXPECT_TRUE(update.succeeded);
        ASSERT_FALSE(fakes.calls(c.program).isEmpty());
        EXPECT_EQ(fakes.calls(c.program).back().arguments, QStringList{c.subcommand});
    }
}

TEST_F(TerminalAgentInstallerTest, ProbesRunOnlyAbsoluteExecutables) {
    const QString grok = fakes.place("grok", {"exit 0"});
    EXPECT_TRUE(QCoro::waitFor(Installer::verifyExecutable(grok, "grok", nullptr)));
    EXPECT_EQ(fakes.calls("grok").back().arguments, QStringList{"version"});
    EXPECT_EQ(QCoro::waitFor(Installer::versionString(grok, nullptr, fakes.host)), std::nullopt);
    EXPECT_EQ(fakes.calls("grok").back().arguments, QStringList{"--version"});
    EXPECT_FALSE(QCoro::waitFor(Installer::verifyExecutable("bin/grok", "grok", nullptr)));
    const QString failing = fakes.place("codex", {"exit 3"});
    EXPECT_FALSE(QCoro::waitFor(Installer::verifyExecutable(failing, "codex", nullptr)));
    const QString wordy = fakes.place("opencode", {"version " + QString(600, u'x')});
    EXPECT_EQ(QCoro::waitFor(Installer::versionString(wordy, nullptr, fakes.host))->size(), 512);
    const auto shell = QCoro::waitFor(Installer::update(AgentKind::shell, grok, nullptr, fakes.host));
    EXPECT_EQ(shell.launchError, "The requested coding-agent executable is unavailable.");
}

}  // namespace
}  // namespace qm::terminalagentinstallertests
