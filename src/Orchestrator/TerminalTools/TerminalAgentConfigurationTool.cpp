#include "Orchestrator/TerminalTools/TerminalAgentConfigurationTool.h"

#include <QJsonValue>
#include <QStringList>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/AgentModels.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Canvas/Store/CanvasAgentSessions.h"
#include "Canvas/Store/CanvasStore.h"
#include "Orchestrator/TerminalTools/TerminalCardTools.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

using Configuration = TerminalAgentLaunchConfiguration;
using ConfigurationError = Configuration::ConfigurationError;
using Application = CanvasAgentSessions::AgentPreferenceApplication;

constexpr qsizetype kOptionsNamed = 12;
constexpr int kModelMaximum = 240;
constexpr int kEffortMaximum = 16;

const QStringList kAcceptedEfforts{QStringLiteral("minimal"), QStringLiteral("low"),   QStringLiteral("medium"),
                                   QStringLiteral("high"),    QStringLiteral("xhigh"), QStringLiteral("max"),
                                   QStringLiteral("ultra")};

std::optional<QString> configurationText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool isDefaultSetting(const std::optional<QString>& text) {
    return text && text->toLower() == QLatin1String("default");
}

QJsonObject withAgentCapabilities(QJsonObject result, AgentKind agent) {
    result.insert(QStringLiteral("capabilities"), lifecycleCapabilities(agent));
    return result;
}

// What was asked of the card, each setting present only when given.
struct Requested {
    bool model = false;
    bool effort = false;
    bool permission = false;
    bool fastMode = false;
    std::optional<QString> modelValue;
    std::optional<QString> effortValue;
    Configuration::PermissionMode permissionValue = Configuration::PermissionMode::default_;
    bool fastModeValue = false;

    bool any() const { return model || effort || permission || fastMode; }
    void applyTo(Configuration& configuration) const {
        if (model) configuration.model = modelValue;
        if (effort) configuration.reasoningEffort = effortValue;
        if (permission) configuration.permissionMode = permissionValue;
        if (fastMode) configuration.fastMode = fastModeValue;
    }
    bool changes(const Configuration& current) const {
        return (model && current.model != modelValue) || (effort && current.reasoningEffort != effortValue) ||
               (permission && current.permissionMode != permissionValue) ||
               (fastMode && current.fastMode != std::optional<bool>(fastModeValue));
    }
    // The given settings as the card holds them.
    void describeInto(QJsonObject& result, const Configuration& configuration) const {
        if (model) result.insert(QStringLiteral("model"), configuration.model.value_or(QStringLiteral("default")));
        if (effort)
            result.insert(QStringLiteral("reasoning_effort"),
                          configuration.reasoningEffort.value_or(QStringLiteral("default")));
        if (permission) result.insert(QStringLiteral("permission_mode"), rawValue(configuration.permissionMode));
        if (fastMode && configuration.fastMode) result.insert(QStringLiteral("fast_mode"), *configuration.fastMode);
    }
};

// The settings in `args`, validated; the refusal's result otherwise.
std::expected<Requested, QJsonObject> requestedSettings(const QJsonObject& args, const std::optional<QString>& model,
                                                        AgentKind agent) {
    Requested requested;
    const std::optional<QString> modelArgument = configurationText(args, QStringLiteral("model"));
    std::optional<QString> effort = configurationText(args, QStringLiteral("reasoning_effort"));
    const bool effortReset = isDefaultSetting(effort);
    if (effortReset) effort.reset();
    const auto invalid = [agent](const ConfigurationError& error) {
        return std::unexpected(withAgentCapabilities(ToolResults::refused(describe(error)), agent));
    };

    if (const std::optional<QString> permission = configurationText(args, QStringLiteral("permission_mode"))) {
        const auto mode = Configuration::permissionModeFromRawValue(permission->toLower());
        if (!mode) return invalid(ConfigurationError::invalidValue(QStringLiteral("permission mode")));
        requested.permission = true;
        requested.permissionValue = *mode;
    }
    const auto validModel = Configuration::validatedValue(model, QStringLiteral("model"), kModelMaximum);
    if (!validModel) return invalid(validModel.error());
    std::optional<QString> normalized;
    if (effort) normalized = Configuration::normalizedReasoningEffort(*effort);
    const auto validEffort =
        Configuration::validatedValue(normalized, QStringLiteral("reasoning effort"), kEffortMaximum);
    if (!validEffort) return invalid(validEffort.error());
    if (*validEffort && !kAcceptedEfforts.contains(**validEffort))
        return invalid(ConfigurationError::invalidValue(QStringLiteral("reasoning effort")));

    requested.modelValue = *validModel;
    requested.model = requested.modelValue.has_value() || isDefaultSetting(modelArgument);
    requested.effortValue = *validEffort;
    requested.effort = requested.effortValue.has_value() || effortReset;
    const QJsonValue fast = args.value(QStringLiteral("fast_mode"));
    requested.fastMode = fast.isBool();
    requested.fastModeValue = fast.toBool();
    return requested;
}

}  // namespace

