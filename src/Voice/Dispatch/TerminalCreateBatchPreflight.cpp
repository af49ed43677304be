#include "Voice/Dispatch/TerminalCreateBatchPreflight.h"

#include <expected>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "DispatchAuthority/Authority/TerminalCreateTitleAuthorityPolicy.h"
#include "DispatchAuthority/Authority/TrustedTerminalCreateBatchPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/TerminalTools/TerminalCreationTools.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::TerminalCreateBatchPreflight {

namespace {

const QString kTrustedTitleMarker = QStringLiteral("trusted_structured_plan");
const QString kBatchNote = QStringLiteral("No terminal from the requested batch was created.");
const QString kAgentUnavailableCode = QStringLiteral("terminal_create_batch_agent_unavailable");

QJsonObject failureResult(const QString& code, const QString& status, const QString& error) {
    return {{QStringLiteral("status"), status},
            {QStringLiteral("error"), error},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("failure_code"), code}};
}

QJsonObject notAuthorizedFailure() {
    return failureResult(
        QStringLiteral("terminal_create_batch_not_authorized"), QStringLiteral("denied"),
        QStringLiteral(
            "One terminal-create member was not fully bound to the user's final request, so no terminal was created."));
}

QJsonObject unsaidFolderFailure(const QJsonObject& args) {
    return failureResult(QStringLiteral("terminal_create_folder_not_said"), QStringLiteral("denied"),
                         ConfirmationGatePolicy::unsaidFolderMessage(args));
}

QJsonObject directoryFailure() {
    return failureResult(
        QStringLiteral("terminal_create_directory_unavailable"), QStringLiteral("failed"),
        QStringLiteral(
            "One requested project folder is unavailable, so no fresh terminal from the batch was created."));
}

QJsonObject cancelledFailure() {
    return failureResult(QStringLiteral("terminal_create_batch_cancelled"), QStringLiteral("cancelled"),
                         QStringLiteral("Terminal batch validation was cancelled before any terminal was created."));
}

QJsonObject agentUnavailableFailure(const QJsonArray& missing) {
    QJsonObject result = failureResult(
        kAgentUnavailableCode, QStringLiteral("failed"),
        QStringLiteral("No terminal was created because the complete batch includes an unavailable agent."));
    result.insert(QStringLiteral("missing_agents"), missing);
    result.insert(QStringLiteral("install_required"), true);
    result.insert(QStringLiteral("next_step"),
                  QStringLiteral("Explain which requested agent is unavailable and ask about the bounded install "
                                 "offer. Do not imply that any terminal in this batch opened."));
    return result;
}

QJsonObject unavailableMemberResult(const QJsonArray& missing) {
    QJsonObject result = failureResult(
        kAgentUnavailableCode, QStringLiteral("failed"),
        QStringLiteral("This terminal was not created because another member of the requested batch is unavailable."));
    result.insert(QStringLiteral("batch_aborted"), true);
    result.insert(QStringLiteral("missing_agents"), missing);
    return result;
}

QString expandedTilde(const QString& path) {
    if (path == u"~") return QDir::homePath();
    if (path.startsWith(u"~/")) return QDir::homePath() + path.mid(1);
    return path;
}

// One member as it passed the per-member checks.
struct Member {
    QString callID;
    AgentKind agent = AgentKind::shell;
    QJsonObject args;
    ToolExecutionContext context;
    bool fresh = false;
};

// The user's words as a folder the user named is looked up in them.
QString pathIntent(const QString& authority) {
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::current;
    return UnicodeText::folded(authority, options).toLower();
}

// The words say where ("in lantern", "the api folder"), rightly heard or not.
bool namesAPlace(const QString& authority) {
    static const QSet<QString> before{QStringLiteral("in"),   QStringLiteral("at"),    QStringLiteral("inside"),
                                      QStringLiteral("into"), QStringLiteral("under"), QStringLiteral("within")};
    static const QSet<QString> places{
        QStringLiteral("folder"),     QStringLiteral("directory"), QStringLiteral("dir"),      QStringLiteral("repo"),
        QStringLiteral("repository"), QStringLiteral("project"),   QStringLiteral("workspace")};
    const QStringList words = IntentAuthority::normalizedWords(IntentAuthority::foldedText(authority));
    for (qsizetype at = 0; at < words.size(); ++at)
        if (places.contains(words[at]) || (before.contains(words[at]) && at + 1 < words.size())) return true;
    return false;
}

ToolExecutionContext memberContext(const Inputs& inputs, const QString& callID) {
    ToolExecutionContext context;
    context.userIntent = inputs.authority;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = false;
    context.conversationID = inputs.conversationID;
    context.callID = callID;
    context.sessionGeneration = static_cast<int>(inputs.generation);
    context.userIntentEpoch = inputs.authorityEpoch;
    context.voiceActionTraceID = inputs.voiceActionTraceID;
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
    return context;
}

