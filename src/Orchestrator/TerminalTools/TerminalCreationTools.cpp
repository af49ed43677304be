#include "Orchestrator/TerminalTools/TerminalCreationTools.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>
#include <QUuid>

#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Orchestrator/TerminalTools/AgentSuiteTool.h"
#include "Orchestrator/TerminalTools/TerminalAgentConfigurationTool.h"
#include "Orchestrator/TerminalTools/TerminalConversationTools.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

using Configuration = TerminalAgentLaunchConfiguration;
using ConfigurationError = Configuration::ConfigurationError;

constexpr int kSelectorMaximum = 240;
constexpr int kCreationModelMaximum = 240;
constexpr int kCreationEffortMaximum = 16;
// The dry run's program: only the command line is built, nothing runs.
const QString kDryRunExecutable = QStringLiteral("/usr/bin/true");

const QStringList kCreationAcceptedEfforts{QStringLiteral("minimal"), QStringLiteral("low"),   QStringLiteral("medium"),
                                           QStringLiteral("high"),    QStringLiteral("xhigh"), QStringLiteral("max"),
                                           QStringLiteral("ultra")};

const QString kUnresolvedKind = QStringLiteral(
    "The terminal kind was not explicitly resolved. Choose Codex, Claude, Gemini, OpenCode, Cursor, Grok, or a plain "
    "terminal.");
const QString kCreationFolderUnavailable = QStringLiteral(
    "The active workspace folder is unavailable. Choose an existing project folder for the workspace before opening a "
    "terminal.");
const QString kSelectorUnbound = QStringLiteral(
    "The exact session selector was not present in the user's request. Open the provider's session picker instead of "
    "inventing a chat id or title.");
const QString kNoProvider = QStringLiteral("No reviewed automatic installation provider is usable on this computer.");

std::optional<AgentKind> requestedAgent(const QJsonObject& args) {
    const std::optional<QString> named = IntentAuthority::stringArgument(args, QStringLiteral("agent"));
    if (!named) return std::nullopt;
    return AgentKinds::parse(named->trimmed());
}

std::optional<bool> flagArgument(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

QJsonObject configurationFailure(const QString& message, const QString& code, AgentKind agent) {
    QJsonObject failure = ToolResults::refused(message, code);
    failure.insert(QStringLiteral("capabilities"), lifecycleCapabilities(agent));
    return failure;
}

QJsonObject unsupportedConfiguration(const ConfigurationError& error, AgentKind agent) {
    return configurationFailure(describe(error), QStringLiteral("agent_launch_configuration_unsupported"), agent);
}

// A value that begins with "-" would reach the agent's program as an option of its own,
// whichever way its command line passes the value.
std::optional<ConfigurationError> optionLikeSetting(const Configuration& configuration) {
    const auto optionLike = [](const std::optional<QString>& value) { return value && value->startsWith(u'-'); };
    if (optionLike(configuration.sessionSelector))
        return ConfigurationError::invalidValue(QStringLiteral("session selector"));
    if (optionLike(configuration.model)) return ConfigurationError::invalidValue(QStringLiteral("model"));
    if (optionLike(configuration.reasoningEffort))
        return ConfigurationError::invalidValue(QStringLiteral("reasoning effort"));
    return std::nullopt;
}

// The selector is the user's: in their words, or one the listing just offered them.
bool selectorIsBound(const QString& selector, const ToolExecutionContext& context, const QStringList& listed) {
    const QString wanted = IntentAuthority::foldedText(selector);
    if (wanted.isEmpty()) return false;
    if (IntentAuthority::foldedText(context.userIntent).contains(wanted)) return true;
    for (const QString& entry : listed)
        if (IntentAuthority::foldedText(entry) == wanted) return true;
    return false;
}

QString programName(AgentKind agent) { return executableName(agent).value_or(displayName(agent)); }

QString notFoundMessage(AgentKind agent) {
    return displayName(agent) + QStringLiteral(" is not installed or `") + programName(agent) +
           QStringLiteral("` is not available in the login-shell PATH.");
}

QJsonObject offerDescription(const PendingAgentInstallOffer& offer) {
    return {{QStringLiteral("automatic_install_available"), true},
            {QStringLiteral("offer_token"), offer.token},
            {QStringLiteral("agent"), displayName(offer.agent)},
            {QStringLiteral("provider"), AgentInstallOffers::providerName(offer.selectedRecipe)},
            {QStringLiteral("command"), AgentInstallOffers::commandDisplay(offer.selectedRecipe)},
            {QStringLiteral("expires_in_seconds"), AgentInstallOffers::lifetimeSeconds},
            {QStringLiteral("requires_fresh_user_approval"), true},
            {QStringLiteral("confirmation_mode"), QStringLiteral("gemini_semantic_selection")},
            {QStringLiteral("authentication"),
             QStringLiteral("The installed agent will authenticate inside its visible full terminal.")}};
}

}  // namespace

