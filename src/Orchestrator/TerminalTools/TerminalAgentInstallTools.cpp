#include "Orchestrator/TerminalTools/TerminalAgentInstallTools.h"

#include <QFileInfo>

#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Stores/MemoryStore.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {

namespace {

namespace Installer = TerminalAgentInstaller;

const QString kInstalledKey = QStringLiteral("installed");
const QString kNoteKey = QStringLiteral("note");
const QString kPartialKey = QStringLiteral("partial_changes_possible");

// The bound coding agent: a known name that is not the plain shell.
std::optional<AgentKind> boundAgent(const QJsonObject& args, const QString& key) {
    const std::optional<QString> text = IntentAuthority::stringArgument(args, key);
    const std::optional<AgentKind> agent = text ? AgentKinds::parse(*text) : std::nullopt;
    if (!agent || *agent == AgentKind::shell) return std::nullopt;
    return agent;
}

bool isExecutableProgram(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

enum class InstallCheck : bool { unverified, verified };
enum class InstallEffect : bool { none, installed };

QJsonObject installOutcome(const QString& status, InstallCheck check, InstallEffect effect, const QString& note) {
    return {{GateKeys::kStatus, status},
            {GateKeys::kVerified, check == InstallCheck::verified},
            {kInstalledKey, effect == InstallEffect::installed},
            {kNoteKey, note}};
}

// What the installer ran; the verified archive installs the Cursor agent's own program.
QString installedProgramName(const Installer::SelectedRecipe& selected) {
    if (selected.provider.isCursorVerifiedArchive()) return QStringLiteral("cursor-agent");
    return selected.provider.recipe->executableName;
}

// An install whose program could not be found or did not pass its probe.
QJsonObject unprovenInstall(const Installer::InstallResult& result, const Installer::SelectedRecipe& selected,
                            const EffectCancellationTokenPtr& token) {
    if (token->isCancelled())
        return installOutcome(QStringLiteral("uncertain"), InstallCheck::unverified, InstallEffect::none,
                              QStringLiteral("The provider may have completed, but interruption stopped executable "
                                             "verification and terminal launch."));
    if (result.timedOut) {
        QJsonObject answer =
            installOutcome(QStringLiteral("uncertain"), InstallCheck::unverified, InstallEffect::none,
                           QStringLiteral("The installer deadline expired and the agent executable could not "
                                          "be verified. Quillmere did not retry. Ask the user to inspect the "
                                          "selected provider before creating a new offer."));
        answer.insert(kPartialKey, result.sideEffectMayHaveStarted);
        return answer;
    }
    if (result.sideEffectMayHaveStarted) {
        QJsonObject answer =
            installOutcome(QStringLiteral("uncertain"), InstallCheck::unverified, InstallEffect::none,
                           QStringLiteral("The reviewed provider did not produce a verified executable, but "
                                          "it started and may have left partial global changes. Quillmere "
                                          "will not retry or open a terminal until the user inspects the "
                                          "provider."));
        answer.insert(kPartialKey, true);
        if (result.launchError) answer.insert(QStringLiteral("provider_error"), *result.launchError);
        if (result.exitCode) answer.insert(QStringLiteral("exit_code"), *result.exitCode);
        return answer;
    }
    const QString error = result.launchError
                              ? QStringLiteral("The allowlisted installer failed: ") + *result.launchError
                              : QStringLiteral("The allowlisted installer did not produce a verified `") +
                                    installedProgramName(selected) + QStringLiteral("` executable.");
    QJsonObject answer{{QStringLiteral("error"), error},
                       {GateKeys::kStatus, QStringLiteral("failed")},
                       {GateKeys::kVerified, true},
                       {kInstalledKey, false}};
    if (result.exitCode) answer.insert(QStringLiteral("exit_code"), *result.exitCode);
    return answer;
}

// What an update that did not end in a proven new version reports, besides its note.
QJsonObject unprovenUpdate(AgentKind agent, const Installer::UpdateResult& result, const QString& note) {
    const bool partial = result.sideEffectMayHaveStarted;
    return {{GateKeys::kStatus, QStringLiteral("uncertain")},
            {GateKeys::kVerified, false},
            {GateKeys::kCommitted, partial},
            {kPartialKey, partial},
            {QStringLiteral("agent"), displayName(agent)},
            {QStringLiteral("provider_command"), result.commandDisplay},
            {kNoteKey, note}};
}

void addVersions(QJsonObject& answer, const Installer::UpdateResult& result, const QString& current) {
    if (!result.beforeVersion) return;
    answer.insert(QStringLiteral("previous_version"), *result.beforeVersion);
    answer.insert(QStringLiteral("version_changed"), *result.beforeVersion != current);
}

std::optional<Installer::SelectedRecipe> boundSelection(const QJsonObject& args) {
    const std::optional<AgentKind> agent = boundAgent(args, GateKeys::kInstallAgent);
    const std::optional<QString> recipeID = IntentAuthority::stringArgument(args, GateKeys::kInstallRecipeID);
    if (!agent || !recipeID) return std::nullopt;
    return Installer::selection(rawValue(*agent), *recipeID,
                                IntentAuthority::stringArgument(args, GateKeys::kInstallManagerPath));
}

// An update stopped by its token or its own cancellation.
QJsonObject interruptedUpdate(AgentKind agent, const Installer::UpdateResult& result) {
    const bool partial = result.sideEffectMayHaveStarted;
    QJsonObject answer{{GateKeys::kVerified, !partial},
                       {GateKeys::kCommitted, false},
                       {kPartialKey, partial},
                       {QStringLiteral("agent"), displayName(agent)}};
    if (partial) {
        answer.insert(GateKeys::kStatus, QStringLiteral("uncertain"));
        answer.insert(kNoteKey,
                      QStringLiteral("The update was interrupted after the provider may have started changing "
                                     "files. Quillmere did not claim completion."));
    } else {
        answer.insert(GateKeys::kStatus, QStringLiteral("cancelled"));
        answer.insert(kNoteKey, QStringLiteral("The update was cancelled before the provider started."));
    }
    return answer;
}

// A program that still probes after an updater that did not report success.
QJsonObject unsucceededUpdate(AgentKind agent, const Installer::UpdateResult& result, const QString& version) {
    const bool uncertain = result.sideEffectMayHaveStarted || result.timedOut;
    QJsonObject answer{{GateKeys::kStatus, uncertain ? QStringLiteral("uncertain") : QStringLiteral("failed")},
                       {GateKeys::kVerified, !uncertain},
                       {GateKeys::kCommitted, false},
                       {kPartialKey, result.sideEffectMayHaveStarted},
                       {QStringLiteral("agent"), displayName(agent)},
                       {QStringLiteral("current_version"), version},
                       {QStringLiteral("provider_command"), result.commandDisplay}};
    if (result.timedOut)
        answer.insert(kNoteKey, QStringLiteral("The updater deadline expired. The executable still version-probes, but "
                                               "Quillmere cannot prove whether provider files changed."));
    else
        answer.insert(kNoteKey, QStringLiteral("The provider updater did not report success. The executable still "
                                               "version-probes, but Quillmere does not claim it was updated."));
    addVersions(answer, result, version);
    if (result.exitCode) answer.insert(QStringLiteral("exit_code"), *result.exitCode);
    if (result.launchError) answer.insert(QStringLiteral("provider_error"), *result.launchError);
    return answer;
}

}  // namespace

TerminalAgentInstallTools::TerminalAgentInstallTools(const ToolRouter::Services& services, const ToolRouter& router)
    : m_services(services), m_router(router) {}

void TerminalAgentInstallTools::install(ToolRouter& router) {
    if (!m_services.terminals || !m_services.canvas) return;
    router.setHandler(ToolName::installTerminalAgent,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return installTerminalAgent(std::move(args), std::move(token));
                      });
    router.setHandler(ToolName::updateTerminalAgent,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return updateTerminalAgent(std::move(args), std::move(token));
                      });
}

