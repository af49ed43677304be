#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Dispatch/VoiceCallContext.h"

namespace qm {

// What a local fast path did with the user's request: whether it dealt with it itself, and
// its own tool result.
struct DirectPathOutcome {
    bool handled = false;
    QJsonObject result;
};

// The session's local fast paths that act on the user's final words before the voice
// model's call for the same request arrives, as the tool dispatch reads them. Each path
// serves the user-intent epoch stored beside its task; the dispatch waits for a task of its
// batch's epoch, answers a model call from its outcome, and may cancel it, but never
// replaces, clears or retires a path (except the two tasks it drops after a cancel).
// Main thread only; owned with the session's tool calls.
struct DirectLocalPaths {
    std::optional<quint64> voiceDeactivationEpoch;
    std::optional<SharedTask<>> voiceDeactivationTask;

    std::optional<quint64> workspaceSwitchEpoch;
    std::optional<SharedTask<DirectPathOutcome>> workspaceSwitchTask;
    LocalProviderEffectArbiter workspaceSwitchArbiter;

    std::optional<quint64> appDeliveryEpoch;
    // The epoch whose request the delivery accepted as its own.
    std::optional<quint64> appDeliveryAcceptedEpoch;
    std::optional<SharedTask<DirectPathOutcome>> appDeliveryTask;
    LocalProviderEffectArbiter appDeliveryArbiter;

    std::optional<quint64> terminalPromptEpoch;
    std::optional<SharedTask<DirectPathOutcome>> terminalPromptTask;
    LocalProviderEffectArbiter terminalPromptArbiter;

    // The turn the local prompt path found only conversational (a greeting, a status
    // question, a retry naming nothing): the model may write to no agent on its words.
    std::optional<quint64> terminalConversationGuardEpoch;

    std::optional<quint64> browserLinkSelectionEpoch;
    std::optional<SharedTask<std::optional<BrowserLinkSelectionSemanticProposal>>> browserLinkSelectionTask;
    // The last proposal the link path stored; only logged here.
    std::optional<BrowserLinkSelectionSemanticProposal> browserLinkSelectionProposal;

    // The multi-step computer-use task the session owns, and its delayed continuation.
    std::optional<OwnedComputerUseWorkflowView> ownedComputerUseWorkflow;
    std::optional<SharedTask<>> ownedComputerUseContinuationTask;
    // Stops the owned task and ends the session when the text model's provider is blocked;
    // true when it did. Unset: never blocked.
    std::function<QCoro::Task<bool>(QString apiKey, quint64 epoch, qint64 generation, QList<QJsonObject> pending)>
        stopOwnedComputerUseIfProviderBlocked;

    // The session's own computer-use task belongs to turn `epoch` of session `generation`.
    bool ownsComputerUseTurn(quint64 epoch, qint64 generation) const {
        return ownedComputerUseWorkflow && ownedComputerUseWorkflow->epoch == epoch &&
               ownedComputerUseWorkflow->generation == generation;
    }
    // The user's answer to the question asked wins over what the session started on its own.
    void yieldToBoundConfirmation(quint64 epoch) {
        if (appDeliveryEpoch == epoch && appDeliveryTask) appDeliveryTask->cancel();
        if (ownedComputerUseContinuationTask) ownedComputerUseContinuationTask->cancel();
        ownedComputerUseContinuationTask.reset();
    }
    // A trusted call supersedes the local fast paths of its turn, except an effect already
    // under way, committed or done, which is left to finish; an application delivery only
    // when `cancelsAppDelivery`.
    void yieldToTrustedCall(quint64 epoch, bool cancelsAppDelivery) {
        if (voiceDeactivationEpoch == epoch) {
            if (voiceDeactivationTask) voiceDeactivationTask->cancel();
            voiceDeactivationTask.reset();
        }
        if (workspaceSwitchEpoch == epoch && workspaceSwitchTask && !workspaceSwitchArbiter.retainsLocalEffect(epoch))
            workspaceSwitchTask->cancel();
        if (appDeliveryEpoch == epoch && appDeliveryTask && appDeliveryAcceptedEpoch != epoch && cancelsAppDelivery)
            appDeliveryTask->cancel();
        if (terminalPromptEpoch == epoch && terminalPromptTask && !terminalPromptArbiter.retainsLocalEffect(epoch))
            terminalPromptTask->cancel();
    }
};

}  // namespace qm
