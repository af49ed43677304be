#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QString>

#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Dispatch/DirectPathSlot.h"
#include "Voice/Dispatch/DirectPathValues.h"

class QObject;

namespace qm {

class DirectActionHost;

// The local terminal-prompt path: from the user's final words, a prompt or a draft for one
// of the agents on the canvas, or a status answer about them. It owns its one task of the
// turn, the turn that task serves, its claim on the effect, the model's reply held while it
// decides, the "which agent?" question left for the next turn and the turn it found only
// conversational. Main thread only; the session's local paths hold it.
class DirectTerminalPrompt {
public:
    // Decides whether `utterance` concerns the canvas's live terminals and, if so, starts the
    // path's one task of the turn. `owner` dies with the session; the task does nothing more
    // once it is gone.
    void start(DirectActionHost& host, QObject* owner, const QString& utterance);
    // The path serves turn `epoch` with `task`.
    void serve(quint64 epoch, SharedTask<DirectPathOutcome> task) { m_slot.serve(epoch, std::move(task)); }

    // Cancels the task, keeping it to be awaited at teardown, and forgets its turn, its claim
    // and the reply it held.
    void retire();
    // A new turn: the path serves one turn only, so whatever it did ends with the last one.
    void advanceTo() { retire(); }
    // A trusted call of turn `epoch` supersedes the task, unless its effect is already under
    // way, committed or done.
    void yieldToTrustedCall(quint64 epoch) { m_slot.yieldToTrustedCall(epoch); }
    // Retired tasks that may still run; the path keeps none of them.
    QList<SharedTask<DirectPathOutcome>> takeRetired() { return m_slot.takeRetired(); }
    // Forgets the retired tasks, the question left open and the conversational turn.
    void clearRetired();

    // The task that holds back the model's call of turn `epoch`; none when the path serves
    // another turn or has no task. A trusted call waits only for an effect under way.
    std::optional<SharedTask<DirectPathOutcome>> holding(quint64 epoch, bool trusted) const {
        return m_slot.holding(epoch, trusted);
    }
    std::optional<quint64> epoch() const { return m_slot.epoch(); }
    const std::optional<SharedTask<DirectPathOutcome>>& task() const { return m_slot.task(); }
    const QList<SharedTask<DirectPathOutcome>>& retiredTasks() const { return m_slot.retired(); }
    // The path found turn `epoch` only conversational (a greeting): the model may write to no
    // agent on its words.
    bool conversationalTurn(quint64 epoch) const { return m_conversationalEpoch == epoch; }
    void markConversational(quint64 epoch) { m_conversationalEpoch = epoch; }

    // Its claim on the effect, which its task and status answer write.
    LocalProviderEffectArbiter& arbiter() { return m_slot.arbiter(); }
    const LocalProviderEffectArbiter& arbiter() const { return m_slot.arbiter(); }
    // The model's reply held while the path decides.
    DirectTerminalQuarantine& quarantine() { return m_quarantine; }
    // The question "which agent?" asked in the turn it names, for the answer in the next.
    const std::optional<PendingExistingDraftVoiceContinuation>& pendingQuestion() const { return m_pendingQuestion; }

private:
    DirectPathSlot m_slot;
    DirectTerminalQuarantine m_quarantine;
    std::optional<PendingExistingDraftVoiceContinuation> m_pendingQuestion;
    std::optional<quint64> m_conversationalEpoch;
};

}  // namespace qm
