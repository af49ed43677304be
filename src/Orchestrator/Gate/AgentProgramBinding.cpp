#include "Orchestrator/Gate/AgentProgramBinding.h"

#include <limits>

#include "Agents/Installers/TerminalAgentInspector.h"
#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Agents/Kinds/AgentKind.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

const QString kOfferToken = QStringLiteral("offer_token");
const QString kAgentArgument = QStringLiteral("agent");
const QString kInspectionArgument = QStringLiteral("inspection");

std::optional<AgentKind> namedAgent(const QJsonObject& args) {
    const std::optional<QString> named = IntentAuthority::stringArgument(args, kAgentArgument);
    if (!named) return std::nullopt;
    return AgentKinds::parse(*named);
}

// Matched in lower case, never trimmed.
std::optional<TerminalAgentInspector::Inspection> namedInspection(const QJsonObject& args) {
    const std::optional<QString> text = IntentAuthority::stringArgument(args, kInspectionArgument);
    if (!text) return std::nullopt;
    return TerminalAgentInspector::inspectionFromRawValue(text->toLower());
}

QJsonObject updateRefusal() {
    return {{GateKeys::kError,
             QStringLiteral("Updating requires one supported coding-agent provider selected from the user's final "
                            "request.")},
            {GateKeys::kStatus, QStringLiteral("failed")},
            {GateKeys::kVerified, true},
            {GateKeys::kCommitted, false}};
}

QJsonObject updateUnavailableRefusal(AgentKind agent) {
    return {{GateKeys::kError,
             displayName(agent) + QStringLiteral(" is not installed or its executable is unavailable, so nothing was "
                                                 "updated.")},
            {GateKeys::kStatus, QStringLiteral("failed")},
            {GateKeys::kVerified, true},
            {GateKeys::kCommitted, false},
            {QStringLiteral("capabilities"), lifecycleCapabilities(agent)}};
}

QJsonObject inspectionRefusal() {
    return {{GateKeys::kError, QStringLiteral("Inspecting requires one supported coding-agent provider, inspection "
                                              "kind, and active workspace.")},
            {GateKeys::kStatus, QStringLiteral("failed")},
            {GateKeys::kVerified, true}};
}

QJsonObject inspectionUnavailableRefusal(AgentKind agent) {
    return {{GateKeys::kError, displayName(agent) + QStringLiteral(" is unavailable, so it could not be inspected.")},
            {GateKeys::kStatus, QStringLiteral("failed")},
            {GateKeys::kVerified, true}};
}

QJsonObject boundInstall(const PendingAgentInstallOffer& offer) {
    const TerminalAgentInstaller::SelectedRecipe& selected = offer.selectedRecipe;
    QJsonObject bound{
        {kOfferToken, offer.token},
        {GateKeys::kInstallAgent, rawValue(offer.agent)},
        {GateKeys::kInstallAgentDisplay, displayName(offer.agent)},
        {GateKeys::kInstallRecipeID, selected.provider.identifier()},
        {GateKeys::kInstallOfferedAt, double(offer.createdAt.toMSecsSinceEpoch()) / 1000.0},
    };
    bound.insert(GateKeys::kInstallCommand, AgentInstallOffers::commandDisplay(selected));
    bound.insert(GateKeys::kInstallProvider, AgentInstallOffers::providerName(selected));
    if (selected.packageManagerPath) bound.insert(GateKeys::kInstallManagerPath, *selected.packageManagerPath);
    if (offer.directory) bound.insert(GateKeys::kInstallDirectory, *offer.directory);
    if (offer.title) bound.insert(GateKeys::kInstallTitle, *offer.title);
    return bound;
}

// The offer may be used by this very call: the user's own next final turn in the same
// conversation and session, within its lifetime.
bool offerAdmits(const PendingAgentInstallOffer& offer, const QString& token, const ToolExecutionContext& context,
                 const QDateTime& now) {
    if (!context.hasFinalGeminiSemanticEnvelope() || !context.authorityIsFinal) return false;
    if (offer.token.isEmpty() || offer.token != token) return false;
    if (offer.conversationID.isEmpty() || offer.conversationID != context.conversationID) return false;
    if (!context.sessionGeneration || qint64(*context.sessionGeneration) != offer.sessionGeneration) return false;
    if (offer.originUserIntentEpoch == std::numeric_limits<std::uint64_t>::max() || !context.userIntentEpoch ||
        *context.userIntentEpoch != offer.originUserIntentEpoch + 1)
        return false;
    return AgentInstallOffers::isFresh(offer, now);
}

}  // namespace

const QString AgentProgramBinding::installOfferRefusal = QStringLiteral(
    "That install offer is missing, expired, belongs to another conversation or session, or was not selected by "
    "Gemini from the user's immediate next final response. Ask to open the agent again to create a new offer.");

