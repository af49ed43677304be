#include "Canvas/Attention/AgentAttentionEventPolicy.h"

namespace qm::AgentAttentionEventPolicy {

namespace {

QString attentionId(const QString& terminalID, int epoch) {
    return QStringLiteral("attention-") + terminalID + QLatin1Char('-') + QString::number(epoch);
}

CoalesceDecision coalesceRun(const CoalesceInput& input) {
    if (!input.taskID) return CoalesceDecision::suppress(QStringLiteral("no task identity"));
    QString id = QStringLiteral("task-") + *input.taskID;
    // A finished run answers the terminal's open question: replace it.
    if (input.liveAttentionEventID)
        return CoalesceDecision::withdrawThenEmit(*input.liveAttentionEventID, std::move(id));
    return CoalesceDecision::emit(std::move(id), false);
}

CoalesceDecision coalesceQuestion(const CoalesceInput& input) {
    QString next = attentionId(input.terminalID, input.currentAttentionEpoch + 1);
    if (input.liveAttentionEventID) {
        const bool sameMessage = input.liveAttentionMessage == input.attentionMessage;
        const bool leftLongAgo =
            input.secondsSinceTerminalLeftAttention && *input.secondsSinceTerminalLeftAttention >= refreshWindowSeconds;
        if (sameMessage && !leftLongAgo) return CoalesceDecision::refreshExisting(*input.liveAttentionEventID);
        return CoalesceDecision::withdrawThenEmit(*input.liveAttentionEventID, std::move(next));
    }
    if (input.secondsSinceLastEventForTerminal && *input.secondsSinceLastEventForTerminal < burstFloorSeconds)
        return CoalesceDecision::suppress(QStringLiteral("event burst floor"));
    return CoalesceDecision::emit(std::move(next), true);
}

}  // namespace

CoalesceDecision coalesce(const CoalesceInput& input) {
    if (input.kind == AgentAttentionKind::needsYou) return coalesceQuestion(input);
    return coalesceRun(input);
}

QString headline(const QString& terminalTitle, const QString& agentDisplayName, const QString& verb) {
    const QString trimmed = terminalTitle.trimmed();
    const bool useAgentName = trimmed.isEmpty() || trimmed.compare(agentDisplayName, Qt::CaseInsensitive) == 0;
    return (useAgentName ? agentDisplayName : trimmed) + QLatin1Char(' ') + verb;
}

Copy copy(const CopyInput& input) {
    const QString& agent = input.agentDisplayName;
    Copy result;
    switch (input.kind) {
    case AgentAttentionKind::finished:
        result.title = headline(input.terminalTitle, agent, QStringLiteral("finished"));
        result.body = agent + QStringLiteral(" finished its run.");
        break;
    case AgentAttentionKind::failed:
        result.title = headline(input.terminalTitle, agent, QStringLiteral("stopped with an error"));
        result.body = agent + QStringLiteral(" stopped before finishing.");
        break;
    case AgentAttentionKind::needsYou: {
        result.title = headline(input.terminalTitle, agent, QStringLiteral("needs you"));
        const QString message = input.attentionMessage.value_or(QString()).trimmed();
        result.body = message.isEmpty() ? agent + QStringLiteral(" is waiting on an answer.") : message;
        break;
    }
    }
    if (!input.isInActiveWorkspace && input.workspaceName)
        result.body = QStringLiteral("In ") + *input.workspaceName + QStringLiteral(" \u2014 ") + result.body;
    return result;
}

bool shouldPostBanner(const BannerContext& context) {
    if (!context.isAuthorized || !context.bannersEnabled) return false;
    if (!context.notifyOnFinished && context.eventKind == AgentAttentionKind::finished) return false;
    const bool lookingAtCard =
        context.appIsActive && context.mainWindowVisible && context.isFocusedCard && !context.appIsOccluded;
    return !lookingAtCard;
}

}  // namespace qm::AgentAttentionEventPolicy