TerminalCreationTools::TerminalCreationTools(const ToolRouter::Services& services, AgentInstallOffers& offers,
                                             const ToolRouter& router)
    : m_services(services), m_offers(offers), m_router(router) {
    m_suite = std::make_unique<AgentSuiteTool>(
        services, router,
        AgentSuiteTool::Host{.openCard =
                                 [this](AgentKind agent, const AgentSuiteTool::ExecutableResult& executable,
                                        const QString& folder, EffectCancellationToken& token) {
                                     return openCard(agent, executable, folder, std::nullopt,
                                                     TerminalAgentLaunchConfiguration{}, token);
                                 },
                             .missingAgentResult =
                                 [this](AgentKind agent, QString directory, ToolExecutionContext context,
                                        EffectCancellationTokenPtr token) {
                                     return missingTerminalAgentResult(agent, std::move(directory), std::nullopt,
                                                                       std::move(context), std::move(token));
                                 }});
}

TerminalCreationTools::~TerminalCreationTools() = default;

void TerminalCreationTools::install(ToolRouter& router) {
    if (!m_services.terminals || !m_services.canvas || !m_services.workspaces) return;
    router.setHandler(ToolName::createTerminal,
                      [this](QJsonObject args, ToolExecutionContext context, EffectCancellationTokenPtr token) {
                          return createTerminal(std::move(args), std::move(context), std::move(token));
                      });
    router.setHandler(ToolName::openAgentSuite,
                      [this](QJsonObject args, ToolExecutionContext context, EffectCancellationTokenPtr token) {
                          return openAgentSuite(std::move(args), std::move(context), std::move(token));
                      });
}

QDateTime TerminalCreationTools::now() const {
    return m_services.clock ? m_services.clock->now() : QDateTime::currentDateTimeUtc();
}

QString TerminalCreationTools::activeWorkspaceName() const {
    const std::optional<QuillmereWorkspace> workspace = m_services.workspaces->activeWorkspace();
    return workspace ? workspace->name : QString();
}

QStringList TerminalCreationTools::listedSelectors() const {
    const TerminalConversationTools* conversations = m_router.terminalConversationTools();
    return conversations ? conversations->recentlyListedConversationSelectors() : QStringList();
}

std::expected<CanvasNode, TerminalLaunchError> TerminalCreationTools::openCard(
    AgentKind agent, const std::expected<std::optional<QString>, TerminalLaunchError>& executable,
    const QString& folder, const std::optional<QString>& title, const TerminalAgentLaunchConfiguration& configuration,
    EffectCancellationToken& token) {
    if (!executable) return std::unexpected(executable.error());
    std::optional<std::expected<CanvasNode, TerminalLaunchError>> opened = token.performIfActiveReturning(
        [&] { return m_services.canvas->addPreparedTerminal(agent, *executable, folder, title, configuration); });
    if (!opened) return std::unexpected(TerminalLaunchError::cancelled());
    return std::move(*opened);
}

