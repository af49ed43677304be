#include "Agents/Installers/TerminalAgentInstaller.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <variant>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include "Agents/Installers/BoundedHTTPSDownload.h"
#include "Agents/Installers/CursorAgentVerifiedInstaller.h"
#include "Agents/Installers/TerminalAgentInstallLease.h"
#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Agents/Installers/TerminalAgentInstallSettings.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::TerminalAgentInstaller {

namespace {

using Manager = TerminalAgentInstallRecipe::PackageManager;
using Environment = BoundedProcessRunner::Environment;
namespace Policy = TerminalAgentInstallPolicy;

const QString kCatalogMismatch =
    QStringLiteral("The selected installer recipe or package manager no longer matches the signed app catalog.");
const QString kUnboundDestination = QStringLiteral(
    "Quillmere could not bind this reviewed installer to a safe user-owned destination. Nothing was installed.");
const QString kUnboundUpdate =
    QStringLiteral("This installation's update provider could not be bound safely. Nothing was changed.");
const QString kUnreadableTarball = QStringLiteral(
    "Quillmere could not keep the downloaded npm package in a private folder to check it. Nothing was installed.");
const QString kGeminiPackagePath = QStringLiteral("/lib/node_modules/@google/gemini-cli/");

bool isExecutableFile(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1); }

QString directoryOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// Node's verdict before an npm install.
struct NodeCompatible {};
struct NodeInterrupted {};
struct NodeRefused {
    QString reason;
    std::optional<std::int32_t> exitCode;
};
using NodeRuntimeCheck = std::variant<NodeCompatible, NodeInterrupted, NodeRefused>;

InstallResult refusal(const QString& sentence) {
    InstallResult result;
    result.launchError = sentence;
    return result;
}

InstallResult cancelledResult() {
    InstallResult result;
    result.cancelled = true;
    return result;
}

InstallResult providerResult(const BoundedProcessRunner::Result& run) {
    InstallResult result;
    result.succeeded = isCleanRun(run);
    result.timedOut = run.timedOut;
    result.cancelled = run.cancelled;
    result.sideEffectMayHaveStarted = run.processStarted;
    result.exitCode = run.terminationStatus;
    result.launchError = run.launchError;
    return result;
}

UpdateResult asUpdate(const InstallResult& install, std::optional<QString> beforeVersion, QString commandDisplay) {
    return {install.succeeded, install.timedOut,    install.cancelled,        install.sideEffectMayHaveStarted,
            install.exitCode,  install.launchError, std::move(beforeVersion), std::move(commandDisplay)};
}

BoundedProcessRunner::Result runInstallerProcess(const QString& executable, const QStringList& arguments,
                                                 double timeout, qint64 maximum, const QString& managerPath,
                                                 const Host& host, const EffectCancellationTokenPtr& token) {
    return BoundedProcessRunner::runBlocking(executable, arguments, timeout, maximum, std::nullopt,
                                             installerEnvironmentOverrides(managerPath, host),
                                             installerBaseEnvironment(host), token);
}

std::optional<QString> resolvePackageManager(Manager manager, const EffectCancellationTokenPtr& token,
                                             const Host& host) {
    if (token && token->isCancelled()) return std::nullopt;
    const QString name = rawValue(manager);
    QStringList candidates;
    for (const QString& directory : host.packageManagerDirectories) candidates.append(directory + u'/' + name);
    for (const QString& entry : host.applicationEnvironment.value(QStringLiteral("PATH")).split(u':')) {
        if (entry.startsWith(u'/')) candidates.append(QDir(entry).filePath(name));
    }
    for (const QString& candidate : candidates) {
        if (Policy::packageManagerPathIsValid(candidate, manager, isExecutableFile)) return candidate;
    }
    if (!host.loginShell) return std::nullopt;

    // Programs only; the name is one of two fixed words and the answer is printed raw
    // after a marker, so the user's start-up files cannot change either.
    const QString marker = QStringLiteral("__QUIL_PKG_") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(u'-') +
                           QStringLiteral("__");
    const QString script = host.loginShell->programLookupScript(name, marker);
    const auto run = BoundedProcessRunner::runBlocking(host.loginShell->path, host.loginShell->scriptArguments(script),
                                                       lookupTimeoutSeconds, lookupMaximumBytes, std::nullopt, {},
                                                       host.applicationEnvironment, token);
    if (!isCleanRun(run)) return std::nullopt;
    std::optional<QString> found;
    for (const QString& line : run.standardOutput.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(marker)) found = trimmed.mid(marker.size());
    }
    if (!found || !Policy::packageManagerPathIsValid(*found, manager, isExecutableFile)) return std::nullopt;
    return found;
}

