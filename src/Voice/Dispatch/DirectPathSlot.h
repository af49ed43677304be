#pragma once

#include <optional>
#include <utility>

#include <QList>

#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Dispatch/DirectPathValues.h"

namespace qm {

// One local fast path's slot: the task it started for a turn, the turn that task serves, its
// claim on the effect and the tasks it retired that may still run. Main thread only.
class DirectPathSlot {
public:
    // The path serves turn `epoch`, its task still to be made.
    void markServing(quint64 epoch) { m_epoch = epoch; }
    // The path serves turn `epoch` with `task`.
    void serve(quint64 epoch, SharedTask<DirectPathOutcome> task) {
        m_epoch = epoch;
        m_task = std::move(task);
    }
    // Cancels the task, keeping it to be awaited at teardown, and forgets its turn and claim.
    void retire() {
        if (m_task) {
            m_task->cancel();
            m_retired.append(*m_task);
        }
        m_task.reset();
        m_epoch.reset();
        m_arbiter.claim.reset();
    }
    // A trusted call of turn `epoch` supersedes the task, unless its effect is already under
    // way, committed or done.
    void yieldToTrustedCall(quint64 epoch) {
        if (m_epoch == epoch && m_task && !m_arbiter.retainsLocalEffect(epoch)) m_task->cancel();
    }
    // Retired tasks that may still run; the slot keeps none of them.
    QList<SharedTask<DirectPathOutcome>> takeRetired() { return std::exchange(m_retired, {}); }
    void clearRetired() { m_retired.clear(); }

    // The task that holds back the model's call of turn `epoch`; none when the path serves
    // another turn or has no task. A trusted call waits only for an effect under way.
    std::optional<SharedTask<DirectPathOutcome>> holding(quint64 epoch, bool trusted) const {
        if (trusted && !m_arbiter.retainsLocalEffect(epoch)) return std::nullopt;
        return m_epoch == epoch ? m_task : std::nullopt;
    }
    bool serves(quint64 epoch) const { return m_epoch == epoch; }
    std::optional<quint64> epoch() const { return m_epoch; }
    const std::optional<SharedTask<DirectPathOutcome>>& task() const { return m_task; }
    const QList<SharedTask<DirectPathOutcome>>& retired() const { return m_retired; }
    // Its claim on the effect, which its task writes.
    LocalProviderEffectArbiter& arbiter() { return m_arbiter; }
    const LocalProviderEffectArbiter& arbiter() const { return m_arbiter; }

private:
    std::optional<quint64> m_epoch;
    std::optional<SharedTask<DirectPathOutcome>> m_task;
    LocalProviderEffectArbiter m_arbiter;
    QList<SharedTask<DirectPathOutcome>> m_retired;
};

}  // namespace qm