// --- One card -------------------------------------------------------------------------------

QCoro::Task<QJsonObject> TerminalCreationTools::createTerminal(QJsonObject args, ToolExecutionContext context,
                                                               EffectCancellationTokenPtr token) {
    if (!token) token = std::make_shared<EffectCancellationToken>();
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const std::optional<AgentKind> agent = requestedAgent(args);
    if (!agent)
        co_return QJsonObject{
            {QStringLiteral("error"), kUnresolvedKind},
            {QStringLiteral("supported_agents"), QJsonArray::fromStringList(AgentKinds::schemaValues())},
            {QStringLiteral("status"), QStringLiteral("failed")}};
    const std::optional<QString> folder = m_router.availableActiveWorkspaceFolder();
    if (!folder) co_return ToolResults::failed(kCreationFolderUnavailable);
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();

    const std::weak_ptr<const bool> alive = m_alive;
    auto preparing = preparedTerminalLaunchConfiguration(*agent, args, context);
    PreparedLaunch prepared = co_await std::move(preparing);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (prepared.failure) co_return *prepared.failure;
    const Configuration configuration = *prepared.configuration;

    auto resolving = m_services.terminals->prepareExecutable(*agent, token);
    const TerminalManager::ExecutableResult executable = co_await std::move(resolving);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    const std::optional<QString> title = IntentAuthority::stringArgument(args, QStringLiteral("title"));
    const std::expected<CanvasNode, TerminalLaunchError> opened =
        openCard(*agent, executable, *folder, title, configuration, *token);
    if (!opened) {
        const TerminalLaunchError& error = opened.error();
        if (error.kind() == TerminalLaunchError::Kind::cancelled) co_return ToolResults::cancelledBeforeLocalCommit();
        if (error.kind() != TerminalLaunchError::Kind::executableUnavailable)
            co_return ToolResults::failed(describe(error));
        if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
        auto offering = missingTerminalAgentResult(*agent, *folder, title, std::move(context), token);
        QJsonObject missing = co_await std::move(offering);
        co_return missing;
    }

    const QString name = displayName(*agent);
    const QString shownFolder = m_router.abbreviatedFolder(*folder);
    if (m_services.memory) {
        m_services.memory->recordHabit(QStringLiteral("agent"), name, shownFolder);
        m_services.memory->recordHabit(QStringLiteral("project-folder"), shownFolder, std::nullopt);
    }
    QJsonObject result{
        {QStringLiteral("status"), QStringLiteral("succeeded")},
        {QStringLiteral("verified"), true},
        {QStringLiteral("effect_committed"), true},
        {QStringLiteral("agent_readiness"), QStringLiteral("pending")},
        {QStringLiteral("terminal_id"), ToolResults::terminalID(opened->id)},
        {QStringLiteral("title"), opened->title},
        {QStringLiteral("agent"), name},
        {QStringLiteral("session_mode"), rawValue(configuration.sessionMode)},
        {QStringLiteral("permission_mode"), rawValue(configuration.permissionMode)},
        {QStringLiteral("fork_session"), configuration.forkSession},
        {QStringLiteral("workspace"), activeWorkspaceName()},
        {QStringLiteral("folder"), *folder},
        {QStringLiteral("note"), QStringLiteral("The terminal panel is open and ") + name +
                                     QStringLiteral(" is starting. Use read_terminal before sending or claiming agent "
                                                    "output.")}};
    if (configuration.model) result.insert(QStringLiteral("model"), *configuration.model);
    if (configuration.reasoningEffort)
        result.insert(QStringLiteral("reasoning_effort"), *configuration.reasoningEffort);
    if (configuration.fastMode) result.insert(QStringLiteral("fast_mode"), *configuration.fastMode);
    co_return result;
}