std::optional<QString> resolveNodeExecutable(const QString& npmPath, const Host& host) {
    if (!npmPath.startsWith(u'/') || lastComponent(npmPath) != QLatin1String("npm") || !isExecutableFile(npmPath))
        return std::nullopt;
    QStringList candidates{directoryOf(npmPath) + QStringLiteral("/node")};
    for (const QString& directory : host.nodeDirectories) {
        const QString candidate = directory + QStringLiteral("/node");
        if (!candidates.contains(candidate)) candidates.append(candidate);
    }
    for (const QString& candidate : candidates) {
        if (candidate.startsWith(u'/') && lastComponent(candidate) == QLatin1String("node") &&
            isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

NodeRuntimeCheck checkNodeRuntime(const TerminalAgentInstallRecipe& recipe, const QString& npmPath,
                                  const EffectCancellationTokenPtr& token, const Host& host) {
    if (recipe.packageManager != Manager::npm || !recipe.npmPackageIdentity) {
        return NodeRefused{QStringLiteral("The selected npm package is missing its signed Node.js compatibility "
                                          "identity."),
                           std::nullopt};
    }
    const std::optional<std::int64_t> minimum = recipe.npmPackageIdentity->minimumNodeMajor;
    const std::optional<QString> node = resolveNodeExecutable(npmPath, host);
    if (!node) {
        QString reason = QStringLiteral(
            "npm is available, but no executable Node.js runtime was found beside the selected npm executable or in "
            "Quillmere's fixed system paths.");
        if (minimum)
            reason += QStringLiteral(" This agent requires Node.js ") + QString::number(*minimum) +
                      QStringLiteral(" or newer.");
        reason += QStringLiteral(" No package install was attempted.");
        return NodeRefused{reason, std::nullopt};
    }
    const auto run = runInstallerProcess(*node, {QStringLiteral("--version")}, nodeCheckTimeoutSeconds,
                                         nodeCheckMaximumBytes, npmPath, host, token);
    if (run.cancelled) return NodeInterrupted{};
    if (run.timedOut) {
        return NodeRefused{QStringLiteral("npm is available, but Quillmere's bounded Node.js version check timed "
                                          "out. No package install was attempted."),
                           run.terminationStatus};
    }
    if (!isCleanRun(run)) {
        return NodeRefused{QStringLiteral("npm is available, but Quillmere could not run the selected Node.js "
                                          "runtime's version check. No package install was attempted."),
                           run.terminationStatus};
    }
    const std::optional<std::int64_t> major = Policy::nodeMajorVersion(run.standardOutput);
    if (!major) {
        return NodeRefused{QStringLiteral("npm is available, but its selected Node.js runtime returned an "
                                          "unrecognized version. No package install was attempted."),
                           run.terminationStatus};
    }
    if (minimum && *major < *minimum) {
        return NodeRefused{QStringLiteral("npm is available, but ") + recipe.agentDisplayName +
                               QStringLiteral(" requires Node.js ") + QString::number(*minimum) +
                               QStringLiteral(" or newer; the selected runtime is ") + run.standardOutput.trimmed() +
                               QStringLiteral(". No package install was attempted."),
                           run.terminationStatus};
    }
    return NodeCompatible{};
}

// The Node check, then the registry's content identity of the pinned version; none when
// both passed, else the result that stops the install.
std::optional<InstallResult> npmPreflight(const TerminalAgentInstallRecipe& recipe, const QString& npmPath,
                                          const EffectCancellationTokenPtr& token, const Host& host) {
    const auto nodeVerdict = [&]() -> std::optional<InstallResult> {
        const NodeRuntimeCheck check = checkNodeRuntime(recipe, npmPath, token, host);
        if (std::holds_alternative<NodeInterrupted>(check)) return cancelledResult();
        if (const auto* refused = std::get_if<NodeRefused>(&check)) {
            InstallResult result = refusal(refused->reason);
            result.exitCode = refused->exitCode;
            return result;
        }
        return std::nullopt;
    };
    if (auto stop = nodeVerdict()) return stop;

    const std::optional<QStringList> query = Policy::npmRegistryMetadataArguments(recipe);
    if (!query) return refusal(QStringLiteral("The npm package is missing its signed version and content identity."));
    const auto run =
        runInstallerProcess(npmPath, *query, registryTimeoutSeconds, registryMaximumBytes, npmPath, host, token);
    if (run.cancelled) {
        InstallResult result = cancelledResult();
        result.exitCode = run.terminationStatus;
        return result;
    }
    if (run.launchError) {
        InstallResult result;
        result.timedOut = run.timedOut;
        result.exitCode = run.terminationStatus;
        result.launchError = run.launchError;
        return result;
    }
    if (!isCleanRun(run)) {
        InstallResult result =
            refusal(QStringLiteral("Quillmere could not verify this package against the official npm registry."));
        result.timedOut = run.timedOut;
        result.exitCode = run.terminationStatus;
        return result;
    }
    if (!Policy::npmRegistryMetadataMatches(run.standardOutput, recipe)) {
        InstallResult result = refusal(registryMismatch);
        result.exitCode = 0;
        return result;
    }
    // Node may have been replaced while the registry answered.
    return nodeVerdict();
}

// What an npm install runs once its tarball is fetched and checked: the manager, its pinned
// vector and where that package's tarball comes from.
struct NpmTarballInstall {
    NpmPackageIdentity identity;
    NpmTarballSource source;
    QString npm;
    QStringList arguments;
};

// Either the install's outcome, or the npm install still to run from a verified tarball.
using PreparedInstall = std::variant<InstallResult, NpmTarballInstall>;

NpmTarballSource npmTarballSource(const NpmPackageIdentity& identity, const Host& host) {
    if (host.npmTarball) return host.npmTarball(identity);
    return {TerminalAgentInstallSettings::npmRegistry(), identity.integrity};
}

// The recipe with the content identity its tarball is held to, so that the registry's answer
// and the fetched tarball are judged against the same pin.
TerminalAgentInstallRecipe heldTo(TerminalAgentInstallRecipe recipe, const NpmTarballSource& source) {
    if (recipe.npmPackageIdentity) recipe.npmPackageIdentity->integrity = source.integrity;
    return recipe;
}

PreparedInstall prepareInstall(const SelectedRecipe& selected, const EffectCancellationTokenPtr& token,
                               const Host& host) {
    if (token && token->isCancelled()) return cancelledResult();
    const TerminalAgentInstallRecipe& recipe = *selected.provider.recipe;
    if (!Policy::recipeIsInstallable(recipe) || !selected.packageManagerPath ||
        !Policy::packageManagerPathIsValid(*selected.packageManagerPath, recipe.packageManager, isExecutableFile))
        return refusal(kCatalogMismatch);
    const QString manager = *selected.packageManagerPath;

    std::optional<NpmTarballSource> source;
    if (recipe.packageManager == Manager::npm) {
        source = npmTarballSource(*recipe.npmPackageIdentity, host);
        if (auto stop = npmPreflight(heldTo(recipe, *source), manager, token, host)) return *stop;
    }
    const std::optional<QStringList> arguments = Policy::resolvedInstallationArguments(recipe, host.homeDirectory);
    if (!arguments) return refusal(kUnboundDestination);
    if (source) return NpmTarballInstall{*recipe.npmPackageIdentity, *source, manager, *arguments};
    return providerResult(runInstallerProcess(manager, *arguments, host.providerDeadlineSeconds, providerMaximumBytes,
                                              manager, host, token));
}

// npm on the tarball at `path` once its digest is the pinned one; the caller's folder holds it.
InstallResult installVerifiedTarball(const NpmTarballInstall& plan, const QString& path,
                                     const EffectCancellationTokenPtr& token, const Host& host) {
    if (token && token->isCancelled()) return cancelledResult();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refusal(kUnreadableTarball);
    QCryptographicHash digest(QCryptographicHash::Sha512);
    if (!digest.addData(&file) || file.error() != QFileDevice::NoError) return refusal(kUnreadableTarball);
    if (!Policy::npmTarballMatches(digest.result(), plan.source.integrity)) return refusal(tarballMismatch);
    const std::optional<QStringList> arguments =
        Policy::tarballInstallationArguments(plan.arguments, plan.identity, path);
    if (!arguments) return refusal(kUnboundDestination);
    return providerResult(runInstallerProcess(plan.npm, *arguments, host.providerDeadlineSeconds, providerMaximumBytes,
                                              plan.npm, host, token));
}

// npm would fetch the package itself and install whatever the registry serves then: the
// tarball is fetched here into a private folder, held to the pin, and that file installed.
QCoro::Task<InstallResult> installNpmTarball(NpmTarballInstall plan, EffectCancellationTokenPtr token, Host host) {
    const std::optional<QString> address = Policy::npmTarballURL(plan.identity, plan.source.registry);
    if (!address) co_return refusal(kUnboundDestination);
    // Made 0700: nobody else can swap the file between its check and npm's read.
    QTemporaryDir folder(QDir(host.temporaryDirectory).filePath(QStringLiteral("quillmere-npm-XXXXXX")));
    if (!folder.isValid()) co_return refusal(kUnreadableTarball);
    const QString path = folder.filePath(plan.identity.packageName.section(u'/', -1) + u'-' + plan.identity.version +
                                         QStringLiteral(".tgz"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) co_return refusal(kUnreadableTarball);
    BoundedHTTPSDownload download(Clock::system(), *address, tarballMaximumBytes, &file, token);
    const CursorAgentVerifiedInstaller::Expected<BoundedHTTPSDownload::Body> fetched =
        co_await download.run(tarballTimeoutSeconds);
    file.close();
    if (!fetched) {
        if (std::holds_alternative<CursorAgentVerifiedInstaller::Cancelled>(fetched.error()))
            co_return cancelledResult();
        co_return refusal(QStringLiteral("Quillmere could not download the pinned package from the official npm "
                                         "registry: ") +
                          CursorAgentVerifiedInstaller::describe(fetched.error()) +
                          QStringLiteral(" Nothing was installed."));
    }
    auto installing = WorkerThread::run<InstallResult>([=] { return installVerifiedTarball(plan, path, token, host); });
    co_return co_await installing;
}

std::optional<QString> versionStringBlocking(const QString& executablePath, const EffectCancellationTokenPtr& token,
                                             const Host& host) {
    const auto run = runInstallerProcess(executablePath, {QStringLiteral("--version")}, probeTimeoutSeconds,
                                         versionMaximumBytes, executablePath, host, token);
    if (!isCleanRun(run)) return std::nullopt;
    const QString text = run.standardOutput.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text.left(versionMaximumCharacters);
}

QString commandLine(const QString& executable, const QStringList& arguments) {
    QStringList words{TerminalAgentInstallQuoting::displayQuote(executable)};
    for (const QString& argument : arguments) words.append(TerminalAgentInstallQuoting::displayQuote(argument));
    return words.join(u' ');
}

// An update that still installs a verified npm tarball, and what it reports around that.
struct NpmTarballUpdate {
    NpmTarballInstall install;
    std::optional<QString> beforeVersion;
    QString commandDisplay;
};

// Either the update's outcome, or the npm install still to run from a verified tarball.
using PreparedUpdate = std::variant<UpdateResult, NpmTarballUpdate>;

PreparedUpdate prepareUpdate(AgentKind agent, const QString& executablePath, const EffectCancellationTokenPtr& token,
                             const Host& host) {
    if (token && token->isCancelled()) return asUpdate(cancelledResult(), std::nullopt, QString());
    const std::optional<QString> before = versionStringBlocking(executablePath, token, host);

    const AgentProfile& profile = agentProfile(agent);
    if (!profile.capabilities.supportsUpdate) return asUpdate(refusal(kUnboundUpdate), before, QString());
    if (profile.updateSubcommand) {
        const QStringList arguments{QString::fromLatin1(profile.updateSubcommand)};
        const auto run = runInstallerProcess(executablePath, arguments, host.providerDeadlineSeconds,
                                             providerMaximumBytes, executablePath, host, token);
        return asUpdate(providerResult(run), before, commandLine(executablePath, arguments));
    }

    // Gemini CLI has no update command of its own: it is installed again the way it came.
    const QString resolved = QFileInfo(executablePath).canonicalFilePath();
    if (const qsizetype at = resolved.indexOf(kGeminiPackagePath); at >= 0) {
        // npm's own "@latest" would run whatever the registry serves now: the pinned,
        // verified recipe is installed again under the prefix the program came from.
        const QString prefix = resolved.left(at);
        const auto npm = prefix.startsWith(u'/') ? resolvePackageManager(Manager::npm, token, host) : std::nullopt;
        const QList<TerminalAgentInstallRecipe> recipes = Policy::recipes(QStringLiteral("gemini"));
        const auto recipe = std::find_if(recipes.begin(), recipes.end(), [](const TerminalAgentInstallRecipe& each) {
            return each.packageManager == Manager::npm;
        });
        const std::optional<QStringList> arguments =
            recipe != recipes.end() ? Policy::installationArgumentsWithPrefix(*recipe, prefix) : std::nullopt;
        if (!npm || !arguments) return asUpdate(refusal(kUnboundUpdate), before, QString());
        const QString display = commandLine(*npm, *arguments);
        const NpmTarballSource source = npmTarballSource(*recipe->npmPackageIdentity, host);
        if (auto stop = npmPreflight(heldTo(*recipe, source), *npm, token, host))
            return asUpdate(*stop, before, display);
        return NpmTarballUpdate{{*recipe->npmPackageIdentity, source, *npm, *arguments}, before, display};
    }
    if (resolved.contains(QLatin1String("/Cellar/")) || resolved.contains(QLatin1String("/homebrew/"))) {
        const auto brew = resolvePackageManager(Manager::brew, token, host);
        if (!brew) return asUpdate(refusal(kUnboundUpdate), before, QString());
        const QStringList arguments{QStringLiteral("upgrade"), QStringLiteral("gemini-cli")};
        const auto run = runInstallerProcess(*brew, arguments, host.providerDeadlineSeconds, providerMaximumBytes,
                                             *brew, host, token);
        return asUpdate(providerResult(run), before, commandLine(*brew, arguments));
    }
    return asUpdate(refusal(kUnboundUpdate), before, QString());
}

SelectionOutcome selectBlocking(const QString& agentRawValue, const EffectCancellationTokenPtr& token,
                                const Host& host) {
    for (const TerminalAgentInstallProvider& provider : Policy::providers(agentRawValue)) {
        if (provider.isCursorVerifiedArchive()) return {SelectedRecipe{provider, std::nullopt}, std::nullopt};
    }
    const QList<TerminalAgentInstallRecipe> recipes = Policy::recipes(agentRawValue);
    if (recipes.isEmpty()) {
        return {std::nullopt,
                QStringLiteral("This Quillmere build has no reviewed automatic installation provider for that agent.")};
    }
    QMap<Manager, QString> resolved;
    std::optional<QString> reason;
    for (const TerminalAgentInstallRecipe& recipe : recipes) {
        if (!Policy::recipeIsInstallable(recipe) || resolved.contains(recipe.packageManager)) continue;
        const std::optional<QString> path = resolvePackageManager(recipe.packageManager, token, host);
        if (!path) continue;
        resolved.insert(recipe.packageManager, *path);
        const SelectedRecipe selected{TerminalAgentInstallProvider::packageManager(recipe), *path};
        if (recipe.packageManager == Manager::brew) return {selected, std::nullopt};
        const NodeRuntimeCheck check = checkNodeRuntime(recipe, *path, token, host);
        if (std::holds_alternative<NodeCompatible>(check)) return {selected, std::nullopt};
        if (std::holds_alternative<NodeInterrupted>(check)) {
            reason = QStringLiteral(
                "npm is available, but Quillmere could not finish its bounded Node.js compatibility check.");
        } else {
            reason = std::get<NodeRefused>(check).reason;
        }
    }
    if (reason) return {std::nullopt, reason};
    return {std::nullopt, QStringLiteral("Neither Homebrew nor npm is available in the user's login shell. Quillmere "
                                         "never installs a package manager or uses sudo.")};
}

CursorAgentVerifiedInstaller::InstallContext cursorArchiveContext(const Host& host) {
    if (host.cursorArchive) return host.cursorArchive(host.homeDirectory);
    return CursorAgentVerifiedInstaller::InstallContext::build(host.homeDirectory);
}

}  // namespace

Host Host::system() {
    Host host;
    host.homeDirectory = QDir::homePath();
    host.temporaryDirectory = QDir::tempPath();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    host.userName = environment.value(QStringLiteral("USER"), environment.value(QStringLiteral("LOGNAME")));
    for (const QString& key : environment.keys()) host.applicationEnvironment.insert(key, environment.value(key));
    host.packageManagerDirectories = {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                                      QStringLiteral("/usr/bin")};
    host.nodeDirectories = {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                            QStringLiteral("/usr/bin"),          QStringLiteral("/bin"),
                            QStringLiteral("/usr/sbin"),         QStringLiteral("/sbin")};
    host.loginShell = LoginShell::ofThisUser();
    return host;
}

bool isCleanRun(const BoundedProcessRunner::Result& result) {
    return !result.launchError && !result.timedOut && !result.cancelled && result.terminationStatus == 0 &&
           result.descendantInspectionComplete && !result.survivingDescendantsWereTerminated &&
           !result.outputReadersWereForceClosed;
}

Environment installerBaseEnvironment(const Host& host) {
    return {
        {QStringLiteral("HOME"), host.homeDirectory},
        {QStringLiteral("USER"), host.userName},
        {QStringLiteral("LOGNAME"), host.userName},
        {QStringLiteral("SHELL"), host.loginShell ? host.loginShell->path : LoginShell::ofThisUser().path},
        {QStringLiteral("TMPDIR"), host.temporaryDirectory},
        {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
        {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")},
        {QStringLiteral("TERM"), QStringLiteral("dumb")},
        {QStringLiteral("NO_COLOR"), QStringLiteral("1")},
    };
}

Environment installerEnvironmentOverrides(const QString& managerPath, const Host& host) {
    const QString path = QDir(host.homeDirectory).filePath(QStringLiteral(".local/bin")) + u':' +
                         directoryOf(managerPath) +
                         QStringLiteral(":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    return {
        {QStringLiteral("PATH"), path},
        {QStringLiteral("CI"), QStringLiteral("1")},
        {QStringLiteral("HOMEBREW_NO_ENV_HINTS"), QStringLiteral("1")},
    };
}

QCoro::Task<SelectionOutcome> selectRecipeOutcome(QString agentRawValue, EffectCancellationTokenPtr cancellationToken,
                                                  Host host) {
    auto selecting =
        WorkerThread::run<SelectionOutcome>([=] { return selectBlocking(agentRawValue, cancellationToken, host); });
    co_return co_await selecting;
}

std::optional<SelectedRecipe> selection(const QString& agentRawValue, const QString& providerID,
                                        const std::optional<QString>& packageManagerPath) {
    for (const TerminalAgentInstallProvider& provider : Policy::providers(agentRawValue)) {
        if (provider.identifier() != providerID) continue;
        if (provider.isCursorVerifiedArchive()) {
            if (packageManagerPath) return std::nullopt;
            return SelectedRecipe{provider, std::nullopt};
        }
        if (!packageManagerPath ||
            !Policy::packageManagerPathIsValid(*packageManagerPath, provider.recipe->packageManager, isExecutableFile))
            return std::nullopt;
        return SelectedRecipe{provider, packageManagerPath};
    }
    return std::nullopt;
}

bool selectionIsStillValid(const SelectedRecipe& selected) {
    if (selected.provider.isCursorVerifiedArchive()) return !selected.packageManagerPath;
    const TerminalAgentInstallRecipe& recipe = *selected.provider.recipe;
    return selected.packageManagerPath && Policy::recipeIsInstallable(recipe) &&
           Policy::packageManagerPathIsValid(*selected.packageManagerPath, recipe.packageManager, isExecutableFile);
}

QCoro::Task<InstallResult> install(SelectedRecipe selected, EffectCancellationTokenPtr cancellationToken, Host host) {
    // Taken before the first suspension: a second call made meanwhile is refused.
    auto lease = TerminalAgentInstallLease::shared().tryTake();
    if (!lease) co_return refusal(installBusy);
    if (selected.provider.isCursorVerifiedArchive()) {
        if (selected.packageManagerPath)
            co_return refusal(QStringLiteral("The Cursor archive provider was rebound to an unexpected executable."));
        auto archive = CursorAgentVerifiedInstaller::install(cancellationToken, cursorArchiveContext(host));
        co_return co_await archive;
    }
    auto preparing =
        WorkerThread::run<PreparedInstall>([=] { return prepareInstall(selected, cancellationToken, host); });
    PreparedInstall prepared = co_await preparing;
    if (auto* done = std::get_if<InstallResult>(&prepared)) co_return *done;
    auto installing = installNpmTarball(std::get<NpmTarballInstall>(std::move(prepared)), cancellationToken, host);
    co_return co_await installing;
}

QCoro::Task<UpdateResult> update(AgentKind agent, QString executablePath, EffectCancellationTokenPtr cancellationToken,
                                 Host host) {
    if (agent == AgentKind::shell || !isExecutableFile(executablePath)) {
        co_return asUpdate(refusal(QStringLiteral("The requested coding-agent executable is unavailable.")),
                           std::nullopt, QString());
    }
    auto lease = TerminalAgentInstallLease::shared().tryTake();
    if (!lease) co_return asUpdate(refusal(updateBusy), std::nullopt, QString());
    auto preparing = WorkerThread::run<PreparedUpdate>(
        [=] { return prepareUpdate(agent, executablePath, cancellationToken, host); });
    PreparedUpdate prepared = co_await preparing;
    if (auto* done = std::get_if<UpdateResult>(&prepared)) co_return *done;
    NpmTarballUpdate plan = std::get<NpmTarballUpdate>(std::move(prepared));
    auto installing = installNpmTarball(std::move(plan.install), cancellationToken, host);
    const InstallResult installed = co_await installing;
    co_return asUpdate(installed, std::move(plan.beforeVersion), std::move(plan.commandDisplay));
}

QCoro::Task<bool> verifyExecutable(QString path, QString agentRawValue, EffectCancellationTokenPtr cancellationToken) {
    auto verifying = WorkerThread::run<bool>([=] {
        if (!path.startsWith(u'/') || !isExecutableFile(path)) return false;
        const QString argument =
            agentRawValue.toLower() == QLatin1String("grok") ? QStringLiteral("version") : QStringLiteral("--version");
        const auto run = BoundedProcessRunner::runBlocking(path, {argument}, probeTimeoutSeconds, verifyMaximumBytes,
                                                           std::nullopt, {}, std::nullopt, cancellationToken);
        return isCleanRun(run);
    });
    co_return co_await verifying;
}

QCoro::Task<std::optional<QString>> versionString(QString executablePath, EffectCancellationTokenPtr cancellationToken,
                                                  Host host) {
    auto reading = WorkerThread::run<std::optional<QString>>(
        [=] { return versionStringBlocking(executablePath, cancellationToken, host); });
    co_return co_await reading;
}

}  // namespace qm::TerminalAgentInstaller
