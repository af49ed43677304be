#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include "Agents/Installers/TerminalAgentInstallRecipe.h"
#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Execution/LoginShell.h"

namespace qm::CursorAgentVerifiedInstaller {
struct InstallContext;
}

// Installs and updates coding-agent programs from reviewed, pinned sources, one at a
// time in the whole process, and probes that an installed program runs. Never installs
// a package manager, never raises privileges, never runs a shell command line. Every
// operation awaits on the main thread and does its file checks and process runs on a
// worker thread; none throws: every outcome is a value.
namespace qm::TerminalAgentInstaller {

// Where the tarball of a pinned npm package is fetched from and the content identity it
// must carry.
struct NpmTarballSource {
    // An https address whose path ends in "/", laid out as npm's registry is.
    QString registry;
    // "sha512-" and the Base64 of the tarball's digest.
    QString integrity;
};

inline constexpr double providerTimeoutSeconds = 300;

// Where the installer looks and what it passes on. `system()` is this computer's; tests
// give their own so that nothing outside their folder is found or run.
struct Host {
    QString homeDirectory;
    QString temporaryDirectory;
    QString userName;
    // The application's own environment (its PATH is searched for brew and npm).
    BoundedProcessRunner::Environment applicationEnvironment;
    // Searched for brew and npm before PATH, in order.
    QStringList packageManagerDirectories;
    // Searched for node after the folder holding npm, in order.
    QStringList nodeDirectories;
    // Asked for brew or npm when no directory holds it; none asks nothing.
    std::optional<LoginShell> loginShell;
    // What the Cursor agent's archive install of this home works with; empty takes the
    // build's settings and the vendor's hosts.
    std::function<CursorAgentVerifiedInstaller::InstallContext(const QString& homeDirectory)> cursorArchive;
    // The source of a pinned npm package's tarball; empty takes the build's registry and the
    // recipe's pin. Tests give a local registry and the identity of their own tarball.
    std::function<NpmTarballSource(const NpmPackageIdentity& identity)> npmTarball;
    // How long an install or update provider may run, in seconds; tests shorten it to see
    // a provider overrun.
    double providerDeadlineSeconds = providerTimeoutSeconds;

    static Host system();
};

struct SelectedRecipe {
    TerminalAgentInstallProvider provider;
    // The bound brew or npm; none for the archive.
    std::optional<QString> packageManagerPath;

    friend bool operator==(const SelectedRecipe&, const SelectedRecipe&) = default;
};

// Exactly one of the two is present.
struct SelectionOutcome {
    std::optional<SelectedRecipe> selected;
    std::optional<QString> unavailableReason;
};

struct InstallResult {
    bool succeeded = false;
    bool timedOut = false;
    bool cancelled = false;
    // The install or update process itself was started: it may have left changes.
    bool sideEffectMayHaveStarted = false;
    std::optional<std::int32_t> exitCode;
    // The runner's launch error or a refusal sentence.
    std::optional<QString> launchError;

    friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

struct UpdateResult {
    bool succeeded = false;
    bool timedOut = false;
    bool cancelled = false;
    bool sideEffectMayHaveStarted = false;
    std::optional<std::int32_t> exitCode;
    std::optional<QString> launchError;
    std::optional<QString> beforeVersion;
    QString commandDisplay;

    friend bool operator==(const UpdateResult&, const UpdateResult&) = default;
};

inline constexpr double nodeCheckTimeoutSeconds = 5;
inline constexpr qint64 nodeCheckMaximumBytes = 1024;
inline constexpr double lookupTimeoutSeconds = 5;
inline constexpr qint64 lookupMaximumBytes = 16000;
inline constexpr double registryTimeoutSeconds = 30;
inline constexpr qint64 registryMaximumBytes = 16000;
inline constexpr qint64 providerMaximumBytes = 64000;
inline constexpr double tarballTimeoutSeconds = 300;
inline constexpr qint64 tarballMaximumBytes = 268'435'456;
inline constexpr double probeTimeoutSeconds = 15;
inline constexpr qint64 verifyMaximumBytes = 16000;
inline constexpr qint64 versionMaximumBytes = 4096;
inline constexpr qsizetype versionMaximumCharacters = 512;

// No launch error, time-out or cancellation, exit status 0, the descendant inspection
// complete, no survivor killed, no reader force-closed.
bool isCleanRun(const BoundedProcessRunner::Result& result);

// The reviewed provider this computer can use for the agent, or why there is none.
QCoro::Task<SelectionOutcome> selectRecipeOutcome(QString agentRawValue, EffectCancellationTokenPtr cancellationToken,
                                                  Host host = Host::system());
// Rebuilds a selection from a stored provider identifier; none when it no longer
// matches the catalogue or the path does not fit the provider. Runs nothing.
std::optional<SelectedRecipe> selection(const QString& agentRawValue, const QString& providerID,
                                        const std::optional<QString>& packageManagerPath);
// The selection's recipe is still admitted and its manager still an executable file.
bool selectionIsStillValid(const SelectedRecipe& selected);

// Nine variables, nothing inherited.
BoundedProcessRunner::Environment installerBaseEnvironment(const Host& host);
// PATH, CI and HOMEBREW_NO_ENV_HINTS for a run of the program at `managerPath`.
BoundedProcessRunner::Environment installerEnvironmentOverrides(const QString& managerPath, const Host& host);

// Under the one lease; the Cursor agent through its verified archive transaction.
QCoro::Task<InstallResult> install(SelectedRecipe selected, EffectCancellationTokenPtr cancellationToken,
                                   Host host = Host::system());
// Under the one lease: the agent's own updater, or for Gemini CLI its package manager.
QCoro::Task<UpdateResult> update(AgentKind agent, QString executablePath, EffectCancellationTokenPtr cancellationToken,
                                 Host host = Host::system());
// The program at an absolute path answers its version option cleanly.
QCoro::Task<bool> verifyExecutable(QString path, QString agentRawValue, EffectCancellationTokenPtr cancellationToken);
// What `--version` printed, trimmed and cut to 512 characters; none unless clean.
QCoro::Task<std::optional<QString>> versionString(QString executablePath, EffectCancellationTokenPtr cancellationToken,
                                                  Host host = Host::system());

// The refusal sentences callers compare with.
inline const QString installBusy = QStringLiteral(
    "Another verified terminal-agent installation is already in progress. No second package manager or archive "
    "provider was started.");
inline const QString updateBusy =
    QStringLiteral("Another verified coding-agent install or update is already in progress.");
inline const QString registryMismatch = QStringLiteral(
    "The official npm registry content identity did not match this signed Quillmere build. Install was stopped before "
    "package scripts ran.");
inline const QString tarballMismatch = QStringLiteral(
    "The package the official npm registry served did not match the content identity pinned in this signed "
    "Quillmere build. Nothing was installed.");

}  // namespace qm::TerminalAgentInstaller