QCoro::Task<TerminalCreationTools::PreparedLaunch> TerminalCreationTools::preparedTerminalLaunchConfiguration(
    AgentKind agent, QJsonObject args, ToolExecutionContext context) {
    const auto refuse = [agent](const ConfigurationError& error) {
        return PreparedLaunch{std::nullopt, unsupportedConfiguration(error, agent)};
    };
    TerminalAgentConfigurationTool::RequestedModel model;
    const std::optional<QString> requestedModel = IntentAuthority::stringArgument(args, QStringLiteral("model"));
    const TerminalAgentConfigurationTool* models = m_router.terminalAgentConfigurationTool();
    if (models && (m_services.catalog || !requestedModel)) {
        const std::weak_ptr<const bool> alive = m_alive;
        auto resolving = models->resolvedRequestedModel(requestedModel, agent, false);
        model = co_await std::move(resolving);
        if (alive.expired()) co_return PreparedLaunch{std::nullopt, ToolResults::cancelledBeforeLocalCommit()};
    } else if (requestedModel) {
        // Without the model lists no named model can be checked, so none is taken on trust.
        model.error = QStringLiteral("The model lists are unavailable, so no model can be chosen.");
    }
    if (model.error)
        co_return PreparedLaunch{std::nullopt,
                                 configurationFailure(*model.error, QStringLiteral("agent_model_unresolved"), agent)};

    const std::optional<QString> sessionMode = IntentAuthority::stringArgument(args, QStringLiteral("session_mode"));
    const std::optional<QString> selector = IntentAuthority::stringArgument(args, QStringLiteral("session_selector"));
    const std::optional<QString> effort = IntentAuthority::stringArgument(args, QStringLiteral("reasoning_effort"));
    const std::optional<QString> permissionMode =
        IntentAuthority::stringArgument(args, QStringLiteral("permission_mode"));

    Configuration configuration;
    if (sessionMode) {
        const auto mode = Configuration::sessionModeFromRawValue(sessionMode->toLower());
        if (!mode) co_return refuse(ConfigurationError::invalidValue(QStringLiteral("session mode")));
        configuration.sessionMode = *mode;
    }
    if (permissionMode) {
        const auto mode = Configuration::permissionModeFromRawValue(permissionMode->toLower());
        if (!mode) co_return refuse(ConfigurationError::invalidValue(QStringLiteral("permission mode")));
        configuration.permissionMode = *mode;
    }
    const auto validSelector =
        Configuration::validatedValue(selector, QStringLiteral("session selector"), kSelectorMaximum);
    if (!validSelector) co_return refuse(validSelector.error());
    const auto validModel = Configuration::validatedValue(model.model, QStringLiteral("model"), kCreationModelMaximum);
    if (!validModel) co_return refuse(validModel.error());
    std::optional<QString> normalizedEffort;
    if (effort) normalizedEffort = Configuration::normalizedReasoningEffort(*effort);
    const auto validEffort =
        Configuration::validatedValue(normalizedEffort, QStringLiteral("reasoning effort"), kCreationEffortMaximum);
    if (!validEffort) co_return refuse(validEffort.error());
    if (*validEffort && !kCreationAcceptedEfforts.contains(**validEffort))
        co_return refuse(ConfigurationError::invalidValue(QStringLiteral("reasoning effort")));

    const bool exact = configuration.sessionMode == Configuration::SessionMode::exact;
    if (*validSelector && !exact)
        co_return refuse(ConfigurationError::invalidValue(QStringLiteral("session selector")));
    if (exact && !*validSelector) co_return refuse(ConfigurationError::missingSessionSelector());

    configuration.sessionSelector = *validSelector;
    configuration.model = *validModel;
    configuration.reasoningEffort = *validEffort;
    configuration.fastMode = flagArgument(args, QStringLiteral("fast_mode"));
    configuration.forkSession = flagArgument(args, QStringLiteral("fork_session")).value_or(false);

    if (exact) {
        if (!selectorIsBound(*configuration.sessionSelector, context, listedSelectors()))
            co_return PreparedLaunch{
                std::nullopt,
                configurationFailure(kSelectorUnbound, QStringLiteral("agent_session_selector_unbound"), agent)};
    }

    if (const std::optional<ConfigurationError> refusal = optionLikeSetting(configuration)) co_return refuse(*refusal);
    const QString sessionName =
        IntentAuthority::stringArgument(args, QStringLiteral("title")).value_or(displayName(agent));
    const auto command = configuration.launchCommand(agent, kDryRunExecutable, sessionName);
    if (!command) {
        const ConfigurationError& error = command.error();
        if (error.kind() == ConfigurationError::Kind::optionLikeValue)
            co_return refuse(ConfigurationError::invalidValue(error.field()));
        co_return refuse(error);
    }
    co_return PreparedLaunch{configuration, std::nullopt};
}