QCoro::Task<QJsonObject> TerminalAgentInstallTools::installTerminalAgent(QJsonObject args,
                                                                         EffectCancellationTokenPtr token) {
    if (!token) token = std::make_shared<EffectCancellationToken>();
    const std::optional<AgentKind> agent = boundAgent(args, GateKeys::kInstallAgent);
    const std::optional<Installer::SelectedRecipe> selected = boundSelection(args);
    if (!agent || !selected)
        co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("The bound install recipe or package manager "
                                                                       "changed before execution, so Quillmere "
                                                                       "stopped.")},
                              {GateKeys::kStatus, QStringLiteral("failed")}};
    if (token->isCancelled())
        co_return QJsonObject{
            {GateKeys::kStatus, QStringLiteral("cancelled")}, {GateKeys::kVerified, false}, {kInstalledKey, false}};

    const std::weak_ptr<const bool> alive = m_alive;
    auto installing = Installer::install(*selected, token, m_router.installerHost());
    const Installer::InstallResult result = co_await std::move(installing);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (result.cancelled || token->isCancelled()) {
        if (result.sideEffectMayHaveStarted) {
            QJsonObject answer = installOutcome(
                QStringLiteral("uncertain"), InstallCheck::unverified, InstallEffect::none,
                QStringLiteral("Installation was interrupted after the package provider may have started "
                               "changing global files. Quillmere did not run the installed executable or open "
                               "a terminal; inspect the provider before retrying."));
            answer.insert(kPartialKey, true);
            co_return answer;
        }
        co_return installOutcome(QStringLiteral("cancelled"), InstallCheck::unverified, InstallEffect::none,
                                 QStringLiteral("Installation was cancelled before the package provider started."));
    }

    // The provider's word is not proof: the program is found afresh and probed. Without the
    // token, so that a cancel now still lets the outcome be told.
    auto finding = m_services.terminals->reresolveExecutable(*agent);
    const TerminalManager::ExecutableResult found = co_await std::move(finding);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (!found || !*found) co_return unprovenInstall(result, *selected, token);
    auto probing = Installer::verifyExecutable(**found, rawValue(*agent), token);
    const bool proven = co_await std::move(probing);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (!proven) co_return unprovenInstall(result, *selected, token);

    const QJsonObject interrupted = installOutcome(
        QStringLiteral("uncertain"), InstallCheck::unverified, InstallEffect::installed,
        QStringLiteral("The agent executable was verified, but interruption prevented Quillmere from opening "
                       "its terminal."));
    const std::optional<QString> directory = IntentAuthority::stringArgument(args, GateKeys::kInstallDirectory);
    if (token->isCancelled()) co_return interrupted;
    const std::optional<QString> title = IntentAuthority::stringArgument(args, GateKeys::kInstallTitle);
    auto preparing = m_services.terminals->prepareExecutable(*agent, token);
    const TerminalManager::ExecutableResult executable = co_await std::move(preparing);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();

    std::optional<std::expected<CanvasNode, TerminalLaunchError>> opened;
    if (executable) {
        opened = token->performIfActiveReturning([&] {
            return m_services.canvas->addPreparedTerminal(*agent, *executable, directory, title,
                                                          TerminalAgentLaunchConfiguration{});
        });
    } else {
        opened = std::unexpected(executable.error());
    }
    if (!opened || (!*opened && opened->error().kind() == TerminalLaunchError::Kind::cancelled)) co_return interrupted;
    const QString name = displayName(*agent);
    if (!*opened)
        co_return QJsonObject{{QStringLiteral("error"), name +
                                                            QStringLiteral(" installed and its executable was "
                                                                           "verified, but the requested terminal "
                                                                           "could not be reopened: ") +
                                                            describe(opened->error())},
                              {GateKeys::kStatus, QStringLiteral("failed")},
                              {GateKeys::kVerified, false},
                              {kInstalledKey, true}};

    if (m_services.memory) {
        if (directory) {
            const QString folder = m_router.abbreviatedFolder(*directory);
            m_services.memory->recordHabit(QStringLiteral("agent"), name, folder);
            m_services.memory->recordHabit(QStringLiteral("project-folder"), folder, std::nullopt);
        } else {
            m_services.memory->recordHabit(QStringLiteral("agent"), name, std::nullopt);
        }
    }
    const CanvasNode& card = **opened;
    co_return QJsonObject{
        {GateKeys::kStatus, QStringLiteral("succeeded")},
        {GateKeys::kVerified, true},
        {QStringLiteral("agent_readiness"), QStringLiteral("pending")},
        {kInstalledKey, true},
        {QStringLiteral("terminal_id"), ToolResults::terminalID(card.id)},
        {QStringLiteral("title"), card.title},
        {QStringLiteral("agent"), name},
        {kNoteKey,
         QStringLiteral("The allowlisted provider installed the agent, its executable passed a version probe, "
                        "and the full terminal is starting. Complete any sign-in inside that visible terminal; "
                        "use read_terminal before sending or claiming output.")}};
}