// The checks of one member that need no wait; the failure that answers the batch otherwise.
std::expected<Member, QJsonObject> checkedMember(const Orchestrator& gate, const Inputs& inputs, qsizetype position,
                                                 QStringList& explicitAgents) {
    const FunctionCallPayload& call = inputs.calls.at(position);
    if (!call.id || inputs.assignments.value(*call.id, -1) != position) return std::unexpected(preflightFailure());
    if (call.tool != ToolName::createTerminal) return std::unexpected(preflightFailure());
    Member member;
    member.callID = *call.id;
    member.args = call.toolArgs;
    for (auto it = member.args.constBegin(); it != member.args.constEnd(); ++it)
        if (!allowedArgumentKeys().contains(it.key())) return std::unexpected(preflightFailure());
    member.fresh = inputs.freshCallIDs.contains(member.callID);

    if (!inputs.target.targetRuns.isEmpty()) {
        // The user named the agents: their order decides, whatever the model sent.
        const std::optional<AgentKind> named = inputs.target.explicitAgent(position);
        if (!named) return std::unexpected(preflightFailure());
        member.agent = *named;
        explicitAgents.append(rawValue(*named));
    } else {
        const QJsonValue proposed = member.args.value(QStringLiteral("agent"));
        if (!proposed.isString()) return std::unexpected(preflightFailure());
        const std::optional<AgentKind> parsed = AgentKinds::parse(proposed.toString());
        if (!parsed) return std::unexpected(preflightFailure());
        member.agent = *parsed;
    }
    member.args.insert(QStringLiteral("agent"), rawValue(member.agent));

    const QJsonValue marker = member.args.take(GateKeys::kLocalTerminalTitleAuthority);
    if (member.args.contains(QStringLiteral("title"))) {
        const QJsonValue title = member.args.value(QStringLiteral("title"));
        if (!title.isString()) return std::unexpected(preflightFailure());
        const std::optional<QString> clean = TerminalCreateTitleAuthorityPolicy::sanitizedStructuredTitle(title);
        if (marker.isString() && marker.toString() == kTrustedTitleMarker && clean)
            member.args.insert(QStringLiteral("title"), *clean);
        else
            member.args.remove(QStringLiteral("title"));
    }

    // A folder the user never said is not the model's to choose. Where the words name a place
    // the card never opens elsewhere instead: the folder is asked about where a heard word
    // sounds like it (the member's own gate asks), and refused otherwise. Words that name no
    // place open the card in the default folder.
    QJsonObject judged = member.args;
    if (member.args.contains(QStringLiteral("directory"))) {
        const QJsonValue directory = member.args.value(QStringLiteral("directory"));
        if (!directory.isString()) return std::unexpected(preflightFailure());
        if (!IntentAuthority::strictPathIsBound(QStringLiteral("directory"),
                                                QJsonObject{{QStringLiteral("directory"), directory}},
                                                pathIntent(inputs.authority), true))
            judged.remove(QStringLiteral("directory"));
    }
    member.context = memberContext(inputs, member.callID);
    if (gate.authorizationDenial(ToolName::createTerminal, judged, member.context))
        return std::unexpected(notAuthorizedFailure());
    if (judged.size() != member.args.size() &&
        !ConfirmationGatePolicy::misheardFolderQuestion(ToolName::createTerminal, member.args, inputs.authority)) {
        if (namesAPlace(inputs.authority)) return std::unexpected(unsaidFolderFailure(member.args));
        member.args = judged;
    }

    if (member.fresh && member.args.contains(QStringLiteral("directory")) &&
        !QFileInfo(expandedTilde(member.args.value(QStringLiteral("directory")).toString())).isDir())
        return std::unexpected(directoryFailure());
    return member;
}

// The fresh members' agents whose programs are not installed, in the order first asked
// for; the failure that answers the batch when the lookup itself failed.
QCoro::Task<std::expected<QList<AgentKind>, QJsonObject>> missingAgents(QPointer<TerminalManager> terminals,
                                                                        QList<AgentKind> agents,
                                                                        EffectCancellationTokenPtr token) {
    QList<AgentKind> missing;
    for (const AgentKind agent : std::as_const(agents)) {
        if (!terminals) co_return std::unexpected(preflightFailure());
        QCoro::Task<TerminalManager::ExecutableResult> looking = terminals->prepareExecutable(agent, token);
        const TerminalManager::ExecutableResult found = co_await std::move(looking);
        if (!found) {
            if (found.error().kind() == TerminalLaunchError::Kind::cancelled)
                co_return std::unexpected(cancelledFailure());
            if (found.error().kind() != TerminalLaunchError::Kind::executableUnavailable)
                co_return std::unexpected(preflightFailure());
            if (!missing.contains(found.error().agent())) missing.append(found.error().agent());
            continue;
        }
        if (agent == AgentKind::shell) continue;
        const QFileInfo program(found->value_or(QString()));
        if (!found->has_value() || !program.isFile() || !program.isExecutable()) missing.append(agent);
    }
    co_return missing;
}