QCoro::Task<QJsonObject> TerminalCreationTools::openAgentSuite(QJsonObject, ToolExecutionContext context,
                                                               EffectCancellationTokenPtr token) {
    return m_suite->openAgentSuite(std::move(context), std::move(token));
}

// --- Install offers -------------------------------------------------------------------------

QCoro::Task<QJsonObject> TerminalCreationTools::missingTerminalAgentResult(AgentKind agent, QString directory,
                                                                           std::optional<QString> title,
                                                                           ToolExecutionContext context,
                                                                           EffectCancellationTokenPtr token) {
    if (!token) token = std::make_shared<EffectCancellationToken>();
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const QString name = displayName(agent);
    const std::optional<QString> documentation = TerminalAgentInstallPolicy::documentationURL(rawValue(agent));
    QJsonObject notFound = ToolResults::failed(notFoundMessage(agent));
    if (agent == AgentKind::shell || !context.conversationID || context.conversationID->isEmpty() ||
        !context.sessionGeneration || !context.userIntentEpoch) {
        notFound.insert(QStringLiteral("automatic_install_available"), false);
        co_return notFound;
    }

    const std::weak_ptr<const bool> alive = m_alive;
    auto selecting = TerminalAgentInstaller::selectRecipeOutcome(rawValue(agent), token, m_router.installerHost());
    const TerminalAgentInstaller::SelectionOutcome outcome = co_await std::move(selecting);
    if (alive.expired() || token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();

    if (!outcome.selected) {
        QJsonObject offer{{QStringLiteral("automatic_install_available"), false},
                          {QStringLiteral("agent"), name},
                          {QStringLiteral("executable"), programName(agent)},
                          {QStringLiteral("reason"), outcome.unavailableReason.value_or(kNoProvider)}};
        if (documentation) offer.insert(QStringLiteral("official_documentation"), *documentation);
        QJsonObject limitation =
            ToolResults::failed(name + QStringLiteral(" is not installed, and a safe automatic install is unavailable "
                                                      "on this computer."));
        limitation.insert(QStringLiteral("install_offer"), offer);
        limitation.insert(QStringLiteral("next_step"),
                          QStringLiteral("Explain the limitation and offer the official installation documentation. "
                                         "Do not run a shell installer."));
        co_return limitation;
    }

    PendingAgentInstallOffer offer{
        .token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(),
        .conversationID = *context.conversationID,
        .sessionGeneration = *context.sessionGeneration,
        .originUserIntentEpoch = *context.userIntentEpoch,
        .createdAt = now(),
        .agent = agent,
        .directory = directory,
        .title = title,
        .selectedRecipe = *outcome.selected,
    };
    const QJsonObject description = offerDescription(offer);
    m_offers.store(std::move(offer));
    notFound.insert(QStringLiteral("install_offer"), description);
    notFound.insert(QStringLiteral("next_step"),
                    QStringLiteral("Ask whether to install ") + name +
                        QStringLiteral(", then wait. Only when the user's immediate next final response approves "
                                       "installation should Gemini call terminal_tool action install with the exact "
                                       "offer_token. Do not create or run any shell command."));
    co_return notFound;
}

}  // namespace qm
