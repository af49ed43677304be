#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Direct/DirectTerminalPrompt.h"
#include "Voice/Dispatch/AppDeliverySlot.h"
#include "Voice/Dispatch/BrowserLinkChoice.h"
#include "Voice/Dispatch/DirectPathSlot.h"
#include "Voice/Dispatch/DirectPathValues.h"
#include "Voice/Dispatch/LocalReceiptNotice.h"
#include "Voice/Dispatch/OwnedComputerUseSteps.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"
#include "Voice/Dispatch/VoiceCallContext.h"
#include "Voice/Live/GeminiLiveEvent.h"

namespace qm {

// The session's local fast paths that act on the user's final words before the voice
// model's call for the same request arrives, as the tool dispatch reads them. Each path
// serves the user-intent epoch stored beside its task; the dispatch waits for a task of its
// batch's epoch, answers a model call from its outcome, and may cancel it, but never
// replaces, clears or retires a path (except the two tasks it drops after a cancel).
// Main thread only; owned with the session's tool calls.
struct DirectLocalPaths {
    std::optional<quint64> voiceDeactivationEpoch;
    std::optional<SharedTask<>> voiceDeactivationTask;

    DirectPathSlot workspaceSwitch;

    AppDeliverySlot appDelivery;

    DirectTerminalPrompt terminalPrompt;

    BrowserLinkChoice browserLink;

    // The multi-step computer-use task the session owns, and its delayed continuation.
    std::optional<OwnedComputerUseWorkflow> ownedComputerUseWorkflow;
    std::optional<SharedTask<>> ownedComputerUseContinuationTask;
    // The workflow's own operations (the session's); none in a session without them.
    OwnedComputerUseSteps* ownedComputerUse = nullptr;
    // Stops the owned task and ends the session when the text model's provider is blocked;
    // true when it did. Unset: never blocked.
    std::function<QCoro::Task<bool>(QString apiKey, quint64 epoch, qint64 generation, QList<QJsonObject> pending)>
        stopOwnedComputerUseIfProviderBlocked;

    // The retire family: each cancels its path's task (keeping it to be awaited where the
    // path has a retired list) and empties the slot, its epoch and its claim.
    void retireVoiceDeactivation() {
        if (voiceDeactivationTask) voiceDeactivationTask->cancel();
        voiceDeactivationTask.reset();
        voiceDeactivationEpoch.reset();
    }
    // The four slots a new turn or a drain retires (app delivery keeps to its own callers).
    void retireTurnPaths() {
        workspaceSwitch.retire();
        terminalPrompt.retire();
        retireVoiceDeactivation();
        browserLink.retire();
    }
    void retireAll() {
        retireTurnPaths();
        appDelivery.retire();
    }
    // A new turn `epoch`: the paths of the last one end, except an application delivery whose
    // claim still stands (`AppDeliverySlot::advanceTo`).
    void advanceTo(quint64 epoch, TurnOpening opening) {
        workspaceSwitch.retire();
        terminalPrompt.advanceTo();
        retireVoiceDeactivation();
        browserLink.retire();
        appDelivery.advanceTo(epoch, opening);
    }
    // Retired tasks that may still run, in the order teardown awaits them.
    QList<SharedTask<DirectPathOutcome>> takeRetiredTurnTasks() {
        QList<SharedTask<DirectPathOutcome>> tasks = workspaceSwitch.takeRetired();
        tasks.append(terminalPrompt.takeRetired());
        return tasks;
    }
    void clearRetired() {
        workspaceSwitch.clearRetired();
        terminalPrompt.clearRetired();
        appDelivery.clearRetired();
    }

    // The session's own computer-use task belongs to turn `epoch` of session `generation`.
    bool ownsComputerUseTurn(quint64 epoch, qint64 generation) const {
        return ownedComputerUseWorkflow && ownedComputerUseWorkflow->epoch == epoch &&
               ownedComputerUseWorkflow->generation == generation;
    }
    // The user's answer to the question asked wins over what the session started on its own.
    void yieldToBoundConfirmation(quint64 epoch) {
        appDelivery.yieldToBoundConfirmation(epoch);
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
        workspaceSwitch.yieldToTrustedCall(epoch);
        appDelivery.yieldToTrustedCall(epoch, cancelsAppDelivery);
        terminalPrompt.yieldToTrustedCall(epoch);
    }
};

}  // namespace qm
