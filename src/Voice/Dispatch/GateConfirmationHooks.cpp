#include "Voice/Dispatch/GateConfirmationHooks.h"

#include "Orchestrator/Binding/VoiceConfirmationQueue.h"

namespace qm {

VoiceConfirmationHooks gateConfirmationHooks(std::function<VoiceConfirmationQueue*()> queue) {
    VoiceConfirmationHooks hooks;
    hooks.markDelivered = [queue](const QJsonObject& result) {
        if (VoiceConfirmationQueue* confirmations = queue()) confirmations->markVoiceConfirmationDelivered(result);
    };
    hooks.arm = [queue](const QString& conversationID, qint64 generation, quint64 epoch, const QString& text,
                        const std::optional<QString>& token) {
        if (VoiceConfirmationQueue* confirmations = queue())
            confirmations->armPendingVoiceConfirmation(conversationID, generation, epoch, text, token);
    };
    hooks.cancelMatching = [queue](const std::optional<QString>& conversationID,
                                   const std::optional<QSet<QString>>& callIDs, std::optional<qint64> generation,
                                   const QString& reason) {
        VoiceConfirmationQueue* confirmations = queue();
        return confirmations ? confirmations->cancelPendingVoiceActions(conversationID, callIDs, generation, reason)
                             : 0;
    };
    hooks.cancel = [queue](const QString& token, const QString& reason) {
        if (VoiceConfirmationQueue* confirmations = queue()) confirmations->cancelPendingVoiceAction(token, reason);
    };
    hooks.pending = [queue] {
        QList<VoiceConfirmationHooks::Pending> pending;
        if (VoiceConfirmationQueue* confirmations = queue()) {
            for (const PendingVoiceAction& action : confirmations->pending())
                pending.append(
                    {action.token, action.conversationID, action.sessionGeneration, action.originUserIntentEpoch});
        }
        return pending;
    };
    hooks.awaitsFinalAuthority = [queue](const QJsonObject& result) {
        VoiceConfirmationQueue* confirmations = queue();
        return confirmations && confirmations->voiceConfirmationResultAwaitsFinalAuthority(result);
    };
    hooks.retireProvisional = [queue](const QString& conversationID, qint64 generation, quint64 epoch,
                                      const QString& finalText) {
        if (VoiceConfirmationQueue* confirmations = queue())
            confirmations->validateProvisionalTerminalActions(conversationID, generation, epoch, finalText);
    };
    hooks.reconciled = [queue](const QJsonObject& result) {
        VoiceConfirmationQueue* confirmations = queue();
        return confirmations ? confirmations->reconciledVoiceConfirmationResult(result) : result;
    };
    return hooks;
}

}  // namespace qm