TerminalAgentConfigurationTool::TerminalAgentConfigurationTool(const ToolRouter::Services& services,
                                                               const TerminalCardTools& cards)
    : m_services(services), m_cards(cards) {}

void TerminalAgentConfigurationTool::install(ToolRouter& router) {
    if (!m_services.terminals || !m_services.canvas || !m_services.catalog) return;
    router.setHandler(ToolName::configureTerminalAgent,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return configureTerminalAgent(std::move(args), std::move(token));
                      });
}

QCoro::Task<TerminalAgentConfigurationTool::RequestedModel> TerminalAgentConfigurationTool::resolvedRequestedModel(
    std::optional<QString> requested, AgentKind agent, bool allowsCustomID) const {
    if (!requested) co_return RequestedModel{};
    const QString trimmed = requested->trimmed();
    if (trimmed.isEmpty()) co_return RequestedModel{.error = QStringLiteral("The requested model was empty.")};
    if (trimmed.toLower() == QLatin1String("default")) co_return RequestedModel{};

    auto listing = m_services.catalog->models(agent);
    const QList<TerminalPresentationPolicy::ModelOption> options = co_await std::move(listing);
    if (auto id = TerminalPresentationPolicy::resolvedModelID(agent, trimmed, options, allowsCustomID))
        co_return RequestedModel{.model = std::move(id)};
    if (auto id = TerminalPresentationPolicy::unlistedModelID(agent, trimmed, options))
        co_return RequestedModel{.model = std::move(id)};
    QStringList named;
    for (const TerminalPresentationPolicy::ModelOption& option : options.mid(0, kOptionsNamed))
        named << option.name + QStringLiteral(" (") + option.id + u')';
    co_return RequestedModel{.error = u'"' + trimmed + QStringLiteral("\" does not resolve to a model offered for ") +
                                      displayName(agent) + QStringLiteral(". Choose ") +
                                      named.join(QStringLiteral(", ")) +
                                      QStringLiteral(", Default, or use the card\u2019s Custom model field for an "
                                                     "unlisted id.")};
}

