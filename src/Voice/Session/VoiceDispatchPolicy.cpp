#include "Voice/Session/VoiceDispatchPolicy.h"

#include "Core/Tools/ToolName.h"

namespace qm {

const QSet<QString>& VoiceDispatchPolicy::terminalDeliveryToolNames() {
    static const QSet<QString> names =
        wireNames({ToolName::sendPrompt, ToolName::appendTerminalPrompt, ToolName::submitTerminalPrompt,
                   ToolName::retryTerminalDelivery, ToolName::handoffTerminalOutput, ToolName::answerTerminalQuestion});
    return names;
}

const QSet<QString>& VoiceDispatchPolicy::terminalReadToolNames() {
    static const QSet<QString> names =
        wireNames({ToolName::readTerminal, ToolName::inspectTerminalAgent, ToolName::agentWorkStatus,
                   ToolName::listTerminals, ToolName::listAgentConversations, ToolName::canvasState});
    return names;
}

const QSet<QString>& VoiceDispatchPolicy::taintExemptReadAndNavigationToolNames() {
    static const QSet<QString> names = wireNames(
        {ToolName::lookAtScreen, ToolName::captureScreenshot, ToolName::readScreenText, ToolName::listScreenElements,
         ToolName::readBrowserPage, ToolName::scrollBrowser, ToolName::scrollScreenElements, ToolName::focusTerminal,
         ToolName::fitCanvas, ToolName::showWorkspaces, ToolName::computerDriver});
    return names;
}

const QSet<QString>& VoiceDispatchPolicy::taintGroundedEffectToolNames() {
    static const QSet<QString> names =
        wireNames({ToolName::switchWorkspace, ToolName::setCanvasLayout, ToolName::makeCanvasPrimary,
                   ToolName::mediaControl, ToolName::setVolume});
    return names;
}

bool TurnTerminalCreateLedger::matches(const std::optional<QUuid>& otherTraceId, const QString& otherAuthorityKey,
                                       const QString& otherConversationId, double now) const {
    if (conversationID != otherConversationId) return false;
    if (otherTraceId && traceID) return *otherTraceId == *traceID;
    return authorityKey == otherAuthorityKey && now - startedAt < 30.0;
}

std::optional<qint64> VoiceDispatchPolicy::numberArgument(const QJsonObject& args) {
    const QJsonValue value = args.value(QStringLiteral("number"));
    if (!value.isDouble()) return std::nullopt;
    return value.toInteger();
}

QJsonObject VoiceDispatchPolicy::destinationSearchArgs(qint64 number, const QString& snapshotToken,
                                                       const QString& query, const QString& destination) {
    return QJsonObject{{QStringLiteral("number"), number}, {QStringLiteral("snapshot_token"), snapshotToken},
                       {QStringLiteral("text"), query},    {QStringLiteral("replace"), true},
                       {QStringLiteral("submit"), false},  {QStringLiteral("context"), destination}};
}

}  // namespace qm