QCoro::Task<QJsonObject> TerminalAgentInstallTools::updateTerminalAgent(QJsonObject args,
                                                                        EffectCancellationTokenPtr token) {
    if (!token) token = std::make_shared<EffectCancellationToken>();
    const std::optional<AgentKind> agent = boundAgent(args, GateKeys::kUpdateAgent);
    const std::optional<QString> executable = IntentAuthority::stringArgument(args, GateKeys::kUpdateExecutable);
    if (!agent || !executable || !isExecutableProgram(*executable))
        co_return QJsonObject{
            {QStringLiteral("error"),
             QStringLiteral("The coding-agent update target changed before execution, so Quillmere stopped.")},
            {GateKeys::kStatus, QStringLiteral("failed")},
            {GateKeys::kVerified, true},
            {GateKeys::kCommitted, false}};

    const Installer::Host host = m_router.installerHost();
    const std::weak_ptr<const bool> alive = m_alive;
    auto updating = Installer::update(*agent, *executable, token, host);
    const Installer::UpdateResult result = co_await std::move(updating);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (result.cancelled || token->isCancelled()) co_return interruptedUpdate(*agent, result);

    auto finding = m_services.terminals->reresolveExecutable(*agent);
    const TerminalManager::ExecutableResult found = co_await std::move(finding);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (!found)
        co_return unprovenUpdate(*agent, result,
                                 QStringLiteral("The provider returned, but Quillmere could not re-resolve the "
                                                "executable, so no successful update is claimed."));
    const QString unverified = QStringLiteral(
        "The updater may have changed files, but the resulting executable and version could not be verified. No "
        "successful update is claimed.");
    if (!*found) co_return unprovenUpdate(*agent, result, unverified);
    auto probing = Installer::verifyExecutable(**found, rawValue(*agent), token);
    const bool runs = co_await std::move(probing);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (!runs) co_return unprovenUpdate(*agent, result, unverified);
    auto reading = Installer::versionString(**found, token, host);
    const std::optional<QString> version = co_await std::move(reading);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (!version) co_return unprovenUpdate(*agent, result, unverified);

    if (!result.succeeded) co_return unsucceededUpdate(*agent, result, *version);
    QJsonObject answer{
        {GateKeys::kStatus, QStringLiteral("succeeded")},
        {GateKeys::kVerified, true},
        {GateKeys::kCommitted, true},
        {QStringLiteral("agent"), displayName(*agent)},
        {QStringLiteral("current_version"), *version},
        {QStringLiteral("provider_command"), result.commandDisplay},
        {kNoteKey, QStringLiteral("The provider updater completed and Quillmere independently re-resolved "
                                  "and version-probed the executable. Existing terminals keep their "
                                  "current process; new terminals use this verified version.")}};
    addVersions(answer, result, *version);
    co_return answer;
}

}  // namespace qm
