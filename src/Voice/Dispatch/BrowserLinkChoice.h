#pragma once

#include <optional>
#include <utility>

#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "Foundation/Runtime/SharedTask.h"

namespace qm {

// The numbered link the user's words chose ("open the third result"): the question's task for
// a turn, that turn, and the answer it accepted. Main thread only.
class BrowserLinkChoice {
public:
    using Proposal = BrowserLinkSelectionSemanticProposal;
    using Task = SharedTask<std::optional<Proposal>>;

    // Asks for turn `epoch` with `task`; an earlier answer is forgotten.
    void start(quint64 epoch, Task task) {
        m_epoch = epoch;
        m_proposal.reset();
        m_task = std::move(task);
    }
    // The answer the task accepted for its turn.
    void accept(const Proposal& proposal) { m_proposal = proposal; }
    void retire() {
        if (m_task) m_task->cancel();
        m_task.reset();
        m_epoch.reset();
        m_proposal.reset();
    }
    // The link the user chose speaks for the model's call in turn `epoch` too.
    void carryInto(quint64 epoch, const Proposal& proposal) {
        m_epoch = epoch;
        m_proposal = proposal;
        m_task = Task([proposal](std::stop_token) -> QCoro::Task<std::optional<Proposal>> { co_return proposal; });
    }

    bool serves(quint64 epoch) const { return m_epoch == epoch; }
    // The task of turn `epoch`; none when it serves another turn.
    std::optional<Task> of(quint64 epoch) const { return m_epoch == epoch ? m_task : std::nullopt; }
    // The link chosen in turn `epoch`, when it still authorises its click.
    std::optional<Proposal> authorized(quint64 epoch) const {
        if (m_epoch != epoch || !m_proposal) return std::nullopt;
        if (!BrowserLinkSelectionAuthorityPolicy::authorizes(m_proposal, m_proposal->number, true, false, false))
            return std::nullopt;
        return m_proposal;
    }
    const std::optional<Task>& task() const { return m_task; }
    const std::optional<Proposal>& proposal() const { return m_proposal; }

private:
    std::optional<quint64> m_epoch;
    std::optional<Task> m_task;
    std::optional<Proposal> m_proposal;
};

}  // namespace qm