QCoro::Task<Outcome> missingAgentsOutcome(QPointer<Orchestrator> orchestrator, const Inputs& inputs,
                                          const QList<AgentKind>& missing, const QList<Member>& members) {
    QJsonArray names;
    for (const AgentKind agent : missing) names.append(displayName(agent));
    Outcome outcome;
    for (const QString& id : inputs.freshCallIDs) outcome.memberResults.insert(id, unavailableMemberResult(names));
    for (const AgentKind agent : missing) {
        const auto first = std::find_if(members.cbegin(), members.cend(), [agent](const Member& member) {
            return member.fresh && member.agent == agent;
        });
        if (first == members.cend() || !orchestrator) co_return Outcome{{}, preflightFailure(), {}};
        const QJsonValue title = first->args.value(QStringLiteral("title"));
        QCoro::Task<QJsonObject> offering = orchestrator->router().terminalCreationTools().missingTerminalAgentResult(
            agent, first->args.value(QStringLiteral("directory")).toString(),
            title.isString() ? std::optional(title.toString()) : std::nullopt, first->context,
            inputs.cancellationToken);
        QJsonObject offer = co_await std::move(offering);
        offer.insert(QStringLiteral("effect_committed"), false);
        offer.insert(QStringLiteral("batch_aborted"), true);
        offer.insert(QStringLiteral("failure_code"), kAgentUnavailableCode);
        offer.insert(QStringLiteral("missing_agents"), names);
        offer.insert(QStringLiteral("batch_note"), kBatchNote);
        outcome.memberResults.insert(first->callID, offer);
    }
    outcome.failure = agentUnavailableFailure(names);
    co_return outcome;
}

}  // namespace

const QSet<QString>& allowedArgumentKeys() {
    static const QSet<QString> keys{QStringLiteral("agent"),
                                    QStringLiteral("directory"),
                                    QStringLiteral("title"),
                                    QStringLiteral("session_mode"),
                                    QStringLiteral("session_selector"),
                                    QStringLiteral("model"),
                                    QStringLiteral("reasoning_effort"),
                                    QStringLiteral("permission_mode"),
                                    QStringLiteral("fast_mode"),
                                    QStringLiteral("fork_session"),
                                    GateKeys::kLocalTerminalTitleAuthority};
    return keys;
}

QJsonObject preflightFailure() {
    return failureResult(
        QStringLiteral("terminal_create_batch_preflight_failed"), QStringLiteral("failed"),
        QStringLiteral("The complete terminal-create batch could not be validated before execution. No terminal was "
                       "created."));
}

QCoro::Task<Outcome> run(QPointer<Orchestrator> orchestrator, QPointer<TerminalManager> terminals, Inputs inputs) {
    const Outcome failed{{}, preflightFailure(), {}};
    if (!inputs.target.isValid || !orchestrator) co_return failed;
    std::optional<qint64> requested = inputs.target.requestedCount;
    if (!requested && inputs.target.targetRuns.isEmpty()) requested = 1;
    if (!requested || inputs.expectedCount != *requested || inputs.calls.size() != *requested ||
        inputs.assignments.size() != *requested)
        co_return failed;

    Outcome outcome;
    QStringList explicitAgents;
    QStringList proposedAgents;
    QList<AgentKind> freshAgents;
    QList<Member> members;
    for (qsizetype position = 0; position < inputs.calls.size(); ++position) {
        if (!orchestrator) co_return failed;
        std::expected<Member, QJsonObject> member = checkedMember(*orchestrator, inputs, position, explicitAgents);
        if (!member) co_return Outcome{{}, member.error(), {}};
        if (member->fresh) {
            QCoro::Task<TerminalCreationTools::PreparedLaunch> preparing =
                orchestrator->router().terminalCreationTools().preparedTerminalLaunchConfiguration(
                    member->agent, member->args, member->context);
            const TerminalCreationTools::PreparedLaunch prepared = co_await std::move(preparing);
            if (!orchestrator) co_return failed;
            if (prepared.failure || !prepared.configuration) {
                QJsonObject failure = prepared.failure.value_or(preflightFailure());
                failure.insert(QStringLiteral("batch_aborted"), true);
                failure.insert(QStringLiteral("batch_note"), kBatchNote);
                co_return Outcome{{}, failure, {}};
            }
            if (!freshAgents.contains(member->agent)) freshAgents.append(member->agent);
        }
        proposedAgents.append(rawValue(member->agent));
        outcome.resolvedCalls.insert(member->callID, {ToolName::createTerminal, member->args});
        members.append(std::move(*member));
    }
    if (!TrustedTerminalCreateBatchPolicy::allMembersAreMaterialized(inputs.expectedCount, proposedAgents,
                                                                     explicitAgents, {}))
        co_return failed;
    if (inputs.freshCallIDs.isEmpty() || freshAgents.isEmpty()) co_return outcome;

    QCoro::Task<std::expected<QList<AgentKind>, QJsonObject>> looking =
        missingAgents(std::move(terminals), freshAgents, inputs.cancellationToken);
    const std::expected<QList<AgentKind>, QJsonObject> missing = co_await std::move(looking);
    if (!missing) co_return Outcome{{}, missing.error(), {}};
    if (missing->isEmpty()) co_return outcome;
    QCoro::Task<Outcome> offering = missingAgentsOutcome(std::move(orchestrator), inputs, *missing, members);
    co_return co_await std::move(offering);
}

}  // namespace qm::TerminalCreateBatchPreflight