QCoro::Task<QJsonObject> TerminalAgentConfigurationTool::configureTerminalAgent(QJsonObject args,
                                                                                EffectCancellationTokenPtr token) {
    const auto card = m_cards.liveCodingAgentSession(args);
    if (!card) co_return m_cards.noSuchCard();
    const QUuid id = card->first->id;
    const AgentKind agent = card->first->agent;
    if (agent == AgentKind::shell)
        co_return ToolResults::refused(
            QStringLiteral("A plain shell terminal has no model, effort, speed, or permission profile."));

    const std::weak_ptr<const bool> alive = m_alive;
    auto resolving = resolvedRequestedModel(configurationText(args, QStringLiteral("model")), agent, false);
    const RequestedModel model = co_await std::move(resolving);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (model.error) co_return ToolResults::refused(*model.error, QStringLiteral("agent_model_unresolved"));
    const std::expected<Requested, QJsonObject> requested = requestedSettings(args, model.model, agent);
    if (!requested) co_return requested.error();
    if (!requested->any())
        co_return withAgentCapabilities(
            ToolResults::refused(
                QStringLiteral("For TUI/Terminal switching use terminal_tool action=presentation with "
                               "presentation=tui or terminal. For settings supply model (default resets), "
                               "reasoning_effort, permission_mode, or fast_mode."),
                QStringLiteral("agent_configuration_missing_setting")),
            agent);

    // The card as it is after the model list's wait.
    TerminalSession* session = m_services.terminals->sessions().value(id);
    std::optional<CanvasNode> node = m_services.canvas->node(id);
    if (!session || !node) co_return m_cards.noSuchCard();
    const AgentChatSession* chat =
        m_services.canvas->agents().isChatPresentation(id) ? m_services.canvas->chats().session(id) : nullptr;
    Configuration base = session->launchConfiguration();
    std::optional<QString> conversation = session->conversationID();
    if (chat) {
        base = chat->launchConfiguration();
        if (chat->transcript().conversationID) conversation = chat->transcript().conversationID;
    }
    const Configuration resumed = base.resuming(conversation, agent);
    Configuration next = resumed;
    requested->applyTo(next);

    const QString name = displayName(agent);
    if (!requested->changes(resumed)) {
        QJsonObject extra{{QStringLiteral("status"), QStringLiteral("succeeded")},
                          {QStringLiteral("verified"), true},
                          {QStringLiteral("effect_committed"), false},
                          {QStringLiteral("applies_live"), false},
                          {QStringLiteral("note"), name + QStringLiteral(" already uses the requested settings.")}};
        requested->describeInto(extra, next);
        co_return m_cards.terminalCardReceipt(*session, *node, extra);
    }
    if (const auto command = next.launchCommand(agent, QStringLiteral("/usr/bin/true"), session->title()); !command)
        co_return withAgentCapabilities(
            ToolResults::refused(describe(command.error()), QStringLiteral("agent_launch_configuration_unsupported")),
            agent);
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();

    auto applying = m_services.canvas->agents().updateAgentPreferences(
        id, m_services.errors,
        [settings = *requested](Configuration& configuration) { settings.applyTo(configuration); });
    const std::optional<Application> applied = co_await std::move(applying);
    if (alive.expired() || !applied)
        co_return ToolResults::refused(name + QStringLiteral(" did not accept that configuration."),
                                       QStringLiteral("agent_configuration_not_applied"));

    QString note;
    switch (*applied) {
    case Application::appliedLive:
        note = QStringLiteral("The provider acknowledged the in-place change; the next message uses the new settings.");
        break;
    case Application::restarted:
        note = name + QStringLiteral(" restarted with the new settings and resumed the same conversation.");
        break;
    case Application::restartedInNewConversation:
        note = name + QStringLiteral(" restarted with the new settings in a new conversation.");
        break;
    case Application::restartedWithoutSavedConversation:
        note = name + QStringLiteral(
                          " had no saved conversation to resume yet (nothing was said in this card), so it restarted "
                          "with the new settings in a new conversation.");
        break;
    }
    QJsonObject extra{{QStringLiteral("status"), QStringLiteral("succeeded")},
                      {QStringLiteral("verified"), true},
                      {QStringLiteral("effect_committed"), true},
                      {QStringLiteral("applies_live"), *applied == Application::appliedLive},
                      {QStringLiteral("note"), note}};
    session = m_services.terminals->sessions().value(id);
    node = m_services.canvas->node(id);
    if (!session || !node) {
        requested->describeInto(extra, next);
        co_return extra;
    }
    const AgentChatSession* after =
        m_services.canvas->agents().isChatPresentation(id) ? m_services.canvas->chats().session(id) : nullptr;
    if (after)
        requested->describeInto(extra, after->launchConfiguration());
    else
        requested->describeInto(extra, session->launchConfiguration());
    co_return m_cards.terminalCardReceipt(*session, *node, extra);
}

}  // namespace qm