std::optional<QJsonObject> AgentProgramBinding::bindAgentInstallOffer(AgentInstallOffers& offers,
                                                                      const QJsonObject& args,
                                                                      const ToolExecutionContext& context,
                                                                      const QDateTime& now) {
    const std::optional<QString> token = IntentAuthority::stringArgument(args, kOfferToken);
    if (!token || !context.conversationID || context.conversationID->isEmpty() ||
        !context.hasFinalGeminiSemanticEnvelope())
        return std::nullopt;
    offers.prune(now);
    const PendingAgentInstallOffer* offer = offers.find(*token);
    if (!offer || !offerAdmits(*offer, *token, context, now)) return std::nullopt;
    if (!TerminalAgentInstaller::selectionIsStillValid(offer->selectedRecipe)) return std::nullopt;
    const std::optional<PendingAgentInstallOffer> taken = offers.take(*token);
    if (!taken) return std::nullopt;
    return boundInstall(*taken);
}

std::optional<QJsonObject> AgentProgramBinding::installOffer(Orchestrator& gate, GateCall& call) {
    if (call.name != ToolName::installTerminalAgent) return std::nullopt;
    std::optional<QJsonObject> bound =
        bindAgentInstallOffer(gate.m_router->installOffers(), call.args, call.context, gate.m_clock->now());
    if (!bound)
        return gate.endCall(
            call, {{GateKeys::kError, installOfferRefusal}, {GateKeys::kStatus, QStringLiteral("failed")}}, true);
    call.args = std::move(*bound);
    return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> AgentProgramBinding::updateAndInspection(QPointer<Orchestrator> gate,
                                                                                 GateCall& call) {
    if (call.name == ToolName::updateTerminalAgent) {
        auto binding = update(gate, call);
        co_return co_await std::move(binding);
    }
    if (call.name == ToolName::inspectTerminalAgent) {
        auto binding = inspection(gate, call);
        co_return co_await std::move(binding);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> AgentProgramBinding::update(QPointer<Orchestrator> gate, GateCall& call) {
    const std::optional<AgentKind> agent = namedAgent(call.args);
    if (!call.context.hasFinalGeminiSemanticEnvelope() || !agent || *agent == AgentKind::shell)
        co_return gate->endCall(call, updateRefusal(), true);
    TerminalManager* terminals = gate->m_router->terminals();
    if (!terminals) co_return gate->endCall(call, updateUnavailableRefusal(*agent), true);

    // No token: the lookup runs to its end, and a call abandoned meanwhile is ended later.
    auto looking = terminals->prepareExecutable(*agent);
    const TerminalManager::ExecutableResult found = co_await std::move(looking);
    if (!gate) co_return std::nullopt;
    if (!found || !*found) co_return gate->endCall(call, updateUnavailableRefusal(*agent), true);
    call.args.insert(kAgentArgument, rawValue(*agent));
    call.args.insert(GateKeys::kUpdateAgent, rawValue(*agent));
    call.args.insert(GateKeys::kUpdateExecutable, **found);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> AgentProgramBinding::inspection(QPointer<Orchestrator> gate, GateCall& call) {
    TerminalManager* terminals = gate->m_router->terminals();
    std::optional<AgentKind> terminalAgent;
    if (const std::optional<QString> reference =
            IntentAuthority::stringArgument(call.args, QStringLiteral("terminal"))) {
        const QString trimmed = reference->trimmed();
        if (!trimmed.isEmpty() && terminals) {
            if (const TerminalSession* session = terminals->findSession(trimmed)) terminalAgent = session->agent;
        }
    }
    std::optional<AgentKind> agent = namedAgent(call.args);
    // A named shell stays named and is refused: the card's agent never replaces it.
    if (!agent) agent = terminalAgent;
    const std::optional<TerminalAgentInspector::Inspection> kind = namedInspection(call.args);
    const std::optional<QString> folder = gate->m_router->availableActiveWorkspaceFolder();
    if (!call.context.hasFinalGeminiSemanticEnvelope() || !agent || *agent == AgentKind::shell || !kind || !folder)
        co_return gate->endCall(call, inspectionRefusal(), true);
    if (!terminals) co_return gate->endCall(call, inspectionUnavailableRefusal(*agent), true);

    auto looking = terminals->prepareExecutable(*agent);
    const TerminalManager::ExecutableResult found = co_await std::move(looking);
    if (!gate) co_return std::nullopt;
    if (!found || !*found) co_return gate->endCall(call, inspectionUnavailableRefusal(*agent), true);
    const QString kindName = TerminalAgentInspector::rawValue(*kind);
    call.args.insert(kAgentArgument, rawValue(*agent));
    call.args.insert(GateKeys::kInspectionAgent, rawValue(*agent));
    call.args.insert(kInspectionArgument, kindName);
    call.args.insert(GateKeys::kInspectionKind, kindName);
    call.args.insert(GateKeys::kInspectionExecutable, **found);
    call.args.insert(GateKeys::kInspectionDirectory, *folder);
    co_return std::nullopt;
}

}  // namespace qm
